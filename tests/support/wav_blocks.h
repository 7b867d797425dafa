// SPDX-License-Identifier: ISC
// Finds the blocks in a WAV file that the program wrote, from its samples alone: a gap is a
// run of 4,096 mid-level samples, and data samples are never the mid level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct wav_block {
    std::uint64_t first_sample; // its index in the data
    std::uint64_t samples;
};

// The data after the 44-byte header, read as declared_blocks blocks with a gap between each
// two; fails the calling test where the samples do not read that way.
std::vector<wav_block> locate_blocks(const std::string& wav, int declared_blocks);

} // namespace test
