// SPDX-License-Identifier: ISC
#include "support/listing_cases.h"

#include "support/bix_builder.h"

namespace test {

namespace {

// Pairs BIX files with the block count and the blocks that a listing should report for each. The
// table is built on the first call of listing_cases and kept; files that end early are prefixes of
// whole ones. That first call must come after the two strings here are constructed, as some cases
// are cut from them.
const std::string two = make_bix({{40, "\xA5\x0F", {}}, {255, "\x01\x02\x03", {}}});
const std::string three = make_bix({{40, "\xA5\x0F", {}}, {5, "\xFF", {}}, {255, "\x01", {}}});

listing_case every_period() {
    listing_case c{"every_period", "", 256, {}};
    std::vector<bix_block> blocks;
    // The counter is an int because an eight-bit one would wrap after 255 and never end the loop.
    for (int period = 0; period <= 255; ++period) {
        blocks.push_back({static_cast<std::uint8_t>(period), "\x5A\xC3", {}});
        c.present.push_back({static_cast<std::uint8_t>(period), 2});
    }
    c.bix = make_bix(blocks);
    return c;
}

} // namespace

// Prints the name alone, which keeps the binary file out of messages.
std::ostream& operator<<(std::ostream& os, const listing_case& c) {
    return os << c.name;
}

const std::vector<listing_case>& listing_cases() {
    // The declared number is one less than the stored count, and 0 for a count of 0 or below. The
    // prefix of 6 + 7 + 3 bytes holds the file header, one whole block and three bytes of the next
    // header, so one block is present. End offsets 11 and 3 give blocks without data: the first is
    // where that block's own header ends, the second lies before its block.
    static const std::vector<listing_case> cases = {
        {"one_block", make_bix({{40, "\xA5", {}}}), 1, {{40, 1}}},
        {"gaps_between_blocks",
         make_bix({{40, "\xA5\x0F", {}}, {100, "\x33", {}}, {232, std::string(300, '\x96'), {}}}),
         3,
         {{40, 2}, {100, 1}, {232, 300}}},
        {"blocks_without_data",
         make_bix({{40, "", 11}, {90, "\x33", {}}, {60, "", 3}, {20, "\x0F", {}}}),
         4,
         {{40, 0}, {90, 1}, {60, 0}, {20, 1}}},
        {"periods_without_samples",
         make_bix({{10, "\xFF\xFF", {}}, {0, "\x12", {}}, {11, "\x81", {}}, {3, "\x7E", {}}}),
         4,
         {{10, 2}, {0, 1}, {11, 1}, {3, 1}}},
        {"file_ends_inside_the_data", two.substr(0, two.size() - 1), 2, {{40, 2}, {255, 2, true}}},
        {"file_ends_before_the_data",
         three.substr(0, three.size() - 1),
         3,
         {{40, 2}, {5, 1}, {255, 0, true}}},
        {"file_ends_inside_the_data_of_a_period_without_samples",
         make_bix({{5, "\x11\x22\x33", {}}}).substr(0, 6 + 5 + 1),
         1,
         {{5, 1, true}}},
        {"file_ends_inside_a_header", two.substr(0, 6 + 7 + 3), 2, {{40, 2}}},
        {"declared_blocks_absent",
         make_bix(6, {{71, "\x99\x66", {}}, {150, "\x81", {}}}),
         5,
         {{71, 2}, {150, 1}}},
        {"no_block_present", make_bix(4, {}), 3, {}},
        {"no_blocks", make_bix(0, {{40, "\xA5", {}}}), 0, {}},
        {"negative_count", make_bix(-3, {}), 0, {}},
        every_period(),
    };
    return cases;
}

} // namespace test
