// SPDX-License-Identifier: ISC
// zaz2ade-blocks end to end: every line of its listing against the WAV file that zaz2ade
// writes for the same BIX file, the blocks found in the samples alone; its exact output; and
// its failures, which are zaz2ade's for the same input.
#include "support/bix_builder.h"
#include "support/listing_cases.h"
#include "support/run_program.h"
#include "support/wav_blocks.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace {

using test::make_bix;
using test::run_zaz2ade;
using test::run_zaz2ade_blocks;

constexpr std::size_t wav_header_size = 44;
constexpr double samples_per_second = 44'100;

const std::string header = "record\tblock\tstart\tstart_time\tsamples\tseconds\tbit_period\t"
                           "samples_per_bit\tbytes\tnote";

std::vector<std::vector<std::string>> records(const std::string& out) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        lines.push_back(fields);
    }
    return lines;
}

// "1.234" or "0:00:01.234" as seconds, or NaN where the text is neither.
double seconds_of(const std::string& text, bool clock) {
    unsigned long hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    int used = -1;
    const int fields =
        clock ? std::sscanf(text.c_str(), "%lu:%2lu:%2lu.%3lu%n", &hours, &minutes, &seconds,
                            &milliseconds, &used)
              : std::sscanf(text.c_str(), "%lu.%3lu%n", &seconds, &milliseconds, &used);
    const std::size_t dot = text.find('.');
    if (fields != (clock ? 4 : 2) || used != static_cast<int>(text.size()) ||
        dot == std::string::npos || text.size() - dot != 4 || (clock && minutes >= 60) ||
        (clock && (seconds >= 60 || text[dot - 3] != ':')))
        return std::nan("");
    return static_cast<double>(hours * 3600 + minutes * 60 + seconds) +
           static_cast<double>(milliseconds) / 1000;
}

// The text shows this many samples' time, to the nearest millisecond.
testing::AssertionResult shows_time(const std::string& text, std::uint64_t samples, bool clock) {
    const double shown = seconds_of(text, clock);
    const double exact = static_cast<double>(samples) / samples_per_second;
    if (std::fabs(shown - exact) <= 0.0005 + 1e-9)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "'" << text << "' for " << samples << " samples";
}

class blocks_listing : public testing::TestWithParam<test::listing_case> {};

TEST_P(blocks_listing, agrees_with_the_wav_file_that_zaz2ade_writes) {
    const test::listing_case& c = GetParam();
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), c.bix);
    const test::program_result listed = run_zaz2ade_blocks({"in.bix"}, {dir.root, ""});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.root), {});
    EXPECT_EQ(entries, 1) << "zaz2ade-blocks wrote a file";
    ASSERT_EQ(run_zaz2ade({"in.bix", "out.wav"}, {dir.root, ""}).status, 0);
    const std::string wav = test::read_file(dir.path("out.wav"));
    const std::vector<test::wav_block> written = test::locate_blocks(wav, c.declared);
    const std::uint64_t data_size = wav.size() - wav_header_size;

    const auto lines = records(listed.out);
    ASSERT_EQ(lines.size(), c.present.size() + 3) << listed.out;
    EXPECT_EQ(lines.front(), records(header).front());
    std::uint64_t present_end = 0;
    for (std::size_t i = 0; i < c.present.size(); ++i) {
        const std::vector<std::string>& line = lines[i + 1];
        const test::expected_block& expected = c.present[i];
        SCOPED_TRACE("block " + std::to_string(i + 1));
        ASSERT_EQ(line.size(), 10u);
        ASSERT_LT(i, written.size());
        const test::wav_block& block = written[i];
        const int s = test::reference_samples_per_bit(expected.bit_period);
        EXPECT_EQ(line[0], "block");
        EXPECT_EQ(line[1], std::to_string(i + 1));
        EXPECT_EQ(line[2], std::to_string(block.first_sample));
        EXPECT_TRUE(shows_time(line[3], block.first_sample, true));
        EXPECT_EQ(line[4], std::to_string(block.samples));
        EXPECT_TRUE(shows_time(line[5], block.samples, false));
        EXPECT_EQ(line[6], std::to_string(expected.bit_period));
        EXPECT_EQ(line[7], std::to_string(s));
        EXPECT_EQ(line[8], std::to_string(expected.data_bytes));
        EXPECT_EQ(line[9], expected.cut_short ? "cut short" : "");
        EXPECT_EQ(block.samples, expected.data_bytes * 8 * static_cast<std::uint64_t>(s));
        present_end = block.first_sample + block.samples;
    }
    // The blocks absent from the file add only the gaps before them, after all the others.
    const std::vector<std::string>& absent = lines[c.present.size() + 1];
    const std::uint64_t absent_samples = data_size - present_end;
    ASSERT_EQ(absent.size(), 4u);
    EXPECT_EQ(absent[0], "absent");
    EXPECT_EQ(absent[1], std::to_string(c.declared - static_cast<int>(c.present.size())));
    EXPECT_EQ(absent[2], std::to_string(absent_samples));
    EXPECT_TRUE(shows_time(absent[3], absent_samples, false));
    const std::vector<std::string>& total = lines.back();
    ASSERT_EQ(total.size(), 4u);
    EXPECT_EQ(total[0], "wav");
    EXPECT_EQ(total[1], std::to_string(data_size));
    EXPECT_TRUE(shows_time(total[2], data_size, true));
    EXPECT_EQ(total[3], std::to_string(wav.size()));
}

