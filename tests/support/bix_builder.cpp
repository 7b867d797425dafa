// SPDX-License-Identifier: ISC
#include "support/bix_builder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test {

namespace {

// Writes the low `size` bytes of value, lowest first, whatever the host's byte order; higher bits
// are dropped. put_le(out, 258, 2) appends 02 01.
void put_le(std::string& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string file_header(std::int64_t block_count) {
    std::string header = "BIX!";
    put_le(header, static_cast<std::uint16_t>(block_count), 2);
    return header;
}

// Five bytes: the end offset, then the bit period. Through the cast to unsigned, a negative offset
// keeps its two's-complement bits, so tests can write impossible ends.
std::string block_header(std::int64_t end_offset, std::uint8_t bit_period) {
    std::string header;
    put_le(header, static_cast<std::uint32_t>(end_offset), 4);
    header += static_cast<char>(bit_period);
    return header;
}

// Samples of data at s samples per bit, one and zero being the levels of 1 and 0 bits.
std::string render_bits(const std::string& data, int s, std::uint8_t one, std::uint8_t zero) {
    std::string samples;
    for (const char c : data) {
        // Highest bit first: "\x81" at 13 samples a bit gives 13 samples of one, 78 of zero, 13 of
        // one.
        for (int bit = 7; bit >= 0; --bit) {
            const bool set = (static_cast<unsigned char>(c) >> bit) & 1;
            samples.append(static_cast<std::size_t>(s), static_cast<char>(set ? one : zero));
        }
    }
    return samples;
}

} // namespace

std::string make_bix(std::int16_t block_count, const std::vector<bix_block>& blocks) {
    std::string file = file_header(block_count);
    for (const bix_block& block : blocks) {
        // The offset counts from the start of the file and points just past the data: a first
        // block of 3 bytes ends at 6 + 5 + 3 = 14.
        const auto end = static_cast<std::int64_t>(file.size() + 5 + block.data.size());
        file += block_header(block.end_offset.value_or(static_cast<std::int32_t>(end)),
                             block.bit_period);
        file += block.data;
    }
    return file;
}

std::string make_bix(const std::vector<bix_block>& blocks) {
    // The header's count is one more than the blocks that follow, so a file without blocks states
    // 1.
    return make_bix(static_cast<std::int16_t>(blocks.size() + 1), blocks);
}

void write_long_bix(const std::string& path, const std::vector<long_block>& blocks) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string header = file_header(static_cast<std::int64_t>(blocks.size() + 1));
    file << header;
    auto offset = static_cast<std::int64_t>(header.size());
    for (const long_block& block : blocks) {
        offset += static_cast<std::int64_t>(5 + block.size);
        file << block_header(offset, block.bit_period);
        // offset is already this block's end, so the next header lands there and the skipped bytes
        // read as zeros.
        if (block.pattern.empty())
            file.seekp(offset);
        for (std::size_t left = block.pattern.empty() ? 0 : block.size; left > 0;) {
            // The last copy of the pattern is cut to fit: 10 bytes of a 4-byte pattern go out as
            // 4, 4 and 2.
            const std::size_t part = std::min(left, block.pattern.size());
            file.write(block.pattern.data(), static_cast<std::streamsize>(part));
            left -= part;
        }
    }
    // Buffered bytes must reach the file before it is resized by path below, and a failed write
    // shows here.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
    file.close();
    // A hole at the end is made only by the file's size.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(offset));
}

int reference_samples_per_bit(int period) {
    // Rounds to the nearest whole number: period 40 gives 1.99, so 2; 255 gives 12.68, so 13; 0
    // gives 0, and such a block renders to no samples.
    return static_cast<int>(std::floor(period * 44100.0 / 886723.0 + 0.5));
}

std::string render_block(const std::string& data, int period, int level, bool invert) {
    // Level 96 gives 224 and 32 around the middle, 128. Levels up to 127 stay within a byte.
    const auto high = static_cast<std::uint8_t>(128 + level);
    const auto low = static_cast<std::uint8_t>(128 - level);
    return render_bits(data, reference_samples_per_bit(period), invert ? low : high,
                       invert ? high : low);
}

std::string gap() {
    return std::string(4096, static_cast<char>(128));
}

std::string wav_header(std::size_t samples) {
    std::string wav = "RIFF";
    // The RIFF length leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    put_le(wav, samples + 36, 4);
    wav += "WAVEfmt ";
    put_le(wav, 16, 4);
    put_le(wav, 1, 2);
    put_le(wav, 1, 2);
    put_le(wav, 44100, 4);
    put_le(wav, 44100, 4);
    put_le(wav, 1, 2);
    put_le(wav, 8, 2);
    wav += "data";
    put_le(wav, samples, 4);
    return wav;
}

std::string wav_template() {
    std::string header = wav_header(0);
    // With no samples the data length is already 0, but the RIFF length at byte 4 would be 36.
    header.replace(4, 4, 4, '\0');
    return header;
}

std::string make_wav(const std::string& samples) {
    return wav_header(samples.size()) + samples;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values)
        out += static_cast<char>(value);
    return out;
}

} // namespace test
