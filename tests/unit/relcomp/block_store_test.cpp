/*
 * Checks the handle-based block store, where every block is reached only through the small integer
 * that block_alloc or block_resize returns and each call answers 0 or a handle on success and -1
 * on refusal. The tests trace how handles are handed out and reused, how far reads, writes,
 * copies, gaps and maps may reach, and how a resize moves a block to a new handle. The store is
 * shared across tests, so TearDown must empty it for each test to see handle 1 first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/storage/block_store.h"

namespace {

// Every test starts and ends with an empty store.
class BlockStore : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Frees every slot from 1 upward; an unused slot just answers -1 (handle 0 is never
        // valid), so freeing blindly empties the store.
        for (int handle = 1; handle < BLOCK_SLOTS; handle++)
            block_free(handle);
    }
};

TEST_F(BlockStore, HandlesStartAtOneAndAreReused)
{
    int first = block_alloc(16);
    EXPECT_EQ(first, 1);
    int second = block_alloc(16);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(block_free(first), 0);
    // The lowest free slot comes back whatever the size asked for.
    EXPECT_EQ(block_alloc(8), 1);
    EXPECT_EQ(block_free(0), -1);
    EXPECT_EQ(block_free(512), -1);
    EXPECT_EQ(block_free(7), -1);  // free slot
}

TEST_F(BlockStore, AtMost511Blocks)
{
    for (int i = 1; i <= 511; i++)
        ASSERT_EQ(block_alloc(1), i);
    // Handles run 1 to 511; the 512th allocation is refused.
    EXPECT_EQ(block_alloc(1), BLOCK_ERR_FAIL);
    EXPECT_EQ(block_count_in_use(), 511);
}

TEST_F(BlockStore, ZeroSizeIsOneByte)
{
    int handle = block_alloc(0);
    // A zero size is raised to one byte, so only position 0 can be written.
    EXPECT_EQ(block_size(handle), 1u);
    uint8_t byte = 0x5A;
    EXPECT_EQ(block_write(handle, &byte, 0, 1), 0);
    EXPECT_EQ(block_write(handle, &byte, 1, 1), -1);
}

TEST_F(BlockStore, AccessBoundsAreExact)
{
    int handle = block_alloc(10);
    uint8_t buffer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    struct {
        uint32_t position, length;
        int result;
    } cases[] = {
        {0, 10, 0}, {6, 4, 0},   {9, 1, 0},           {10, 0, 0},          {0, 11, -1},
        {7, 4, -1}, {10, 1, -1}, {0xFFFFFFFF, 2, -1}, {2, 0xFFFFFFFF, -1},
    };
    // A transfer must end within the 10 bytes: {6,4} ends at 10 and passes, {7,4} ends at 11 and
    // fails, {10,0} is empty at the end and passes; the 0xFFFFFFFF cases would wrap past 32 bits
    // and are refused.
    for (const auto &c : cases) {
        EXPECT_EQ(block_write(handle, buffer, c.position, c.length), c.result) << c.position << "+" << c.length;
        EXPECT_EQ(block_read(handle, buffer, c.position, c.length), c.result) << c.position << "+" << c.length;
    }
    EXPECT_EQ(block_read(handle + 1, buffer, 0, 1), -1);
}

TEST_F(BlockStore, EntriesAndShortMoves)
{
    int handle = block_alloc(12);
    // An entry is 4 bytes, so in 12 bytes index 2 fills bytes 8 to 11 and index 3 would end at 16.
    EXPECT_EQ(block_write_entry(handle, 0xF0000004u, 2), 0);
    EXPECT_EQ(block_write_entry(handle, 1, 3), -1);
    uint32_t value = 0;
    EXPECT_EQ(block_read_entry(handle, &value, 2), 0);
    EXPECT_EQ(value, 0xF0000004u);
    uint16_t word = 0x1234, back = 0;
    EXPECT_EQ(block_write(handle, &word, 1, 2), 0);  // unaligned
    EXPECT_EQ(block_read(handle, &back, 1, 2), 0);
    EXPECT_EQ(back, 0x1234);
}

TEST_F(BlockStore, ResizeKeepsContentsAndChangesHandle)
{
    int handle = block_alloc(4);
    block_write(handle, "abcd", 0, 4);
    // Same size keeps the handle; growing hands back a new one and frees the old.
    EXPECT_EQ(block_resize(handle, 4), handle);
    int grown = block_resize(handle, 8);
    ASSERT_GT(grown, 0);
    EXPECT_NE(grown, handle);
    EXPECT_EQ(block_free(handle), -1);  // the old handle is free
    char text[5] = {0};
    EXPECT_EQ(block_read(grown, text, 0, 4), 0);
    EXPECT_STREQ(text, "abcd");
    int shrunk = block_resize(grown, 2);
    EXPECT_EQ(block_size(shrunk), 2u);
    EXPECT_EQ(block_read(shrunk, text, 0, 2), 0);
    EXPECT_EQ(text[0], 'a');
    int fresh = block_resize(-1, 0);
    EXPECT_EQ(block_size(fresh), 1u);
    EXPECT_EQ(block_resize(300, 5), -1);
}

TEST_F(BlockStore, FailedResizeKeepsTheOldBlock)
{
    int handle = block_alloc(4);
    block_write(handle, "wxyz", 0, 4);
    // Slots 2 to 511 taken leave no room for the grown copy, so the old block must survive.
    for (int i = 2; i <= 511; i++)
        block_alloc(1);
    EXPECT_EQ(block_resize(handle, 100), -1);
    char text[5] = {0};
    EXPECT_EQ(block_read(handle, text, 0, 4), 0);
    EXPECT_STREQ(text, "wxyz");
}

TEST_F(BlockStore, CopyAndGap)
{
    int a = block_alloc(8), b = block_alloc(8);
    block_write(a, "01234567", 0, 8);
    EXPECT_EQ(block_copy(a, b, 2, 0, 6), 0);
    EXPECT_EQ(block_copy(a, b, 3, 0, 6), -1);
    // Copying bytes 0 to 5 onto 2 to 7 of the same block gives 01012345, as a forward-safe move
    // would.
    EXPECT_EQ(block_copy(a, a, 0, 2, 6), 0);  // overlapping move
    char text[9] = {0};
    block_read(a, text, 0, 8);
    EXPECT_STREQ(text, "01012345");

    block_write(a, "abcdefgh", 0, 8);
    // Bytes from 2 shift up by 3: cde lands at 5 to 7, fgh falls off the end.
    EXPECT_EQ(block_open_gap(a, 2, 3), 0);
    block_read(a, text, 0, 8);
    EXPECT_STREQ(text, "abcdecde");         // gap bytes keep their old values, the tail is lost
    EXPECT_EQ(block_open_gap(a, 6, 2), 0);  // at the very end: nothing moves
    block_read(a, text, 0, 8);
    EXPECT_STREQ(text, "abcdecde");
    // 7 plus 2 passes the 8-byte end; a zero-length gap is refused too.
    EXPECT_EQ(block_open_gap(a, 7, 2), -1);
    EXPECT_EQ(block_open_gap(a, 0, 0), -1);
}

TEST_F(BlockStore, MapAndPointer)
{
    int handle = block_alloc(10);
    uint32_t mapped = 0;
    // mapped gets the bytes left from position 4; length 0 and 0xFFFFFFFF both map to the end, and
    // position 10 is past it.
    EXPECT_EQ(block_map(handle, 4, 0, &mapped), block_pointer(handle) + 4);
    EXPECT_EQ(mapped, 6u);
    EXPECT_NE(block_map(handle, 4, 0xFFFFFFFF, &mapped), nullptr);
    EXPECT_EQ(mapped, 6u);
    EXPECT_NE(block_map(handle, 4, 6, &mapped), nullptr);
    EXPECT_EQ(block_map(handle, 4, 7, &mapped), nullptr);
    EXPECT_EQ(block_map(handle, 10, 0, &mapped), nullptr);
    EXPECT_EQ(block_pointer(-1), nullptr);
}

TEST_F(BlockStore, FileTransfers)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite("\0\0ello", 1, 6, file), 6u);
    int other = block_alloc(6);
    EXPECT_EQ(block_from_file(file, other, 2, 0, 4), 0);
    char text[5] = {0};
    block_read(other, text, 0, 4);
    EXPECT_STREQ(text, "ello");
    // Reading 5 bytes from offset 2 needs 7 file bytes, one more than the 6 written.
    EXPECT_EQ(block_from_file(file, other, 2, 0, 5), -1);  // the file is one byte short
    fclose(file);
}

}  // namespace
