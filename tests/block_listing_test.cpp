// SPDX-License-Identifier: ISC
// The block listing against the WAV file that the program writes for the same BIX file, its
// blocks found in the samples alone.
#include "conversion/bix_file.h"
#include "conversion/block_listing.h"
#include "support/bix_builder.h"
#include "support/listing_cases.h"
#include "support/run_program.h"
#include "support/wav_blocks.h"

#include <gtest/gtest.h>

namespace {

// Each case brings the bytes of a BIX file, the number of blocks it declares and what is expected
// of those present. The fixture shares its name with zaz2ade::block_listing, so the type needs its
// namespace below.
class block_listing : public testing::TestWithParam<test::listing_case> {};

TEST_P(block_listing, lists_what_the_conversion_writes) {
    const test::listing_case& c = GetParam();
    test::scratch_directory dir;
    test::write_file(dir.path("in.bix"), c.bix);
    // The WAV file is the reference for the checks below, so a failed conversion ends the test
    // here.
    ASSERT_EQ(test::run_zaz2ade({"in.bix", "out.wav"}, {dir.root, ""}).status, 0);
    const std::string wav = test::read_file(dir.path("out.wav"));
    const std::vector<test::wav_block> written = test::locate_blocks(wav, c.declared);

    const std::string path = dir.path("in.bix");
    zaz2ade::bix_file bix = zaz2ade::open_bix_file(path.c_str());
    ASSERT_TRUE(zaz2ade::read_bix_header(bix));
    EXPECT_EQ(zaz2ade::declared_blocks(bix), c.declared);
    zaz2ade::block_listing listing = zaz2ade::start_block_listing();
    zaz2ade::listed_block block{};
    // Declared outside the loop, since its final value shows whether the listing stopped too
    // early.
    std::size_t i = 0;
    for (; zaz2ade::next_listed_block(listing, bix, block); ++i) {
        // A listing with too many blocks must stop here, before i indexes past either vector.
        ASSERT_LT(i, c.present.size());
        ASSERT_LT(i, written.size());
        SCOPED_TRACE("block " + std::to_string(block.number));
        EXPECT_EQ(block.number, static_cast<int>(i + 1));
        EXPECT_EQ(block.first_sample, written[i].first_sample);
        EXPECT_EQ(block.samples, written[i].samples);
        EXPECT_EQ(block.bit_period, c.present[i].bit_period);
        EXPECT_EQ(block.samples_per_bit, test::reference_samples_per_bit(block.bit_period));
        EXPECT_EQ(block.data_bytes, c.present[i].data_bytes);
        EXPECT_EQ(block.cut_short, c.present[i].cut_short);
    }
    zaz2ade::close_bix_file(bix);
    EXPECT_EQ(i, c.present.size());
    const auto absent = static_cast<std::size_t>(c.declared) - c.present.size();
    EXPECT_EQ(listing.absent_blocks, static_cast<int>(absent));
    for (std::size_t k = c.present.size(); k < written.size(); ++k)
        EXPECT_EQ(written[k].samples, 0u) << "an absent block has samples";
    // The absent blocks add what the WAV file holds after the last present block.
    ASSERT_GE(written.size(), c.present.size());
    const std::uint64_t data_size = wav.size() - 44;
    // With no present block, size() - 1 would wrap around, so the end is 0 and the whole data size
    // counts as gap.
    const std::uint64_t present_end =
        c.present.empty()
            ? 0
            : written[c.present.size() - 1].first_sample + written[c.present.size() - 1].samples;
    EXPECT_EQ(listing.absent_gap_samples, data_size - present_end);
    // At one byte a sample, the bytes after the header are also the sample count.
    EXPECT_EQ(listing.samples, data_size);
}

INSTANTIATE_TEST_SUITE_P(cases, block_listing, testing::ValuesIn(test::listing_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
