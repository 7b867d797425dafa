// SPDX-License-Identifier: ISC
// Writing a WAV file into an open output. Its mode is chosen as it begins: an output that can
// seek gets its header last, over a place kept for it; one that cannot gets it first, with
// the sample count given up front. Either way the same calls write the samples, and the
// writer takes no more of them than its header can state.
#pragma once

#include "output_file.h"
#include "wav_header.h"

#include <cstddef>
#include <cstdint>

namespace zaz2ade {

struct wav_file {
    output_file out;
    std::uint64_t limit;   // the samples the header states, or can state
    std::uint64_t samples; // written so far, after the header
    std::uint8_t header[wav_header_size];
};

// What became of samples handed to the writer: written, or refused whole, nothing of them
// written, for passing what a WAV header can state or what a streamed one promised.
enum class wav_write { written, past_wav_limit, past_promise };

// Each of these ends the process with "cannot write" the output's name when a write fails.

// Keeps the header's place, with its lengths at 0 until finish_wav_file.
wav_file begin_seekable_wav(const output_file& out);

// Writes the header stating sample_count samples, which must fit in a WAV file.
wav_file begin_streamed_wav(const output_file& out, std::uint64_t sample_count);

wav_write write_wav_samples(wav_file& wav, const std::uint8_t* samples, std::size_t count);

// Completes the header of a seekable file and closes it. A streamed file is closed when it
// holds what its header states; false, and left open, when it holds fewer samples.
bool finish_wav_file(wav_file& wav);

} // namespace zaz2ade
