// SPDX-License-Identifier: ISC
// zaz2ade-blocks: where the conversion puts each block of a BIX file in the WAV file, for a
// person or a script to read: one tab-separated record a line, each line led by its kind, or
// with -j one JSON object.
#include "command_line.h"
#include "conversion/bix_file.h"
#include "conversion/block_listing.h"
#include "conversion/sample_format.h"
#include "conversion/wav_header.h"
#include "messages.h"
#include "process_start.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

using zaz2ade::failure;

constexpr std::uint64_t milliseconds_per_second = 1000;
constexpr std::uint64_t seconds_per_minute = 60;
constexpr std::uint64_t minutes_per_hour = 60;
constexpr auto samples_per_second = static_cast<std::uint64_t>(zaz2ade::sample_rate);

// Every write to standard output is checked: a listing cut short is never a success.
#if defined(__GNUC__)
[[gnu::format(printf, 1, 2)]]
#endif
void print(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int written = std::vprintf(format, arguments);
    va_end(arguments);
    if (written < 0)
        zaz2ade::fail(failure::cannot_write, "standard output");
}

void print_byte(unsigned char c) {
    if (std::putchar(c) == EOF)
        zaz2ade::fail(failure::cannot_write, "standard output");
}

// To the nearest millisecond, in whole numbers, so that every platform prints the same.
std::uint64_t milliseconds(std::uint64_t samples) {
    return (samples * milliseconds_per_second + samples_per_second / 2) / samples_per_second;
}

// 2.5 seconds as 2.500: a field of the lines and a number of JSON alike.
void print_seconds(std::uint64_t samples) {
    const std::uint64_t ms = milliseconds(samples);
    print("%" PRIu64 ".%03" PRIu64, ms / milliseconds_per_second, ms % milliseconds_per_second);
}

// As h:mm:ss.mmm, the hours as many as there are.
void print_time(std::uint64_t samples) {
    const std::uint64_t ms = milliseconds(samples);
    const std::uint64_t seconds = ms / milliseconds_per_second;
    const std::uint64_t minutes = seconds / seconds_per_minute;
    print("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, minutes / minutes_per_hour,
          minutes % minutes_per_hour, seconds % seconds_per_minute, ms % milliseconds_per_second);
}

std::uint64_t wav_bytes(std::uint64_t samples) {
    return zaz2ade::wav_header_size + samples * zaz2ade::bytes_per_frame;
}

// The lines. Each kind has a header line of its own, led by "record", before its first line.

void print_lines_start() {
    print("record\tblock\tstart\tstart_time\tsamples\tseconds\tbit_period\tsamples_per_bit"
          "\tbytes\tnote\n");
}

void print_block_line(const zaz2ade::listed_block& block) {
    print("block\t%d\t%" PRIu64 "\t", block.number, block.first_sample);
    print_time(block.first_sample);
    print("\t%" PRIu64 "\t", block.samples);
    print_seconds(block.samples);
    print("\t%d\t%d\t%" PRIu64 "\t%s\n", block.bit_period, block.samples_per_bit, block.data_bytes,
          block.cut_short ? "cut short" : "");
}

void print_absent_line(const zaz2ade::block_listing& listing) {
    print("record\tblocks\tsamples\tseconds\n");
    print("absent\t%d\t%" PRIu64 "\t", listing.absent_blocks, listing.absent_gap_samples);
    print_seconds(listing.absent_gap_samples);
    print("\n");
}

void print_wav_line(const zaz2ade::block_listing& listing) {
    print("record\tsamples\ttime\tbytes\tseconds\n");
    print("wav\t%" PRIu64 "\t", listing.samples);
    print_time(listing.samples);
    print("\t%" PRIu64 "\t", wav_bytes(listing.samples));
    print_seconds(listing.samples);
    print("\n");
}

// JSON. A name is a string of UTF-8. What in it is not UTF-8 becomes U+FFFD, one for each
// longest start of a sequence that goes wrong, or for a byte that starts none, as browsers
// decode it: the name is exact only where it is UTF-8 throughout.

constexpr unsigned char last_control = 0x1F;
constexpr unsigned char first_non_ascii = 0x80;
constexpr unsigned char continuation_mask = 0xC0;

// Where a well-formed UTF-8 sequence can start: the lead bytes in [first, last] take length
// bytes in all, the second in [second_min, second_max], which rules out overlong forms,
// surrogates and code points past U+10FFFF; any later ones are continuation bytes.
struct utf8_lead {
    unsigned char first, last;
    int length;
    unsigned char second_min, second_max;
};

constexpr utf8_lead utf8_leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

struct utf8_sequence {
    int length; // bytes from the start, at least 1
    bool well_formed;
};

