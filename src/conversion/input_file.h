// SPDX-License-Identifier: ISC
// Opening the file that is read, held against writers for as long as it is read, and
// telling whether it changed meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zaz2ade {

// What a change to a file's contents moves, as tar compares it: the size and the time of the
// last write, to the nanosecond where the system keeps it. Permissions and owner are left
// out, as changing them leaves the contents as they were.
struct file_version {
    bool known; // a regular file, whose version could be read
    std::int64_t size;
    std::int64_t modified_seconds;
    long modified_nanoseconds;
};

// Opens name for reading as a binary stream, or returns nullptr. A regular file is shared
// with other readers but with no writer that asks first, as another run of the program does;
// so a file that such a writer holds cannot be opened either.
std::FILE* open_input_file(const char* name);

file_version version_of(std::FILE* stream);

bool same_version(const file_version& a, const file_version& b);

} // namespace zaz2ade
