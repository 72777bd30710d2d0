// Image and parameter stores: the magic, the format word by firmware level,
// padding to 120 grid lines, the _MAIN.K layout and store growth.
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
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

class Image : public ::testing::Test {
protected:
    definitions_state defs{};
    target_state target{};
    ladder_state ladder{};
    image_store image_out{};
    image_store parameters_out{};

    void SetUp() override
    {
        catalogue_set_language(LANGUAGE_ENGLISH);
        diagnostics_reset();
        definitions_reset(&defs);
        target_reset(&target);
        target_recompute_map(&target);
        ladder = ladder_state{};
        image_reset(&image_out);
        image_reset(&parameters_out);
        blocks_before = block_count_in_use();
    }
    void TearDown() override
    {
        image_reset(&image_out);
        image_reset(&parameters_out);
        definitions_reset(&defs);
        ladder = ladder_state{};
        target_reset(&target);
    }
    // Runs image_finish and returns what it printed.
    std::string finish(int expected = 0)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(image_finish(&image_out, &parameters_out, &ladder, &target), expected);
        return testing::internal::GetCapturedStdout();
    }
    int blocks_before = 0;
};

TEST_F(Image, EmptyProgramGivesAFullSizeImage)
{
    ASSERT_EQ(image_write_magic(&image_out), 0);
    EXPECT_EQ(image_out.length, (uint32_t)IMAGE_MAGIC_BYTES);
    ladder_start_pass(&ladder);
    std::string printed = finish();
    EXPECT_NE(printed.find("120 lines free"), std::string::npos) << printed;

    std::vector<uint8_t> image = store_bytes(image_out.block, image_out.length);
    ASSERT_EQ(image.size(), (size_t)IMAGE_FILE_BYTES);
    EXPECT_EQ(memcmp(image.data(), "OVZL2FILE\0", 10), 0);
    EXPECT_EQ(image[10], 0x78);
    EXPECT_EQ(image[11], 0x0E);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 12, image.end()), std::vector<uint8_t>(GRID_IMAGE_BYTES, 0));

    // Timers unset, no comparison: 72 bytes, 16 first, zeros after.
    std::vector<uint8_t> k = store_bytes(parameters_out.block, parameters_out.length);
    ASSERT_EQ(k.size(), 72u);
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
        target_reset(&target);
        if (c.directive) {
            ASSERT_EQ(target_directive(&target, &defs, c.directive, 0, 1), 1);
        }
        image_reset(&image_out);
        image_reset(&parameters_out);
        ladder_start_pass(&ladder);
        ASSERT_EQ(image_write_magic(&image_out), 0);
        finish();
        std::vector<uint8_t> image = store_bytes(image_out.block, image_out.length);
        ASSERT_EQ(image.size(), (size_t)IMAGE_FILE_BYTES);
        EXPECT_EQ(image[10], 0x78) << (c.directive ? c.directive : "default");
        EXPECT_EQ(image[11], c.format) << (c.directive ? c.directive : "default");
    }
}

