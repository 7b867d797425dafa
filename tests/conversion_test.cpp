// SPDX-License-Identifier: ISC
// Conversions end to end: the exact bytes of the WAV written for BIX files of every shape.
#include "support/bix_builder.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>

namespace {

using test::bix_block;
using test::bytes;
using test::gap;
using test::make_bix;
using test::make_wav;
using test::render_block;

std::string pattern(std::size_t size, unsigned seed) {
    std::string data;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        data += static_cast<char>(seed >> 16);
    }
    return data;
}

struct conversion_case {
    const char* name;
    std::string bix;
    std::string samples;
    std::vector<std::string> options = {};
};

std::ostream& operator<<(std::ostream& os, const conversion_case& c) {
    return os << c.name;
}

const std::string a5_at_2 = bytes({0xE0, 0xE0, 0x20, 0x20, 0xE0, 0xE0, 0x20, 0x20, 0x20, 0x20, 0xE0,
                                   0xE0, 0x20, 0x20, 0xE0, 0xE0});

const std::vector<conversion_case> cases = {
    {"one_byte_at_two_samples_per_bit", make_bix(2, {{40, "\xA5", 12}}), a5_at_2},
    {"inverted", make_bix({{40, "\xA5", {}}}), render_block("\xA5", 40, 96, true), {"-i"}},
    {"level_127",
     make_bix({{255, "\xF0", {}}, {255, "\x0F", {}}}),
     render_block("\xF0", 255, 127) + gap() + render_block("\x0F", 255, 127),
     {"-s", "127"}},
    {"level_4", make_bix({{131, "\x3C", {}}}), render_block("\x3C", 131, 4), {"-s", "4"}},
    {"gap_between_two_blocks_only", make_bix({{40, "\x01", {}}, {100, "\xFE\x7F", {}}}),
     render_block("\x01", 40) + gap() + render_block("\xFE\x7F", 100)},
    {"block_count_zero", make_bix(0, {{40, "\xA5", {}}}), ""},
    {"block_count_minus_one", make_bix(-1, {{40, "\xA5", {}}}), ""},
    {"block_count_most_negative", make_bix(-32768, {{40, "\xA5", {}}}), ""},
    {"end_offset_at_header_end", make_bix({{40, "", 11}, {20, "\x0F", {}}}),
     gap() + render_block("\x0F", 20)},
    {"end_offset_before_header", make_bix({{40, "", 3}, {20, "\x0F", {}}}),
     gap() + render_block("\x0F", 20)},
    {"end_offset_negative", make_bix({{40, "", -2147483647 - 1}, {20, "\x0F", {}}}),
     gap() + render_block("\x0F", 20)},
    {"period_too_short_is_read_past", make_bix({{10, "\xFF\xFF", {}}, {11, "\x81", {}}}),
     gap() + render_block("\x81", 11)},
    {"silent_block_last", make_bix({{11, "\x81", {}}, {0, pattern(300, 1), {}}}),
     render_block("\x81", 11) + gap()},
    {"ends_after_first_of_three_blocks", make_bix(4, {{40, "\xA5", {}}}), a5_at_2 + gap() + gap()},
    {"pieces_across_128_bytes", make_bix({{255, pattern(129, 2), {}}, {232, pattern(257, 3), {}}}),
     render_block(pattern(129, 2), 255) + gap() + render_block(pattern(257, 3), 232)},
    {"exact_piece_multiple", make_bix({{60, pattern(256, 4), {}}}),
     render_block(pattern(256, 4), 60)},
    // An end offset past 64 KiB needs its third byte read at its own weight.
    {"block_over_64_kib_then_another", make_bix({{20, pattern(70'000, 5), {}}, {40, "\x3C", {}}}),
     render_block(pattern(70'000, 5), 20) + gap() + render_block("\x3C", 40)},
    // The input ends early: only the bytes it holds are rendered, declared blocks still
    // give their gaps, and the WAV is finished.
    {"block_header_cut_short", make_bix(3, {{40, "\xA5", {}}}) + bytes({0x20, 0, 0}),
     a5_at_2 + gap()},
    {"block_header_cut_short_before_more", make_bix(4, {{40, "\xA5", {}}}) + bytes({0x20}),
     a5_at_2 + gap() + gap()},
    {"data_cut_short", make_bix(3, {{40, "\xA5\x0F", 1000}}), render_block("\xA5\x0F", 40) + gap()},
    {"huge_end_offset_in_small_file", make_bix(3, {{200, "\x55", 2147483647}}),
     render_block("\x55", 200) + gap()},
    {"huge_block_count_in_header_only_file", make_bix(5, {}), gap() + gap() + gap()},
};

class conversion : public testing::TestWithParam<conversion_case> {};

// Into a file, and into a pipe, which cannot seek: there the header comes first with its
// exact lengths, and the bytes are those of the file.
TEST_P(conversion, writes_exact_wav_into_a_file_and_a_pipe) {
    const conversion_case& c = GetParam();
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), c.bix);
    for (const bool into_pipe : {false, true}) {
        SCOPED_TRACE(into_pipe ? "into a pipe" : "into a file");
        // The FIFO test covers the Windows program's pipes.
        if (into_pipe && test::windows_program())
            continue;
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"in.bix", into_pipe ? "/dev/stdout" : "out.wav"});
        const test::program_result result = test::run_zaz2ade(
            arguments, into_pipe ? test::into_pipe(dir.root) : test::run_settings{dir.root, ""});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const std::string written = into_pipe ? result.out : test::read_file(dir.path("out.wav"));
        if (!into_pipe) {
            EXPECT_EQ(result.out, "");
        }
        EXPECT_TRUE(test::same_bytes(written, make_wav(c.samples)));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, conversion, testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

// Every bit period, with data lengths around the piece size, in one file: each block at
// its own samples per bit, with the reference rule deciding.
TEST(conversion_periods, every_bit_period_renders_at_its_own_rate) {
    std::vector<bix_block> blocks;
    std::string samples;
    for (int period = 0; period < 256; ++period) {
        const std::string data =
            pattern(static_cast<std::size_t>(period % 5 == 0 ? 130 : period % 9),
                    static_cast<unsigned>(period));
        blocks.push_back({static_cast<std::uint8_t>(period), data, {}});
        samples += (period > 0 ? gap() : "") + render_block(data, period, 77);
    }
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), make_bix(blocks));
    const auto result = test::run_zaz2ade({"-s", "77", dir.path("in.bix"), dir.path("out.wav")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")), make_wav(samples)));
}

TEST(conversion_files, existing_output_is_emptied_and_rewritten) {
    test::scratch_directory dir;
    // The output older than the input, so with the lower inode number on most file systems.
    test::write_file(dir.path("out.wav"), std::string(100000, 'x'));
    test::write_file(dir.path("in.bix"), make_bix({{40, "\xA5", {}}}));
    const auto result = test::run_zaz2ade({dir.path("in.bix"), dir.path("out.wav")});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")), make_wav(a5_at_2)));
}

// A new WAV file is made as any new file is, readable and writable by all that the umask
// leaves: the program asks for no narrower mode.
TEST(conversion_files, new_output_takes_its_mode_from_the_umask) {
    if (test::windows_program())
        GTEST_SKIP() << "no umask for the Windows program";
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), make_bix({{40, "\xA5", {}}}));
    for (const auto& [mask, mode] : {std::pair{"022", 0644}, std::pair{"0", 0666}}) {
        test::run_settings settings{dir.root, ""};
        settings.wrapper = {"sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\""};
        const std::string name = std::string("umask-") + mask + ".wav";
        ASSERT_EQ(test::run_zaz2ade({"in.bix", name}, settings).status, 0);
        struct stat status {};
        ASSERT_EQ(stat(dir.path(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, static_cast<mode_t>(mode)) << "umask " << mask;
    }
}

// Files shorter than their own header, and a block count of exactly 1, hold no blocks:
// reported, with the output created and left empty.
TEST(conversion_files, input_without_blocks_is_reported_empty) {
    const std::string whole = make_bix(1, {{40, "\xA5", {}}});
    for (const std::string& bix :
         {std::string(), whole.substr(0, 1), whole.substr(0, 5), whole.substr(0, 6), whole}) {
        test::scratch_directory dir;
        test::write_file(dir.path("in.bix"), bix);
        const auto result = test::run_zaz2ade({"in.bix", "out.wav"}, {dir.root, ""});
        EXPECT_EQ(result.status, 4) << bix.size();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "in.bix is empty\n");
        EXPECT_EQ(test::read_file(dir.path("out.wav")), "");
    }
}

// Independent decoders read the WAV back: each one that is installed must describe it.
TEST(conversion_files, decoders_read_the_wav) {
    test::scratch_directory dir;
    const std::string data = pattern(1000, 9);
    test::write_file(dir.path("in.bix"), make_bix({{255, data, {}}, {40, data, {}}}));
    ASSERT_EQ(test::run_zaz2ade({dir.path("in.bix"), dir.path("out.wav")}).status, 0);
    const std::string samples = std::to_string(1000 * 8 * 13 + 4096 + 1000 * 8 * 2);
    const std::string wav = dir.path("out.wav");

    const std::string python = "import sys, wave; w = wave.open(sys.argv[1]); "
                               "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                               "w.getnframes(), len(w.readframes(w.getnframes())))";
    const struct {
        const char* tool;
        std::vector<std::vector<std::string>> commands;
        std::string expected;
    } decoders[] = {
        {"python3",
         {{"python3", "-c", python, wav}},
         "1 1 44100 " + samples + " " + samples + "\n"},
        {"soxi",
         {{"soxi", "-c", wav},
          {"soxi", "-r", wav},
          {"soxi", "-b", wav},
          {"soxi", "-s", wav},
          {"soxi", "-e", wav}},
         "1\n44100\n8\n" + samples + "\nUnsigned Integer PCM\n"},
        {"ffprobe",
         {{"ffprobe", "-v", "error", "-show_entries",
           "stream=codec_name,channels,sample_rate,duration_ts", "-of",
           "default=noprint_wrappers=1", wav}},
         "codec_name=pcm_u8\nsample_rate=44100\nchannels=1\nduration_ts=" + samples + "\n"},
    };
    int ran = 0;
    for (const auto& decoder : decoders) {
        if (test::find_program(decoder.tool).empty()) {
            std::printf("decoder %s: skipped, not installed\n", decoder.tool);
            continue;
        }
        std::string output;
        for (const auto& command : decoder.commands) {
            const test::program_result result = test::run_command(command);
            EXPECT_EQ(result.status, 0) << decoder.tool << ": " << result.err;
            output += result.out;
        }
        EXPECT_EQ(output, decoder.expected) << decoder.tool;
        std::printf("decoder %s: ran\n", decoder.tool);
        ++ran;
    }
    if (ran == 0)
        GTEST_SKIP() << "no WAV decoder installed";
}

} // namespace
