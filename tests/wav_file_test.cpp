// SPDX-License-Identifier: ISC
// The 4 GiB limit at its edge, without writing 4 GiB: a WAV file whose count already stands
// just under the limit takes the samples that fit and refuses the first that does not.
#include "conversion/wav_file.h"

#include <gtest/gtest.h>

namespace {

zaz2ade::wav_file nearly_full() {
    zaz2ade::wav_file wav{std::fopen("/dev/null", "wb"), "/dev/null", "in.bix", 0, false, 0, {}};
    wav.samples = zaz2ade::max_wav_samples - 8;
    return wav;
}

TEST(wav_file_limit, the_last_samples_that_fit_are_written) {
    zaz2ade::wav_file wav = nearly_full();
    ASSERT_NE(wav.file, nullptr);
    const std::uint8_t samples[8] = {};
    zaz2ade::wav_write_samples(wav, samples, 8);
    EXPECT_EQ(wav.samples, zaz2ade::max_wav_samples);
    std::fclose(wav.file);
}

TEST(wav_file_limit, one_sample_more_is_too_long) {
    const std::uint8_t samples[9] = {};
    EXPECT_EXIT(
        {
            zaz2ade::wav_file wav = nearly_full();
            zaz2ade::wav_write_samples(wav, samples, 9);
        },
        testing::ExitedWithCode(13), "^in.bix is too long for a WAV file\n$");
}

} // namespace
