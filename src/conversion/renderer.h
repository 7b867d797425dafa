// SPDX-License-Identifier: ISC
// The square-wave renderer: bit periods to samples per bit, packed bits to 8-bit samples.
// Pure functions on the caller's buffers: no I/O, no state, no allocation.
#pragma once

#include "sample_format.h"

#include <cstddef>
#include <cstdint>

namespace zaz2ade {

constexpr long bix_clock_hz = 886'723;
constexpr int bits_per_byte = 8;
constexpr std::size_t piece_size = 128;

// Rounded to nearest, halves up; no period 0..255 falls on a half.
constexpr int samples_per_bit(std::uint8_t bit_period) {
    return static_cast<int>((2L * bit_period * sample_rate + bix_clock_hz) / (2L * bix_clock_hz));
}

constexpr int max_samples_per_bit = samples_per_bit(UINT8_MAX);

// The samples that count data bytes become at samples_per_bit.
constexpr std::uint64_t rendered_size(std::uint64_t count, int samples_per_bit) {
    return count * bits_per_byte * static_cast<std::uint64_t>(samples_per_bit);
}

constexpr std::size_t max_piece_samples =
    static_cast<std::size_t>(rendered_size(piece_size, max_samples_per_bit));

// Writes exactly rendered_size(count, samples_per_bit) samples (the return value) from the
// start of destination: for each bit, most significant first, samples_per_bit copies of its
// level. A 1 bit is 128 + signal_level and a 0 bit 128 - signal_level, or the reverse with
// invert. samples_per_bit must be 0..max_samples_per_bit.
std::size_t render_piece(const std::uint8_t* piece, std::size_t count, int samples_per_bit,
                         bool invert, int signal_level, std::uint8_t* destination);

void fill_mid_level(std::uint8_t* destination, std::size_t count);

} // namespace zaz2ade
