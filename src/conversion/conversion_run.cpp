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

// What the writer refuses is the input's doing: a tape too long for a WAV file, or one that
// gives more samples the second time it is read than the first.
void put_samples(const bix_file& in, wav_file& wav, std::size_t count) {
    switch (write_wav_samples(wav, samples, count)) {
    case wav_write::written:
        return;
    case wav_write::past_wav_limit:
        fail(failure::too_long_for_wav, in.name);
    case wav_write::past_promise:
        fail(failure::cannot_read, in.name);
    }
}

void write_blocks(const Options& options, bix_file& in, wav_file& wav) {
    std::uint8_t piece[piece_size];
    while (next_bix_block(in)) {
        const int s = samples_per_bit(in.block.bit_period);
        while (const std::size_t got = read_bix_piece(in, piece, sizeof piece)) {
            const std::size_t rendered =
                render_piece(piece, got, s, options.invert, options.signal_level, samples);
            if (rendered > 0)
                put_samples(in, wav, rendered);
        }
        if (gap_follows(in)) {
            fill_mid_level(samples, gap_samples);
            put_samples(in, wav, gap_samples);
        }
    }
}

void read_header(bix_file& in) {
    if (!read_bix_header(in))
        fail(failure::input_empty, in.name);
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
// then again from its start to write them after a header that states their number. An
// input that cannot go back to its start (a pipe) cannot be read twice, so nothing is
// written into a pipe from it. What the header promised must then come from the same file:
// a file that changed in between is a failed read.
wav_file begin_streamed(bix_file& in, const output_file& out) {
    if (!rewind_bix_file(in))
        fail(failure::input_not_rereadable, in.name);
    read_header(in);
    const int block_count = in.block_count;
    const std::uint64_t total = count_samples(in);
    if (!bix_file_unchanged(in) || !rewind_bix_file(in))
        fail(failure::cannot_read, in.name);
    wav_file wav = begin_streamed_wav(out, total);
    if (!read_bix_header(in) || in.block_count != block_count)
        fail(failure::cannot_read, in.name);
    return wav;
}

wav_file begin_seekable(bix_file& in, const output_file& out) {
    read_header(in);
    return begin_seekable_wav(out);
}

} // namespace

void run_conversion(const Options& options) {
    bix_file in = open_bix_file(options.input_file_name);
    // A tape named where the WAV file goes, as "zaz2ade *.bix" makes of two tapes, is never
    // emptied; a new file of that name is made as any other.
    if (has_bix_name(options.output_file_name) && output_exists(options.output_file_name))
        fail(failure::output_is_bix, options.output_file_name);
    const output_file out = open_output_file(options.output_file_name, in.stream);
    wav_file wav = out.seekable ? begin_seekable(in, out) : begin_streamed(in, out);
    write_blocks(options, in, wav);
    // A file that changed while it was read may hold a mix of old and new bytes.
    if (!bix_file_unchanged(in) || !finish_wav_file(wav))
        fail(failure::cannot_read, in.name);
    close_bix_file(in);
}

} // namespace zaz2ade
