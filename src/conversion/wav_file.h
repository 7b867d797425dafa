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
    std::uint64_t samples;  // handed over so far, after the header
    std::uint8_t header[wav_header_size];
};

// Creates or empties the file. Ends the process with "cannot open to write" when it cannot
// be opened, and with "cannot write" when it cannot seek back to its start (a pipe), since
// the header is completed last. There is one stream buffer, so one WAV file at a time.
wav_file open_wav_file(const char* name, const char* input_name);

// Writes the header with its lengths at 0, keeping its place until wav_finish.
void wav_reserve_header(wav_file& wav);

// Ends the process with "too long for a WAV file", before writing any of them, when the
// samples would take the file past 4 GiB.
void wav_write_samples(wav_file& wav, const std::uint8_t* samples, std::size_t count);

// Fills in the lengths, writes the header over its place and closes the file.
void wav_finish(wav_file& wav);

} // namespace zaz2ade
