// SPDX-License-Identifier: ISC
// Runs started the way careful users and scripts start them: with standard streams closed,
// under a file-size limit, and two at once on one WAV file. No message ever lands in a data
// file, no limit kills the program, and no run empties a file another is writing.
#include "support/bix_builder.h"
#include "support/fifo.h"
#include "support/listing_cases.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test::make_bix;

struct closed_case {
    const char* name;
    std::vector<int> closed;
    std::vector<std::string> arguments;
    int status;
    std::string err;                // what reaches standard error, where it is open
    std::optional<std::string> wav; // the WAV file left, if one is made
    bool listing = false;           // run zaz2ade-blocks, which takes the one name
};

std::ostream& operator<<(std::ostream& os, const closed_case& c) {
    return os << c.name;
}

const std::string empty_message = "one.bix is empty\n";
const std::string directory_message = "It's impossible to read folder\n";
const std::string stdout_message = "It's impossible to open /dev/stdout to write\n";
const std::string stdin_message = "It's impossible to read /dev/stdin\n";
const std::string converted = test::make_wav(test::render_block("\xA5", 40));

// A closed descriptor is filled with the root folder, which cannot be reopened for writing:
// /dev/stdout names no place for a WAV file then, and /dev/stdin or /dev/stderr no BIX file.
const std::vector<closed_case> closed_cases = {
    {"input_and_error_closed_empty_input", {0, 2}, {"one.bix", "out.wav"}, 4, "", ""},
    {"output_and_error_closed_empty_input", {1, 2}, {"one.bix", "out.wav"}, 4, "", ""},
    {"input_closed_empty_input", {0}, {"one.bix", "out.wav"}, 4, empty_message, ""},
    {"input_and_error_closed_directory", {0, 2}, {"folder", "out.wav"}, 12, "", {}},
    {"output_and_error_closed_directory", {1, 2}, {"folder", "out.wav"}, 12, "", {}},
    {"output_closed_directory", {1}, {"folder", "out.wav"}, 12, directory_message, {}},
    {"output_closed_into_stdout", {1}, {"two.bix", "/dev/stdout"}, 3, stdout_message, {}},
    {"output_and_error_closed_into_stdout", {1, 2}, {"two.bix", "/dev/stdout"}, 3, "", {}},
    {"input_closed_from_stdin", {0}, {"/dev/stdin", "out.wav"}, 12, stdin_message, {}},
    {"all_closed_from_stdin", {0, 1, 2}, {"/dev/stdin", "out.wav"}, 12, "", {}},
    {"all_closed_conversion", {0, 1, 2}, {"two.bix", "out.wav"}, 0, "", converted},
    {"error_closed_from_stderr", {2}, {"/dev/stderr", "out.wav"}, 12, "", {}},
    {"error_closed_listing_stderr", {2}, {"/dev/stderr"}, 12, "", {}, true},
};

using closed_descriptors = test::native_only<testing::TestWithParam<closed_case>>;

TEST_P(closed_descriptors, no_message_in_the_wav) {
    const closed_case& c = GetParam();
    test::scratch_directory dir;
    test::write_file(dir.path("one.bix"), std::string("ZAZ!\x01\x00", 6));
    test::write_file(dir.path("two.bix"), make_bix({{40, "\xA5", {}}}));
    std::filesystem::create_directory(dir.path("folder"));
    test::run_settings settings{dir.root, ""};
    settings.closed = c.closed;
    const auto result = c.listing ? test::run_zaz2ade_blocks(c.arguments, settings)
                                  : test::run_zaz2ade(c.arguments, settings);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    ASSERT_EQ(test::file_exists(dir.path("out.wav")), c.wav.has_value());
    if (c.wav) {
        EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")), *c.wav));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, closed_descriptors, testing::ValuesIn(closed_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// With standard output and error closed and nothing to fill them with, the run cannot keep
// its messages out of the files it opens: it stops before opening any, and says nothing.
using closed_descriptors_unfillable = test::native_only<>;

TEST_F(closed_descriptors_unfillable, stops_before_opening_anything) {
    const std::string strace = test::find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "needs strace (Debian's strace): nothing traced";
    test::scratch_directory dir;
    test::write_file(dir.path("two.bix"), make_bix({{40, "\xA5", {}}}));
    test::run_settings settings{dir.root, ""};
    settings.closed = {1, 2};
    // Only the opening of the root folder is traced, so only it fails.
    settings.wrapper =
        test::under_strace(strace, {"-o", dir.path("trace.log"), "-P", "/", "-e", "trace=openat",
                                    "-e", "inject=openat:error=EACCES"});
    const auto result = test::run_zaz2ade({"two.bix", "out.wav"}, settings);
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(test::file_exists(dir.path("out.wav")));
    EXPECT_EQ(test::read_file(dir.path("two.bix")), make_bix({{40, "\xA5", {}}}));
}

// A version text that never arrived is no success, though nothing can say so.
using closed_descriptors_version = test::native_only<>;

TEST_F(closed_descriptors_version, closed_output_is_a_write_failure) {
    test::run_settings settings;
    settings.closed = {1};
    const auto result = test::run_zaz2ade({"-V"}, settings);
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.err, "It's impossible to write standard output\n");
    settings.closed = {1, 2};
    EXPECT_EQ(test::run_zaz2ade({"-V"}, settings).status, 11);
}

// A terminal whose window was closed: writing to it fails, and the run says so.
TEST_F(closed_descriptors_version, terminal_gone_away_is_a_write_failure) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int gone = open(ptsname(terminal), O_WRONLY | O_NOCTTY);
    ASSERT_GE(gone, 0);
    close(terminal);
    test::run_settings settings;
    const std::string redirect = "exec \"$0\" \"$@\" >&" + std::to_string(gone);
    settings.wrapper = {"sh", "-c", redirect};
    const auto result = test::run_zaz2ade({"-V"}, settings);
    close(gone);
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.err, "It's impossible to write standard output\n");
}

