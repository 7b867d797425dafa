// SPDX-License-Identifier: ISC
// Writing a WAV file into an open stream. Its mode is chosen as it begins: a stream that can
// seek gets its header last, over a place kept for it; one that cannot gets it first, with
// the sample count given up front. Either way the same calls write the samples.
#pragma once

#include "wav_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zaz2ade {

struct wav_file {
    std::FILE* stream;
    const char* name;
    bool streamed;
    std::uint64_t promised; // the samples a streamed file's header states
    std::uint64_t samples;  // written so far, after the header
    std::uint8_t header[wav_header_size];
};

// Each of these ends the process with "cannot write" the stream's name when a write fails.

// Keeps the header's place, with its lengths at 0 until finish_wav_file.
wav_file begin_seekable_wav(std::FILE* stream, const char* name);

// Writes the header stating sample_count samples, which must fit in a WAV file.
wav_file begin_streamed_wav(std::FILE* stream, const char* name, std::uint64_t sample_count);

// A streamed file takes no more samples than its header states, nor a seekable one more than
// a WAV file can hold: the caller keeps to that.
void write_wav_samples(wav_file& wav, const std::uint8_t* samples, std::size_t count);

// Completes the header of a seekable file and closes it. A streamed file is closed when it
// holds what its header states; false, and left open, when it holds fewer samples.
bool finish_wav_file(wav_file& wav);

} // namespace zaz2ade
