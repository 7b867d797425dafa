// SPDX-License-Identifier: ISC
// zaz2ade-blocks end to end: every line of its listing against the WAV file that zaz2ade
// writes for the same BIX file, the blocks found in the samples alone; its exact output; and
// its failures, which are zaz2ade's for the same input.
#include "support/bix_builder.h"
#include "support/json_value.h"
#include "support/listing_cases.h"
#include "support/run_program.h"
#include "support/wav_blocks.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <tuple>

namespace {

using test::make_bix;
using test::run_zaz2ade;
using test::run_zaz2ade_blocks;

// Taken off a WAV file's size, this leaves its sample count, since a mono 8-bit sample is one
// byte: 8,476 bytes hold 8,432 samples.
constexpr std::size_t wav_header_size = 44;
constexpr double samples_per_second = 44'100;

// The ten column names of a block line, without a line end: from_lines compares them field by
// field, and the exact-output tests add the "\n" themselves.
const std::string header = "record\tblock\tstart\tstart_time\tsamples\tseconds\tbit_period\t"
                           "samples_per_bit\tbytes\tnote";

// Splits a listing into lines and each line at its tabs, so n tabs give n + 1 fields. An empty
// line still gives one empty field, which is why callers may look at a line's first field without
// checking.
std::vector<std::vector<std::string>> records(const std::string& out) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        // What follows the last tab is a field even when it is empty. A block that is not cut
        // short ends in a tab, and its empty note must still count as the tenth field.
        fields.push_back(line.substr(start));
        lines.push_back(fields);
    }
    return lines;
}

// "1.234" or "0:00:01.234" as seconds, or NaN where the text is neither.
double seconds_of(const std::string& text, bool clock) {
    unsigned long hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    // Stays -1 unless sscanf matches the whole format and reaches %n, so a partial match can never
    // equal the text's length. %n is not counted in the return value, hence 4 or 2 fields below.
    int used = -1;
    const int fields =
        clock ? std::sscanf(text.c_str(), "%lu:%2lu:%2lu.%3lu%n", &hours, &minutes, &seconds,
                            &milliseconds, &used)
              : std::sscanf(text.c_str(), "%lu.%3lu%n", &seconds, &milliseconds, &used);
    const std::size_t dot = text.find('.');
    // sscanf alone would read "1.5" as 1 second and 5 milliseconds, so exactly three characters
    // must follow the dot: "1.234" has length 5 and its dot at 1, a difference of 4. In clock form
    // a ':' three places before the dot forces two digits of seconds: in "0:00:01.234" the dot is
    // at 7 and the ':' at 4. The field count is tested first, so that index is in range when it is
    // used.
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
    // NaN from a malformed text compares false, so it fails here without a check of its own. Half
    // a millisecond is the most that rounding may move a time: 4,128 samples are 0.093605 s, shown
    // as 0.094. The 1e-9 absorbs floating-point error where a time lies on the half.
    if (std::fabs(shown - exact) <= 0.0005 + 1e-9)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "'" << text << "' for " << samples << " samples";
}

// What a listing shows, in either form, field by field as text: the checks below hold both
// forms to the same WAV file.
struct shown_block {
    // Numbers stay text so that they are compared exactly as printed: a leading zero or a stray
    // space would fail, where a parsed number would hide it.
    std::string number, start, start_time, samples, seconds, bit_period, samples_per_bit, bytes;
    bool cut_short;
};

// Filled by from_lines or from_json and then checked by one piece of code. A field that a broken
// listing never supplied stays empty and so matches no expected number.
struct shown_listing {
    std::vector<shown_block> blocks;
    std::string absent_blocks, absent_samples, absent_seconds;
    std::string wav_samples, wav_seconds, wav_bytes;
    std::optional<std::string> wav_time; // the lines' h:mm:ss.mmm; JSON has seconds alone
};

