// SPDX-License-Identifier: ISC
// Every read, write, seek and close that a conversion makes on its two files fails in turn,
// injected by strace, and so do the lock and the look at the output. Each failure is
// reported with its own status and one message, no run ends with status 0 and a wrong file,
// and a failed read leaves every sample that was read before it in the output.
#include "support/bix_builder.h"
#include "support/expect_failure.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <unistd.h>

namespace {

using test::bix_block;

struct traced_call {
    std::string name; // of the system call, such as read or lseek
    int ordinal;      // among the calls of that name on the files, from 1, as strace counts
                      // the calls that only_files traces
    int fd;
    long result;
    bool before_output; // made before the WAV file was opened
};

// Two blocks across several of the input's buffer fills, with pieces that straddle them.
const std::vector<bix_block> blocks = {
    {11, std::string(20'000, '\x5A'), {}},
    {40, std::string(15'000, '\xC3'), {}},
};

// What a run whose input failed after `available` bytes leaves: nothing before the file
// header is read, then the reserved header, every piece wholly read and the gap after every
// block wholly read.
std::string left_after_failed_read(long available) {
    const auto whole = [&](std::size_t end) { return static_cast<long>(end) <= available; };
    std::size_t position = 6;
    if (!whole(position))
        return "";
    std::string wav = test::wav_template();
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        position += 5;
        if (!whole(position))
            return wav;
        const std::string& data = blocks[k].data;
        for (std::size_t start = 0; start < data.size(); start += 128) {
            const std::string piece = data.substr(start, 128);
            if (!whole(position + start + piece.size()))
                return wav;
            wav += test::render_block(piece, blocks[k].bit_period);
        }
        position += data.size();
        if (k + 1 < blocks.size())
            wav += test::gap();
    }
    return wav;
}

std::string complete_wav() {
    return test::make_wav(test::render_block(blocks[0].data, 11) + test::gap() +
                          test::render_block(blocks[1].data, 40));
}

// The calls made on the files of the run, from the trace of one that succeeds.
std::vector<traced_call> calls_on_files(const std::string& log, int& input_fd, int& output_fd,
                                        const std::string& output_name = "out.wav") {
    const std::regex line(R"re(^(\w+)\((\d+|AT_FDCWD)(, "([^"]*)")?.*\) += (-?\d+))re");
    std::map<std::string, int> counts;
    std::vector<traced_call> calls;
    input_fd = output_fd = -1;
    std::ifstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        const std::string name = m[1];
        const long result = std::stol(m[5]);
        if (name == "openat") {
            if (m[4] == "in.bix")
                input_fd = static_cast<int>(result);
            if (m[4] == output_name)
                output_fd = static_cast<int>(result);
            continue;
        }
        const int fd = m[2] == "AT_FDCWD" ? -1 : std::stoi(m[2]);
        if (input_fd >= 0 && (fd == input_fd || fd == output_fd))
            calls.push_back({name, ++counts[name], fd, result, output_fd < 0});
    }
    return calls;
}

// strace's options that trace only the calls on the descriptors of the run's two files, in.bix
// and out.wav of the folder, as the ordinals count them: a sanitized program's runtime makes
// calls of its own, more in one run than in another, which would move them.
std::vector<std::string> only_files(const std::string& folder) {
    return {"-P", folder + "/in.bix", "-P", folder + "/out.wav"};
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// strace making the ordinal-th call of that name fail with error, or every one of them
// without an ordinal; an error of the form "retval=N" makes it return N instead. With files,
// only the calls on them count.
std::vector<std::string> failing(const std::string& strace, const std::string& call,
                                 const std::string& error, int ordinal = 0,
                                 const std::vector<std::string>& files = {}) {
    const bool outcome = error.rfind("retval=", 0) == 0;
    std::string inject = "inject=" + call + ":" + (outcome ? error : "error=" + error);
    if (ordinal > 0)
        inject += ":when=" + std::to_string(ordinal);
    return test::under_strace(
        strace, joined(files, {"-o", "/dev/null", "-e", "trace=" + call, "-e", inject}));
}

// Every test here traces the native program; without strace, or under a launcher, it is
// skipped.
struct fault_injection : testing::Test {
    void SetUp() override {
        if (!test::under_launcher())
            strace = test::find_program("strace");
        if (strace.empty())
            GTEST_SKIP() << "needs strace (Debian's strace) and the native program: nothing traced";
    }
    std::string strace;
};

TEST_F(fault_injection, every_call_on_the_files_fails_in_turn) {
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix(blocks));
    const std::string log = dir.path("trace.log");
    const auto traced_run = test::run_zaz2ade(
        {"in.bix", "out.wav"},
        {dir.root, "",
         test::under_strace(strace, {"-o", log, "-e", "trace=openat,read,write,lseek,close"})});
    ASSERT_EQ(traced_run.status, 0) << traced_run.err;
    ASSERT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")), complete_wav()));

    int input_fd = -1, output_fd = -1;
    const std::vector<traced_call> calls = calls_on_files(log, input_fd, output_fd);
    ASSERT_GE(input_fd, 0);
    ASSERT_GE(output_fd, 0);
    for (const char* name : {"read", "write", "lseek", "close"}) {
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                [&](const traced_call& c) { return c.name == name; }))
            << "no " << name << " on the files was traced";
    }

    long input_read = 0; // bytes the input gave before the call at hand
    for (const traced_call& call : calls) {
        std::remove(dir.path("out.wav").c_str());
        const std::string error = call.name == "write" ? "ENOSPC" : "EIO";
        const auto result = test::run_zaz2ade(
            {"in.bix", "out.wav"},
            {dir.root, "", failing(strace, call.name, error, call.ordinal, only_files(dir.root))});
        const bool created = test::file_exists(dir.path("out.wav"));
        const std::string wav = created ? test::read_file(dir.path("out.wav")) : "";
        const std::string what = call.name + " #" + std::to_string(call.ordinal) + " on fd " +
                                 std::to_string(call.fd) + " failing with " + error;
        EXPECT_EQ(result.out, "") << what;
        if (call.fd == output_fd) {
            EXPECT_EQ(result.status, 11) << what;
            EXPECT_EQ(result.err, "It's impossible to write out.wav\n") << what;
        } else if (call.name == "read") {
            EXPECT_EQ(result.status, 12) << what;
            EXPECT_EQ(result.err, "It's impossible to read in.bix\n") << what;
            // The start of the input is read before anything is opened for writing.
            EXPECT_EQ(created, !call.before_output) << what;
            EXPECT_TRUE(test::same_bytes(wav, left_after_failed_read(input_read))) << what;
        } else {
            // Closing the input comes after the WAV file is complete and closed.
            EXPECT_EQ(result.status, 0) << what;
            EXPECT_EQ(result.err, "") << what;
        }
        if (result.status == 0) {
            EXPECT_TRUE(test::same_bytes(wav, complete_wav())) << what;
        }
        if (call.fd == input_fd && call.name == "read")
            input_read += call.result;
    }
}

// Runs in parallel share standard error; a message in one write is never cut by another's.
TEST_F(fault_injection, each_message_is_one_write) {
    test::scratch_directory dir;
    // Names up to the longest a system opens, in folders of 200 bytes: one of 4,000 bytes, one
    // that makes its message exactly 4,096 bytes long, and the longest, 4,095 bytes, whose
    // message passes 4,096.
    std::string deep;
    for (int i = 0; i < 20; ++i)
        deep += std::string(199, 'd') + "/";
    const std::string exact = deep + std::string(4096 - 33 - deep.size(), 'e');
    const std::string longest = deep + std::string(4095 - deep.size(), 'e');
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                      {std::string(300, 'n') + ".bix", "out.wav"},
                                                      {deep, "out.wav"},
                                                      {exact, "out.wav"},
                                                      {longest, "out.wav"}}) {
        const std::string log = dir.path("trace.log");
        const auto result = test::run_zaz2ade(
            arguments,
            {dir.root, "", test::under_strace(strace, {"-o", log, "-e", "trace=write"})});
        ASSERT_NE(result.status, 0);
        std::ifstream in(log);
        std::vector<std::string> writes;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("write(2,", 0) == 0)
                writes.push_back(line.substr(line.rfind(" = ") + 3));
        }
        EXPECT_EQ(writes, std::vector<std::string>{std::to_string(result.err.size())})
            << arguments.size() << " arguments, " << result.err.size() << " bytes of message";
    }
}