// The sequence at text, which starts with a byte past ASCII.
utf8_sequence utf8_at(const unsigned char* text) {
    for (const utf8_lead& lead : utf8_leads) {
        if (text[0] < lead.first || text[0] > lead.last)
            continue;
        if (text[1] < lead.second_min || text[1] > lead.second_max)
            return {1, false};
        for (int i = 2; i < lead.length; ++i) {
            if ((text[i] & continuation_mask) != first_non_ascii)
                return {i, false};
        }
        return {lead.length, true};
    }
    return {1, false};
}

void print_json_string(const char* name) {
    print("\"");
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    while (*text != '\0') {
        const unsigned char c = *text;
        if (c >= first_non_ascii) {
            const utf8_sequence sequence = utf8_at(text);
            if (!sequence.well_formed)
                print("\\ufffd");
            for (int i = 0; sequence.well_formed && i < sequence.length; ++i)
                print_byte(text[i]);
            text += sequence.length;
            continue;
        }
        if (c == '"' || c == '\\')
            print("\\%c", c);
        else if (c == '\n')
            print("\\n");
        else if (c == '\t')
            print("\\t");
        else if (c <= last_control)
            print("\\u%04x", static_cast<unsigned>(c));
        else
            print_byte(c);
        ++text;
    }
    print("\"");
}

void print_json_start(const char* name) {
    print("{\n  \"file\": ");
    print_json_string(name);
    print(",\n  \"blocks\": [");
}

void print_json_block(const zaz2ade::listed_block& block, bool first) {
    print("%s\n    {\"block\": %d, \"start\": %" PRIu64 ", \"start_time\": ", first ? "" : ",",
          block.number, block.first_sample);
    print_seconds(block.first_sample);
    print(", \"samples\": %" PRIu64 ", \"seconds\": ", block.samples);
    print_seconds(block.samples);
    print(", \"bit_period\": %d, \"samples_per_bit\": %d, \"bytes\": %" PRIu64
          ", \"cut_short\": %s}",
          block.bit_period, block.samples_per_bit, block.data_bytes,
          block.cut_short ? "true" : "false");
}

void print_json_absent(const zaz2ade::block_listing& listing, bool any_block) {
    print("%s],\n  \"absent\": {\"blocks\": %d, \"samples\": %" PRIu64 ", \"seconds\": ",
          any_block ? "\n  " : "", listing.absent_blocks, listing.absent_gap_samples);
    print_seconds(listing.absent_gap_samples);
    print("}");
}

void print_json_wav(const zaz2ade::block_listing& listing) {
    print(",\n  \"wav\": {\"samples\": %" PRIu64 ", \"seconds\": ", listing.samples);
    print_seconds(listing.samples);
    print(", \"bytes\": %" PRIu64 "}", wav_bytes(listing.samples));
}

// The listing reached standard output whole, or the run says it did not.
void flush_output() {
    if (std::fflush(stdout) == EOF || std::ferror(stdout))
        zaz2ade::fail(failure::cannot_write, "standard output");
}

} // namespace

int main(int argc, char** argv) {
    zaz2ade::prepare_process();
    const zaz2ade::blocks_options options = zaz2ade::parse_blocks_command_line(argc, argv);
    const char* name = options.input_file_name;
    zaz2ade::bix_file bix = zaz2ade::open_bix_file(name);
    if (!zaz2ade::read_bix_header(bix))
        zaz2ade::fail(failure::input_empty, name);

    if (options.json)
        print_json_start(name);
    else
        print_lines_start();
    zaz2ade::block_listing listing = zaz2ade::start_block_listing();
    zaz2ade::listed_block block{};
    bool any_block = false;
    while (zaz2ade::next_listed_block(listing, bix, block)) {
        if (options.json)
            print_json_block(block, !any_block);
        else
            print_block_line(block);
        any_block = true;
    }
    // Blocks listed from a file that changed meanwhile may be half of each version.
    if (!zaz2ade::bix_file_unchanged(bix))
        zaz2ade::fail(failure::cannot_read, name);
    zaz2ade::close_bix_file(bix);
    if (options.json)
        print_json_absent(listing, any_block);
    else
        print_absent_line(listing);
    // zaz2ade writes no such WAV file: the listing says so as it does, and the object ends
    // without its "wav".
    const bool fits = zaz2ade::fits_in_wav(listing.samples);
    if (fits && options.json)
        print_json_wav(listing);
    else if (fits)
        print_wav_line(listing);
    if (options.json)
        print("\n}\n");
    flush_output();
    if (!fits)
        zaz2ade::fail(failure::too_long_for_wav, name);
    return 0;
}
