// SPDX-License-Identifier: ISC
// Builds BIX files and the WAV files they should become, independently of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

struct bix_block {
    std::uint8_t bit_period;
    std::string data;
    std::optional<std::int32_t> end_offset; // the true end when not given
};

// A file header with this block count, then the blocks one after another.
std::string make_bix(std::int16_t block_count, const std::vector<bix_block>& blocks);
// The same with the block count that matches the blocks.
std::string make_bix(const std::vector<bix_block>& blocks);

// A block whose data is `size` bytes of `pattern` repeated; the pattern is the caller's. An
// empty pattern leaves a hole, which reads as zeros and takes no room on the disk.
struct long_block {
    std::uint8_t bit_period;
    std::string_view pattern;
    std::size_t size;
};

// Writes a BIX file of such blocks, with the block count that matches them, straight to the
// file: files of tens of megabytes are never held in memory whole.
void write_long_bix(const std::string& path, const std::vector<long_block>& blocks);

// Samples a bit of this period takes, by the format's rule worked out the slow way, in
// floating point, apart from the program's integer arithmetic.
int reference_samples_per_bit(int period);
// The samples of a block's data at its bit period, with the signal level and invert.
std::string render_block(const std::string& data, int period, int level = 96, bool invert = false);
std::string gap();

// The 44-byte header of an 8-bit mono 44,100 Hz WAV of that many samples.
std::string wav_header(std::size_t samples);
// The header as reserved before the lengths are known: both length fields 0.
std::string wav_template();
// That header and the samples.
std::string make_wav(const std::string& samples);

std::string bytes(std::initializer_list<int> values);

} // namespace test
