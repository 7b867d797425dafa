// SPDX-License-Identifier: ISC
// BIX files of the shapes that a block listing must get right, with what each holds: for the
// tests of the listing and of zaz2ade-blocks alike, which check them against the WAV files
// that the program writes.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace test {

struct expected_block {
    std::uint8_t bit_period;
    std::size_t data_bytes; // what the file holds of its data
    bool cut_short = false; // the file ends inside its data
};

struct listing_case {
    const char* name;
    std::string bix;
    int declared; // blocks the header declares
    std::vector<expected_block> present;
};

std::ostream& operator<<(std::ostream& os, const listing_case& c);

const std::vector<listing_case>& listing_cases();

} // namespace test
