// SPDX-License-Identifier: ISC
// Opening the file that the WAV file goes into, without ever destroying the input or a file
// that another run is writing.
#pragma once

#include <cstdio>

namespace zaz2ade {

struct output_file {
    std::FILE* stream;
    const char* name; // as given, for the messages that name it
    bool seekable;    // false for a pipe, a FIFO, a socket or a terminal
};

// Whether name is taken already by a file of any kind but a folder, which is no tape and
// cannot be opened for writing.
bool output_exists(const char* name);

// Opens name for writing as a binary stream, creating it or emptying it as fopen's "wb"
// does, except that the file opened is compared with the open input first, by identity,
// not by name, and a regular file is emptied only once this run holds it alone. Devices
// such as /dev/null are shared. Ends the process with "cannot open to write" when the file
// cannot be opened, is the input, or is in use; with "cannot write" when it fails a seek
// for another reason than being unable to. There is one stream buffer, so one output at a
// time.
output_file open_output_file(const char* name, std::FILE* input);

} // namespace zaz2ade
