// Image and parameter stores: the magic, the format word by firmware level,
// padding to 120 grid lines, the _MAIN.K layout, store growth and the
// code-origin listing comment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "compiler/codegen/image.h"
#include "compiler/codegen/ladder.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/target.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"
#include "compiler/storage/line_store.h"

namespace {

// Reads the first length bytes of a block; a zero length skips the read and gives an empty vector.
std::vector<uint8_t> store_bytes(int block, uint32_t length)
{
    std::vector<uint8_t> bytes(length);
    if (length) {
        EXPECT_EQ(block_read(block, bytes.data(), 0, length), 0);
    }
    return bytes;
}

uint32_t word_at(const std::vector<uint8_t> &b, size_t at)
{
    // Assembles a little-endian 32-bit word; the top byte is cast first so that shifting it by 24
    // cannot reach the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

class Image : public ::testing::Test {
protected:
    void SetUp() override
    {
        catalogue_set_language(LANGUAGE_ENGLISH);
        diagnostics_reset();
        definitions_reset();
        target_reset();
        recompute_address_map();
        ladder_reset();
        image_free_stores();
        ASSERT_EQ(line_store_load(listing_store(), nullptr, 0, LINE_SOURCE_EMPTY), 0);
        // The block count is noted so that StoresGrowAndKeepTheirBytes can check that freeing the
        // stores returns it to this value.
        blocks_before = block_count_in_use();
    }
    void TearDown() override
    {
        image_free_stores();
        line_store_free(listing_store());
        definitions_reset();
        ladder_reset();
        target_reset();
    }
    // Runs finish_outputs and returns what it printed.
    std::string finish(int expected = 0)
    {
        testing::internal::CaptureStdout();
        // finish_outputs must return expected, 0 by default; the test reads the lines-free figure
        // from what it printed.
        EXPECT_EQ(finish_outputs(), expected);
        return testing::internal::GetCapturedStdout();
    }
    int blocks_before = 0;
};

TEST_F(Image, EmptyProgramGivesAFullSizeImage)
{
    ASSERT_EQ(write_image_magic(), 0);
    EXPECT_EQ(image_length(), (uint32_t)IMAGE_MAGIC_BYTES);
    ladder_start_pass();
    std::string printed = finish();
    EXPECT_NE(printed.find("120 lines free"), std::string::npos) << printed;

    std::vector<uint8_t> image = store_bytes(image_block(), image_length());
    ASSERT_EQ(image.size(), (size_t)IMAGE_FILE_BYTES);
    // The image begins with the ten bytes "OVZL2FILE\0", then two bytes, then a zero-padded grid
    // of GRID_IMAGE_BYTES, giving IMAGE_FILE_BYTES in all.
    EXPECT_EQ(memcmp(image.data(), "OVZL2FILE\0", 10), 0);
    EXPECT_EQ(image[10], 0x78);
    EXPECT_EQ(image[11], 0x0E);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 12, image.end()), std::vector<uint8_t>(GRID_IMAGE_BYTES, 0));

    // Timers unset, no comparison: 72 bytes, 16 first, zeros after.
    std::vector<uint8_t> k = store_bytes(parameter_block(), parameter_length());
    ASSERT_EQ(k.size(), 72u);
    // With no timers and no comparisons, the parameters are 72 bytes: the first word is 16 and all
    // the rest are zero.
    EXPECT_EQ(word_at(k, 0), 16u);
    EXPECT_EQ(std::vector<uint8_t>(k.begin() + 4, k.end()), std::vector<uint8_t>(68, 0));
}

TEST_F(Image, FormatWordByFirmwareLevel)
{
    const struct {
        const char *directive;
        uint8_t format;
    } cases[] = {
        {nullptr, 0x0E},       {"$FIRMWARE=3", 0x0E},  {"$FIRMWARE=4", 0x0F},
        {"$FIRMWARE=9", 0x0F}, {"$FIRMWARE=-1", 0x0F},  // compared unsigned
    };
    for (const auto &c : cases) {
        // The target and the stores are reset in every case, so one firmware level cannot carry
        // over into the next.
        target_reset();
        if (c.directive) {
            ASSERT_EQ(handle_target_directive(c.directive, 0, 1), 1);
        }
        image_free_stores();
        ladder_start_pass();
        ASSERT_EQ(write_image_magic(), 0);
        finish();
        std::vector<uint8_t> image = store_bytes(image_block(), image_length());
        ASSERT_EQ(image.size(), (size_t)IMAGE_FILE_BYTES);
        EXPECT_EQ(image[10], 0x78) << (c.directive ? c.directive : "default");
        EXPECT_EQ(image[11], c.format) << (c.directive ? c.directive : "default");
    }
}

