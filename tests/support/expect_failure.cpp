// SPDX-License-Identifier: ISC
#include "support/expect_failure.h"

#include <gtest/gtest.h>

namespace test {

// Uses non-fatal expectations, so one call can report a wrong status, output and message together.
void expect_failure(const program_result& result, int status, const std::string& err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
}

} // namespace test
