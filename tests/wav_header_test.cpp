// SPDX-License-Identifier: ISC
#include "conversion/wav_header.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string as_string(const std::uint8_t (&header)[zaz2ade::wav_header_size]) {
    // The parameter is a reference to an array, so sizeof gives the whole header and not the size
    // of a pointer; the explicit length keeps the zero bytes.
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

std::string header_for(std::uint32_t samples) {
    std::uint8_t header[zaz2ade::wav_header_size];
    zaz2ade::make_wav_template(header);
    zaz2ade::set_wav_lengths(header, samples);
    return as_string(header);
}

TEST(wav_header, template_has_zero_lengths) {
    std::uint8_t header[zaz2ade::wav_header_size];
    zaz2ade::make_wav_template(header);
    // The length of 44 is needed: without it the string would end at the first zero byte, just
    // after "RIFF".
    const std::string expected("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x44\xAC\0\0"
                               "\x01\0\x08\0data\0\0\0\0",
                               44);
    EXPECT_EQ(as_string(header), expected);
}

TEST(wav_header, fields_for_sixteen_samples) {
    // Lengths are little-endian. The RIFF length counts the 36 header bytes that follow it as well
    // as the samples: 36 + 16 = 52, or 0x34, while the data length is 0x10.
    const std::string expected(
        "RIFF\x34\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x44\xAC\0\0"
        "\x01\0\x08\0data\x10\0\0\0",
        44);
    EXPECT_EQ(header_for(16), expected);
}

TEST(wav_header, largest_file_fills_the_riff_length) {
    const std::string header = header_for(static_cast<std::uint32_t>(zaz2ade::max_wav_samples));
    // 4,294,967,259 samples (0xFFFFFFDB) plus 36 is exactly 0xFFFFFFFF, the most a 32-bit length
    // holds.
    EXPECT_EQ(header.substr(4, 4), std::string("\xFF\xFF\xFF\xFF"));
    EXPECT_EQ(header.substr(40, 4), std::string("\xDB\xFF\xFF\xFF"));
}

// The 4 GiB limit at its edge, without writing 4 GiB.
TEST(wav_header, holds_samples_up_to_the_riff_length_limit) {
    EXPECT_TRUE(zaz2ade::fits_in_wav(0));
    EXPECT_TRUE(zaz2ade::fits_in_wav(4'294'967'259u));
    EXPECT_FALSE(zaz2ade::fits_in_wav(4'294'967'260u));
    // Adding 36 to this count would wrap round to 35, so a sum tested against the limit would
    // wrongly accept it.
    EXPECT_FALSE(zaz2ade::fits_in_wav(UINT64_MAX));
}

} // namespace
