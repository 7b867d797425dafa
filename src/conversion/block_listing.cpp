// SPDX-License-Identifier: ISC
#include "block_listing.h"

#include "renderer.h"

namespace zaz2ade {

bool gap_follows(const bix_file& bix) {
    return bix.block.number < declared_blocks(bix);
}

block_listing start_block_listing() {
    return block_listing{0, 0, 0};
}

bool next_listed_block(block_listing& listing, bix_file& bix, listed_block& block) {
    while (next_bix_block(bix)) {
        const std::uint64_t gap = gap_follows(bix) ? gap_samples : 0;
        if (!bix.block.present) {
            // The gap before a block is there because the block is declared.
            ++listing.absent_blocks;
            // With three blocks declared and only the first present, blocks 2 and 3 add 4096 each
            // here, 8192 in all; samples gains the same from the gaps after blocks 1 and 2.
            listing.absent_gap_samples += bix.block.number > 1 ? gap_samples : 0;
            listing.samples += gap;
            continue;
        }
        // data_bytes and cut_short are final only once the data has been read through, so this
        // comes before the record is filled in.
        skip_bix_data(bix);
        const int s = samples_per_bit(bix.block.bit_period);
        block = listed_block{bix.block.number,
                             listing.samples,
                             rendered_size(bix.block.data_bytes, s),
                             bix.block.bit_period,
                             s,
                             bix.block.data_bytes,
                             bix.block.cut_short};
        // first_sample was taken before this, so it leaves out the block's own samples.
        listing.samples += block.samples + gap;
        return true;
    }
    return false;
}

} // namespace zaz2ade