const std::string absent_header = "record\tblocks\tsamples\tseconds";
// The clock time comes before the bytes and the plain seconds after them; the indexes 2, 3 and 4
// that from_lines uses on the wav line follow this order.
const std::string wav_header = "record\tsamples\ttime\tbytes\tseconds";

// The lines, each kind's header before its first line.
shown_listing from_lines(const std::string& out) {
    shown_listing shown;
    const auto lines = records(out);
    std::size_t next = 0;
    // Hands out the next line and moves on. The result has exactly the asked number of fields,
    // padded with empty ones if need be, so callers can index it even after a failure. Failures
    // are recorded without stopping, since gtest's fatal assertions cannot be used in a function
    // that returns a value.
    const auto line = [&](std::size_t fields) -> std::vector<std::string> {
        if (next >= lines.size()) {
            ADD_FAILURE() << "the listing ends early:\n" << out;
            return std::vector<std::string>(fields);
        }
        // Checked before the resize below, which would otherwise hide a missing or surplus field.
        EXPECT_EQ(lines[next].size(), fields) << "line " << next + 1;
        std::vector<std::string> got = lines[next++];
        got.resize(fields);
        return got;
    };
    EXPECT_EQ(line(10), records(header).front());
    // The first line of another kind ends the blocks; in a good listing that is the header of the
    // absent line. No block at all is valid and leaves the list empty.
    while (next < lines.size() && lines[next][0] == "block") {
        const auto b = line(10);
        shown.blocks.push_back({b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], false});
        // A note other than these two fails here; otherwise the comparison below would quietly
        // take it for a block that is not cut short.
        EXPECT_TRUE(b[9] == "" || b[9] == "cut short") << b[9];
        shown.blocks.back().cut_short = b[9] == "cut short";
    }
    EXPECT_EQ(line(4), records(absent_header).front());
    const auto absent = line(4);
    EXPECT_EQ(absent[0], "absent");
    shown.absent_blocks = absent[1];
    shown.absent_samples = absent[2];
    shown.absent_seconds = absent[3];
    EXPECT_EQ(line(5), records(wav_header).front());
    const auto wav = line(5);
    EXPECT_EQ(wav[0], "wav");
    shown.wav_samples = wav[1];
    shown.wav_time = wav[2];
    shown.wav_bytes = wav[3];
    shown.wav_seconds = wav[4];
    // Without this, text printed after the wav line would go unnoticed, as nothing else reads that
    // far.
    EXPECT_EQ(next, lines.size()) << "lines after the wav line:\n" << out;
    return shown;
}

// A member that must be there, of that kind; its text (a number as written).
std::string member(const test::json_value& object, const std::string& name,
                   test::json_value::kind kind = test::json_value::kind::number) {
    // Both checks let the test go on, so one run reports every wrong member instead of stopping at
    // the first.
    EXPECT_TRUE(object.has(name)) << name;
    EXPECT_EQ(object[name].type, kind) << name;
    return object[name].text;
}

// Looking members up by name cannot reveal one that nobody asked for; comparing the count does.
std::size_t member_count(const test::json_value& object) {
    return object.members.size();
}

