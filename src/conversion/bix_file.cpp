// SPDX-License-Identifier: ISC
#include "bix_file.h"

#include "../messages.h"

#include <cstring>

namespace zaz2ade {

namespace {

constexpr std::size_t file_header_size = 6;
constexpr std::size_t block_count_offset = 4;
constexpr std::size_t block_header_size = 5;
constexpr std::size_t bit_period_offset = 4;
constexpr int empty_block_count = 1;

// Reads of a piece at a time become few large ones.
constexpr std::size_t stream_buffer_size = 16 * 1024;
// Handed to the C library for the open stream, so it must outlive that stream, and only one
// bix_file can be open at a time.
char stream_buffer[stream_buffer_size];

// Sets ended on the first short read and then leaves the stream alone, so that a file still
// growing cannot deliver more bytes after its end was reported.
std::size_t read_stream(bix_file& bix, std::uint8_t* buffer, std::size_t count) {
    if (bix.ended)
        return 0;
    const std::size_t got = std::fread(buffer, 1, count, bix.stream);
    if (got < count) {
        if (std::ferror(bix.stream))
            fail(failure::cannot_read, bix.name);
        bix.ended = true;
    }
    return got;
}

// Returns fewer than count bytes only once the file has ended; a failed read ends the run.
std::size_t read_bytes(bix_file& bix, std::uint8_t* buffer, std::size_t count) {
    std::size_t got = 0;
    for (; got < count && bix.lookahead_used < bix.lookahead_size; ++got)
        buffer[got] = bix.lookahead[bix.lookahead_used++];
    if (got < count)
        got += read_stream(bix, buffer + got, count - got);
    // Only bytes handed to the caller count: after opening, up to 12 bytes have left the stream
    // while position is still 0.
    bix.position += static_cast<std::int64_t>(got);
    return got;
}

constexpr std::size_t tag_size = 4;
constexpr std::size_t form_type_offset = 8;

// RIFF, and the 64-bit forms that ffmpeg and broadcast tools write for long files.
bool starts_like_wav(bix_file& bix) {
    // A file under 12 bytes is no WAV file, but its bytes stay in lookahead for the walk.
    bix.lookahead_size = read_stream(bix, bix.lookahead, sizeof bix.lookahead);
    if (bix.lookahead_size != sizeof bix.lookahead ||
        std::memcmp(bix.lookahead + form_type_offset, "WAVE", tag_size) != 0)
        return false;
    constexpr const char* containers[] = {"RIFF", "RF64", "BW64"};
    for (const char* container : containers) {
        if (std::memcmp(bix.lookahead, container, tag_size) == 0)
            return true;
    }
    return false;
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Two's complement read arithmetically, so no conversion depends on the compiler.
std::int64_t get_i32le(const std::uint8_t* p) {
    const std::uint32_t value = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    // FF FF FF FF gives 4294967295 - 4294967296 = -1.
    return static_cast<std::int64_t>(value) - ((value >> 31) != 0 ? std::int64_t{1} << 32 : 0);
}

int get_i16le(const std::uint8_t* p) {
    const unsigned value = unsigned{p[0]} | unsigned{p[1]} << 8;
    return static_cast<int>(value) - ((value >> 15) != 0 ? 1 << 16 : 0);
}

} // namespace

bix_file open_bix_file(const char* name) {
    std::FILE* stream = open_input_file(name);
    if (stream == nullptr)
        fail(failure::cannot_open_input, name);
    // setvbuf has to come before any other operation on the stream, hence before starts_like_wav
    // reads from it.
    std::setvbuf(stream, stream_buffer, _IOFBF, sizeof stream_buffer);
    bix_file bix{stream, name, version_of(stream), 0, false, {}, 0, 0, empty_block_count, {}};
    if (starts_like_wav(bix))
        fail(failure::input_is_wav, name);
    return bix;
}

bool has_bix_name(const char* name) {
    constexpr char extension[] = ".bix";
    constexpr std::size_t extension_size = sizeof extension - 1;
    const std::size_t length = std::strlen(name);
    if (length < extension_size)
        return false;
    for (std::size_t i = 0; i < extension_size; ++i) {
        if (lower_ascii(name[length - extension_size + i]) != extension[i])
            return false;
    }
    return true;
}

bool bix_file_unchanged(const bix_file& bix) {
    return same_version(version_of(bix.stream), bix.opened_version);
}

bool read_bix_header(bix_file& bix) {
    std::uint8_t header[file_header_size];
    bix.block = bix_block{};
    if (read_bytes(bix, header, sizeof header) < sizeof header)
        bix.block_count = empty_block_count;
    else
        bix.block_count = get_i16le(header + block_count_offset);
    return bix.block_count != empty_block_count;
}

int declared_blocks(const bix_file& bix) {
    // A count of 4 means 3 blocks; testing before subtracting keeps 0 and negative counts from
    // giving a negative number.
    return bix.block_count > empty_block_count ? bix.block_count - 1 : 0;
}

bool next_bix_block(bix_file& bix) {
    // The stream must stand at the next header first; before the first block, remaining is 0 and
    // this reads nothing.
    skip_bix_data(bix);
    if (bix.block.number >= declared_blocks(bix))
        return false;
    bix_block& block = bix.block;
    // The number goes up before the header is read, so that absent blocks past the end are
    // numbered too and the walk still stops at the declared count.
    block = bix_block{block.number + 1, false, 0, 0, 0, false};
    std::uint8_t header[block_header_size];
    // A header cut short counts as absent: the file has ended and nothing more is read.
    if (read_bytes(bix, header, sizeof header) < sizeof header)
        return true;
    block.present = true;
    block.bit_period = header[bit_period_offset];
    // In 64 bits, any end offset minus any position is exact; 0 or less means no data.
    const std::int64_t length = get_i32le(header) - bix.position;
    // The end offset counts from the start of the file, and position already includes this header:
    // the first block's data starts at 11, so an end offset of 111 leaves 100 bytes.
    block.remaining = length > 0 ? length : 0;
    return true;
}

std::size_t read_bix_piece(bix_file& bix, std::uint8_t* piece, std::size_t capacity) {
    bix_block& block = bix.block;
    if (block.remaining == 0)
        return 0;
    const std::size_t wanted = block.remaining < static_cast<std::int64_t>(capacity)
                                   ? static_cast<std::size_t>(block.remaining)
                                   : capacity;
    const std::size_t got = read_bytes(bix, piece, wanted);
    block.data_bytes += got;
    block.remaining -= static_cast<std::int64_t>(got);
    // With remaining cleared, the next call returns 0 and a walk moves on; cut_short keeps the
    // record that data was missing.
    if (got < wanted) {
        block.cut_short = true;
        block.remaining = 0;
    }
    return got;
}

void skip_bix_data(bix_file& bix) {
    std::uint8_t scratch[1024];
    while (read_bix_piece(bix, scratch, sizeof scratch) > 0) {
    }
}

// opened_version stays, so a change is still measured from the first opening. The header has to be
// read again before the walk, as the stream is back in front of it.
bool rewind_bix_file(bix_file& bix) {
    if (std::fseek(bix.stream, 0, SEEK_SET) != 0)
        return false;
    std::clearerr(bix.stream);
    bix.position = 0;
    bix.ended = false;
    // The stream delivers these first bytes again; left in lookahead, unread ones would come
    // twice.
    bix.lookahead_size = 0;
    bix.lookahead_used = 0;
    bix.block = bix_block{};
    return true;
}

void close_bix_file(bix_file& bix) {
    std::fclose(bix.stream);
    bix.stream = nullptr;
}

} // namespace zaz2ade
