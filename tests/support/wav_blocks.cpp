// SPDX-License-Identifier: ISC
#include "support/wav_blocks.h"

#include <gtest/gtest.h>

namespace test {

namespace {

constexpr std::size_t header_size = 44;
constexpr std::size_t gap_size = 4096;
constexpr char mid = '\x80';

} // namespace

std::vector<wav_block> locate_blocks(const std::string& wav, int declared_blocks) {
    std::vector<wav_block> blocks;
    EXPECT_GE(wav.size(), header_size);
    // EXPECT_GE records a failure but carries on; without this return, substr would throw on a
    // string shorter than the header.
    if (wav.size() < header_size)
        return blocks;
    const std::string data = wav.substr(header_size);
    std::size_t at = 0;
    for (int k = 1; k <= declared_blocks; ++k) {
        std::size_t end = data.find(mid, at);
        if (end == std::string::npos)
            end = data.size();
        // With 10 samples, a gap and 5 samples, the blocks are {0, 10} and {4106, 5}. A block is
        // empty when the mid level stands right at its start.
        blocks.push_back({at, end - at});
        at = end;
        // No gap is looked for after the last block, so anything left there, a gap included, fails
        // the size check below.
        if (k == declared_blocks)
            break;
        const bool gap_here = data.size() - at >= gap_size &&
                              data.compare(at, gap_size, std::string(gap_size, mid)) == 0;
        EXPECT_TRUE(gap_here) << "no gap after block " << k << " at sample " << at;
        if (!gap_here)
            return blocks;
        at += gap_size;
    }
    EXPECT_EQ(at, data.size()) << "samples after the last block";
    return blocks;
}

} // namespace test
