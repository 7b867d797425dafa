// SPDX-License-Identifier: ISC
// The command line, end to end: every outcome's exit status, exact texts, and files left.
#include "support/bix_builder.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using test::run_zaz2ade;

// Runs the converter with one argument list at a time and checks what a caller can observe: exit
// status, standard output, standard error and the files left behind. Most checks come from a table
// that feeds one parameterized test. Each of its runs gets a scratch directory holding only
// in.bix, so relative names resolve there and a later listing reveals stray output. Accepted
// conversions are verified through the first samples of out.wav, which show both level and
// inversion. Separate tests cover unusual file names and a standard output that cannot be written.
const std::string usage = "USAGE: zaz2ade [-i] [-s <number>] <BIXfile> <WAVfile>\n"
                          "       zaz2ade -V\n"
                          "       zaz2ade [-h]\n"
                          "Use -i to invert signal, a number after -s sets the signal level\n"
                          "This number should be in range 4..127 (default 96)\n"
                          "The option -V prints version information, the option -h displays "
                          "this help\n";
// ZAZ2ADE_VERSION is joined by adjacent-literal concatenation, so the macro must expand to a
// string literal. The expected text then follows whatever version the build defines.
const std::string version = "BIX to WAV converter v" ZAZ2ADE_VERSION " (zaz2ade), VIII-2012\n"
                            "Writes 8-bit mono PCM WAV at 44100 Hz.\n";

// Rows of the table fill this aggregate by position, so reordering or inserting a member silently
// shifts their values. The defaulted members come last to let rejected lines stop after err. An
// accepted line must spell out both empty texts to reach level, as in {0, "", "", 4}.
struct cli_case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
    std::string out = "";
    // Zero means that no WAV is expected. It cannot clash with a real level, because the lowest
    // accepted one is 4. The version rows rely on this: they end with status 0 yet create no file.
    int level = 0; // for accepted lines: the level out.wav must show
    bool inverted = false;
    bool not_utf8 = false; // an argument that is not UTF-8, which wine does not hand on
};

// GoogleTest finds this operator by argument-dependent lookup when it prints a parameter. Without
// it, a failing case would be shown as a dump of the object's raw bytes.
std::ostream& operator<<(std::ostream& os, const cli_case& c) {
    return os << c.name;
}

const std::string wrong_level = "The signal level value is wrong\n";
const std::string wrong_option = "Wrong option\n";

