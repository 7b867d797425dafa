// SPDX-License-Identifier: ISC
// The samples the program makes: 8-bit unsigned mono PCM at 44,100 Hz. The renderer makes
// them and the WAV header describes them, both from here.
#pragma once

#include <cstdint>

namespace zaz2ade {

constexpr long sample_rate = 44'100;
constexpr int bits_per_sample = 8;
constexpr int channels = 1;
constexpr int bytes_per_frame = channels * bits_per_sample / 8;
// Unsigned samples: silence lies halfway up the range.
constexpr std::uint8_t mid_level = 1u << (bits_per_sample - 1);

} // namespace zaz2ade
