// SPDX-License-Identifier: ISC
// The BIX format: a 6-byte file header, then blocks of a 5-byte header and packed bits. The
// one place that reads it: the conversion and the block listing both walk a file through
// these calls, strictly in sequence, never seeking within it.
#pragma once

#include "input_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zaz2ade {

// The block as the walk has read it so far.
struct bix_block {
    int number;               // from 1
    bool present;             // its header is in the file; an absent block has nothing else
    std::uint8_t bit_period;  // in ticks of the BIX clock
    std::int64_t remaining;   // data bytes its end offset declares and not yet read
    std::uint64_t data_bytes; // data bytes read so far
    bool cut_short;           // the file ended before its declared data did
};

// Enough of a file's start to tell a WAV file: "RIFF" (or "RF64", "BW64"), a length, "WAVE".
constexpr std::size_t bix_lookahead_size = 12;

struct bix_file {
    std::FILE* stream;
    const char* name;
    file_version opened_version;
    std::int64_t position; // bytes consumed, which the blocks' end offsets are compared with
    bool ended;
    std::uint8_t lookahead[bix_lookahead_size]; // read before the walk, given to it first
    std::size_t lookahead_size;
    std::size_t lookahead_used;
    int block_count; // as the header states: the number of blocks plus one
    bix_block block;
};

// Opens the file for reading, held against other runs' writing until it is closed. Ends the
// process with "cannot open to read" when it cannot be opened, and with "is a WAV file" when
// it begins as one: no tape does, and it is most likely a BIX file's name given second.
bix_file open_bix_file(const char* name);

// Whether name ends in ".bix", in any case, as tapes are named.
bool has_bix_name(const char* name);

// Whether the file's size and time of last write are still those it had when opened; a file
// that is not a regular one has no such version, and counts as unchanged.
bool bix_file_unchanged(const bix_file& bix);

// Reads the file header; false when the file is shorter than it or its block count is
// exactly 1, which is how the format says that a file holds no blocks. A count of 0 or less
// declares no blocks as well, but is a header like any other.
bool read_bix_header(bix_file& bix);

// The number of blocks the header declares, present in the file or not.
int declared_blocks(const bix_file& bix);

// Moves to the next declared block, reading its header, after reading past what is left of
// the current block's data; false once every declared block has been walked.
bool next_bix_block(bix_file& bix);

// Reads the next at most capacity bytes of the block's data into piece; 0 once the block's
// data is read or the file has ended.
std::size_t read_bix_piece(bix_file& bix, std::uint8_t* piece, std::size_t capacity);

// Reads past the rest of the block's data, counting it as read_bix_piece would.
void skip_bix_data(bix_file& bix);

// Goes back to the start of the file for a second walk; false when the file cannot.
bool rewind_bix_file(bix_file& bix);

void close_bix_file(bix_file& bix);

} // namespace zaz2ade
