// SPDX-License-Identifier: ISC
#include "conversion_run.h"

#include "../messages.h"
#include "bix_file.h"
#include "block_listing.h"
#include "output_file.h"
#include "renderer.h"
#include "wav_file.h"

#include <cstdint>

namespace zaz2ade {

namespace {

constexpr std::size_t sample_buffer_size = 32'768;

static_assert(max_piece_samples <= sample_buffer_size, "a rendered piece must fit");
static_assert(gap_samples <= sample_buffer_size, "a gap must fit");

// In static storage, as the program is one thread: a run needs no more stack than any small
// program.
std::uint8_t samples[sample_buffer_size];

struct conversion {
    const Options& options;
    bix_file& in;
    wav_file& out;
    std::uint64_t limit; // the samples the WAV file may take
    failure past_limit;  // what it means to pass that
};

void put_samples(conversion& c, std::size_t count) {
    if (count > c.limit - c.out.samples)
        fail(c.past_limit, c.in.name);
    write_wav_samples(c.out, samples, count);
}

void write_blocks(conversion& c) {
    std::uint8_t piece[piece_size];
    while (next_bix_block(c.in)) {
        const int s = samples_per_bit(c.in.block.bit_period);
        while (const std::size_t got = read_bix_piece(c.in, piece, sizeof piece)) {
            const std::size_t rendered =
                render_piece(piece, got, s, c.options.invert, c.options.signal_level, samples);
            if (rendered > 0)
                put_samples(c, rendered);
        }
        if (gap_follows(c.in)) {
            fill_mid_level(samples, gap_samples);
            put_samples(c, gap_samples);
        }
    }
}

// The samples that the conversion will write, for a header that must go first.
std::uint64_t count_samples(bix_file& in) {
    block_listing listing = start_block_listing();
    listed_block block{};
    while (next_listed_block(listing, in, block)) {
        if (!fits_in_wav(listing.samples))
            break;
    }
    if (!fits_in_wav(listing.samples))
        fail(failure::too_long_for_wav, in.name);
    return listing.samples;
}

// For an output that cannot seek: the input is read to its end once to count the samples,
// then again from its start to write them after a header that states their number. What
// the header promised must then come from the same file: a file that changed in between is
// a failed read.
wav_file begin_streamed(bix_file& in, const output_file& out, const char* out_name) {
    const int block_count = in.block_count;
    const std::uint64_t total = count_samples(in);
    if (!bix_file_unchanged(in))
        fail(failure::cannot_read, in.name);
    if (!rewind_bix_file(in))
        fail(failure::cannot_write, out_name);
    wav_file wav = begin_streamed_wav(out.stream, out_name, total);
    if (!read_bix_header(in) || in.block_count != block_count)
        fail(failure::cannot_read, in.name);
    return wav;
}

} // namespace

void run_conversion(const Options& options) {
    bix_file in = open_bix_file(options.input_file_name);
    const output_file out = open_output_file(options.output_file_name, in.stream);
    // An input that cannot go back to its start (a pipe) cannot be read twice, so nothing is
    // written into a pipe from it.
    if (!out.seekable && !rewind_bix_file(in))
        fail(failure::input_not_rereadable, in.name);
    if (!read_bix_header(in))
        fail(failure::input_empty, in.name);

    wav_file wav = out.seekable ? begin_seekable_wav(out.stream, options.output_file_name)
                                : begin_streamed(in, out, options.output_file_name);
    conversion c{options, in, wav, out.seekable ? max_wav_samples : wav.promised,
                 out.seekable ? failure::too_long_for_wav : failure::cannot_read};
    write_blocks(c);
    // A file that changed while it was read may hold a mix of old and new bytes.
    if (!bix_file_unchanged(in))
        fail(failure::cannot_read, in.name);
    if (!finish_wav_file(wav))
        fail(failure::cannot_read, in.name);
    close_bix_file(in);
}

} // namespace zaz2ade