// The reads of one traced run on the input, in order, each a call that can be made to fail,
// and how many of them come before the input's last seek.
struct input_reads {
    std::vector<traced_call> reads;
    std::size_t before_last_seek = 0;
    int last_seek = 0; // that seek's ordinal among the lseek calls
};

input_reads reads_of_input(const std::string& strace, const test::scratch_directory& dir,
                           const std::vector<std::string>& arguments,
                           const test::run_settings& base) {
    const std::string log = dir.path("trace.log");
    test::run_settings settings = base;
    settings.wrapper =
        test::under_strace(strace, {"-o", log, "-e", "trace=openat,read,write,lseek,close"});
    const auto traced = test::run_zaz2ade(arguments, settings);
    EXPECT_EQ(traced.status, 0) << traced.err;
    int input_fd = -1, output_fd = -1;
    input_reads found;
    for (const traced_call& call : calls_on_files(log, input_fd, output_fd)) {
        if (call.name == "read" && call.fd == input_fd)
            found.reads.push_back(call);
        if (call.name == "lseek" && call.fd == input_fd) {
            found.before_last_seek = found.reads.size();
            found.last_seek = call.ordinal;
        }
    }
    EXPECT_FALSE(found.reads.empty());
    return found;
}

// The read fails, or with outcome "retval=0" finds the file ended.
test::run_settings inject_read_error(const std::string& strace, test::run_settings settings,
                                     const traced_call& call, const std::string& outcome = "EIO") {
    settings.wrapper =
        failing(strace, "read", outcome, call.ordinal, only_files(settings.directory));
    return settings;
}

