// SPDX-License-Identifier: ISC
// The BIX file while it is read, and the tapes beside it: a WAV file named in its place, a tape
// named as the WAV file, another run that would write over it, another program that changes
// it or reads it too, and a device reached through a second node.
#include "support/bix_builder.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <chrono>
#include <ctime>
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

// A tape whose first 12 bytes are container, then a block count of 2 and an end offset
// whose upper half, bit period and first data byte are form: a BIX file as any other.
std::string tape_headed(const std::string& container, const std::string& form) {
    return container + std::string("\x02\x00\x00\x00", 4) + form + "\x81\x3C";
}

// RIFF and the 64-bit forms that long files take (RF64, BW64) with WAVE make a WAV file;
// only all four bytes of both tags do, so a tape that merely comes close converts.
TEST(input_guard, headers_of_wav_files_are_refused_and_near_misses_convert) {
    const struct {
        const char* container;
        const char* form;
        bool wav;
    } cases[] = {
        {"RIFF", "WAVE", true},  {"RF64", "WAVE", true},  {"BW64", "WAVE", true},
        {"RIFx", "WAVE", false}, {"RIFF", "WAVx", false}, {"RF6x", "WAVE", false},
        {"RIFF", "WAVX", false},
    };
    for (const auto& c : cases) {
        const std::string header = std::string(c.container) + "..." + c.form;
        SCOPED_TRACE(header);
        test::scratch_directory dir;
        const std::string tape = tape_headed(c.container, c.form);
        test::write_file(dir.path("in.bix"), tape);
        const std::string old = make_bix({{40, "\xA5", {}}});
        test::write_file(dir.path("old.bix"), old);
        if (c.wav) {
            const auto result = run_zaz2ade({"in.bix", "old.bix"}, {dir.root, ""});
            EXPECT_EQ(result.status, 4);
            EXPECT_EQ(result.err, "in.bix is a WAV file, not a BIX file\n");
            EXPECT_EQ(test::read_file(dir.path("old.bix")), old);
            EXPECT_EQ(run_zaz2ade({"in.bix", "new.wav"}, {dir.root, ""}).status, 4);
            EXPECT_FALSE(test::file_exists(dir.path("new.wav")));
            continue;
        }
        const auto result = run_zaz2ade({"in.bix", "out.wav"}, {dir.root, ""});
        EXPECT_EQ(result.status, 0) << result.err;
        // The end offset lies far past the file's end: what the file holds is rendered.
        const int period = static_cast<unsigned char>(c.form[2]);
        EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")),
                                     test::make_wav(test::render_block(tape.substr(11), period))));
    }
}

// "zaz2ade *.bix" in a folder of two tapes names the second as the WAV file: a file that
// exists under a name ending in .bix, in any case, is refused before anything is opened for
// writing. Only the name is judged: a link named as a WAV file is written through, a new
// file named .bix is made, and names that only come near are written. A folder so named is no
// tape, and cannot be opened for writing as any folder cannot.
TEST(tape_named_as_the_wav_file, is_refused_and_left_as_it_was) {
    const std::string first = make_bix({{40, "\xA5", {}}});
    const std::string second = make_bix({{255, "\x0F\xF0", {}}});
    const std::string converted = test::make_wav(test::render_block("\xA5", 40));
    const struct {
        const char* wav;
        int status;
        std::string err;
        const char* written; // the file that holds the result, if any
        std::string expected;
    } cases[] = {
        {"b.bix", 3, "b.bix is a BIX file, not a WAV file\n", "b.bix", second},
        {"B.BIX", 3, "B.BIX is a BIX file, not a WAV file\n", "B.BIX", second},
        {"./c.Bix", 3, "./c.Bix is a BIX file, not a WAV file\n", "c.Bix", second},
        {".bix", 3, ".bix is a BIX file, not a WAV file\n", ".bix", second},
        {"link.wav", 0, "", "b.bix", converted},
        {"new.bix", 0, "", "new.bix", converted},
        {"obix", 0, "", "obix", converted},
        {"c.biz", 0, "", "c.biz", converted},
        {"o", 0, "", "o", converted},
        {"folder.bix", 3, "It's impossible to open folder.bix to write\n", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wav);
        test::scratch_directory dir;
        test::write_file(dir.path("a.bix"), first);
        for (const char* tape : {"b.bix", "B.BIX", "c.Bix", ".bix", "obix", "c.biz", "o"})
            test::write_file(dir.path(tape), second);
        ASSERT_EQ(symlink("b.bix", dir.path("link.wav").c_str()), 0);
        ASSERT_EQ(mkdir(dir.path("folder.bix").c_str(), 0755), 0);
        const auto result = run_zaz2ade({"a.bix", c.wav}, {dir.root, ""});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        if (c.written != nullptr) {
            EXPECT_TRUE(test::same_bytes(test::read_file(dir.path(c.written)), c.expected));
        }
        EXPECT_EQ(test::read_file(dir.path("a.bix")), first);
    }
}

