#include "renderer.h"

#include <cstring>

namespace zaz2ade {

namespace {

// A byte renders as 8 * S samples, handled as 16-sample chunks. For every S the table below
// holds, for each of the 256 byte values, the byte's chunks as masks (0xFF where the sample
// belongs to a 1 bit). A chunk then becomes samples with one AND and one XOR, so the cost per
// sample is a small fraction of an instruction instead of a test per bit.
constexpr int chunk_size = 16;
using chunk = std::uint8_t __attribute__((vector_size(chunk_size)));

constexpr int chunks_per_byte(int s) {
    return (bits_per_byte * s + chunk_size - 1) / chunk_size;
}

template <int S> struct alignas(chunk_size) byte_masks {
    std::uint8_t lanes[256][chunks_per_byte(S)][chunk_size];
};

template <int S> constexpr byte_masks<S> make_byte_masks() {
    byte_masks<S> masks{};
    for (int value = 0; value < 256; ++value) {
        for (int c = 0; c < chunks_per_byte(S); ++c) {
            for (int lane = 0; lane < chunk_size; ++lane) {
                const int sample = c * chunk_size + lane;
                const int bit = 7 - sample / S;
                // Lanes past the byte's last sample stay 0; they are overwritten or dropped.
                if (sample < bits_per_byte * S && ((value >> bit) & 1) != 0)
                    masks.lanes[value][c][lane] = 0xFF;
            }
        }
    }
    return masks;
}

template <int S> constexpr byte_masks<S> masks_for = make_byte_masks<S>();

chunk broadcast(std::uint8_t value) {
    chunk result;
    std::memset(&result, value, sizeof result);
    return result;
}

template <int S>
void render_byte(std::uint8_t value, chunk flip, chunk zero, std::uint8_t* destination) {
    for (int c = 0; c < chunks_per_byte(S); ++c) {
        chunk mask;
        std::memcpy(&mask, masks_for<S>.lanes[value][c], sizeof mask);
        const chunk samples = (mask & flip) ^ zero;
        std::memcpy(destination + c * chunk_size, &samples, sizeof samples);
    }
}

template <int S>
std::size_t render_with(const std::uint8_t* piece, std::size_t count, std::uint8_t one_level,
                        std::uint8_t zero_level, std::uint8_t* destination) {
    constexpr std::size_t byte_samples = bits_per_byte * S;
    if (count == 0)
        return 0;
    // (mask & flip) ^ zero is the 1 level where the mask is set and the 0 level elsewhere.
    const chunk flip = broadcast(static_cast<std::uint8_t>(one_level ^ zero_level));
    const chunk zero = broadcast(zero_level);
    // When 8 * S is not a multiple of 16, a byte's last chunk spills into the next byte's
    // samples, which that byte then overwrites. The last byte goes through a scratch buffer
    // so that nothing is written past the samples asked for. Two bytes a turn halve the
    // loop's own share of the work.
    const std::size_t last = count - 1;
    std::size_t i = 0;
    for (; i + 2 <= last; i += 2) {
        render_byte<S>(piece[i], flip, zero, destination + i * byte_samples);
        render_byte<S>(piece[i + 1], flip, zero, destination + (i + 1) * byte_samples);
    }
    for (; i < last; ++i)
        render_byte<S>(piece[i], flip, zero, destination + i * byte_samples);
    std::uint8_t scratch[chunks_per_byte(S) * chunk_size];
    render_byte<S>(piece[last], flip, zero, scratch);
    std::memcpy(destination + last * byte_samples, scratch, byte_samples);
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
