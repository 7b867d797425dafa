// SPDX-License-Identifier: ISC
// What a failed run shows: its status, its one message, and nothing on standard output.
#pragma once

#include "support/run_program.h"

#include <string>

namespace test {

void expect_failure(const program_result& result, int status, const std::string& err);

} // namespace test
