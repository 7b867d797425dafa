// SPDX-License-Identifier: ISC
// zaz2ade-blocks: where the conversion puts each block of a BIX file in the WAV file, one
// tab-separated record a line, each line led by its kind, for a person or a script to read.
#include "command_line.h"
#include "conversion/bix_file.h"
#include "conversion/block_listing.h"
#include "conversion/sample_format.h"
#include "conversion/wav_header.h"
#include "messages.h"
#include "process_start.h"

#include <cinttypes>
#include <cstdio>

namespace {

using zaz2ade::failure;

constexpr std::uint64_t milliseconds_per_second = 1000;
constexpr std::uint64_t seconds_per_minute = 60;
constexpr std::uint64_t minutes_per_hour = 60;
constexpr auto samples_per_second = static_cast<std::uint64_t>(zaz2ade::sample_rate);

// To the nearest millisecond, in whole numbers, so that every platform prints the same.
std::uint64_t milliseconds(std::uint64_t samples) {
    return (samples * milliseconds_per_second + samples_per_second / 2) / samples_per_second;
}

// 2.5 seconds as 2.500.
void print_seconds(std::uint64_t samples) {
    const std::uint64_t ms = milliseconds(samples);
    std::printf("\t%" PRIu64 ".%03" PRIu64, ms / milliseconds_per_second,
                ms % milliseconds_per_second);
}

// As h:mm:ss.mmm, the hours as many as there are.
void print_time(std::uint64_t samples) {
    const std::uint64_t ms = milliseconds(samples);
    const std::uint64_t seconds = ms / milliseconds_per_second;
    const std::uint64_t minutes = seconds / seconds_per_minute;
    std::printf("\t%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, minutes / minutes_per_hour,
                minutes % minutes_per_hour, seconds % seconds_per_minute,
                ms % milliseconds_per_second);
}

void print_block(const zaz2ade::listed_block& block) {
    std::printf("block\t%d\t%" PRIu64, block.number, block.first_sample);
    print_time(block.first_sample);
    std::printf("\t%" PRIu64, block.samples);
    print_seconds(block.samples);
    std::printf("\t%d\t%d\t%" PRIu64 "\t%s\n", block.bit_period, block.samples_per_bit,
                block.data_bytes, block.cut_short ? "cut short" : "");
}

void print_absent(const zaz2ade::block_listing& listing) {
    std::printf("absent\t%d\t%" PRIu64, listing.absent_blocks, listing.absent_gap_samples);
    print_seconds(listing.absent_gap_samples);
    std::printf("\n");
}

void print_wav(const zaz2ade::block_listing& listing) {
    std::printf("wav\t%" PRIu64, listing.samples);
    print_time(listing.samples);
    std::printf("\t%" PRIu64 "\n",
                zaz2ade::wav_header_size + listing.samples * zaz2ade::bytes_per_frame);
}

// The listing reached standard output whole, or the run says it did not.
void flush_output() {
    if (std::fflush(stdout) == EOF || std::ferror(stdout))
        zaz2ade::fail(failure::cannot_write, "standard output");
}

} // namespace

int main(int argc, char** argv) {
    zaz2ade::prepare_process();
    const char* name = zaz2ade::parse_blocks_command_line(argc, argv);
    zaz2ade::bix_file bix = zaz2ade::open_bix_file(name);
    if (!zaz2ade::read_bix_header(bix))
        zaz2ade::fail(failure::input_empty, name);

    std::printf("record\tblock\tstart\tstart_time\tsamples\tseconds\tbit_period\tsamples_per_bit"
                "\tbytes\tnote\n");
    zaz2ade::block_listing listing = zaz2ade::start_block_listing();
    zaz2ade::listed_block block{};
    while (zaz2ade::next_listed_block(listing, bix, block))
        print_block(block);
    // Blocks listed from a file that changed meanwhile may be half of each version.
    if (!zaz2ade::bix_file_unchanged(bix))
        zaz2ade::fail(failure::cannot_read, name);
    zaz2ade::close_bix_file(bix);
    print_absent(listing);
    // zaz2ade writes no such WAV file: the listing says so as it does.
    if (!zaz2ade::fits_in_wav(listing.samples)) {
        flush_output();
        zaz2ade::fail(failure::too_long_for_wav, name);
    }
    print_wav(listing);
    flush_output();
    return 0;
}