// Started without standard input and error, a run whose read fails in the middle leaves
// exactly what it had converted, and nothing of its message, in the WAV file.
TEST_F(fault_injection, failed_read_with_error_closed_leaves_no_message_in_the_wav) {
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix(blocks));
    test::run_settings closed{dir.root, ""};
    closed.closed = {0, 2};
    const std::vector<traced_call> reads =
        reads_of_input(strace, dir, {"in.bix", "out.wav"}, closed).reads;
    ASSERT_GE(reads.size(), 2u);
    const auto result =
        test::run_zaz2ade({"in.bix", "out.wav"}, inject_read_error(strace, closed, reads[1]));
    EXPECT_EQ(result.status, 12);
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")),
                                 left_after_failed_read(reads[0].result)));
}

// Into a pipe the input is read twice. A read that fails in the first pass leaves the pipe
// empty; one in the second leaves a header that the samples do not reach, and says so. So
// does a second pass that finds the end early, as a file that reads shorter the second time
// would: the samples sent never pass what the header promised, and a pass whose first read
// finds nothing sends the header alone.
TEST_F(fault_injection, every_read_of_a_streamed_conversion_fails_in_turn) {
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix(blocks));
    test::run_settings piped = test::into_pipe(dir.root);
    const input_reads found = reads_of_input(strace, dir, {"in.bix", "/dev/stdout"}, piped);
    ASSERT_GT(found.before_last_seek, 0u);
    ASSERT_LT(found.before_last_seek, found.reads.size());
    const std::string complete = complete_wav();
    for (std::size_t i = 0; i < found.reads.size(); ++i) {
        const traced_call& call = found.reads[i];
        const auto result =
            test::run_zaz2ade({"in.bix", "/dev/stdout"}, inject_read_error(strace, piped, call));
        const std::string what = "read #" + std::to_string(call.ordinal);
        EXPECT_EQ(result.status, 12) << what;
        EXPECT_EQ(result.err, "It's impossible to read in.bix\n") << what;
        if (i < found.before_last_seek) {
            EXPECT_TRUE(result.out.empty()) << what << ": " << result.out.size() << " bytes";
        } else {
            EXPECT_GE(result.out.size(), 44u) << what;
            EXPECT_LT(result.out.size(), complete.size()) << what;
            EXPECT_TRUE(test::same_bytes(result.out, complete.substr(0, result.out.size())))
                << what;
        }
        if (i < found.before_last_seek)
            continue;
        const auto shorter = test::run_zaz2ade({"in.bix", "/dev/stdout"},
                                               inject_read_error(strace, piped, call, "retval=0"));
        EXPECT_EQ(shorter.status, 12) << what << " finding the end";
        EXPECT_EQ(shorter.err, "It's impossible to read in.bix\n") << what << " finding the end";
        ASSERT_GE(shorter.out.size(), 44u) << what << " finding the end";
        EXPECT_EQ(shorter.out.substr(0, 44), complete.substr(0, 44)) << what << " finding the end";
        EXPECT_LT(shorter.out.size(), complete.size()) << what << " finding the end";
        if (i == found.before_last_seek) {
            EXPECT_EQ(shorter.out.size(), 44u) << what << " finding the end";
        }
    }
}

