// SPDX-License-Identifier: ISC
// What the input and the output share of the system's files: a descriptor made a stream, and
// the advisory lock that runs of the program ask each other for.
#pragma once

#include <cstdio>

namespace zaz2ade {

// The stream of an open descriptor; nullptr, with the descriptor closed, when there is none.
std::FILE* stream_of(int fd, const char* mode);

// Takes the lock without waiting: shared for a reader, exclusive for a writer. True when it
// is taken, and where the file system cannot lock at all, so that runs go on there as
// before locks; false when another run holds it, or the lock failed otherwise.
bool lock_for_run(int fd, bool exclusive);

} // namespace zaz2ade
