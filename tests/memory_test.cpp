// SPDX-License-Identifier: ISC
// Memory does not grow with the files: once the output stream's buffer has filled, a
// conversion writing about 2 GB peaks at the same resident memory as one writing 40 MB, and
// none comes near 2 MiB.
#include "support/bix_builder.h"
#include "support/run_program.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

struct peak {
    long kib = -1;
    int status = -1;
};

// peak_memory runs the program as its only child, so nothing else is charged to it.
peak measure(const std::string& bix) {
    const auto result = test::run_zaz2ade({bix, "/dev/null"}, {"", "", {ZAZ2ADE_PEAK_MEMORY}});
    peak measured;
    if (result.status != 0 ||
        std::sscanf(result.out.c_str(), "%ld %d", &measured.kib, &measured.status) != 2)
        return {};
    return measured;
}

// Data spread over every rate, as in the benchmark.
void write_blocks_of_every_rate(const std::string& path, int count) {
    std::string data(8192, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 2654435761u >> 13);
    const int periods[] = {20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 255};
    std::vector<test::long_block> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back({static_cast<std::uint8_t>(periods[i % 13]), data, data.size()});
    test::write_long_bix(path, blocks);
}

TEST(memory, peak_does_not_grow_with_the_output) {
    if (test::under_launcher())
        GTEST_SKIP() << "measured on the native build only";
    test::scratch_directory dir;
    test::write_file(dir.path("small.bix"), test::make_bix({{40, "\xA5", {}}}));
    write_blocks_of_every_rate(dir.path("medium.bix"), 88);  // about 40 MB out
    write_blocks_of_every_rate(dir.path("large.bix"), 4400); // about 2 GB out

    const peak small = measure(dir.path("small.bix"));
    const peak medium = measure(dir.path("medium.bix"));
    const peak large = measure(dir.path("large.bix"));
    for (const peak& p : {small, medium, large})
        ASSERT_EQ(p.status, 0);
    std::printf("peak resident memory: %ld KiB for a 60-byte WAV, %ld KiB for 40 MB, %ld KiB "
                "for 2 GB\n",
                small.kib, medium.kib, large.kib);
    // Resident pages of the shared libraries vary a little from run to run.
    EXPECT_LE(large.kib - medium.kib, 256);
    EXPECT_LE(medium.kib - large.kib, 256);
    for (const peak& p : {small, medium, large})
        EXPECT_LT(p.kib, 2048);
}

} // namespace
