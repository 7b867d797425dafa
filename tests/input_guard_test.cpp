// SPDX-License-Identifier: ISC
// The BIX file while it is read: a WAV file named in its place, another run that would write
// over it, another program that changes it.
#include "support/bix_builder.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using test::make_bix;
using test::run_zaz2ade;

// The names the wrong way round: the WAV file just made, given as the BIX file.
TEST(input_guard, wav_file_given_as_the_bix_file_is_refused_before_writing) {
    test::scratch_directory dir;
    const std::string tape = make_bix({{40, "\xA5\x5A", {}}});
    test::write_file(dir.path("game.bix"), tape);
    ASSERT_EQ(run_zaz2ade({"game.bix", "game.wav"}, {dir.root, ""}).status, 0);
    const std::string wav = test::read_file(dir.path("game.wav"));

    const auto result = run_zaz2ade({"game.wav", "game.bix"}, {dir.root, ""});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "game.wav is a WAV file, not a BIX file\n");
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("game.bix")), tape));
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("game.wav")), wav));
    EXPECT_EQ(run_zaz2ade({"game.wav", "new.bix"}, {dir.root, ""}).status, 4);
    EXPECT_FALSE(test::file_exists(dir.path("new.bix")));
}

// Only both tags together make a WAV file: a tape that merely begins with "RIFF" converts.
TEST(input_guard, riff_without_wave_converts) {
    test::scratch_directory dir;
    std::string tape = make_bix({{40, "WAVX", {}}});
    tape.replace(0, 4, "RIFF");
    test::write_file(dir.path("in.bix"), tape);
    const auto result = run_zaz2ade({"in.bix", "out.wav"}, {dir.root, ""});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")),
                                 test::make_wav(test::render_block("WAVX", 40))));
}

// Runs held in the middle of their reading: strace delays each read, and the test waits for
// the sign that the run has come as far as it needs.
struct held_run : testing::Test {
    void SetUp() override {
        if (test::under_launcher())
            GTEST_SKIP() << "needs the native program, to be traced";
        strace = test::find_program("strace");
        if (strace.empty())
            GTEST_SKIP() << "needs strace (Debian's strace): nothing traced";
    }
    test::run_settings holding(const std::string& log) const {
        test::run_settings settings{dir.root, ""};
        settings.wrapper = {strace,
                            "-E",
                            "ASAN_OPTIONS=detect_leaks=0",
                            "-o",
                            log,
                            "-e",
                            "trace=openat,read",
                            "-e",
                            "inject=read:delay_enter=150000"};
        return settings;
    }
    // Waits until a line of the trace contains text, for at most 20 seconds.
    static bool wait_for(const std::string& log, const std::string& text) {
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) {
                if (line.find(text) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string strace;
    test::scratch_directory dir;
};

// Three reads of the input's buffer long, so that a change after the first is met later.
const std::string data(40'000, '\x5A');
const std::string long_tape = make_bix({{40, data, {}}});

// tape.bix is being converted when a second run is given it as its WAV file.
TEST_F(held_run, bix_file_being_read_is_not_written_over) {
    test::write_file(dir.path("tape.bix"), long_tape);
    test::write_file(dir.path("small.bix"), make_bix({{40, "\xA5", {}}}));
    const std::string log = dir.path("trace.log");
    test::running_program first = test::start_zaz2ade({"tape.bix", "tape.wav"}, holding(log));
    ASSERT_TRUE(wait_for(log, "\"tape.wav\""));

    const auto second = run_zaz2ade({"small.bix", "tape.bix"}, {dir.root, ""});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, "It's impossible to open tape.bix to write\n");
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("tape.bix")), long_tape));
    // Nor is the WAV file being written read as a tape.
    const auto third = run_zaz2ade({"tape.wav", "other.wav"}, {dir.root, ""});
    EXPECT_EQ(third.status, 2);
    EXPECT_EQ(third.err, "It's impossible to open tape.wav to read\n");

    const auto result = test::finish(first);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("tape.wav")),
                                 test::make_wav(test::render_block(data, 40))));
}

// Another program overwrites one data byte, keeping the size, after the first read: the
// modification time tells. Into a file the samples made so far stay; into a pipe the change
// is found before the header goes out.
TEST_F(held_run, bix_file_changed_while_read_ends_the_run) {
    for (const bool into_pipe : {false, true}) {
        SCOPED_TRACE(into_pipe ? "into a pipe" : "into a file");
        test::write_file(dir.path("tape.bix"), long_tape);
        // Written long before the run, so that the change moves the time a whole second.
        const struct timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path("tape.bix").c_str(), long_ago, 0), 0);
        const std::string log = dir.path(into_pipe ? "pipe.log" : "file.log");
        test::run_settings settings = holding(log);
        settings.stdout_pipe = into_pipe;
        const std::string wav_name = into_pipe ? "/dev/stdout" : "out.wav";
        test::running_program run = test::start_zaz2ade({"tape.bix", wav_name}, settings);
        ASSERT_TRUE(wait_for(log, "\"BIX!"));

        const int fd = open(dir.path("tape.bix").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, "\xA5", 1, 30'000), 1);
        close(fd);

        const auto result = test::finish(run);
        EXPECT_EQ(result.status, 12);
        EXPECT_EQ(result.err, "It's impossible to read tape.bix\n");
        if (into_pipe) {
            EXPECT_EQ(result.out.size(), 0u);
        } else {
            const std::string wav = test::read_file(dir.path("out.wav"));
            EXPECT_TRUE(test::same_bytes(wav.substr(0, 44), test::wav_template()));
        }
    }
}

// A change of permissions alone leaves the contents and the modification time as they were.
TEST_F(held_run, permissions_changed_while_read_are_no_change) {
    test::write_file(dir.path("tape.bix"), long_tape);
    const std::string log = dir.path("trace.log");
    test::running_program run = test::start_zaz2ade({"tape.bix", "out.wav"}, holding(log));
    ASSERT_TRUE(wait_for(log, "\"BIX!"));
    ASSERT_EQ(chmod(dir.path("tape.bix").c_str(), 0400), 0);
    const auto result = test::finish(run);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")),
                                 test::make_wav(test::render_block(data, 40))));
}

} // namespace