INSTANTIATE_TEST_SUITE_P(cases, blocks_listing, testing::ValuesIn(test::listing_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(blocks_output, is_exactly_this) {
    test::scratch_directory dir;
    test::write_file(dir.path("tape.bix"),
                     make_bix({{40, "\xA5\x0F", {}}, {5, "\xFF", {}}, {255, "\x01\x02\x03", {}}})
                         .substr(0, 6 + 7 + 6 + 7));
    const test::program_result result = run_zaz2ade_blocks({"tape.bix"}, {dir.root, ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, header +
                              "\n"
                              "block\t1\t0\t0:00:00.000\t32\t0.001\t40\t2\t2\t\n"
                              "block\t2\t4128\t0:00:00.094\t0\t0.000\t5\t0\t1\t\n"
                              "block\t3\t8224\t0:00:00.186\t208\t0.005\t255\t13\t2\tcut short\n"
                              "absent\t0\t0\t0.000\n"
                              "wav\t8432\t0:00:00.191\t8476\n");
}

// Past an hour: block 1 at 13 samples a bit lasts 1,526,539 bytes * 104 = 158,760,056
// samples, a millisecond more than an hour, and its gap takes block 2 to 158,764,152.
TEST(blocks_output, counts_hours_minutes_and_seconds) {
    test::scratch_directory dir;
    test::write_long_bix(dir.path("long.bix"), {{255, "\x55", 1'526'539}, {255, "\x55", 1}});
    const test::program_result result = run_zaz2ade_blocks({"long.bix"}, {dir.root, ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, header +
                              "\n"
                              "block\t1\t0\t0:00:00.000\t158760056\t3600.001\t255\t13\t1526539\t\n"
                              "block\t2\t158764152\t1:00:00.094\t104\t0.002\t255\t13\t1\t\n"
                              "absent\t0\t0\t0.000\n"
                              "wav\t158764256\t1:00:00.097\t158764300\n");
}

// zaz2ade-blocks reads only its input, so its failures are those of zaz2ade's input.
struct input_case {
    const char* name;
    std::optional<std::string> bix; // none: no such file; a folder when it is "/"
    int status;
    std::string err; // with NAME for the input's name
};

std::ostream& operator<<(std::ostream& os, const input_case& c) {
    return os << c.name;
}

const std::string folder = "/";

const input_case input_cases[] = {
    {"missing", std::nullopt, 2, "It's impossible to open NAME to read\n"},
    {"no_bytes", "", 4, "NAME is empty\n"},
    {"shorter_than_its_header", std::string("BIX\0\x05", 5), 4, "NAME is empty\n"},
    {"block_count_one", make_bix(1, {{40, "\xA5", {}}}), 4, "NAME is empty\n"},
    {"a_folder", folder, 12, "It's impossible to read NAME\n"},
    {"a_wav_file", test::make_wav(test::render_block("\xA5\x0F", 40)), 4,
     "NAME is a WAV file, not a BIX file\n"},
    {"an_rf64_file", "RF64" + std::string(4, '\xFF') + "WAVEds64" + std::string(28, '\0'), 4,
     "NAME is a WAV file, not a BIX file\n"},
};

class blocks_input : public testing::TestWithParam<input_case> {};

TEST_P(blocks_input, fails_as_zaz2ade_does) {
    const input_case& c = GetParam();
    test::scratch_directory dir;
    const std::string name = "in put.bix";
    if (c.bix == folder)
        std::filesystem::create_directory(dir.path(name));
    else if (c.bix)
        test::write_file(dir.path(name), *c.bix);
    const test::program_result listed = run_zaz2ade_blocks({name}, {dir.root, ""});
    const test::program_result converted = run_zaz2ade({name, "out.wav"}, {dir.root, ""});
    EXPECT_EQ(listed.status, converted.status);
    EXPECT_EQ(listed.err, converted.err);
    // Windows cannot open a folder as a file at all: zaz2ade's status 2, checked above.
    if (c.bix == folder && test::windows_program())
        return;
    std::string err = c.err;
    err.replace(err.find("NAME"), 4, name);
    EXPECT_EQ(listed.status, c.status);
    EXPECT_EQ(listed.err, err);
    EXPECT_EQ(listed.out, "");
}

INSTANTIATE_TEST_SUITE_P(cases, blocks_input, testing::ValuesIn(input_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A file that changes while it is listed is a failed read, as it is for zaz2ade: here the
// listing itself, long enough to leave its buffer before the end, is added to the file.
TEST(blocks_input, that_changes_while_listed_is_a_failed_read) {
    if (test::under_launcher())
        GTEST_SKIP() << "needs a POSIX shell to run the program in";
    test::scratch_directory dir;
    const test::listing_case& many = test::listing_cases().back();
    ASSERT_GT(many.present.size(), 100u);
    test::write_file(dir.path("in.bix"), many.bix);
    test::run_settings settings{dir.root, ""};
    settings.wrapper = {"sh", "-c", "exec \"$@\" >>in.bix", "sh"};
    const test::program_result result = run_zaz2ade_blocks({"in.bix"}, settings);
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.err, "It's impossible to read in.bix\n");
}

struct command_line_case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
    std::string out = "";
};

std::ostream& operator<<(std::ostream& os, const command_line_case& c) {
    return os << c.name;
}

const std::string usage = "USAGE: zaz2ade-blocks <BIXfile>\n"
                          "       zaz2ade-blocks -V\n"
                          "       zaz2ade-blocks [-h]\n"
                          "Lists the blocks of a BIX file as zaz2ade writes them into the WAV "
                          "file, tab-separated\n"
                          "The option -V prints version information, the option -h displays "
                          "this help\n";
const std::string version = "BIX block lister v" ZAZ2ADE_VERSION " (zaz2ade-blocks)\n"
                            "Lists where zaz2ade puts each block in the WAV file.\n";

// The rules of zaz2ade's command line: an option is two characters, the first "-".
const command_line_case command_line_cases[] = {
    {"no_arguments", {}, 1, usage},
    {"help", {"-h"}, 1, usage},
    {"help_after_the_name", {"in.bix", "-h"}, 1, usage},
    {"version", {"-V"}, 0, "", version},
    {"version_then_anything", {"-V", "-x", "in.bix", "more.bix"}, 0, "", version},
    {"version_after_the_name", {"in.bix", "-V"}, 1, usage},
    {"an_option_of_zaz2ade", {"-i", "in.bix"}, 8, "Wrong option\n"},
    {"two_names", {"in.bix", "in.bix"}, 5, "Wrong parameters\n"},
    {"a_long_option_is_a_name", {"--help"}, 2, "It's impossible to open --help to read\n"},
};

class blocks_command_line : public testing::TestWithParam<command_line_case> {};

TEST_P(blocks_command_line, gives_its_status_and_text) {
    const command_line_case& c = GetParam();
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), make_bix({{40, "\xA5", {}}}));
    const test::program_result result = run_zaz2ade_blocks(c.arguments, {dir.root, ""});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(cases, blocks_command_line, testing::ValuesIn(command_line_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(blocks_output, that_cannot_be_written_is_a_failure) {
    if (!test::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), make_bix({{40, "\xA5", {}}}));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"in.bix"}, std::vector<std::string>{"-V"}}) {
        const test::program_result result = run_zaz2ade_blocks(arguments, {dir.root, "/dev/full"});
        EXPECT_EQ(result.status, 11) << arguments[0];
        EXPECT_EQ(result.err, "It's impossible to write standard output\n") << arguments[0];
    }
}

} // namespace
