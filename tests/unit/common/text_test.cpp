// Text and project-layout helpers shared by both programs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/project_layout.h"
#include "common/text.h"
#include "platform/platform.h"

TEST(Text, HexDigitsInEitherCaseAndNothingElse)
{
    const std::string digits = "0123456789ABCDEFabcdef";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(values[i], hex_digit_value(digits[i])) << digits[i];
    // The characters next to each digit range ('/', ':', '@', 'G', '`', 'g') give -1. So do -23
    // and (char)0xC4, which is negative where char is signed.
    for (int c : {(int)'/', (int)':', (int)'@', (int)'G', (int)'`', (int)'g', (int)' ', 0, -23, (int)(char)0xC4})
        EXPECT_EQ(-1, hex_digit_value(c)) << c;
}

TEST(Text, HexTextDecodesWholePairsThatFitAndRefusesTheRest)
{
    const struct {
        const char *hex;
        size_t size;
        int result;
        const char *text;  // what the buffer holds afterwards
    } cases[] = {
        {"", 4, 0, ""},          {"41e9", 4, 2, "A\xe9"},
        {"414243", 4, 3, "ABC"}, {"41424344", 4, -1, "ABC"},  // one byte too many: cut, never overrun
        {"414", 4, -1, "A"},                                  // odd count
        {"41zz", 4, -1, "A"},                                 // no digit
    };
    for (const auto &c : cases) {
        char text[8];
        // Filling with 'x' lets text[c.size] prove that nothing was written past size.
        memset(text, 'x', sizeof text);
        EXPECT_EQ(c.result, hex_decode_text(c.hex, text, c.size)) << c.hex;
        EXPECT_STREQ(c.text, text) << c.hex;
        EXPECT_EQ('x', text[c.size]) << c.hex;
    }
    char none = 'x';
    // A size of 0 leaves no room even for the terminator: -1 and the byte untouched.
    EXPECT_EQ(-1, hex_decode_text("41", &none, 0));
    EXPECT_EQ('x', none);
}

TEST(Text, UpperCasingTouchesOnlyAtoZ)
{
    // The high bytes and '`', '{', '_' sit outside a..z and stay as they are.
    char text[] = "az AZ 09 _'{\xe9\xe4";
    ascii_upper_text(text);
    EXPECT_STREQ("AZ AZ 09 _'{\xe9\xe4", text);

    char bytes[] = {'a', 0, 'z', '`', '{'};
    // The length-taking form goes past the embedded NUL: the 'z' after it is still upper-cased.
    ascii_upper_bytes(bytes, sizeof bytes);
    EXPECT_EQ(0, memcmp(bytes, "A\0Z`{", sizeof bytes));
}

TEST(ProjectLayout, PathsOfTheTargetFolderAndTheSymbolFile)
{
    const std::string s(1, (char)PLAT_PATH_SEPARATOR);
    char path[64];
    EXPECT_EQ((int)strlen("P/BIN/ZUZOV2/_MAIN.BIN"), project_main_path(path, sizeof path, "P", PROJECT_EXT_IMAGE));
    EXPECT_EQ("P" + s + "BIN" + s + "ZUZOV2" + s + "_MAIN.BIN", std::string(path));
    project_symbol_path(path, sizeof path, "P");
    EXPECT_EQ("P" + s + "SYMBOLS" + s + "_MAIN.SYM", std::string(path));

    // Cut to fit, with the whole length returned so that the caller sees it.
    char small[8];
    // The whole 23-character length is returned while the 8-byte buffer keeps 7 characters plus
    // its terminator.
    EXPECT_EQ((int)strlen("PROJ/BIN/ZUZOV2/_MAIN.K"),
              project_main_path(small, sizeof small, "PROJ", PROJECT_EXT_PARAMETERS));
    EXPECT_EQ(7u, strlen(small));
}
