// SPDX-License-Identifier: ISC
#include "conversion/renderer.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using zaz2ade::render_piece;
using zaz2ade::samples_per_bit;

// Checks samples_per_bit, render_piece and fill_mid_level. For the rendering tests a render_case
// holds the input and the expected samples, and run renders it into a guarded buffer and hands
// back what was written. Each bit, highest first, becomes s equal bytes: 128 + level for a one,
// 128 - level for a zero, swapped when invert is set.
TEST(samples_per_bit, matches_the_rounded_rate_for_every_period) {
    struct range {
        int first, last, samples;
    };
    // The ranges include both ends and join without gaps from 0 to 255. They are not all equally
    // wide: 171 to 191 holds 21 periods, its neighbours 20.
    const range table[] = {{0, 10, 0},     {11, 30, 1},   {31, 50, 2},    {51, 70, 3},
                           {71, 90, 4},    {91, 110, 5},  {111, 130, 6},  {131, 150, 7},
                           {151, 170, 8},  {171, 191, 9}, {192, 211, 10}, {212, 231, 11},
                           {232, 251, 12}, {252, 255, 13}};
    for (const range& r : table) {
        // The counter is an int because a std::uint8_t could never pass 255 and the last range
        // would loop for ever.
        for (int period = r.first; period <= r.last; ++period)
            EXPECT_EQ(samples_per_bit(static_cast<std::uint8_t>(period)), r.samples) << period;
    }
}

// The expected samples must be complete before run is called, because their number also sets the
// size of the buffer.
struct render_case {
    const char* name;
    std::vector<std::uint8_t> piece;
    int s;
    bool invert;
    int level;
    std::vector<std::uint8_t> expected;
};

// One byte at s 2 expects 16 samples, so its buffer has 32 + 16 + 32 = 80 bytes and rendering
// starts at offset 32.
std::vector<std::uint8_t> run(const render_case& c) {
    // Sentinels around the samples catch writes outside them.
    std::vector<std::uint8_t> buffer(c.expected.size() + 64, 0x5A);
    const std::size_t written =
        render_piece(c.piece.data(), c.piece.size(), c.s, c.invert, c.level, buffer.data() + 32);
    EXPECT_EQ(written, c.expected.size()) << c.name;
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(buffer[i], 0x5A) << c.name << " before, at " << i;
        EXPECT_EQ(buffer[32 + c.expected.size() + i], 0x5A) << c.name << " after, at " << i;
    }
    return {buffer.begin() + 32, buffer.begin() + 32 + static_cast<std::ptrdiff_t>(written)};
}

std::vector<std::uint8_t> repeat(std::size_t count, std::uint8_t value) {
    return std::vector<std::uint8_t>(count, value);
}

TEST(render_piece, known_pieces) {
    // 0xA5 is 10100101, so at level 96 it starts with two samples of 224, then two of 32. A full
    // piece of 128 bytes at s 13 gives 128 * 8 * 13 = 13312 samples.
    const render_case cases[] = {
        {"a5_s2",
         {0xA5},
         2,
         false,
         96,
         {0xE0, 0xE0, 0x20, 0x20, 0xE0, 0xE0, 0x20, 0x20, 0x20, 0x20, 0xE0, 0xE0, 0x20, 0x20, 0xE0,
          0xE0}},
        {"a5_s2_inverted",
         {0xA5},
         2,
         true,
         96,
         {0x20, 0x20, 0xE0, 0xE0, 0x20, 0x20, 0xE0, 0xE0, 0xE0, 0xE0, 0x20, 0x20, 0xE0, 0xE0, 0x20,
          0x20}},
        {"level_127", {0xF0}, 1, false, 127, {255, 255, 255, 255, 1, 1, 1, 1}},
        {"level_4", {0x0F}, 1, false, 4, {124, 124, 124, 124, 132, 132, 132, 132}},
        {"full_piece_s13", std::vector<std::uint8_t>(128, 0xFF), 13, false, 96, repeat(13312, 224)},
        {"s0_renders_nothing", {0xFF, 0x00, 0x12}, 0, false, 96, {}},
        {"empty_piece", {}, 13, false, 96, {}},
    };
    for (const render_case& c : cases)
        EXPECT_EQ(run(c), c.expected) << c.name;
}

// Every byte value at every rate, odd counts included (where chunks do not line up with
// bytes), against the rule applied bit by bit.
TEST(render_piece, every_byte_at_every_rate) {
    // As 167 is odd, the products modulo 256 are all different, so each byte value occurs exactly
    // once, in scattered order: 13, 180, 91 and so on.
    std::vector<std::uint8_t> piece;
    for (int value = 0; value < 256; ++value)
        piece.push_back(static_cast<std::uint8_t>(value * 167 + 13));
    for (int s = 1; s <= 13; ++s) {
        for (const bool invert : {false, true}) {
            // Count 3 leaves out the last byte, as 256 is 85 * 3 + 1; count 1 still reaches every
            // value.
            for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{128}}) {
                for (std::size_t start = 0; start + count <= piece.size(); start += count) {
                    render_case c{"",
                                  {piece.begin() + static_cast<std::ptrdiff_t>(start),
                                   piece.begin() + static_cast<std::ptrdiff_t>(start + count)},
                                  s,
                                  invert,
                                  50,
                                  {}};
                    for (const std::uint8_t byte : c.piece) {
                        for (int bit = 7; bit >= 0; --bit) {
                            // Comparing with invert flips the bit only when invert is true. Level
                            // 50 then gives 178 or 78.
                            const bool one = ((byte >> bit) & 1) != invert;
                            c.expected.insert(c.expected.end(), static_cast<std::size_t>(s),
                                              one ? 178 : 78);
                        }
                    }
                    ASSERT_EQ(run(c), c.expected) << "s " << s << " start " << start;
                }
            }
        }
    }
}

// Filling starts at the second of 4098 bytes, which leaves a 7 at either end to reveal a write
// outside the 4096.
TEST(fill_mid_level, fills_exactly_count) {
    std::vector<std::uint8_t> buffer(4098, 7);
    zaz2ade::fill_mid_level(buffer.data() + 1, 4096);
    EXPECT_EQ(buffer.front(), 7);
    EXPECT_EQ(buffer.back(), 7);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 1, buffer.end() - 1), repeat(4096, 128));
}

} // namespace