// The seek back to the BIX file's start, after the count, comes before the header: when it
// fails, the BIX file is the one that cannot be read, and nothing has gone into the pipe. The file
// is larger than the input's stream buffer, so that the seek reaches the system.
TEST_F(fault_injection, failed_seek_back_of_a_streamed_conversion_sends_nothing) {
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix(blocks));
    test::run_settings piped = test::into_pipe(dir.root);
    const input_reads found = reads_of_input(strace, dir, {"in.bix", "/dev/stdout"}, piped);
    ASSERT_GT(found.last_seek, 0);
    piped.wrapper = failing(strace, "lseek", "EIO", found.last_seek, only_files(dir.root));
    test::expect_failure(test::run_zaz2ade({"in.bix", "/dev/stdout"}, piped), 12,
                         "It's impossible to read in.bix\n");
}

// Into a pipe, each write of the WAV file fails in turn, the last of them the flush as the
// file closes: every one is reported, and only what went before it is in the pipe.
TEST_F(fault_injection, every_write_into_a_pipe_fails_in_turn) {
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix(blocks));
    test::run_settings piped = test::into_pipe(dir.root);
    const std::string log = dir.path("trace.log");
    piped.wrapper = test::under_strace(strace, {"-o", log, "-e", "trace=openat,write"});
    ASSERT_EQ(test::run_zaz2ade({"in.bix", "/dev/stdout"}, piped).status, 0);
    int input_fd = -1, output_fd = -1;
    std::vector<traced_call> writes;
    for (const traced_call& call : calls_on_files(log, input_fd, output_fd, "/dev/stdout")) {
        if (call.fd == output_fd)
            writes.push_back(call);
    }
    ASSERT_GE(writes.size(), 2u);
    const std::string complete = complete_wav();
    for (const traced_call& call : writes) {
        piped.wrapper = failing(strace, "write", "EIO", call.ordinal);
        const auto result = test::run_zaz2ade({"in.bix", "/dev/stdout"}, piped);
        const std::string what = "write #" + std::to_string(call.ordinal);
        EXPECT_EQ(result.status, 11) << what;
        EXPECT_EQ(result.err, "It's impossible to write /dev/stdout\n") << what;
        EXPECT_LT(result.out.size(), complete.size()) << what;
        EXPECT_TRUE(test::same_bytes(result.out, complete.substr(0, result.out.size()))) << what;
    }
}