// Every directory starts with in.bix: one byte 0x80 at one sample per bit, so the first
// two samples of a WAV made from it show the level of a 1 bit and of a 0 bit.
const std::vector<cli_case> cases = {
    {"no_arguments", {}, 1, usage},
    {"six_valid_arguments", {"-i", "-i", "-s", "96", "in.bix", "out.wav"}, 1, usage},
    {"version_alone", {"-V"}, 0, "", version},
    {"version_then_wrong_option", {"-V", "-x"}, 0, "", version},
    {"version_then_four_more", {"-V", "a", "-x", "-s", "-h"}, 0, "", version},
    {"version_then_five_more", {"-V", "a", "b", "c", "d", "e"}, 1, usage},
    {"version_after_name", {"in.bix", "-V"}, 1, usage},
    {"lower_case_v", {"-v"}, 8, wrong_option},
    {"help_alone", {"-h"}, 1, usage},
    {"help_after_name", {"in.bix", "-h"}, 1, usage},
    {"help_after_two_names", {"in.bix", "out.wav", "-h"}, 1, usage},
    {"level_4", {"-s", "4", "in.bix", "out.wav"}, 0, "", "", 4},
    {"level_127", {"-s", "127", "in.bix", "out.wav"}, 0, "", "", 127},
    {"level_3", {"-s", "3", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_128", {"-s", "128", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_minus_5", {"-s", "-5", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_abc", {"-s", "abc", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_hexadecimal", {"-s", "0x60", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_empty", {"-s", "", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_trailing_text", {"-s", "96abc", "in.bix", "out.wav"}, 0, "", "", 96},
    {"level_leading_blanks", {"-s", " \t96", "in.bix", "out.wav"}, 0, "", "", 96},
    {"level_leading_zero", {"-s", "0100", "in.bix", "out.wav"}, 0, "", "", 100},
    {"level_plus_sign", {"-s", "+50", "in.bix", "out.wav"}, 0, "", "", 50},
    {"six_arguments_with_two_levels", {"-s", "50", "-s", "60", "in.bix", "out.wav"}, 1, usage},
    {"level_beyond_32_bits_no_wrap", {"-s", "4294967392", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_just_past_int_max", {"-s", "2147483648", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_just_past_int_min", {"-s", "-2147483649", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_huge", {"-s", "99999999999999999999999", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_omitted", {"-s"}, 7, "The signal level value is omitted\n"},
    {"level_omitted_after_names",
     {"in.bix", "out.wav", "-s"},
     7,
     "The signal level value is omitted\n"},
    {"level_is_help", {"-s", "-h", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_is_version", {"-s", "-V"}, 6, wrong_level},
    {"level_checked_before_next_option", {"-s", "3", "-x"}, 6, wrong_level},
    {"upper_case_h", {"-H"}, 8, wrong_option},
    {"upper_case_i", {"-I", "in.bix", "out.wav"}, 8, wrong_option},
    {"upper_case_s", {"-S", "50"}, 8, wrong_option},
    {"joined_level_is_a_name", {"-s96", "in.bix", "out.wav"}, 5, "Wrong parameters\n"},
    {"long_option_is_a_name", {"--help", "in.bix", "out.wav"}, 5, "Wrong parameters\n"},
    {"third_name_before_wrong_option", {"a", "b", "c", "-x"}, 5, "Wrong parameters\n"},
    {"wrong_option_before_missing_name", {"in.bix", "-x"}, 8, wrong_option},
    {"no_name", {"-i"}, 9, "Input filename is missed\n"},
    {"no_name_after_level", {"-s", "50"}, 9, "Input filename is missed\n"},
    {"one_name", {"in.bix"}, 10, "Output filename is missed\n"},
    {"invert", {"-i", "in.bix", "out.wav"}, 0, "", "", 96, true},
    {"invert_twice", {"-i", "in.bix", "-i", "out.wav"}, 0, "", "", 96, true},
    {"options_between_names", {"in.bix", "-s", "20", "out.wav", "-i"}, 0, "", "", 20, true},
    {"default_level", {"in.bix", "out.wav"}, 0, "", "", 96},
    {"empty_argument_is_a_name", {"", "out.wav"}, 2, "It's impossible to open  to read\n"},
    {"lone_dash_is_an_input_name", {"-", "out.wav"}, 2, "It's impossible to open - to read\n"},
    // Only the C locale's blanks lead a level; a control character ends it before any digit.
    {"level_after_control_character",
     {"-s",
      "\x01"
      "50",
      "in.bix", "out.wav"},
     6,
     wrong_level},
    // The characters next to "+", "-", "0" and "9" are neither signs nor digits.
    {"level_after_asterisk", {"-s", "*5", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_after_comma", {"-s", ",5", "in.bix", "out.wav"}, 6, wrong_level},
    {"level_ends_at_slash", {"-s", "5/", "in.bix", "out.wav"}, 0, "", "", 5},
    {"level_ends_at_colon", {"-s", "5:", "in.bix", "out.wav"}, 0, "", "", 5},
    // Two characters make an option only after "-", whatever the second byte.
    {"two_characters_with_plus_are_a_name",
     {"+x", "out.wav"},
     2,
     "It's impossible to open +x to read\n"},
    {"two_letters_are_a_name", {"ab", "out.wav"}, 2, "It's impossible to open ab to read\n"},
    {"dash_then_byte_above_ascii_is_an_option",
     {"-\xff", "in.bix", "out.wav"},
     8,
     wrong_option,
     "",
     0,
     false,
     true},
    {"option_then_byte_above_ascii_is_a_name",
     {"-i\xc3\xa9", "out.wav"},
     2,
     "It's impossible to open -i\xc3\xa9 to read\n"},
    {"lone_dash_then_empty_name", {"-", ""}, 2, "It's impossible to open - to read\n"},
    {"name_printed_not_formatted",
     {"%s%n%x", "out.wav"},
     2,
     "It's impossible to open %s%n%x to read\n"},
};

// The fixture carries no state. Its name ties TEST_P to the instantiation below, so all three must
// change together.
class command_line : public testing::TestWithParam<cli_case> {};

TEST_P(command_line, behaves_as_documented) {
    const cli_case& c = GetParam();
    if (test::windows_program() && c.not_utf8)
        GTEST_SKIP() << "wine hands on only arguments that are valid UTF-8";
    test::scratch_directory dir;
    // One data byte at one sample per bit gives eight samples, the count that the size check below
    // depends on.
    test::write_file(dir.path("in.bix"), test::make_bix({{20, "\x80", {}}}));

    // The first setting is the directory the program runs in, which is why the table can use bare
    // names. The empty second one leaves standard output captured in result.out.
    const test::program_result result = run_zaz2ade(c.arguments, {dir.root, ""});

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Both conditions are needed: status 0 alone would also admit the version rows, which write no
    // out.wav and belong in the directory check.
    if (c.status == 0 && c.level != 0) {
        const std::string wav = test::read_file(dir.path("out.wav"));
        // This has to be an ASSERT, since a shorter string would make the indexing below read out
        // of range. The sum is the 44-byte header plus one sample for each of the eight bits.
        ASSERT_EQ(wav.size(), 44u + 8u);
        // Unsigned 8-bit PCM is centred on 128. Level 96 gives 224 and 32, and the highest level,
        // 127, gives 255 and 1, so neither sum leaves the byte's range.
        const auto high = static_cast<unsigned char>(128 + c.level);
        const auto low = static_cast<unsigned char>(128 - c.level);
        // Byte 0x80 is sent from its top bit, so the 1 bit comes first and the 0 bit second;
        // inversion swaps the two. The cast matters where char is signed: 224 would otherwise
        // compare as -32.
        EXPECT_EQ(static_cast<unsigned char>(wav[44]), c.inverted ? low : high);
        EXPECT_EQ(static_cast<unsigned char>(wav[45]), c.inverted ? high : low);
    } else {
        // A rejected command line creates no file.
        int entries = 0;
        // The name check and the count work together. Names alone would pass in an empty
        // directory, hiding a deleted input.
        for (const auto& entry : std::filesystem::directory_iterator(dir.root)) {
            EXPECT_EQ(entry.path().filename(), "in.bix");
            ++entries;
        }
        EXPECT_EQ(entries, 1);
    }
}

// The lambda takes each test's name from its row, so row names must be unique and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(cases, command_line, testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A lone "-" is an ordinary file name, for the output too: no standard stream is implied.
TEST(command_line_names, lone_dash_is_an_output_file) {
    test::scratch_directory dir;
    const std::string bix = test::make_bix({{20, "\x80", {}}});
    test::write_file(dir.path("in.bix"), bix);
    const test::program_result result = run_zaz2ade({"in.bix", "-"}, {dir.root, ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // Comparing the whole file covers the header as well as the samples. No level was passed, so
    // the default of 96 applies on both sides.
    EXPECT_EQ(test::read_file(dir.path("-")), test::make_wav(test::render_block("\x80", 20)));
}

// Names in any script: converted, refused as a tape's, and shown as given.
TEST(command_line_names, names_beyond_ascii) {
    test::scratch_directory dir;
    const std::string bix = test::make_bix({{20, "\x80", {}}});
    const std::string wav = test::make_wav(test::render_block("\x80", 20));
    // The loop variable is a std::string, not auto, because the concatenations below would not
    // compile on two plain character pointers.
    for (const std::string name : {"кассета", "Ελληνικά", "🎵 ταινία"}) {
        test::write_file(dir.path(name + ".bix"), bix);
        const auto converted = run_zaz2ade({name + ".bix", name + ".wav"}, {dir.root, ""});
        EXPECT_EQ(converted.status, 0) << name;
        EXPECT_EQ(converted.err, "") << name;
        EXPECT_TRUE(test::same_bytes(test::read_file(dir.path(name + ".wav")), wav)) << name;

        // The input's own file is given as output under another spelling. The "./" must come back
        // in the message, which shows that the name is printed as typed and not normalised.
        const auto refused = run_zaz2ade({name + ".bix", "./" + name + ".bix"}, {dir.root, ""});
        EXPECT_EQ(refused.status, 3) << name;
        EXPECT_EQ(refused.err, "./" + name + ".bix is a BIX file, not a WAV file\n");
        // Opening the output for writing could have emptied the input, so its bytes are compared
        // after the refusal.
        EXPECT_EQ(test::read_file(dir.path(name + ".bix")), bix) << name;

        // The added prefix, with its space, makes a name this directory never holds, so the run
        // must stop at opening the input.
        const auto missing = run_zaz2ade({"нет " + name + ".bix", "out.wav"}, {dir.root, ""});
        EXPECT_EQ(missing.status, 2) << name;
        EXPECT_EQ(missing.err, "It's impossible to open нет " + name + ".bix to read\n");
    }
}

TEST(command_line_names, version_that_cannot_be_written_is_a_failure) {
    // On Linux /dev/full opens normally and fails each write with "no space left". The error may
    // surface only when buffered output is flushed, so the program must check that before it
    // reports success.
    if (!test::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // The second setting sends standard output to the device, while standard error is still
    // captured for the message check. No file is involved, so the directory stays empty.
    const test::program_result result = run_zaz2ade({"-V"}, {"", "/dev/full"});
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.err, "It's impossible to write standard output\n");
}

} // namespace
