// The listing: lines appended, joined to the last and inserted, each cut to a
// listing line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen/listing.h"
#include "compiler/storage/block_store.h"
#include "compiler/storage/line_store.h"

namespace {

std::vector<std::string> lines_of(line_store *store)
{
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < store->line_count; i++) {
        const char *text = line_store_line(store, i);
        lines.push_back(text ? text : "<none>");
    }
    return lines;
}

class Listing : public ::testing::Test {
protected:
    // listing_reset frees the shared listing store, so the block count must fall to zero.
    void TearDown() override
    {
        listing_reset();
        EXPECT_EQ(block_count_in_use(), 0);
    }
};

TEST_F(Listing, AppendsJoinsAndInserts)
{
    line_store *listing = listing_store();
    ASSERT_EQ(line_store_load(listing, nullptr, LINE_SOURCE_EMPTY), 0);
    EXPECT_EQ(listing_printf(-2, "L%u %s", 1u, "I1=Q1"), 0);  // a join on an empty listing adds a line
    EXPECT_EQ(listing_text(-1, "second"), 0);
    EXPECT_EQ(listing_text(-2, " joined"), 0);
    EXPECT_EQ(listing_text(0, "top"), 0);
    EXPECT_EQ(lines_of(listing), (std::vector<std::string>{"top", "L1 I1=Q1", "second joined"}));
    std::string wide(2000, 'x');
    // The 2000-character line, index 3 after the three before it, is cut to LISTING_TEXT_MAX, and
    // joining "y" to it keeps that length.
    EXPECT_EQ(listing_text(-1, wide.c_str()), 0);
    EXPECT_EQ(strlen(line_store_line(listing, 3)), (size_t)LISTING_TEXT_MAX);
    EXPECT_EQ(listing_text(-2, "y"), 0);
    EXPECT_EQ(strlen(line_store_line(listing, 3)), (size_t)LISTING_TEXT_MAX);
}

}  // namespace