// A file system that cannot lock at all answers with one of the first four; there the run goes
// on as before locks, and still never writes over its BIX file. Any other failure of a lock
// refuses its file: the BIX file's, taken first, as one that cannot be opened, and the WAV
// file's, leaving an old one as it was.
TEST_F(fault_injection, lock_fails_the_run_only_where_locks_exist) {
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix(blocks));
    const std::string old(1'000, 'o');
    const struct {
        const char* error;
        int ordinal; // of the lock that fails, the input's first; 0 for both
        int status;
        const char* err;
    } cases[] = {
        {"ENOLCK", 0, 0, ""},
        {"EOPNOTSUPP", 0, 0, ""},
        {"EINVAL", 0, 0, ""},
        {"ENOSYS", 0, 0, ""},
        {"EIO", 1, 2, "It's impossible to open in.bix to read\n"},
        {"EIO", 2, 3, "It's impossible to open out.wav to write\n"},
    };
    for (const auto& c : cases) {
        test::write_file(dir.path("out.wav"), old);
        const auto result = test::run_zaz2ade(
            {"in.bix", "out.wav"},
            {dir.root, "", failing(strace, "flock", c.error, c.ordinal, only_files(dir.root))});
        const std::string wav = test::read_file(dir.path("out.wav"));
        const std::string what = std::string(c.error) + " on lock " + std::to_string(c.ordinal);
        test::expect_failure(result, c.status, c.err);
        EXPECT_TRUE(test::same_bytes(wav, c.status == 0 ? complete_wav() : old)) << what;
    }
    // Without locks, the WAV file that is the BIX file by another name is still refused: the
    // files are compared as well as locked.
    std::remove(dir.path("out.wav").c_str());
    ASSERT_EQ(link(dir.path("in.bix").c_str(), dir.path("out.wav").c_str()), 0);
    const auto same = test::run_zaz2ade(
        {"in.bix", "out.wav"},
        {dir.root, "", failing(strace, "flock", "ENOLCK", 0, only_files(dir.root))});
    test::expect_failure(same, 3, "It's impossible to open out.wav to write\n");
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("in.bix")), test::make_bix(blocks)));
}

// The output is examined through its descriptor before it is locked or emptied; when that
// fails, the file is refused and an old one left as it was. The new WAV file would be shorter
// than the old one, so a file that was never emptied would show it.
TEST_F(fault_injection, failed_examination_of_the_output_leaves_an_old_file_alone) {
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix({{40, "\xA5", {}}}));
    const std::string log = dir.path("trace.log");
    const auto traced = test::run_zaz2ade(
        {"in.bix", "out.wav"},
        {dir.root, "",
         test::under_strace(strace, {"-o", log, "-e", "trace=openat,fstat,newfstatat"})});
    ASSERT_EQ(traced.status, 0) << traced.err;
    int input_fd = -1, output_fd = -1;
    const std::vector<traced_call> calls = calls_on_files(log, input_fd, output_fd);
    const auto examined = std::find_if(calls.begin(), calls.end(),
                                       [&](const traced_call& c) { return c.fd == output_fd; });
    ASSERT_NE(examined, calls.end());
    const std::string old(1'000, 'o');
    test::write_file(dir.path("out.wav"), old);
    const auto result = test::run_zaz2ade(
        {"in.bix", "out.wav"},
        {dir.root, "",
         failing(strace, examined->name, "EIO", examined->ordinal, only_files(dir.root))});
    test::expect_failure(result, 3, "It's impossible to open out.wav to write\n");
    EXPECT_TRUE(test::same_bytes(test::read_file(dir.path("out.wav")), old));
}

} // namespace