// Reads the JSON form into the same structure as from_lines. Text that does not parse is recorded
// as a failure and gives an empty listing. The clock time stays unset, because this form has none.
shown_listing from_json(const std::string& out, const std::string& name) {
    shown_listing shown;
    const std::optional<test::json_value> parsed = test::parse_json(out);
    if (!parsed) {
        ADD_FAILURE() << "not one JSON text:\n" << out;
        return shown;
    }
    const test::json_value& top = *parsed;
    using kind = test::json_value::kind;
    EXPECT_EQ(top.type, kind::object);
    // "file", "blocks", "absent" and "wav". A tape too long for a WAV file has no "wav" member, so
    // its output is compared as plain text in a test of its own instead of being read here.
    EXPECT_EQ(member_count(top), 4u);
    EXPECT_EQ(member(top, "file", kind::string), name);
    EXPECT_EQ(top["blocks"].type, kind::array);
    for (const test::json_value& b : top["blocks"].items) {
        // The eight numbers of shown_block and "cut_short".
        EXPECT_EQ(member_count(b), 9u);
        // Called for its checks alone: the value itself is taken from the boolean below, not from
        // the text.
        member(b, "cut_short", kind::boolean);
        shown.blocks.push_back({member(b, "block"), member(b, "start"), member(b, "start_time"),
                                member(b, "samples"), member(b, "seconds"), member(b, "bit_period"),
                                member(b, "samples_per_bit"), member(b, "bytes"),
                                b["cut_short"].boolean});
    }
    const test::json_value& absent = top["absent"];
    EXPECT_EQ(member_count(absent), 3u);
    shown.absent_blocks = member(absent, "blocks");
    shown.absent_samples = member(absent, "samples");
    shown.absent_seconds = member(absent, "seconds");
    const test::json_value& wav = top["wav"];
    EXPECT_EQ(member_count(wav), 3u);
    shown.wav_samples = member(wav, "samples");
    shown.wav_seconds = member(wav, "seconds");
    shown.wav_bytes = member(wav, "bytes");
    return shown;
}

enum class form { lines, json };

// Also becomes part of the test names, where gtest takes only letters, digits and underscores.
std::string form_name(form f) {
    return f == form::lines ? "lines" : "json";
}

// gtest prints a failing test's parameter with this; without it the message would show a bare
// value.
std::ostream& operator<<(std::ostream& os, form f) {
    return os << form_name(f);
}

class blocks_listing : public testing::TestWithParam<std::tuple<test::listing_case, form>> {};

// Lists a tape, converts the same tape, finds the blocks in the resulting WAV and compares the
// two. The listing is thus held to what the converter really wrote, and the WAV in turn to the
// sizes the case expects, so both programs sharing one error would still fail.
TEST_P(blocks_listing, agrees_with_the_wav_file_that_zaz2ade_writes) {
    const test::listing_case& c = std::get<0>(GetParam());
    const form f = std::get<1>(GetParam());
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), c.bix);
    const test::program_result listed = f == form::json
                                            ? run_zaz2ade_blocks({"-j", "in.bix"}, {dir.root, ""})
                                            : run_zaz2ade_blocks({"in.bix"}, {dir.root, ""});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    // Counted before zaz2ade runs, since its out.wav would be a second entry. The one entry
    // allowed is in.bix.
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.root), {});
    EXPECT_EQ(entries, 1) << "zaz2ade-blocks wrote a file";
    ASSERT_EQ(run_zaz2ade({"in.bix", "out.wav"}, {dir.root, ""}).status, 0);
    const std::string wav = test::read_file(dir.path("out.wav"));
    const std::vector<test::wav_block> written = test::locate_blocks(wav, c.declared);
    const std::uint64_t data_size = wav.size() - wav_header_size;

    const shown_listing shown =
        f == form::json ? from_json(listed.out, "in.bix") : from_lines(listed.out);
    // The line form shows start times as h:mm:ss.mmm and JSON shows them in seconds. Durations are
    // plain seconds in both, so their checks below pass false.
    const bool clock = f == form::lines;
    // Fatal, because the loop indexes the shown blocks by the expected count.
    ASSERT_EQ(shown.blocks.size(), c.present.size()) << listed.out;
    // Stays 0 when no block is present, and then the whole of the WAV's data counts as absent.
    std::uint64_t present_end = 0;
    for (std::size_t i = 0; i < c.present.size(); ++i) {
        const shown_block& line = shown.blocks[i];
        const test::expected_block& expected = c.present[i];
        SCOPED_TRACE("block " + std::to_string(i + 1));
        ASSERT_LT(i, written.size());
        const test::wav_block& block = written[i];
        const int s = test::reference_samples_per_bit(expected.bit_period);
        EXPECT_EQ(line.number, std::to_string(i + 1));
        EXPECT_EQ(line.start, std::to_string(block.first_sample));
        EXPECT_TRUE(shows_time(line.start_time, block.first_sample, clock));
        EXPECT_EQ(line.samples, std::to_string(block.samples));
        EXPECT_TRUE(shows_time(line.seconds, block.samples, false));
        EXPECT_EQ(line.bit_period, std::to_string(expected.bit_period));
        EXPECT_EQ(line.samples_per_bit, std::to_string(s));
        EXPECT_EQ(line.bytes, std::to_string(expected.data_bytes));
        EXPECT_EQ(line.cut_short, expected.cut_short);
        // Ties the WAV itself to the tape, eight bits a byte: 2 bytes at 2 samples a bit are 2 * 8
        // * 2 = 32 samples. A period that rounds to 0 samples a bit gives an empty block, which
        // still has its place in the listing.
        EXPECT_EQ(block.samples, expected.data_bytes * 8 * static_cast<std::uint64_t>(s));
        present_end = block.first_sample + block.samples;
    }
    // The blocks absent from the file add only the gaps before them, after all the others.
    const std::uint64_t absent_samples = data_size - present_end;
    // With three blocks declared and two present, one is absent. Its samples are whatever follows
    // the end of the last block present, for example 8,224 - 4,128 = 4,096.
    EXPECT_EQ(shown.absent_blocks, std::to_string(c.declared - static_cast<int>(c.present.size())));
    EXPECT_EQ(shown.absent_samples, std::to_string(absent_samples));
    EXPECT_TRUE(shows_time(shown.absent_seconds, absent_samples, false));
    EXPECT_EQ(shown.wav_samples, std::to_string(data_size));
    EXPECT_TRUE(shows_time(shown.wav_seconds, data_size, false));
    if (shown.wav_time) {
        EXPECT_TRUE(shows_time(*shown.wav_time, data_size, true));
    }
    EXPECT_EQ(shown.wav_bytes, std::to_string(wav.size()));
}

