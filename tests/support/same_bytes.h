// SPDX-License-Identifier: ISC
// Compares two byte strings, such as whole WAV files, and says where they part: their sizes
// first, then the first byte that differs, never the whole contents.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace test {

testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

} // namespace test
