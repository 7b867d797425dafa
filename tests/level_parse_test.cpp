// SPDX-License-Identifier: ISC
#include "command_line.h"

#include <gtest/gtest.h>

namespace {

// Runs parse_level over a table of texts. Leading whitespace and one sign are accepted, reading
// stops at the first character that is no decimal digit, and text without a number gives 0. Values
// beyond 32 bits clamp: 4294967392 is 2^32 + 96 and must not wrap to 96.
TEST(parse_level, reads_like_atoi_and_saturates) {
    const struct {
        const char* text;
        long value;
    } cases[] = {
        {"96", 96},
        {"  \t\n\v\f\r96", 96},
        {"+50", 50},
        {"-5", -5},
        {"96abc", 96},
        {"0x60", 0},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-5", 0},
        {" - 5", 0},
        {"0100", 100},
        {"2147483647", 2147483647L},
        {"2147483648", 2147483647L},
        {"4294967392", 2147483647L},
        {"-2147483648", -2147483647L - 1},
        {"-2147483649", -2147483647L - 1},
        {"-99999999999999999999999999", -2147483647L - 1},
        {"000000000000000000000000127", 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zaz2ade::parse_level(c.text), c.value) << '"' << c.text << '"';
}

} // namespace
