// SPDX-License-Identifier: ISC
// The slow tier, `make test-slow`: inputs of tens of megabytes, outputs of gigabytes. Each
// behaviour here is also covered quickly by `make test`; these show it at full size.
#include "support/bix_builder.h"
#include "support/expect_failure.h"
#include "support/run_program.h"
#include "support/same_bytes.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using test::expect_failure;
using test::make_bix;
using test::render_block;
using test::run_zaz2ade;

struct four_gibibytes : testing::Test {
    test::program_result run(const std::vector<std::string>& arguments, bool into_pipe = false) {
        return run_zaz2ade(arguments, into_pipe ? test::into_pipe(dir.root)
                                                : test::run_settings{dir.root, ""});
    }
    test::scratch_directory dir;
};

// One block of 41,297,800 bytes at 13 samples per bit: 4,294,971,200 samples, just over the
// 4,294,967,259 that a WAV's 32-bit length fields can describe. Into a device, zaz2ade renders
// what fits and refuses the rest. (zaz2ade-blocks, and zaz2ade into a pipe, refuse it in the
// quick tier, since they render nothing.)
TEST_F(four_gibibytes, past_them_a_conversion_is_refused) {
    test::write_long_bix(dir.path("long.bix"), {{255, "\x33", 41'297'800}});
    expect_failure(run({"long.bix", "/dev/null"}), 13, "long.bix is too long for a WAV file\n");
}

// The same refusal on a real file keeps every sample before the piece that would pass the
// limit, under the header as reserved.
TEST_F(four_gibibytes, wav_past_four_gibibytes_keeps_what_fits) {
    constexpr std::uintmax_t kept = 4'294'966'892;
    const std::filesystem::space_info space = std::filesystem::space(dir.root);
    if (space.available < kept + (1u << 30))
        GTEST_SKIP() << "needs 5 GB free in " << dir.root << " for a 4.3 GB output";
    // Block 1 gives 4,294,888,000 samples, the gap 4,096 more; block 2 at one sample a bit
    // gives 1,024 a piece, and 73 pieces fit under the limit.
    const std::size_t first = 41'297'000;
    test::write_long_bix(dir.path("long.bix"), {{255, "\xAA", first}, {11, "\x0F", 9'396}});
    expect_failure(run({"long.bix", "out.wav"}), 13, "long.bix is too long for a WAV file\n");
    const std::string wav = dir.path("out.wav");
    EXPECT_EQ(std::filesystem::file_size(wav), kept);
    std::ifstream file(wav, std::ios::binary);
    std::string start(44 + 16, '\0');
    file.read(&start[0], static_cast<std::streamsize>(start.size()));
    EXPECT_TRUE(
        test::same_bytes(start, test::wav_template() + render_block("\xAA", 255).substr(0, 16)));
    std::string end(8 + 4096 + 1024, '\0');
    file.seekg(static_cast<std::streamoff>(44 + first * 8 * 13 - 8));
    file.read(&end[0], static_cast<std::streamsize>(end.size()));
    EXPECT_TRUE(test::same_bytes(end, render_block("\xAA", 255).substr(96) + test::gap() +
                                          render_block(std::string(128, '\x0F'), 11)));
    file.seekg(-8, std::ios::end);
    std::string last(8, '\0');
    file.read(&last[0], 8);
    EXPECT_EQ(last, render_block("\x0F", 11));
    file.close();
    std::filesystem::remove(wav);
}

// The header and then only the mid level, compared a chunk at a time so that no whole file is
// held in memory.
testing::AssertionResult header_then_silence(const std::string& path, std::size_t samples) {
    std::ifstream file(path, std::ios::binary);
    std::string header(44, '\0');
    file.read(&header[0], 44);
    testing::AssertionResult header_ok = test::same_bytes(header, test::wav_header(samples));
    if (!header_ok)
        return header_ok << " in the header";
    const std::string silence(64 * 1024, static_cast<char>(128));
    std::string chunk(silence.size(), '\0');
    std::size_t offset = 44;
    while (file.read(&chunk[0], static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
        const auto got = static_cast<std::size_t>(file.gcount());
        chunk.resize(got);
        testing::AssertionResult same = test::same_bytes(chunk, silence.substr(0, got));
        if (!same)
            return same << " in the chunk at offset " << offset;
        offset += got;
    }
    if (offset != 44 + samples)
        return testing::AssertionFailure()
               << offset << " bytes where " << 44 + samples << " were expected";
    return testing::AssertionSuccess();
}

// Absurd declared sizes in tiny files: the largest block count gives every gap it
// declares (about 134 MB) and nothing else, whatever the end offsets and periods claim.
TEST(conversion_files, absurd_sizes_in_tiny_files_give_only_their_gaps) {
    const std::size_t gaps = 32765;
    for (const std::string& bix : {make_bix(32767, {}), make_bix(32767, {{0, "\xFF", 2147483647}}),
                                   make_bix(32767, {{255, "\xFF", 2147483647}}).substr(0, 11),
                                   make_bix(32767, {{255, "\xFF", -2147483647 - 1}})}) {
        test::scratch_directory dir;
        test::write_file(dir.path("in.bix"), bix);
        const auto result = test::run_zaz2ade({dir.path("in.bix"), dir.path("out.wav")});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(header_then_silence(dir.path("out.wav"), gaps * 4096));
    }
}

} // namespace
