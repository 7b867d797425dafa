// SPDX-License-Identifier: ISC
// Memory does not grow with the files: a conversion writing about 2 GB runs within the
// address space that one writing 60 bytes needs, and none comes near 2 MiB resident.
#include "support/bix_builder.h"
#include "support/run_program.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

struct peak {
    long kib = -1;
    int status = -1;
};

// peak_memory runs the program as its only child, so nothing else is charged to it; with
// words, it runs it within an address space of that size.
peak measure(const std::string& bix, const std::vector<std::string>& words = {}) {
    test::run_settings settings;
    settings.wrapper = {ZAZ2ADE_PEAK_MEMORY};
    settings.wrapper.insert(settings.wrapper.end(), words.begin(), words.end());
    const auto result = test::run_zaz2ade({bix, "/dev/null"}, settings);
    peak measured;
    if (result.status != 0 ||
        std::sscanf(result.out.c_str(), "%ld %d", &measured.kib, &measured.status) != 2)
        return {};
    return measured;
}

bool converts_within(const std::string& bix, long kib) {
    return measure(bix, {"--address-space", std::to_string(kib)}).status == 0;
}

// The address space is the sum of what the program maps, its stack and its heap, the same in
// every run of the same program on the same files, whatever the machine is doing; resident
// memory is not, as the pages of the shared libraries come and go with the page cache.
constexpr long page_kib = 4;
constexpr long enough_kib = 64 * 1024;

long least_address_space(const std::string& bix) {
    long fails = 0;
    long converts = enough_kib;
    if (!converts_within(bix, converts))
        return -1;
    while (converts - fails > page_kib) {
        const long middle = (fails + converts) / 2 / page_kib * page_kib;
        (converts_within(bix, middle) ? converts : fails) = middle;
    }
    return converts;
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
    for (const peak& p : {small, medium, large})
        EXPECT_LT(p.kib, 2048);

    // A page or two for the stack, which holds the names; anything that a conversion keeps
    // of each block or piece is far more, over 4,400 blocks and 280,000 pieces.
    constexpr long spare_kib = 64;
    const long least = least_address_space(dir.path("small.bix"));
    ASSERT_GT(least, 0) << "a 60-byte WAV file is not written within " << enough_kib << " KiB";
    std::printf("address space: %ld KiB for a 60-byte WAV\n", least);
    EXPECT_TRUE(converts_within(dir.path("medium.bix"), least + spare_kib));
    EXPECT_TRUE(converts_within(dir.path("large.bix"), least + spare_kib));
}

} // namespace
