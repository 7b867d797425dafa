// SPDX-License-Identifier: ISC
// The 44-byte header of a PCM WAV file of the program's samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zaz2ade {

constexpr std::size_t wav_header_size = 44;

// The RIFF length field holds file length - 8 in 32 bits, which caps the samples at
// 0xFFFFFFFF - (44 - 8) = 4,294,967,259.
constexpr std::uint64_t max_wav_samples = 0xFFFF'FFFFu - (wav_header_size - 8);

constexpr bool fits_in_wav(std::uint64_t sample_count) {
    return sample_count <= max_wav_samples;
}

// The header with 0 in its two length fields: what reserves its place at the start.
void make_wav_template(std::uint8_t (&header)[wav_header_size]);

// Fills the two length fields for a file of sample_count samples, which must fit.
void set_wav_lengths(std::uint8_t (&header)[wav_header_size], std::uint32_t sample_count);

} // namespace zaz2ade
