// SPDX-License-Identifier: ISC
// Where each block of a BIX file lies in the WAV file that the conversion makes of it,
// worked out by walking the file without rendering or writing anything.
#pragma once

#include "bix_file.h"

#include <cstdint>

namespace zaz2ade {

// The silence between two blocks; there is none before the first or after the last.
constexpr std::uint64_t gap_samples = 4096;

// Whether a gap follows the block the walk stands on: every declared block but the last has
// one, present in the file or not.
bool gap_follows(const bix_file& bix);

struct listed_block {
    int number;
    std::uint64_t first_sample; // its first sample's index in the WAV file's data
    std::uint64_t samples;      // its data's samples, the gap after it not included
    std::uint8_t bit_period;
    int samples_per_bit;
    std::uint64_t data_bytes; // what the file holds of its data
    bool cut_short;           // the file ended inside its data
};

struct block_listing {
    std::uint64_t samples; // of the WAV file's data, up to where the walk stands
    int absent_blocks;     // declared but not in the file: each adds only the gap before it
    std::uint64_t absent_gap_samples;
};

// Starts a listing of a file whose header has been read.
block_listing start_block_listing();

// The next block present in the file; false at the end, once the blocks that are absent are
// counted into the listing.
bool next_listed_block(block_listing& listing, bix_file& bix, listed_block& block);

} // namespace zaz2ade
