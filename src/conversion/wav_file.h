// SPDX-License-Identifier: ISC
// The WAV file being written: the one owner of its stream, its header and its sample count.
#pragma once

#include "wav_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zaz2ade {

struct wav_file {
    std::FILE* file;
    const char* name;
    const char* input_name; // named when the samples would pass what WAV can describe
    std::uint64_t samples;  // handed over or counted so far, after the header
    // An output that cannot seek back to its start (a pipe) gets its header first, with the
    // lengths counted beforehand: then the samples must come to exactly that many.
    bool streamed;
    std::uint64_t promised;
    std::uint8_t header[wav_header_size];
};

// Creates or empties the file, once no other run is writing it. Ends the process with
// "cannot open to write" when it cannot be opened or is in use. There is one stream
// buffer, so one WAV file at a time.
wav_file open_wav_file(const char* name, const char* input_name);

// Whether the header must go first, as the output cannot seek back to its start.
bool wav_is_streamed(const wav_file& wav);

// For a file that can seek: writes the header with its lengths at 0, keeping its place
// until wav_finish.
void wav_reserve_header(wav_file& wav);

// For a streamed file, before anything is written: adds samples to the count that the
// header will state. Ends the process with "too long for a WAV file" past 4 GiB.
void wav_count_samples(wav_file& wav, std::size_t count);

// For a streamed file, once every sample is counted: writes the header with those lengths.
void wav_write_counted_header(wav_file& wav);

// Ends the process with "too long for a WAV file", before writing any of them, when the
// samples would take the file past 4 GiB, and with "cannot read" the input when a streamed
// file would get more samples than its header states.
void wav_write_samples(wav_file& wav, const std::uint8_t* samples, std::size_t count);

// Writes the header over its place, or checks that a streamed file got what its header
// states, and closes the file.
void wav_finish(wav_file& wav);

} // namespace zaz2ade