TEST_F(Image, GridAndParametersAfterThePass)
{
    ASSERT_EQ(handle_target_directive("$TPRED 5=300", 0, 1), 1);
    ASSERT_EQ(handle_target_directive("$TTB 2=M:S", 0, 1), 1);
    ASSERT_EQ(handle_target_directive("$TPRED G=65535", 0, 1), 1);
    ASSERT_EQ(write_image_magic(), 0);
    ladder_start_pass();
    ASSERT_EQ(compile_ladder_line("I1=Q1"), 0);
    ASSERT_EQ(compile_ladder_line("[C1>=5].[T2<>$1F]=Q2"), 0);
    std::string printed = finish();
    // Two compiled lines leave 118 free, and padding brings the grid to 120 lines.
    EXPECT_NE(printed.find("118 lines free"), std::string::npos) << printed;
    EXPECT_EQ(grid_line_count(), 120u);

    std::vector<uint8_t> image = store_bytes(image_block(), image_length());
    ASSERT_EQ(image.size(), (size_t)IMAGE_FILE_BYTES);
    EXPECT_EQ(memcmp(image.data() + 12, grid_image(), GRID_IMAGE_BYTES), 0);
    const uint8_t first[] = {0x02, 0x30, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0x9F, 0x00};
    EXPECT_EQ(memcmp(image.data() + 12, first, sizeof first), 0);

    std::vector<uint8_t> k = store_bytes(parameter_block(), parameter_length());
    ASSERT_EQ(k.size(), 72u + 2 * 20);
    EXPECT_EQ(word_at(k, 0), 16u);
    // Presets are 16-bit little-endian values at 4 + 2 * (timer - 1): timer 5 is at 12, and the G
    // preset lands at timer 16's place, 34.
    EXPECT_EQ(k[4 + 2 * 4], 300 & 0xFF);  // timer 5 preset
    EXPECT_EQ(k[4 + 2 * 4 + 1], 300 >> 8);
    EXPECT_EQ(k[4 + 2 * 15], 0xFF);  // timer 16 preset
    EXPECT_EQ(k[4 + 2 * 15 + 1], 0xFF);
    // Time bases are at 36 + 2 * (timer - 1); M:S for timer 2 is stored as 3.
    EXPECT_EQ(k[36 + 2 * 1], 3);  // timer 2 time base M:S
    EXPECT_EQ(word_at(k, 68), 2u);
    // After the word at 68, ten words follow from offset 72; all of them are checked here.
    const uint32_t records[] = {2, 5, 1, 250, 5, 4, 18, 2, 250, 31};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(word_at(k, 72 + 4 * i), records[i]) << i;
}

TEST_F(Image, NegativeConstantsKeepTheirSignInTheRecord)
{
    ladder_start_pass();
    ASSERT_EQ(compile_ladder_line("[C1>-2]=Q1"), 0);
    finish();
    std::vector<uint8_t> k = store_bytes(parameter_block(), parameter_length());
    // One comparison makes the parameters 72 + 20 bytes; -2 is kept as the two's-complement word
    // 0xFFFFFFFE at 72 + 16.
    ASSERT_EQ(k.size(), 92u);
    EXPECT_EQ(word_at(k, 72 + 16), 0xFFFFFFFEu);
}

TEST_F(Image, FullGridNeedsNoPadding)
{
    ladder_start_pass();
    for (int i = 0; i < GRID_LINES; ++i)
        ASSERT_EQ(compile_ladder_line("I1=Q1"), 0);
    std::string printed = finish();
    EXPECT_NE(printed.find("0 lines free"), std::string::npos) << printed;
    std::vector<uint8_t> image = store_bytes(image_block(), image_length());
    // No magic was written in this test, so the image is the grid alone, and a full grid needs no
    // padding.
    ASSERT_EQ(image.size(), (size_t)IMAGE_FILE_BYTES - IMAGE_MAGIC_BYTES);  // no magic written here
    EXPECT_EQ(image[2 + 119 * 12 + 10], 0x9F);
}

TEST_F(Image, StoresGrowAndKeepTheirBytes)
{
    std::vector<uint8_t> data(3 * STORE_GROWTH + 7);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 7);
    // The store keeps a spare byte, so 4095 bytes already need 4096 and the store grows to two
    // steps.
    ASSERT_EQ(append_image(data.data(), 4095), 0);  // 4095 + 1 reaches 4096: grows
    EXPECT_EQ(block_size(image_block()), 2u * STORE_GROWTH);
    // This append spans more than one growth step; the bytes written before it must survive the
    // moves.
    ASSERT_EQ(append_image(data.data() + 4095, (uint32_t)data.size() - 4095), 0);  // more than one step
    EXPECT_EQ(image_length(), (uint32_t)data.size());
    EXPECT_GT(block_size(image_block()), image_length());
    EXPECT_EQ(store_bytes(image_block(), image_length()), data);

    ASSERT_EQ(append_parameters(data.data(), 10), 0);
    // Ten parameter bytes fit in one step.
    EXPECT_EQ(block_size(parameter_block()), (uint32_t)STORE_GROWTH);
    EXPECT_EQ(parameter_length(), 10u);

    image_free_stores();
    EXPECT_EQ(image_block(), -1);
    EXPECT_EQ(parameter_block(), -1);
    EXPECT_EQ(image_length(), 0u);
    // Freeing marks both blocks -1, clears the length and returns the block count to its value
    // before the test.
    EXPECT_EQ(block_count_in_use(), blocks_before);
}

TEST_F(Image, CodeOriginInTheListing)
{
    ASSERT_EQ(write_code_origin(" DEMO.PRJ"), 0);
    line_store *listing = listing_store();
    ASSERT_EQ(listing->line_count, 1u);
    // The origin is stored as one listing line framed by CR LF before and after.
    EXPECT_STREQ(line_store_line(listing, 0), "\r\n; Code generated by  DEMO.PRJ\r\n");

    // A name longer than a listing line is cut, never overrun.
    std::string long_name(5000, 'N');
    ASSERT_EQ(write_code_origin(long_name.c_str()), 0);
    EXPECT_LE(strlen(line_store_line(listing, 1)), (size_t)LISTING_TEXT_MAX);
}

}  // namespace
