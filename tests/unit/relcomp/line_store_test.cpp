/*
 * Checks the line store, which splits loaded text into lines kept in blocks of the block store.
 * Loading, the new and empty sources, replacement, insertion and growth of the index are driven
 * through the public calls and read back with line_store_line. TearDown frees a store that still
 * exists and then requires block_count_in_use to be zero, so every test must end with no block
 * allocated.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler_limits.h"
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

class LineStore : public ::testing::Test {
protected:
    line_store store{};
    void TearDown() override
    {
        // Tests may free the store themselves, so freeing is skipped once it no longer exists.
        if (line_store_exists(&store))
            line_store_free(&store);
        EXPECT_EQ(block_count_in_use(), 0);
    }
    std::vector<std::string> load(const std::string &bytes)
    {
        EXPECT_EQ(line_store_load(&store, bytes.data(), bytes.size(), LINE_SOURCE_TEXT), 0);
        return lines_of(&store);
    }
};

TEST_F(LineStore, LoadSplitsLines)
{
    using L = std::vector<std::string>;
    // Outside the NUL case, a load yields two more lines than the text has line ends, the last
    // ones empty: "" gives two lines, "A\r\nB\r\n" four.
    struct {
        std::string bytes;
        L lines;
    } cases[] = {
        {"", {"", ""}},
        {"A\r\nB", {"A", "B", ""}},
        {"A\r\nB\r\n", {"A", "B", "", ""}},
        {"AB\nCD\r\n", {"AB", "CD", "", ""}},            // a bare LF ends its line and keeps the B
        {std::string("A\r\nB\0C\r\nD", 9), {"A", "B"}},  // a NUL ends the scan
        {"\nX", {"", "X", ""}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(load(c.bytes), c.lines) << "bytes: " << c.bytes.size();
        // Freed after each case so the next load starts from nothing.
        line_store_free(&store);
    }
}

TEST_F(LineStore, NewAndEmptyStores)
{
    ASSERT_EQ(line_store_load(&store, nullptr, 0, LINE_SOURCE_NEW), 0);
    EXPECT_EQ(lines_of(&store), std::vector<std::string>{"nouveau fichier"});
    line_store_free(&store);
    EXPECT_FALSE(line_store_exists(&store));
    EXPECT_EQ(store.text_block, -1);
    ASSERT_EQ(line_store_load(&store, nullptr, 0, LINE_SOURCE_EMPTY), 0);
    EXPECT_EQ(store.line_count, 0u);
    EXPECT_TRUE(line_store_exists(&store));
}

TEST_F(LineStore, ReplaceKeepsTheTextBlockAndFreesEarlierCopies)
{
    load("one\r\ntwo\r\nthree");
    const char *loaded_two = line_store_line(&store, 1);
    std::string block_before((const char *)block_pointer(store.text_block), 16);
    // After two replacements the loaded text block is as it was: the pointer taken before still
    // reads "two" and its first 16 bytes are unchanged, so the new text is kept apart from the
    // block.
    EXPECT_EQ(line_store_replace(&store, 1, "TWO"), 0);
    EXPECT_EQ(line_store_replace(&store, 1, "2"), 0);
    EXPECT_STREQ(line_store_line(&store, 1), "2");
    EXPECT_STREQ(loaded_two, "two");  // the text block is untouched
    EXPECT_EQ(std::string((const char *)block_pointer(store.text_block), 16), block_before);
    EXPECT_EQ(lines_of(&store), (std::vector<std::string>{"one", "2", "three", ""}));
    EXPECT_EQ(line_store_replace(&store, 10000, "x"), -1);  // beyond the index block
}

TEST_F(LineStore, InsertMovesEntriesAndGrowsTheIndex)
{
    ASSERT_EQ(line_store_load(&store, nullptr, 0, LINE_SOURCE_EMPTY), 0);
    // 10001 appends to an empty store; the capacity reads 20000 afterwards.
    for (int i = 0; i < 10001; i++)
        ASSERT_EQ(line_store_insert(&store, store.line_count, std::to_string(i).c_str()), 0);
    EXPECT_EQ(store.capacity, 20000u);
    // Inserting at 0 shifts every entry up by one: "0" moves to index 1 and "10000" to 10001.
    EXPECT_EQ(line_store_insert(&store, 0, "first"), 0);
    EXPECT_STREQ(line_store_line(&store, 0), "first");
    EXPECT_STREQ(line_store_line(&store, 1), "0");
    EXPECT_STREQ(line_store_line(&store, 10001), "10000");
    EXPECT_EQ(store.line_count, 10002u);
}

TEST_F(LineStore, LoadGrowsTheIndexPastTenThousandLines)
{
    std::string text;
    for (int i = 0; i < 25000; i++)
        text += "L" + std::to_string(i) + "\r\n";
    // 25000 text lines plus the two trailing empty lines make 25002, and the capacity then reads
    // 30000.
    auto lines = load(text);
    ASSERT_EQ(lines.size(), 25002u);
    EXPECT_EQ(lines[24999], "L24999");
    EXPECT_EQ(store.capacity, 30000u);
}

}  // namespace
