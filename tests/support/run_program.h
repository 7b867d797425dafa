// SPDX-License-Identifier: ISC
// Runs the program under test as a user would and captures what the user sees.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace test {

struct program_result {
    int status = -1; // exit status, or -1 when the process did not exit normally
    int signal = 0;  // the signal that ended it, if any
    std::string out; // standard output
    std::string err; // standard error
};

struct run_settings {
    std::string directory;   // where to run; empty for the current one
    std::string stdout_path; // where standard output goes; empty to capture it
    // Words put before the program, such as a tracer; after any launcher.
    std::vector<std::string> wrapper = {};
    // Standard output is a pipe that the caller reads to its end, as a player would.
    bool stdout_pipe = false;
    // Standard descriptors (0, 1, 2) the program is started without, as "<&-" does.
    std::vector<int> closed = {};
};

// Run in directory with standard output a pipe, read to its end as a player would.
run_settings into_pipe(const std::string& directory);

// strace and its options, then those given. LeakSanitizer cannot run under a tracer, so a
// sanitized program is traced without it; its other checks stay on.
std::vector<std::string> under_strace(const std::string& strace, std::vector<std::string> options);

// A program started and not yet waited for.
struct running_program {
    int pid = -1;
    int stdout_pipe = -1; // the reading end, when standard output is a pipe
    std::string out_path, err_path;
    std::string capture_root; // removed once the program is waited for
};

// Runs words[0], found on PATH, with the rest as its arguments; no shell is involved.
program_result run_command(std::vector<std::string> words, const run_settings& = {});
// Reads standard output to its end when it is a pipe, then waits for the program to end.
program_result finish(running_program& program);

program_result run_zaz2ade(const std::vector<std::string>& arguments, const run_settings& = {});
running_program start_zaz2ade(const std::vector<std::string>& arguments, const run_settings& = {});
// zaz2ade-blocks, the built one or the one named by ZAZ2ADE_BLOCKS_BINARY, run as zaz2ade is.
program_result run_zaz2ade_blocks(const std::vector<std::string>& arguments,
                                  const run_settings& = {});

// The full path of a program found on PATH, or empty when there is none.
std::string find_program(const std::string& name);

// True when the program runs under a launcher such as wine.
bool under_launcher();
// True when the program under test is a Windows build.
bool windows_program();

// A fixture for tests of what only the native program has: descriptors, limits and locks
// that a launcher such as wine keeps to itself.
template <class Base = testing::Test> struct native_only : Base {
    void SetUp() override {
        if (under_launcher())
            GTEST_SKIP() << "needs the native program: a launcher has descriptors of its own";
    }
};

// A fresh directory for one test, removed with everything in it when it goes out of scope.
struct scratch_directory {
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    std::string path(const std::string& name) const { return root + "/" + name; }
    std::string root;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

} // namespace test
