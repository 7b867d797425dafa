// SPDX-License-Identifier: ISC
#include "wav_header.h"

#include "sample_format.h"

#include <cstring>

namespace zaz2ade {

namespace {

// Counts the fields after the chunk's own tag and length: 2 + 2 + 4 + 4 + 2 + 2 bytes.
constexpr std::uint32_t format_chunk_size = 16;
constexpr std::uint16_t format_pcm = 1;

// The array type admits only literals of four characters plus the terminator, which is not copied.
std::uint8_t* put_tag(std::uint8_t* p, const char (&tag)[5]) {
    std::memcpy(p, tag, 4);
    return p + 4;
}

std::uint8_t* put_u16le(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    return p + 2;
}

// Shifts fix the byte order whatever the machine's own: 44,100 is 0xAC44 and is stored as 44 AC 00
// 00.
std::uint8_t* put_u32le(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
    return p + 4;
}

// Both offsets must follow the layout in make_wav_template; a field added or resized before the
// data length moves it from 40.
constexpr std::size_t riff_length_offset = 4;
constexpr std::size_t data_length_offset = 40;

} // namespace

void make_wav_template(std::uint8_t (&header)[wav_header_size]) {
    std::uint8_t* p = header;
    p = put_tag(p, "RIFF");                                         // 0
    p = put_u32le(p, 0);                                            // 4: set_wav_lengths
    p = put_tag(p, "WAVE");                                         // 8
    p = put_tag(p, "fmt ");                                         // 12
    p = put_u32le(p, format_chunk_size);                            // 16
    p = put_u16le(p, format_pcm);                                   // 20
    // Braces, unlike a cast, refuse to narrow, so a format constant too large for its field stops
    // the build.
    p = put_u16le(p, std::uint16_t{channels});                      // 22
    p = put_u32le(p, std::uint32_t{sample_rate});                   // 24: frames per second
    p = put_u32le(p, std::uint32_t{sample_rate * bytes_per_frame}); // 28: bytes per second
    p = put_u16le(p, std::uint16_t{bytes_per_frame});               // 32
    p = put_u16le(p, std::uint16_t{bits_per_sample});               // 34
    p = put_tag(p, "data");                                         // 36
    put_u32le(p, 0);                                                // 40: set_wav_lengths
}

// Only the two length fields change, so the template must be made first. A count of 1,000 gives a
// RIFF length of 1,036 and a data length of 1,000. The RIFF sum stays within 32 bits up to
// 4,294,967,259 samples.
void set_wav_lengths(std::uint8_t (&header)[wav_header_size], std::uint32_t sample_count) {
    // All that follows the RIFF length: "WAVE" (4), the fmt chunk (8 + 16) and the data
    // chunk (8 + one byte a sample), that is the file length - 8.
    put_u32le(header + riff_length_offset,
              sample_count + static_cast<std::uint32_t>(wav_header_size - 8));
    put_u32le(header + data_length_offset, sample_count);
}

} // namespace zaz2ade