using file_size_limit = test::native_only<>;

// The limit, in blocks of 512 bytes, in front of the program.
std::vector<std::string> size_limited(int blocks) {
    return {"sh", "-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\""};
}

// Under a limit of 100 blocks of 512 bytes, the write that passes it fails like a full disk:
// status 11, and every byte up to the limit kept.
TEST_F(file_size_limit, is_a_write_failure) {
    test::scratch_directory dir;
    const std::string data(10'000, '\x3C');
    test::write_file(dir.path("in.bix"), make_bix({{40, data, {}}}));
    test::run_settings settings{dir.root, ""};
    settings.wrapper = size_limited(100);
    const auto result = test::run_zaz2ade({"in.bix", "out.wav"}, settings);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.err, "It's impossible to write out.wav\n");
    const std::string complete = test::wav_template() + test::render_block(data, 40);
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")), complete.substr(0, 51'200)));
}

// zaz2ade-blocks writes its listing into a file past the limit as zaz2ade writes a WAV file.
TEST_F(file_size_limit, listing_past_it_is_a_write_failure) {
    test::scratch_directory dir;
    const test::listing_case& many = test::listing_cases().back();
    test::write_file(dir.path("in.bix"), many.bix);
    const auto whole = test::run_zaz2ade_blocks({"in.bix"}, {dir.root, ""});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_GT(whole.out.size(), 5'120u);
    test::run_settings settings{dir.root, dir.path("listing.txt")};
    settings.wrapper = size_limited(10);
    const auto result = test::run_zaz2ade_blocks({"in.bix"}, settings);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.err, "It's impossible to write standard output\n");
    EXPECT_TRUE(
        test::same_bytes(test::read_file(dir.path("listing.txt")), whole.out.substr(0, 5'120)));
}

// Descriptors 0 and 1 open for reading and writing, as on a terminal or after "<>file": an
// open that fails must never hand one of them on as the file it could not open, to be read
// as the BIX file or written as the WAV file. That includes a BIX file that opens but whose
// lock is refused, as flock -x holds it, where flock is installed.
using standard_descriptors_read_write = test::native_only<>;

TEST_F(standard_descriptors_read_write, are_never_taken_for_a_file_that_failed_to_open) {
    test::scratch_directory dir;
    const std::string tape = make_bix({{40, "\xA5", {}}});
    test::write_file(dir.path("in.bix"), tape);
    test::write_file(dir.path("locked.bix"), tape);
    ASSERT_EQ(link(dir.path("in.bix").c_str(), dir.path("same.wav").c_str()), 0);
    std::filesystem::create_directory(dir.path("folder"));
    struct standard_case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    std::vector<standard_case> cases = {
        {{"missing.bix", "out.wav"}, 2, "It's impossible to open missing.bix to read\n"},
        {{"in.bix", "no/such/out.wav"}, 3, "It's impossible to open no/such/out.wav to write\n"},
        {{"in.bix", "same.wav"}, 3, "It's impossible to open same.wav to write\n"},
        {{"in.bix", "folder"}, 3, "It's impossible to open folder to write\n"},
    };
    test::run_settings settings{dir.root, ""};
    settings.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 0<>standard.in 1<>standard.out"};
    const std::string flock = test::find_program("flock");
    if (flock.empty()) {
        std::printf("a locked BIX file: skipped, needs flock (util-linux)\n");
    } else {
        cases.push_back(
            {{"locked.bix", "out.wav"}, 2, "It's impossible to open locked.bix to read\n"});
        settings.wrapper.insert(settings.wrapper.begin(), {flock, "-x", "-n", "locked.bix"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        test::write_file(dir.path("standard.in"), tape);
        test::write_file(dir.path("standard.out"), "");
        const auto result = test::run_zaz2ade(c.arguments, settings);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(test::file_exists(dir.path("out.wav")));
        EXPECT_EQ(test::read_file(dir.path("standard.in")), tape);
        EXPECT_EQ(test::read_file(dir.path("standard.out")), "");
        EXPECT_EQ(test::read_file(dir.path("in.bix")), tape);
    }
}

// A program that ended early must fail the test, not kill it with SIGPIPE.
void write_all(int fd, const std::string& bytes) {
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(wrote, 0);
        done += static_cast<std::size_t>(wrote);
    }
}

// The buffers of a conversion are not on the stack: a small stack limit converts as it does
// any small program.
using stack_limit = test::native_only<>;

TEST_F(stack_limit, of_24_kib_converts) {
    const std::string prlimit = test::find_program("prlimit");
    if (prlimit.empty())
        GTEST_SKIP() << "needs prlimit (util-linux)";
    test::scratch_directory dir;
    const std::string data(5'000, '\x3C');
    test::write_file(dir.path("in.bix"), make_bix({{255, data, {}}, {40, "\xA5", {}}}));
    test::run_settings settings{dir.root, ""};
    settings.wrapper = {prlimit, "--stack=24576"};
    for (const char* wav : {"out.wav", "/dev/stdout"}) {
        settings.stdout_pipe = wav[0] == '/';
        const auto result = test::run_zaz2ade({"in.bix", wav}, settings);
        EXPECT_EQ(result.status, 0) << wav << ": " << result.err;
        const std::string written =
            settings.stdout_pipe ? result.out : test::read_file(dir.path("out.wav"));
        EXPECT_TRUE(
            test::same_bytes(written, test::make_wav(test::render_block(data, 255) + test::gap() +
                                                     test::render_block("\xA5", 40))))
            << wav;
    }
}

// The first run's BIX file comes through a FIFO, so it stays in the middle of its conversion
// until the test has finished feeding it. More than a pipe holds goes in before the second
// run starts: the first run has then read its input, so it has opened and taken its output.
// A WAV file being written is refused to the second run and left alone; a device is shared.
using two_runs = test::native_only<>;

TEST_F(two_runs, on_one_wav_file_refuse_a_file_and_share_a_device) {
    const std::string data(300'000, '\x69');
    const std::string bix = make_bix({{11, data, {}}});
    const struct {
        const char* wav;
        int status; // of the second run
        std::string err;
    } cases[] = {
        {"out.wav", 3, "It's impossible to open out.wav to write\n"},
        {"/dev/null", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wav);
        test::scratch_directory dir;
        const bool file = c.wav[0] != '/';
        test::write_file(dir.path("other.bix"), make_bix({{40, "\xA5", {}}}));
        ASSERT_EQ(mkfifo(dir.path("feed").c_str(), 0600), 0);
        test::running_program first = test::start_zaz2ade({"feed", c.wav}, {dir.root, ""});
        const int feed = test::open_fifo_to_write(dir.path("feed"));
        ASSERT_GE(feed, 0);
        const std::size_t fed = 200'000;
        write_all(feed, bix.substr(0, fed));
        const std::string before = file ? test::read_file(dir.path(c.wav)) : "";

        const auto second = test::run_zaz2ade({"other.bix", c.wav}, {dir.root, ""});
        EXPECT_EQ(second.status, c.status);
        EXPECT_EQ(second.err, c.err);
        if (file) {
            EXPECT_TRUE(test::same_bytes(test::read_file(dir.path(c.wav)).substr(0, before.size()),
                                         before));
        }

        write_all(feed, bix.substr(fed));
        close(feed);
        const auto result = test::finish(first);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        if (file) {
            EXPECT_TRUE(test::same_bytes(test::read_file(dir.path(c.wav)),
                                         test::make_wav(test::render_block(data, 11))));
        }
    }
}

} // namespace
