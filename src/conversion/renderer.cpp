// SPDX-License-Identifier: ISC
#include "renderer.h"

#include <cstring>

namespace zaz2ade {

namespace {

// A byte renders as 8 * S samples. For every S the table below holds, for each of the 256
// byte values, a mask of those samples: 0xFF where the sample belongs to a 1 bit. A byte then
// becomes its samples with one AND and one XOR each, in a loop of fixed length that the
// compiler turns into a few wide operations, instead of a test per bit.
template <int S> struct byte_masks { std::uint8_t samples[256][bits_per_byte * S]; };

template <int S> constexpr byte_masks<S> make_byte_masks() {
    byte_masks<S> masks{};
    for (int value = 0; value < 256; ++value) {
        for (int sample = 0; sample < bits_per_byte * S; ++sample) {
            if (((value >> (7 - sample / S)) & 1) != 0)
                masks.samples[value][sample] = 0xFF;
        }
    }
    return masks;
}

template <int S> constexpr byte_masks<S> masks_for = make_byte_masks<S>();

template <int S>
std::size_t render_with(const std::uint8_t* piece, std::size_t count, std::uint8_t one_level,
                        std::uint8_t zero_level, std::uint8_t* destination) {
    constexpr std::size_t byte_samples = bits_per_byte * S;
    // (mask & flip) ^ zero_level is the 1 level where the mask is set and the 0 level elsewhere.
    const auto flip = static_cast<std::uint8_t>(one_level ^ zero_level);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* mask = masks_for<S>.samples[piece[i]];
        // Made in a local array, which cannot overlap the table or the piece, so the compiler
        // may build the samples in wide registers and store them in one copy.
        std::uint8_t samples[byte_samples];
        for (std::size_t k = 0; k < byte_samples; ++k)
            samples[k] = static_cast<std::uint8_t>((mask[k] & flip) ^ zero_level);
        std::memcpy(destination + i * byte_samples, samples, byte_samples);
    }
    return count * byte_samples;
}

} // namespace

std::size_t render_piece(const std::uint8_t* piece, std::size_t count, int samples_per_bit,
                         bool invert, int signal_level, std::uint8_t* destination) {
    // Stored as the low 8 bits; for levels 4..127 both lie in 1..255.
    const auto high = static_cast<std::uint8_t>(mid_level + signal_level);
    const auto low = static_cast<std::uint8_t>(mid_level - signal_level);
    const std::uint8_t one = invert ? low : high;
    const std::uint8_t zero = invert ? high : low;
    switch (samples_per_bit) {
    case 1:
        return render_with<1>(piece, count, one, zero, destination);
    case 2:
        return render_with<2>(piece, count, one, zero, destination);
    case 3:
        return render_with<3>(piece, count, one, zero, destination);
    case 4:
        return render_with<4>(piece, count, one, zero, destination);
    case 5:
        return render_with<5>(piece, count, one, zero, destination);
    case 6:
        return render_with<6>(piece, count, one, zero, destination);
    case 7:
        return render_with<7>(piece, count, one, zero, destination);
    case 8:
        return render_with<8>(piece, count, one, zero, destination);
    case 9:
        return render_with<9>(piece, count, one, zero, destination);
    case 10:
        return render_with<10>(piece, count, one, zero, destination);
    case 11:
        return render_with<11>(piece, count, one, zero, destination);
    case 12:
        return render_with<12>(piece, count, one, zero, destination);
    case 13:
        return render_with<13>(piece, count, one, zero, destination);
    default:
        return 0;
    }
}

void fill_mid_level(std::uint8_t* destination, std::size_t count) {
    std::memset(destination, mid_level, count);
}

} // namespace zaz2ade
