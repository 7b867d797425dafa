// SPDX-License-Identifier: ISC
#include "conversion_run.h"

#include "../messages.h"
#include "renderer.h"
#include "same_file.h"
#include "wav_file.h"

#include <cstdint>
#include <cstdio>

namespace zaz2ade {

namespace {

constexpr std::size_t bix_header_size = 6;
constexpr std::size_t block_count_offset = 4;
constexpr std::size_t block_header_size = 5;
constexpr std::size_t bit_period_offset = 4;
constexpr std::size_t gap_samples = 4096;
constexpr std::size_t sample_buffer_size = 32'768;

static_assert(max_piece_samples <= sample_buffer_size, "a rendered piece must fit");
static_assert(gap_samples <= sample_buffer_size, "a gap must fit");

// The input's stream buffer: reads of 128 bytes become few large ones.
constexpr std::size_t input_stream_buffer_size = 16 * 1024;
char input_stream_buffer[input_stream_buffer_size];

struct bix_input {
    std::FILE* file;
    const char* name;
    std::int64_t position; // bytes consumed so far, compared with the blocks' end offsets
    bool ended;
};

// Returns fewer than count bytes only once the input has ended; a failed read ends the run.
std::size_t read_input(bix_input& in, std::uint8_t* buffer, std::size_t count) {
    if (in.ended)
        return 0;
    const std::size_t got = std::fread(buffer, 1, count, in.file);
    if (got < count) {
        if (std::ferror(in.file))
            fail(exit_status::cannot_read, in.name);
        in.ended = true;
    }
    in.position += static_cast<std::int64_t>(got);
    return got;
}

// Two's complement read arithmetically, so no conversion depends on the compiler.
std::int64_t get_i32le(const std::uint8_t* p) {
    const std::uint32_t value = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    return static_cast<std::int64_t>(value) - ((value >> 31) != 0 ? std::int64_t{1} << 32 : 0);
}

int get_i16le(const std::uint8_t* p) {
    const unsigned value = unsigned{p[0]} | unsigned{p[1]} << 8;
    return static_cast<int>(value) - ((value >> 15) != 0 ? 1 << 16 : 0);
}

// Both passes over a BIX file, when the output cannot seek, walk it with the same code:
// counting the samples that a conversion would write, and then writing them.
enum class pass { count, write };

struct walk {
    bix_input& in;
    wav_file& out;
    const Options& options;
    pass mode;
    std::uint8_t* samples;
};

void emit_piece(walk& w, const std::uint8_t* piece, std::size_t count, int s) {
    if (w.mode == pass::count) {
        wav_count_samples(w.out, count * bits_per_byte * static_cast<std::size_t>(s));
        return;
    }
    const std::size_t rendered =
        render_piece(piece, count, s, w.options.invert, w.options.signal_level, w.samples);
    if (rendered > 0)
        wav_write_samples(w.out, w.samples, rendered);
}

void emit_gap(walk& w) {
    if (w.mode == pass::count) {
        wav_count_samples(w.out, gap_samples);
        return;
    }
    fill_mid_level(w.samples, gap_samples);
    wav_write_samples(w.out, w.samples, gap_samples);
}

void walk_block(walk& w) {
    std::uint8_t header[block_header_size];
    // A header cut short counts as absent: the input has ended and nothing more is read.
    if (read_input(w.in, header, sizeof header) < sizeof header)
        return;
    const int s = samples_per_bit(header[bit_period_offset]);
    // In 64 bits, any end offset minus any position is exact; 0 or less means no data.
    std::int64_t remaining = get_i32le(header) - w.in.position;
    std::uint8_t piece[piece_size];
    while (remaining > 0) {
        const std::size_t wanted = remaining < static_cast<std::int64_t>(piece_size)
                                       ? static_cast<std::size_t>(remaining)
                                       : piece_size;
        const std::size_t got = read_input(w.in, piece, wanted);
        remaining -= static_cast<std::int64_t>(wanted);
        emit_piece(w, piece, got, s);
        if (got < wanted)
            return;
    }
}

// The block count from the file header, or 1 (no blocks) for a file shorter than it.
int read_block_count(bix_input& in) {
    std::uint8_t file_header[bix_header_size];
    if (read_input(in, file_header, sizeof file_header) < sizeof file_header)
        return 1;
    return get_i16le(file_header + block_count_offset);
}

// The count is one more than the number of blocks; 0 and negative counts mean none.
void walk_blocks(walk& w, int block_count) {
    for (int k = 1; k < block_count; ++k) {
        walk_block(w);
        if (k + 1 < block_count)
            emit_gap(w);
    }
}

std::FILE* open_input(const Options& options) {
    std::FILE* file = std::fopen(options.input_file_name, "rb");
    if (file == nullptr)
        fail(exit_status::cannot_open_input, options.input_file_name);
    std::setvbuf(file, input_stream_buffer, _IOFBF, sizeof input_stream_buffer);
    return file;
}

wav_file open_output(const Options& options, std::FILE* input) {
    // Opening for writing empties the file, so the input must be recognised before that.
    if (is_same_file(input, options.output_file_name))
        fail(exit_status::cannot_open_output, options.output_file_name);
    return open_wav_file(options.output_file_name, options.input_file_name);
}

// For an output that cannot seek: the input is read to its end once to count the samples,
// then again from its start to write them. An input that cannot go back to its start (a
// pipe too) cannot be streamed, and nothing is written.
void rewind_for_second_pass(bix_input& in, const wav_file& out) {
    if (std::fseek(in.file, 0, SEEK_SET) != 0)
        fail(exit_status::cannot_write, out.name);
    std::clearerr(in.file);
    in.position = 0;
    in.ended = false;
}

} // namespace

void run_conversion(const Options& options) {
    bix_input in{open_input(options), options.input_file_name, 0, false};
    wav_file out = open_output(options, in.file);
    const bool streamed = wav_is_streamed(out);
    if (streamed && std::fseek(in.file, 0, SEEK_SET) != 0)
        fail(exit_status::cannot_write, out.name);

    const int block_count = read_block_count(in);
    if (block_count == 1)
        fail(exit_status::input_empty, in.name);

    std::uint8_t samples[sample_buffer_size];
    if (streamed) {
        walk counting{in, out, options, pass::count, samples};
        walk_blocks(counting, block_count);
        rewind_for_second_pass(in, out);
        wav_write_counted_header(out);
        // What the header promised must now come from the same file: a file that changed
        // in between is a failed read.
        if (read_block_count(in) != block_count)
            fail(exit_status::cannot_read, in.name);
    } else {
        wav_reserve_header(out);
    }
    walk writing{in, out, options, pass::write, samples};
    walk_blocks(writing, block_count);
    wav_finish(out);
    std::fclose(in.file);
}

} // namespace zaz2ade