// Another program reading the BIX file under a shared lock, as flock -s takes one, leaves
// it to be read: runs share a BIX file with readers and refuse only writers.
TEST(input_guard, bix_file_held_by_a_reader_is_read) {
    if (test::under_launcher())
        GTEST_SKIP() << "needs the native program, to be started under flock";
    const std::string flock = test::find_program("flock");
    if (flock.empty())
        GTEST_SKIP() << "needs flock (util-linux)";
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), make_bix({{40, "\xA5", {}}}));
    test::run_settings settings{dir.root, ""};
    settings.wrapper = {flock, "-s", "-n", "in.bix"};
    const auto converted = run_zaz2ade({"in.bix", "out.wav"}, settings);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")),
                                 test::make_wav(test::render_block("\xA5", 40))));
    const auto listed = test::run_zaz2ade_blocks({"in.bix"}, settings);
    EXPECT_EQ(listed.status, 0) << listed.err;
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
    // Each read delayed; the trace shows the calls named, reads and opens at least.
    test::run_settings holding(const std::string& log,
                               const std::string& calls = "openat,read") const {
        test::run_settings settings{dir.root, ""};
        settings.wrapper = test::under_strace(
            strace, {"-o", log, "-e", "trace=" + calls, "-e", "inject=read:delay_enter=150000"});
        return settings;
    }
    // Waits until that many lines of the trace contain text, for at most 20 seconds.
    static bool wait_for(const std::string& log, const std::string& text, int lines = 1) {
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(log);
            int found = 0;
            for (std::string line; std::getline(in, line);) {
                if (line.find(text) != std::string::npos && ++found == lines)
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

// The tape is being converted when a second run is given it as its WAV file. It is named
// so that only the first run's lock can refuse it, not its name.
TEST_F(held_run, bix_file_being_read_is_not_written_over) {
    test::write_file(dir.path("tape.tap"), long_tape);
    test::write_file(dir.path("small.bix"), make_bix({{40, "\xA5", {}}}));
    const std::string log = dir.path("trace.log");
    test::running_program first = test::start_zaz2ade({"tape.tap", "tape.wav"}, holding(log));
    ASSERT_TRUE(wait_for(log, "\"tape.wav\""));

    const auto second = run_zaz2ade({"small.bix", "tape.tap"}, {dir.root, ""});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, "It's impossible to open tape.tap to write\n");
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("tape.tap")), long_tape));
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
// modification time tells, to the nanosecond, even when the change keeps its second. Into a
// file the samples made so far stay; into a pipe the change is found before the header goes
// out.
TEST_F(held_run, bix_file_changed_while_read_ends_the_run) {
    constexpr std::time_t long_ago = 1'000'000'000;
    const struct {
        const char* name;
        bool into_pipe;
        bool same_second; // the change leaves the time in the second it had, half a second on
    } cases[] = {
        {"into a file", false, false},
        {"into a pipe", true, false},
        {"into a file, within the second", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir.path("tape.bix"), long_tape);
        const struct timespec before[2] = {{long_ago, 0}, {long_ago, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path("tape.bix").c_str(), before, 0), 0);
        const std::string log = dir.path(std::string(c.name) + ".log");
        test::run_settings settings = holding(log);
        settings.stdout_pipe = c.into_pipe;
        const std::string wav_name = c.into_pipe ? "/dev/stdout" : "out.wav";
        test::running_program run = test::start_zaz2ade({"tape.bix", wav_name}, settings);
        ASSERT_TRUE(wait_for(log, "\"BIX!"));

        const int fd = open(dir.path("tape.bix").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, "\xA5", 1, 30'000), 1);
        if (c.same_second) {
            const struct timespec after[2] = {{long_ago, 500'000'000}, {long_ago, 500'000'000}};
            EXPECT_EQ(futimens(fd, after), 0);
        }
        close(fd);

        const auto result = test::finish(run);
        EXPECT_EQ(result.status, 12);
        EXPECT_EQ(result.err, "It's impossible to read tape.bix\n");
        if (c.into_pipe) {
            EXPECT_EQ(result.out.size(), 0u);
        } else {
            const std::string wav = test::read_file(dir.path("out.wav"));
            EXPECT_TRUE(test::same_bytes(wav.substr(0, 44), test::wav_template()));
        }
    }
}

// A change that keeps the size and the time of last write, as a shared mapping may leave
// it, escapes the version check; between the two readings of a streamed run it still cannot
// send more than the header promised. Either the second reading finds another block count,
// and nothing follows the header, or the second block's period rises from 1 sample a bit to
// 13, and the run stops at its first piece that passes the promise, although the gap and the
// third block would fit.
TEST_F(held_run, streamed_bix_file_changed_unseen_never_passes_its_header) {
    const std::string half = data.substr(0, 9'000);
    const std::string tape = make_bix({{11, half, {}}, {11, half, {}}, {11, "\x0F", {}}});
    const std::string promised =
        test::make_wav(test::render_block(half, 11) + test::gap() + test::render_block(half, 11) +
                       test::gap() + test::render_block("\x0F", 11));
    const std::string header = promised.substr(0, 44);
    const std::size_t fitting_pieces = 5;
    const struct {
        const char* name;
        std::size_t offset;
        char byte;
        std::string sent;
    } cases[] = {
        {"another block count", 4, '\x03', header},
        {"more samples", 6 + 5 + half.size() + 4, '\xFF',
         header + test::render_block(half, 11) + test::gap() +
             test::render_block(half.substr(0, fitting_pieces * 128), 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir.path("tape.bix"), tape);
        struct stat before {};
        ASSERT_EQ(stat(dir.path("tape.bix").c_str(), &before), 0);
        const std::string log = dir.path(std::string(c.name) + ".log");
        test::run_settings settings = holding(log, "openat,read,lseek");
        settings.stdout_pipe = true;
        test::running_program run = test::start_zaz2ade({"tape.bix", "/dev/stdout"}, settings);
        // The seeks: the WAV file's, which tells a pipe; the BIX file's, which tells that it
        // can be read twice; and the one that starts its second reading, which reads both
        // changes afresh: the tape is longer than the input's buffer, which then holds its end.
        ASSERT_TRUE(wait_for(log, "lseek(", 3));

        const int fd = open(dir.path("tape.bix").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, &c.byte, 1, static_cast<off_t>(c.offset)), 1);
        const struct timespec kept[2] = {before.st_atim, before.st_mtim};
        EXPECT_EQ(futimens(fd, kept), 0);
        close(fd);

        const auto result = test::finish(run);
        EXPECT_EQ(result.status, 12);
        EXPECT_EQ(result.err, "It's impossible to read tape.bix\n");
        EXPECT_TRUE(test::same_bytes(result.out, c.sent));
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

// What is written to a character device (/dev/null, /dev/zero, a terminal) does not change
// what is read from it, so the same one named twice is no tape written over: the run goes on
// and meets the input as it is. /dev/null is empty; /dev/zero is a header of no blocks.
TEST(same_character_device, as_both_files_is_converted_as_any_input) {
    if (test::windows_program())
        GTEST_SKIP() << "no /dev for the Windows program";
    const struct {
        const char* bix;
        const char* wav;
        int status;
        std::string err;
    } cases[] = {
        {"/dev/null", "/dev/null", 4, "/dev/null is empty\n"},
        {"/dev/zero", "/dev/zero", 0, ""},
        {"/dev/zero", "/dev/null", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bix) + " " + c.wav);
        const auto result = run_zaz2ade({c.bix, c.wav});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

// A block device is the same device through any node: a second node made with mknod, with
// the first one's type and number, names the BIX file too. A loop device holds a tape; a
// character device through a second node is as any other character device.
struct device_alias : testing::Test {
    void SetUp() override {
        if (test::under_launcher())
            GTEST_SKIP() << "needs the native program: device nodes are Linux's";
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to make device nodes and a loop device";
    }
    // A node in the scratch folder for the device at path, or empty where the folder's file
    // system opens no devices (mounted nodev).
    std::string alias_of(const std::string& path, const std::string& name) {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0 ||
            mknod(dir.path(name).c_str(), status.st_mode, status.st_rdev) != 0)
            return "";
        const int fd = open(dir.path(name).c_str(), O_RDONLY);
        if (fd < 0)
            return "";
        close(fd);
        return dir.path(name);
    }
    test::scratch_directory dir;
};

TEST_F(device_alias, character_device_through_a_second_node_is_written) {
    const std::string alias = alias_of("/dev/zero", "zero");
    if (alias.empty())
        GTEST_SKIP() << "the scratch folder cannot hold a usable device node";
    const auto result = run_zaz2ade({"/dev/zero", "zero"}, {dir.root, ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

TEST_F(device_alias, tape_on_a_loop_device_is_never_written_over) {
    const std::string losetup = test::find_program("losetup");
    if (losetup.empty())
        GTEST_SKIP() << "needs losetup (util-linux)";
    // A loop device's size is whole sectors: the tape, then zeros it never declares.
    std::string image = make_bix({{40, "\xA5\x5A", {}}});
    image.resize(4096, '\0');
    test::write_file(dir.path("image"), image);
    const auto attached = test::run_command({losetup, "--find", "--show", dir.path("image")});
    if (attached.status != 0)
        GTEST_SKIP() << "no loop device to be had: " << attached.err;
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    const std::string alias = alias_of(device, "tape");
    if (alias.empty()) {
        test::run_command({losetup, "--detach", device});
        GTEST_SKIP() << "the scratch folder cannot hold a usable device node";
    }
    const auto result = run_zaz2ade({device, "tape"}, {dir.root, ""});
    const auto reverse = run_zaz2ade({"tape", device}, {dir.root, ""});
    const auto listed = test::run_command({"cmp", "-n", "4096", device, dir.path("image")});
    // Another loop device is another device, and takes the WAV file.
    const std::string wav = test::make_wav(test::render_block("\xA5\x5A", 40));
    test::write_file(dir.path("blank"), std::string(4096, '\0'));
    test::write_file(dir.path("expected.wav"), wav);
    const auto blank = test::run_command({losetup, "--find", "--show", dir.path("blank")});
    const std::string other = blank.out.substr(0, blank.out.find('\n'));
    const auto converted = run_zaz2ade({device, other}, {dir.root, ""});
    const auto written = test::run_command(
        {"cmp", "-n", std::to_string(wav.size()), other, dir.path("expected.wav")});
    test::run_command({losetup, "--detach", device});
    if (blank.status == 0)
        test::run_command({losetup, "--detach", other});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "It's impossible to open tape to write\n");
    EXPECT_EQ(reverse.status, 3);
    EXPECT_EQ(reverse.err, "It's impossible to open " + device + " to write\n");
    EXPECT_EQ(listed.status, 0) << "the loop device's tape was written over";
    ASSERT_EQ(blank.status, 0) << "no second loop device to be had: " << blank.err;
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(written.status, 0) << "the second loop device does not hold the WAV file";
}

} // namespace
