// SPDX-License-Identifier: ISC
// Every read, write, seek and close that a conversion makes on its two files fails in turn,
// injected by strace. Each failure is reported with its own status and one message, no run
// ends with status 0 and a wrong file, and a failed read leaves every sample that was read
// before it in the output.
#include "support/bix_builder.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>

namespace {

using test::bix_block;

struct traced_call {
    std::string name; // read, write, lseek or close
    int ordinal;      // among the process's calls of that name, from 1, as strace counts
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
std::vector<traced_call> calls_on_files(const std::string& log, int& input_fd, int& output_fd) {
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
            if (m[4] == "out.wav")
                output_fd = static_cast<int>(result);
            continue;
        }
        const int ordinal = ++counts[name];
        const int fd = std::stoi(m[2]);
        if (input_fd >= 0 && (fd == input_fd || fd == output_fd))
            calls.push_back({name, ordinal, fd, result, output_fd < 0});
    }
    return calls;
}

// strace's path, or empty when it is not installed or the program runs under a launcher.
std::string usable_strace() {
    if (test::under_launcher())
        return "";
    return test::find_program("strace");
}

// strace and its options, then those given. LeakSanitizer cannot run under a tracer, so a
// sanitized program is traced without it; its other checks stay on.
std::vector<std::string> under_strace(const std::string& strace, std::vector<std::string> options) {
    options.insert(options.begin(), {strace, "-E", "ASAN_OPTIONS=detect_leaks=0"});
    return options;
}

const char* const without_strace =
    "needs strace (Debian's strace) and the native program: nothing traced";

TEST(fault_injection, every_call_on_the_files_fails_in_turn) {
    const std::string strace = usable_strace();
    if (strace.empty())
        GTEST_SKIP() << without_strace;

    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix(blocks));
    const std::string log = dir.path("trace.log");
    const auto traced_run = test::run_zaz2ade(
        {"in.bix", "out.wav"},
        {dir.root, "",
         under_strace(strace, {"-o", log, "-e", "trace=openat,read,write,lseek,close"})});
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
        const std::string inject =
            "inject=" + call.name + ":error=" + error + ":when=" + std::to_string(call.ordinal);
        const auto result = test::run_zaz2ade(
            {"in.bix", "out.wav"},
            {dir.root, "",
             under_strace(strace, {"-o", "/dev/null", "-e", "trace=" + call.name, "-e", inject})});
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
TEST(fault_injection, each_message_is_one_write) {
    const std::string strace = usable_strace();
    if (strace.empty())
        GTEST_SKIP() << without_strace;
    test::scratch_directory dir;
    // Names up to the longest a system opens, in folders of 200 bytes: one of 4,000 bytes, and
    // one that makes its message exactly 4,096 bytes long.
    std::string deep;
    for (int i = 0; i < 20; ++i)
        deep += std::string(199, 'd') + "/";
    const std::string exact = deep + std::string(4096 - 33 - deep.size(), 'e');
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                      {std::string(300, 'n') + ".bix", "out.wav"},
                                                      {deep, "out.wav"},
                                                      {exact, "out.wav"}}) {
        const std::string log = dir.path("trace.log");
        const auto result = test::run_zaz2ade(
            arguments, {dir.root, "", under_strace(strace, {"-o", log, "-e", "trace=write"})});
        ASSERT_NE(result.status, 0);
        std::ifstream in(log);
        int writes = 0;
        for (std::string line; std::getline(in, line);)
            writes += line.rfind("write(2,", 0) == 0 ? 1 : 0;
        EXPECT_EQ(writes, 1) << result.err;
    }
}

// The reads of one traced run on the input, in order, each a call that can be made to fail,
// and how many of them come before the input's last seek.
struct input_reads {
    std::vector<traced_call> reads;
    std::size_t before_last_seek = 0;
};

input_reads reads_of_input(const std::string& strace, const test::scratch_directory& dir,
                           const std::vector<std::string>& arguments,
                           const test::run_settings& base) {
    const std::string log = dir.path("trace.log");
    test::run_settings settings = base;
    settings.wrapper =
        under_strace(strace, {"-o", log, "-e", "trace=openat,read,write,lseek,close"});
    const auto traced = test::run_zaz2ade(arguments, settings);
    EXPECT_EQ(traced.status, 0) << traced.err;
    int input_fd = -1, output_fd = -1;
    input_reads found;
    for (const traced_call& call : calls_on_files(log, input_fd, output_fd)) {
        if (call.name == "read" && call.fd == input_fd)
            found.reads.push_back(call);
        if (call.name == "lseek" && call.fd == input_fd)
            found.before_last_seek = found.reads.size();
    }
    EXPECT_FALSE(found.reads.empty());
    return found;
}

// The read fails, or with outcome "retval=0" finds the file ended.
test::run_settings inject_read_error(const std::string& strace, test::run_settings settings,
                                     const traced_call& call,
                                     const std::string& outcome = "error=EIO") {
    settings.wrapper =
        under_strace(strace, {"-o", "/dev/null", "-e", "trace=read", "-e",
                              "inject=read:" + outcome + ":when=" + std::to_string(call.ordinal)});
    return settings;
}

// Started without standard input and error, a run whose read fails in the middle leaves
// exactly what it had converted, and nothing of its message, in the WAV file.
TEST(fault_injection, failed_read_with_error_closed_leaves_no_message_in_the_wav) {
    const std::string strace = usable_strace();
    if (strace.empty())
        GTEST_SKIP() << without_strace;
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
TEST(fault_injection, every_read_of_a_streamed_conversion_fails_in_turn) {
    const std::string strace = usable_strace();
    if (strace.empty())
        GTEST_SKIP() << without_strace;
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), test::make_bix(blocks));
    test::run_settings piped{dir.root, ""};
    piped.stdout_pipe = true;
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

} // namespace
