// SPDX-License-Identifier: ISC
// Walks the one table of exit statuses and texts.
#include "messages.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace {

using zaz2ade::exit_status;

// Checks the message table as data. One walk over its entries collects the statuses in a set,
// looks at the form of each text, and expects find_message to lead from a status back to the same
// entry. A second test looks up the statuses that concern a particular file and expects a place
// for its name in the text.
TEST(message_table, one_text_for_every_failure_status) {
    std::set<int> seen;
    for (int i = 0; i < zaz2ade::message_table_size; ++i) {
        const auto& entry = zaz2ade::message_table[i];
        const int status = static_cast<int>(entry.status);
        EXPECT_TRUE(seen.insert(status).second) << "status " << status << " twice";
        EXPECT_GE(status, 1);
        EXPECT_LE(status, 13);
        const std::size_t length = std::strlen(entry.text);
        // An empty text has to stop the test here, since length - 1 would wrap round in the next
        // check.
        ASSERT_GT(length, 0u);
        EXPECT_EQ(entry.text[length - 1], '\n') << status;
        // At most one "%s" and no other conversion: the name is the only variable part.
        const char* first = std::strchr(entry.text, '%');
        if (first != nullptr) {
            EXPECT_EQ(first[1], 's') << status;
            EXPECT_EQ(std::strchr(first + 1, '%'), nullptr) << status;
        }
        EXPECT_EQ(zaz2ade::find_message(entry.status), &entry);
    }
    // Thirteen distinct statuses, each from 1 to 13, leave no number in that range without a text.
    EXPECT_EQ(seen.size(), 13u);
    EXPECT_EQ(zaz2ade::find_message(exit_status::success), nullptr);
}

TEST(message_table, names_go_where_the_file_is_named) {
    for (const exit_status status :
         {exit_status::cannot_open_input, exit_status::cannot_open_output, exit_status::input_empty,
          exit_status::cannot_write, exit_status::cannot_read, exit_status::too_long_for_wav}) {
        EXPECT_NE(std::strstr(zaz2ade::find_message(status)->text, "%s"), nullptr);
    }
}

} // namespace
