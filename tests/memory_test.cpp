// Memory does not grow with the files: a conversion writing about 2 GB peaks at the same
// resident memory as one writing 60 bytes.
#include "support/bix_builder.h"
#include "support/run_program.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct peak {
    long kib;
    int status;
};

peak measure(const std::string& bix) {
    const std::string command =
        std::string(ZAZ2ADE_PEAK_MEMORY) + " " + ZAZ2ADE_BUILT_BINARY + " " + bix + " /dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    peak result{-1, -1};
    if (pipe == nullptr)
        return result;
    if (std::fscanf(pipe, "%ld %d", &result.kib, &result.status) != 2)
        result = {-1, -1};
    pclose(pipe);
    return result;
}

TEST(memory, peak_is_the_same_for_60_bytes_and_2_gigabytes) {
    if (test::under_launcher())
        GTEST_SKIP() << "measured on the native build only";
    test::scratch_directory dir;
    test::write_file(dir.path("small.bix"), test::make_bix({{40, "\xA5", {}}}));
    // 36 MB of data spread over every rate, as in the benchmark: about 2 GB of samples.
    std::vector<test::bix_block> blocks;
    const int periods[] = {20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 255};
    std::string data(8192, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 2654435761u >> 13);
    for (int i = 0; i < 4400; ++i)
        blocks.push_back({static_cast<std::uint8_t>(periods[i % 13]), data, {}});
    test::write_file(dir.path("large.bix"), test::make_bix(blocks));

    const peak small = measure(dir.path("small.bix"));
    const peak large = measure(dir.path("large.bix"));
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(large.status, 0);
    std::printf("peak resident memory: %ld KiB for a 60-byte WAV, %ld KiB for a 2 GB one\n",
                small.kib, large.kib);
    EXPECT_LE(large.kib - small.kib, 256);
    EXPECT_LE(small.kib - large.kib, 256);
}

} // namespace
