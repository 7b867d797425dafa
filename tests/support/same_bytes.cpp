// SPDX-License-Identifier: ISC
#include "support/same_bytes.h"

#include <algorithm>
#include <cstdio>

namespace test {

namespace {

std::string hex(char byte) {
    char text[8];
    // The cast stops a byte of 0x80 or above from being sign-extended where char is signed: 0x80
    // would otherwise print as 0xFFFFFF80.
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(byte));
    return text;
}

} // namespace

testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected)
        return testing::AssertionSuccess();
    // Given both ends, mismatch stops where the shorter string stops, so either iterator may be at
    // its end and is checked before it is read. "abc" against "abcd" parts at offset 3: the end
    // where 0x64 was expected.
    const auto parted =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    auto failure = testing::AssertionFailure();
    if (actual.size() != expected.size())
        failure << actual.size() << " bytes where " << expected.size() << " were expected; ";
    const auto offset = static_cast<std::size_t>(parted.first - actual.begin());
    failure << "first difference at offset " << offset << ": ";
    failure << (parted.first != actual.end() ? hex(*parted.first) : std::string("the end"));
    failure << " where "
            << (parted.second != expected.end() ? hex(*parted.second) : std::string("the end"))
            << " was expected";
    return failure;
}

} // namespace test