INSTANTIATE_TEST_SUITE_P(cases, blocks_listing,
                         testing::Combine(testing::ValuesIn(test::listing_cases()),
                                          testing::Values(form::lines, form::json)),
                         [](const auto& p) {
                             // Each case runs in both forms, so the form is added to keep the
                             // names unique, as gtest requires.
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    form_name(std::get<1>(p.param));
                         });

TEST(blocks_output, is_exactly_this) {
    test::scratch_directory dir;
    // The cut keeps the 6-byte file header, blocks of 5 + 2 and 5 + 1 bytes, and 7 of the last
    // block's 8, so that block has 2 of its 3 data bytes and is "cut short". Period 5 rounds to 0
    // samples a bit, which makes the second block empty.
    test::write_file(dir.path("tape.bix"),
                     make_bix({{40, "\xA5\x0F", {}}, {5, "\xFF", {}}, {255, "\x01\x02\x03", {}}})
                         .substr(0, 6 + 7 + 6 + 7));
    const test::program_result result = run_zaz2ade_blocks({"tape.bix"}, {dir.root, ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Each start is the previous end plus a gap of 4,096 samples: 32 + 4,096 = 4,128, then 4,128 +
    // 0 + 4,096 = 8,224. The last block adds 2 * 8 * 13 = 208, making 8,432 samples, or 8,476
    // bytes with the WAV header.
    EXPECT_EQ(result.out, header +
                              "\n"
                              "block\t1\t0\t0:00:00.000\t32\t0.001\t40\t2\t2\t\n"
                              "block\t2\t4128\t0:00:00.094\t0\t0.000\t5\t0\t1\t\n"
                              "block\t3\t8224\t0:00:00.186\t208\t0.005\t255\t13\t2\tcut short\n"
                              "record\tblocks\tsamples\tseconds\n"
                              "absent\t0\t0\t0.000\n"
                              "record\tsamples\ttime\tbytes\tseconds\n"
                              "wav\t8432\t0:00:00.191\t8476\t0.191\n");
}

TEST(blocks_output, as_json_is_exactly_this) {
    test::scratch_directory dir;
    // A count of 4 declares three blocks, one more than the tape holds. The absent one adds its
    // gap alone: 4,128 + 4,096 = 8,224 samples, and 8,268 bytes in the file. The option is given
    // after the name here, which must work as well as before it.
    test::write_file(dir.path("tape.bix"), make_bix(4, {{40, "\xA5\x0F", {}}, {5, "\xFF", {}}}));
    const test::program_result result = run_zaz2ade_blocks({"tape.bix", "-j"}, {dir.root, ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "{\n"
              "  \"file\": \"tape.bix\",\n"
              "  \"blocks\": [\n"
              "    {\"block\": 1, \"start\": 0, \"start_time\": 0.000, \"samples\": 32, "
              "\"seconds\": 0.001, \"bit_period\": 40, \"samples_per_bit\": 2, \"bytes\": 2, "
              "\"cut_short\": false},\n"
              "    {\"block\": 2, \"start\": 4128, \"start_time\": 0.094, \"samples\": 0, "
              "\"seconds\": 0.000, \"bit_period\": 5, \"samples_per_bit\": 0, \"bytes\": 1, "
              "\"cut_short\": false}\n"
              "  ],\n"
              "  \"absent\": {\"blocks\": 1, \"samples\": 4096, \"seconds\": 0.093},\n"
              "  \"wav\": {\"samples\": 8224, \"seconds\": 0.186, \"bytes\": 8268}\n"
              "}\n");
}

// A name is a JSON string whatever its bytes: what must be escaped is, UTF-8 stays as it is,
// and what is not UTF-8 becomes U+FFFD, once for each longest start of a sequence that goes
// wrong: a lone continuation byte, a surrogate's encoding, four bytes cut to three.
TEST(blocks_output, as_json_names_any_file) {
    if (test::windows_program())
        GTEST_SKIP() << "Windows takes names only as UTF-8";
    test::scratch_directory dir;
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the "f" would become part of it.
    const std::string name = "a\"b\\c\td\ne\x01"
                             "f\x7F g\xC3\xA9\xF0\x9F\x8E\xB5 \x80 \xED\xA0\x80 \xF0\x9F\x8E.bix";
    test::write_file(dir.path(name), make_bix({{40, "\xA5", {}}}));
    const test::program_result result = run_zaz2ade_blocks({"-j", name}, {dir.root, ""});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\"file\": \"a\\\"b\\\\c\\td\\ne\\u0001f\x7F g\xC3\xA9\xF0\x9F\x8E"
                              "\xB5 \\ufffd \\ufffd\\ufffd\\ufffd \\ufffd.bix\",\n"),
              std::string::npos)
        << result.out;
    const std::optional<test::json_value> parsed = test::parse_json(result.out);
    ASSERT_TRUE(parsed) << result.out;
    EXPECT_EQ((*parsed)["file"].text, "a\"b\\c\td\ne\x01"
                                      "f\x7F g\xC3\xA9\xF0\x9F\x8E\xB5 "
                                      "\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
                                      "\xEF\xBF\xBD.bix");
}

// Each edge of each form of UTF-8, decoded as a browser decodes it: what is well formed stays
// as it is, and each longest start of a sequence that goes wrong is one U+FFFD. The edges are
// those of the lead bytes, of the second byte that each lead allows, and of the continuation
// bytes after it.
TEST(blocks_output, as_json_names_hold_each_edge_of_utf8) {
    if (test::windows_program())
        GTEST_SKIP() << "Windows takes names only as UTF-8";
    const std::string bad = "\xEF\xBF\xBD";
    // Each row pairs the bytes in the name with what a parser must get back. After \xE0 the second
    // byte must be 0xA0..0xBF, so \xE0\x9F\x80 goes wrong at once and its three bytes give three
    // replacements. \xE1\x80 is a good start that merely ends too soon, so its two bytes give one.
    const struct {
        std::string bytes;
        std::string decoded;
    } edges[] = {
        {"\x1F", "\x1F"},
        {" ", " "},
        {"\x7F", "\x7F"},
        {"\xC1\x80", bad + bad},
        {"\xC2\x80", "\xC2\x80"},
        {"\xC2\x7F", bad + "\x7F"},
        {"\xDF\xBF", "\xDF\xBF"},
        {"\xDF\xC0", bad + bad},
        {"\xE0\x9F\x80", bad + bad + bad},
        {"\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"\xE0\xBF\xBF", "\xE0\xBF\xBF"},
        {"\xE0\xC0", bad + bad},
        {"\xE1\x80\x80", "\xE1\x80\x80"},
        {"\xE1\x7F", bad + "\x7F"},
        {"\xEC\xBF\xBF", "\xEC\xBF\xBF"},
        {"\xEC\xC0", bad + bad},
        {"\xED\x80\x80", "\xED\x80\x80"},
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"\xED\xA0\x80", bad + bad + bad},
        {"\xED\x7F", bad + "\x7F"},
        {"\xEE\x80\x80", "\xEE\x80\x80"},
        {"\xEE\x7F", bad + "\x7F"},
        {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},
        {"\xEF\xC0", bad + bad},
        {"\xF0\x8F\xBF\xBF", bad + bad + bad + bad},
        {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"\xF0\xBF\xBF\xBF", "\xF0\xBF\xBF\xBF"},
        {"\xF0\xC0", bad + bad},
        {"\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},
        {"\xF1\x7F", bad + "\x7F"},
        {"\xF3\xBF\xBF\xBF", "\xF3\xBF\xBF\xBF"},
        {"\xF3\xC0", bad + bad},
        {"\xF4\x80\x80\x80", "\xF4\x80\x80\x80"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},
        {"\xF4\x7F", bad + "\x7F"},
        {"\xF5\x80\x80\x80", bad + bad + bad + bad},
        {"\xE1\x80\xC0", bad + bad},
        {"\xE1\x80", bad},
        {"\xF1\x80\x80\x7F", bad + "\x7F"},
        {"\xF1\x80\x80", bad},
    };
    std::string name, decoded;
    for (const auto& edge : edges) {
        // The "_" ends each sequence: without it, a row that stops short could be completed or
        // altered by the first bytes of the next row.
        name += edge.bytes + "_";
        decoded += edge.decoded + "_";
    }
    name += ".bix";
    decoded += ".bix";
    test::scratch_directory dir;
    test::write_file(dir.path(name), make_bix({{40, "\xA5", {}}}));
    const test::program_result result = run_zaz2ade_blocks({"-j", name}, {dir.root, ""});
    ASSERT_EQ(result.status, 0) << result.err;
    // Decoding cannot tell an escaped 0x7F from a raw one, so the first three rows are also
    // checked as written.
    EXPECT_NE(result.out.find("\"file\": \"\\u001f_ _\x7F_"), std::string::npos) << result.out;
    const std::optional<test::json_value> parsed = test::parse_json(result.out);
    ASSERT_TRUE(parsed) << result.out;
    EXPECT_EQ((*parsed)["file"].text, decoded);
}

// Past an hour: block 1 at 13 samples a bit lasts 1,526,539 bytes * 104 = 158,760,056
// samples, a millisecond more than an hour, and its gap takes block 2 to 158,764,152.
TEST(blocks_output, counts_hours_minutes_and_seconds) {
    test::scratch_directory dir;
    // The second block is a single byte, there to have a start time past the hour. Its 104 samples
    // end the file at 158,764,152 + 104 = 158,764,256.
    test::write_long_bix(dir.path("long.bix"), {{255, "\x55", 1'526'539}, {255, "\x55", 1}});
    const test::program_result result = run_zaz2ade_blocks({"long.bix"}, {dir.root, ""});
    EXPECT_EQ(result.status, 0);
    // Start times and the wav line's time roll over into hours, while durations go on in plain
    // seconds: the first block lasts 3600.001, not 1:00:00.001.
    EXPECT_EQ(result.out, header +
                              "\n"
                              "block\t1\t0\t0:00:00.000\t158760056\t3600.001\t255\t13\t1526539\t\n"
                              "block\t2\t158764152\t1:00:00.094\t104\t0.002\t255\t13\t1\t\n"
                              "record\tblocks\tsamples\tseconds\n"
                              "absent\t0\t0\t0.000\n"
                              "record\tsamples\ttime\tbytes\tseconds\n"
                              "wav\t158764256\t1:00:00.097\t158764300\t3600.097\n");
}

// Past the 4,294,967,259 samples that a WAV's 32-bit length fields can describe: one block of
// 41,297,800 bytes at 13 samples per bit gives 4,294,971,200. The blocks are listed, then the
// listing refuses it as zaz2ade does: no wav line, and a JSON object without its "wav". The
// tape is a hole in the file but for its headers, as its data's values change nothing here.
TEST(blocks_output, past_four_gibibytes_refuses_as_zaz2ade_does) {
    test::scratch_directory dir;
    // This is 3,941 samples over the limit and also over 2^32, so a count kept in 32 bits would
    // wrap and show as 3,904.
    test::write_long_bix(dir.path("long.bix"), {{255, "", 41'297'800}});
    const test::program_result result = run_zaz2ade_blocks({"long.bix"}, {dir.root, ""});
    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.err, "long.bix is too long for a WAV file\n");
    EXPECT_EQ(result.out,
              header + "\n"
                       "block\t1\t0\t0:00:00.000\t4294971200\t97391.637\t255\t13\t41297800\t\n"
                       "record\tblocks\tsamples\tseconds\n"
                       "absent\t0\t0\t0.000\n");
    const test::program_result json = run_zaz2ade_blocks({"-j", "long.bix"}, {dir.root, ""});
    EXPECT_EQ(json.status, 13);
    EXPECT_EQ(json.err, "long.bix is too long for a WAV file\n");
    // Though the run fails, the object is closed properly, so a reader still gets valid JSON and
    // can tell the refusal from the absent "wav" as well as from the status.
    EXPECT_EQ(json.out, "{\n"
                        "  \"file\": \"long.bix\",\n"
                        "  \"blocks\": [\n"
                        "    {\"block\": 1, \"start\": 0, \"start_time\": 0.000, \"samples\": "
                        "4294971200, \"seconds\": 97391.637, \"bit_period\": 255, "
                        "\"samples_per_bit\": 13, \"bytes\": 41297800, \"cut_short\": false}\n"
                        "  ],\n"
                        "  \"absent\": {\"blocks\": 0, \"samples\": 0, \"seconds\": 0.000}\n"
                        "}\n");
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

// A marker compared by value, not file content: a case whose bytes were exactly "/" would get a
// folder instead of a file.
const std::string folder = "/";

// Strings with zero bytes inside are given their length, as the constructor would otherwise stop
// at the first zero. In block_count_one a count of 1 declares no blocks, so the tape is empty even
// though a block's bytes follow.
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
    {"a_wav_header_of_12_bytes", std::string("RIFF\0\0\0\0WAVE", 12), 4,
     "NAME is a WAV file, not a BIX file\n"},
};

class blocks_input : public testing::TestWithParam<input_case> {};

// Gives both programs the same input and requires the same status and error text, then checks
// these against the table. Comparing first keeps the agreement tested even where the table's
// values do not apply.
TEST_P(blocks_input, fails_as_zaz2ade_does) {
    const input_case& c = GetParam();
    test::scratch_directory dir;
    // The space shows that the name reaches the programs as one argument and is printed whole.
    const std::string name = "in put.bix";
    // An optional without a value equals no string, so the missing file fails both tests and
    // nothing is created.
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
    // Every row's text must contain NAME; without it, replace would throw on the position that
    // find returns.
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
    // The test relies on the last case being the long one. If the cases were reordered, a short
    // listing might fit in the buffer and not reach the file in time, so this fails first.
    ASSERT_GT(many.present.size(), 100u);
    test::write_file(dir.path("in.bix"), many.bix);
    test::run_settings settings{dir.root, ""};
    // The final "sh" becomes the script's $0, which leaves the program and its arguments as "$@".
    // exec puts the program in the shell's place, so the status is the program's own, and >> sends
    // its output to the end of the tape being read.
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
    // Empty by default, so a row that expects a failure also requires that nothing was printed on
    // standard output.
    std::string out = "";
};

std::ostream& operator<<(std::ostream& os, const command_line_case& c) {
    return os << c.name;
}

// Spelled out here rather than taken from the program, so that a change in its wording fails the
// test. The version number below does come from the build and needs no change here.
const std::string usage = "USAGE: zaz2ade-blocks [-j] <BIXfile>\n"
                          "       zaz2ade-blocks -V\n"
                          "       zaz2ade-blocks [-h]\n"
                          "Lists the blocks of a BIX file as zaz2ade writes them into the WAV "
                          "file, tab-separated\n"
                          "Use -j to have them as one JSON object\n"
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
    {"json_without_a_name", {"-j"}, 9, "Input filename is missed\n"},
    {"json_then_two_names", {"-j", "in.bix", "in.bix"}, 5, "Wrong parameters\n"},
    {"six_arguments_are_read_as_any_other",
     {"-j", "-j", "-j", "-j", "in.bix", "-x"},
     8,
     "Wrong option\n"},
    {"a_long_option_is_a_name", {"--help"}, 2, "It's impossible to open --help to read\n"},
};

