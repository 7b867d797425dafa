// SPDX-License-Identifier: ISC
// Runs started the way careful users and scripts start them: with standard streams closed,
// under a file-size limit, and two at once on one WAV file. No message ever lands in a data
// file, no limit kills the program, and no run empties a file another is writing.
#include "support/bix_builder.h"
#include "support/fifo.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test::make_bix;

const char* const native_only = "needs the native program: wine has descriptors of its own";

struct closed_case {
    const char* name;
    std::vector<int> closed;
    std::vector<std::string> arguments;
    int status;
    std::string err; // what reaches standard error, where it is open
    std::string wav; // the WAV file left
};

std::ostream& operator<<(std::ostream& os, const closed_case& c) {
    return os << c.name;
}

const std::string empty_message = "one.bix is empty\n";
const std::string directory_message = "It's impossible to read folder\n";

const std::vector<closed_case> closed_cases = {
    {"input_and_error_closed_empty_input", {0, 2}, {"one.bix", "out.wav"}, 4, "", ""},
    {"output_and_error_closed_empty_input", {1, 2}, {"one.bix", "out.wav"}, 4, "", ""},
    {"input_closed_empty_input", {0}, {"one.bix", "out.wav"}, 4, empty_message, ""},
    {"input_and_error_closed_directory", {0, 2}, {"folder", "out.wav"}, 12, "", ""},
    {"output_and_error_closed_directory", {1, 2}, {"folder", "out.wav"}, 12, "", ""},
    {"output_closed_directory", {1}, {"folder", "out.wav"}, 12, directory_message, ""},
    {"all_closed_conversion",
     {0, 1, 2},
     {"two.bix", "out.wav"},
     0,
     "",
     test::make_wav(test::render_block("\xA5", 40))},
};

class closed_descriptors : public testing::TestWithParam<closed_case> {};

TEST_P(closed_descriptors, no_message_in_the_wav) {
    if (test::under_launcher())
        GTEST_SKIP() << native_only;
    const closed_case& c = GetParam();
    test::scratch_directory dir;
    test::write_file(dir.path("one.bix"), std::string("ZAZ!\x01\x00", 6));
    test::write_file(dir.path("two.bix"), make_bix({{40, "\xA5", {}}}));
    std::filesystem::create_directory(dir.path("folder"));
    test::run_settings settings{dir.root, ""};
    settings.closed = c.closed;
    const auto result = test::run_zaz2ade(c.arguments, settings);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")), c.wav));
}

INSTANTIATE_TEST_SUITE_P(cases, closed_descriptors, testing::ValuesIn(closed_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A version text that never arrived is no success, though nothing can say so.
TEST(closed_descriptors_version, closed_output_is_a_write_failure) {
    if (test::under_launcher())
        GTEST_SKIP() << native_only;
    test::run_settings settings;
    settings.closed = {1};
    const auto result = test::run_zaz2ade({"-V"}, settings);
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.err, "It's impossible to write standard output\n");
    settings.closed = {1, 2};
    EXPECT_EQ(test::run_zaz2ade({"-V"}, settings).status, 11);
}

// A terminal whose window was closed: writing to it fails, and the run says so.
TEST(closed_descriptors_version, terminal_gone_away_is_a_write_failure) {
    if (test::under_launcher())
        GTEST_SKIP() << native_only;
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

// Under a limit of 100 blocks of 512 bytes, the write that passes it fails like a full disk:
// status 11, and every byte up to the limit kept.
TEST(file_size_limit, is_a_write_failure) {
    if (test::under_launcher())
        GTEST_SKIP() << native_only;
    test::scratch_directory dir;
    const std::string data(10'000, '\x3C');
    test::write_file(dir.path("in.bix"), make_bix({{40, data, {}}}));
    test::run_settings settings{dir.root, ""};
    settings.wrapper = {"sh", "-c", "ulimit -f 100 && exec \"$0\" \"$@\""};
    const auto result = test::run_zaz2ade({"in.bix", "out.wav"}, settings);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 11);
    EXPECT_EQ(result.err, "It's impossible to write out.wav\n");
    const std::string complete = test::wav_template() + test::render_block(data, 40);
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")), complete.substr(0, 51'200)));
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

// The first run's BIX file comes through a FIFO, so it stays in the middle of its conversion
// until the test has finished feeding it. More than a pipe holds goes in before the second
// run starts: the first run has then read its input, so it has opened and taken its output.
TEST(two_runs, second_on_the_same_wav_is_refused_and_leaves_it_alone) {
    if (test::under_launcher())
        GTEST_SKIP() << native_only;
    test::scratch_directory dir;
    const std::string data(300'000, '\x69');
    const std::string bix = make_bix({{11, data, {}}});
    test::write_file(dir.path("other.bix"), make_bix({{40, "\xA5", {}}}));
    ASSERT_EQ(mkfifo(dir.path("feed").c_str(), 0600), 0);

    test::running_program first = test::start_zaz2ade({"feed", "out.wav"}, {dir.root, ""});
    const int feed = test::open_fifo_to_write(dir.path("feed"));
    ASSERT_GE(feed, 0);
    const std::size_t fed = 200'000;
    write_all(feed, bix.substr(0, fed));
    const std::string before = test::read_file(dir.path("out.wav"));

    const auto second = test::run_zaz2ade({"other.bix", "out.wav"}, {dir.root, ""});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, "It's impossible to open out.wav to write\n");
    EXPECT_TRUE(
        test::same_bytes(test::read_file(dir.path("out.wav")).substr(0, before.size()), before));

    write_all(feed, bix.substr(fed));
    close(feed);
    const auto result = test::finish(first);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")),
                                 test::make_wav(test::render_block(data, 11))));
}

TEST(two_runs, both_into_dev_null_succeed) {
    if (test::under_launcher())
        GTEST_SKIP() << native_only;
    test::scratch_directory dir;
    const std::string bix = make_bix({{11, std::string(300'000, '\x69'), {}}});
    test::write_file(dir.path("other.bix"), bix);
    ASSERT_EQ(mkfifo(dir.path("feed").c_str(), 0600), 0);
    test::running_program first = test::start_zaz2ade({"feed", "/dev/null"}, {dir.root, ""});
    const int feed = test::open_fifo_to_write(dir.path("feed"));
    ASSERT_GE(feed, 0);
    write_all(feed, bix.substr(0, 200'000));
    const auto second = test::run_zaz2ade({"other.bix", "/dev/null"}, {dir.root, ""});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    write_all(feed, bix.substr(200'000));
    close(feed);
    const auto result = test::finish(first);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

} // namespace
