// SPDX-License-Identifier: ISC
// Opening an end of a FIFO whose other end the program under test opens. A plain open would
// wait without limit for a program that never does; these give up after a while, so that
// such a program fails its test in seconds rather than at the test's time limit.
#pragma once

#include <string>

namespace test {

// The reading end, in blocking mode, once the program has written into the FIFO or closed
// its end; -1 when it has done neither in time.
int open_fifo_to_read(const std::string& path);

// The writing end, in blocking mode, once the program has opened the reading end; -1 when
// it has not in time.
int open_fifo_to_write(const std::string& path);

} // namespace test
