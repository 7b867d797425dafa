// SPDX-License-Identifier: ISC
// Files that cannot be opened, read or written: each gets its own status and message, and
// no run that failed ends with status 0 or harms the input.
#include "support/bix_builder.h"
#include "support/expect_failure.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test::expect_failure;
using test::make_bix;
using test::run_zaz2ade;

const std::string small_bix = make_bix({{40, "\xA5", {}}, {255, std::string(3000, '\x5A'), {}}});

struct failure_fixture : testing::Test {
    void SetUp() override { test::write_file(dir.path("in.bix"), small_bix); }
    void expect_input_untouched() { EXPECT_EQ(test::read_file(dir.path("in.bix")), small_bix); }
    test::program_result run(const std::vector<std::string>& arguments) {
        return run_zaz2ade(arguments, {dir.root, ""});
    }
    test::scratch_directory dir;
};

TEST_F(failure_fixture, missing_input_is_reported_before_output) {
    expect_failure(run({"missing.bix", "out.wav"}), 2,
                   "It's impossible to open missing.bix to read\n");
    EXPECT_FALSE(test::file_exists(dir.path("out.wav")));
    expect_failure(run({"missing.bix", "no/such/dir/out.wav"}), 2,
                   "It's impossible to open missing.bix to read\n");
}

TEST_F(failure_fixture, output_that_cannot_be_opened) {
    expect_failure(run({"in.bix", "no/such/dir/out.wav"}), 3,
                   "It's impossible to open no/such/dir/out.wav to write\n");
    std::filesystem::create_directory(dir.path("folder"));
    expect_failure(run({"in.bix", "folder"}), 3, "It's impossible to open folder to write\n");
}

// Names that end in .bix are refused by name before the identity is looked at, so the
// identity is tested through names that do not.
TEST_F(failure_fixture, output_naming_the_input_is_refused_untouched) {
    ASSERT_EQ(link(dir.path("in.bix").c_str(), dir.path("hard.wav").c_str()), 0);
    ASSERT_EQ(symlink("in.bix", dir.path("soft.wav").c_str()), 0);
    std::filesystem::create_directory(dir.path("sub"));
    for (const std::string& name : std::vector<std::string>{
             "hard.wav", "./hard.wav", "sub/../hard.wav", "soft.wav", dir.path("soft.wav")}) {
        expect_failure(run({"in.bix", name}), 3, "It's impossible to open " + name + " to write\n");
        expect_input_untouched();
    }
    // The input named through a link, the output through another.
    expect_failure(run({"soft.wav", "hard.wav"}), 3, "It's impossible to open hard.wav to write\n");
    expect_input_untouched();
    for (const std::string& name :
         std::vector<std::string>{"in.bix", "./in.bix", "sub/../in.bix", dir.path("in.bix")}) {
        expect_failure(run({"in.bix", name}), 3, name + " is a BIX file, not a WAV file\n");
        expect_input_untouched();
    }
}

TEST_F(failure_fixture, input_that_cannot_be_read) {
    std::filesystem::create_directory(dir.path("folder"));
    // Windows refuses to open a directory as a file at all, which is the earlier failure.
    if (test::windows_program())
        expect_failure(run({"folder", "out.wav"}), 2, "It's impossible to open folder to read\n");
    else
        expect_failure(run({"folder", "out.wav"}), 12, "It's impossible to read folder\n");
}

TEST_F(failure_fixture, full_disk_is_a_write_failure) {
    if (!test::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    expect_failure(run({"in.bix", "/dev/full"}), 11, "It's impossible to write /dev/full\n");
    // Even a WAV that is only the header must reach the file.
    test::write_file(dir.path("none.bix"), make_bix(0, {}));
    expect_failure(run({"none.bix", "/dev/full"}), 11, "It's impossible to write /dev/full\n");
}

} // namespace