class blocks_command_line : public testing::TestWithParam<command_line_case> {};

TEST_P(blocks_command_line, gives_its_status_and_text) {
    const command_line_case& c = GetParam();
    test::scratch_directory dir;
    // The tape exists and is valid, so a row that names it and fails does so because of its
    // arguments.
    test::write_file(dir.path("in.bix"), make_bix({{40, "\xA5", {}}}));
    const test::program_result result = run_zaz2ade_blocks(c.arguments, {dir.root, ""});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(cases, blocks_command_line, testing::ValuesIn(command_line_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// Also where the listing fails in the middle of a JSON name that fills the stream's buffer (a
// name longer than Windows takes).
TEST(blocks_output, that_cannot_be_written_is_a_failure) {
    if (!test::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), make_bix({{40, "\xA5", {}}}));
    std::string long_name;
    // Each "./" stays in the same folder, so the name still opens in.bix. It is 2,039 * 2 + 6 =
    // 4,084 characters long, and with the 13 bytes that come before it in the JSON it runs to
    // 4,097.
    for (int i = 0; i < 2039; ++i)
        long_name += "./";
    long_name += "in.bix";
    std::vector<std::vector<std::string>> runs = {{"in.bix"}, {"-j", "in.bix"}, {"-V"}};
    if (!test::windows_program())
        runs.push_back({"-j", long_name});
    for (const std::vector<std::string>& arguments : runs) {
        // The second setting sends standard output to /dev/full, where every write fails for lack
        // of space. A short listing may meet that only when its buffer is flushed at the end, and
        // must still report it.
        const test::program_result result = run_zaz2ade_blocks(arguments, {dir.root, "/dev/full"});
        EXPECT_EQ(result.status, 11) << arguments[0];
        EXPECT_EQ(result.err, "It's impossible to write standard output\n") << arguments[0];
    }
}

} // namespace