TEST_F(Image, GridAndParametersAfterThePass)
{
    ASSERT_EQ(target_directive(&target, &defs, "$TPRED 5=300", 0, 1), 1);
    ASSERT_EQ(target_directive(&target, &defs, "$TTB 2=M:S", 0, 1), 1);
    ASSERT_EQ(target_directive(&target, &defs, "$TPRED G=65535", 0, 1), 1);
    ASSERT_EQ(image_write_magic(&image_out), 0);
    ladder_start_pass(&ladder);
    ASSERT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
    ASSERT_EQ(ladder_compile_line(&ladder, &target, "[C1>=5].[T2<>$1F]=Q2"), 0);
    std::string printed = finish();
    EXPECT_NE(printed.find("118 lines free"), std::string::npos) << printed;
    EXPECT_EQ(ladder.grid_lines, 120u);

    std::vector<uint8_t> image = store_bytes(image_out.block, image_out.length);
    ASSERT_EQ(image.size(), (size_t)IMAGE_FILE_BYTES);
    EXPECT_EQ(memcmp(image.data() + 12, (&ladder.grid[0][0]), GRID_IMAGE_BYTES), 0);
    const uint8_t first[] = {0x02, 0x30, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0x01, 0x30, 0x9F, 0x00};
    EXPECT_EQ(memcmp(image.data() + 12, first, sizeof first), 0);

    std::vector<uint8_t> k = store_bytes(parameters_out.block, parameters_out.length);
    ASSERT_EQ(k.size(), 72u + 2 * 20);
    EXPECT_EQ(word_at(k, 0), 16u);
    EXPECT_EQ(k[4 + 2 * 4], 300 & 0xFF);  // timer 5 preset
    EXPECT_EQ(k[4 + 2 * 4 + 1], 300 >> 8);
    EXPECT_EQ(k[4 + 2 * 15], 0xFF);  // timer 16 preset
    EXPECT_EQ(k[4 + 2 * 15 + 1], 0xFF);
    EXPECT_EQ(k[36 + 2 * 1], 3);  // timer 2 time base M:S
    EXPECT_EQ(word_at(k, 68), 2u);
    const uint32_t records[] = {2, 5, 1, 250, 5, 4, 18, 2, 250, 31};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(word_at(k, 72 + 4 * i), records[i]) << i;
}

TEST_F(Image, NegativeConstantsKeepTheirSignInTheRecord)
{
    ladder_start_pass(&ladder);
    ASSERT_EQ(ladder_compile_line(&ladder, &target, "[C1>-2]=Q1"), 0);
    finish();
    std::vector<uint8_t> k = store_bytes(parameters_out.block, parameters_out.length);
    ASSERT_EQ(k.size(), 92u);
    EXPECT_EQ(word_at(k, 72 + 16), 0xFFFFFFFEu);
}

TEST_F(Image, FullGridNeedsNoPadding)
{
    ladder_start_pass(&ladder);
    for (int i = 0; i < GRID_LINES; ++i)
        ASSERT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
    std::string printed = finish();
    EXPECT_NE(printed.find("0 lines free"), std::string::npos) << printed;
    std::vector<uint8_t> image = store_bytes(image_out.block, image_out.length);
    ASSERT_EQ(image.size(), (size_t)IMAGE_FILE_BYTES - IMAGE_MAGIC_BYTES);  // no magic written here
    EXPECT_EQ(image[2 + 119 * 12 + 10], 0x9F);
}

TEST_F(Image, StoresGrowAndKeepTheirBytes)
{
    std::vector<uint8_t> data(3 * STORE_GROWTH + 7);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(i * 7);
    ASSERT_EQ(image_append(&image_out, data.data(), 4095), 0);  // 4095 + 1 reaches 4096: grows
    EXPECT_EQ(block_size(image_out.block), 2u * STORE_GROWTH);
    ASSERT_EQ(image_append(&image_out, data.data() + 4095, (uint32_t)data.size() - 4095), 0);  // more than one step
    EXPECT_EQ(image_out.length, (uint32_t)data.size());
    EXPECT_GT(block_size(image_out.block), image_out.length);
    EXPECT_EQ(store_bytes(image_out.block, image_out.length), data);

    ASSERT_EQ(image_append(&parameters_out, data.data(), 10), 0);
    EXPECT_EQ(block_size(parameters_out.block), (uint32_t)STORE_GROWTH);
    EXPECT_EQ(parameters_out.length, 10u);

    image_reset(&image_out);
    image_reset(&parameters_out);
    EXPECT_EQ(image_out.block, -1);
    EXPECT_EQ(parameters_out.block, -1);
    EXPECT_EQ(image_out.length, 0u);
    EXPECT_EQ(block_count_in_use(), blocks_before);
}

}  // namespace
