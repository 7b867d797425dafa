// SPDX-License-Identifier: ISC
// The conversion run: one BIX file in, one WAV file out.
#pragma once

#include "../command_line.h"

namespace zaz2ade {

// Returns once the WAV file is complete and closed. Every failure (a file that cannot be
// opened, read or written, an empty input, a WAV that would pass 4 GiB) ends the process
// with its own exit status instead. An output that cannot seek back to its start, such as a
// pipe, gets the header first: the input is then read twice, once to count the samples.
void run_conversion(const Options& options);

} // namespace zaz2ade
