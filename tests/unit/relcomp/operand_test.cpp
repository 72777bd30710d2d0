// Operand parser: the keyword table and its order, index characters,
// constants, negation, consumed length and in-place upper-casing.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/operand.h"

namespace {

struct operand_case {
    const char *text;
    int code;
    int32_t number;
    int length;
    int negated;
};

// Index characters run '1' to '9' then 'A' to 'V' for 10 to 31; 'W' and '0' are refused. "TX2"
// reads as TX and "T2" as T, while "TB1" is T with index B. Constants saturate at INT32_MAX and
// INT32_MIN, and a lone "-" or "$" reads as 0.
const operand_case operand_cases[] = {
    {"q3", OPERAND_Q, 3, 2, 0},
    {"QA", OPERAND_Q, 10, 2, 0},
    {"QV", OPERAND_Q, 31, 2, 0},
    {"QW", -1, 0, 0, 0},  // index beyond 'V'
    {"Q0", -1, 0, 0, 0},
    {"Q 3", OPERAND_Q, 3, 3, 0},
    {"Q=", OPERAND_Q, 6, 2, 0},  // '=' lies between '9' and 'A'
    {"Q:", OPERAND_Q, 3, 2, 0},
    {"Q12", OPERAND_Q, 1, 2, 0},  // one index character only
    {"TX2", OPERAND_TX, 2, 3, 0},
    {"T2", OPERAND_T, 2, 2, 0},
    {"TK1", OPERAND_TK, 1, 3, 0},
    {"TL1", OPERAND_TL, 1, 3, 0},
    {"K1", OPERAND_K, 1, 2, 0},
    {"RK1", OPERAND_RK, 1, 3, 0},
    {"CC1", OPERAND_CC, 1, 3, 0},
    {"C1", OPERAND_C, 1, 2, 0},
    {"DC1", OPERAND_DC, 1, 3, 0},
    {"RC1", OPERAND_RC, 1, 3, 0},
    {"RX1", OPERAND_RX, 1, 3, 0},
    {"R1", -1, 0, 0, 0},
    {"W1", OPERAND_W, 1, 2, 0},
    {"V8", OPERAND_V, 8, 2, 0},
    {"H2", OPERAND_H, 2, 2, 0},
    {"M4", OPERAND_M, 4, 2, 0},
    {"Z1", OPERAND_Z, 1, 2, 0},
    {"A3", OPERAND_A, 3, 2, 0},
    {"I1", OPERAND_I, 1, 2, 0},
    {"TB1", OPERAND_T, 11, 2, 0},  // 'B' is the index; the 1 is left over
    {"/I2", OPERAND_I, 2, 3, 1},
    {"/ I2", -1, 0, 0, 1},               // no blank may follow '/'
    {"  I1 \t.I2", OPERAND_I, 1, 6, 0},  // blanks on both sides are consumed
    {"250", OPERAND_CONSTANT, 250, 3, 0},
    {"-5", OPERAND_CONSTANT, -5, 2, 0},
    {" 12AB", OPERAND_CONSTANT, 12, 3, 0},
    {"-", OPERAND_CONSTANT, 0, 1, 0},
    {"$1f", OPERAND_CONSTANT, 31, 3, 0},
    {"$", OPERAND_CONSTANT, 0, 1, 0},
    {"$FFFF]", OPERAND_CONSTANT, 65535, 5, 0},
    {"99999999999", OPERAND_CONSTANT, INT32_MAX, 11, 0},
    {"-99999999999", OPERAND_CONSTANT, INT32_MIN, 12, 0},
    {"$123456789", OPERAND_CONSTANT, INT32_MAX, 10, 0},
    {"+5", -1, 0, 0, 0},
    {"", -1, 0, 0, 0},
    {"\xE9"
     "1",
     -1, 0, 0, 0},
};

TEST(Operand, TableOfCases)
{
    for (const operand_case &c : operand_cases) {
        // Each text is copied into a writable string, since parse_operand upper-cases it in place.
        std::string text = c.text;
        // -7 marks outputs left unwritten; number and length are compared only on success, while
        // negated is checked always, since "/ I2" sets it even when refused.
        int length = -7, negated = 0;
        int32_t number = -7;
        int code = parse_operand(&text[0], &length, &number, &negated);
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(negated, c.negated) << c.text;
        if (code >= 0) {
            EXPECT_EQ(number, c.number) << c.text;
            EXPECT_EQ(length, c.length) << c.text;
        }
    }
}

TEST(Operand, UpperCasesTheWholeTextInPlace)
{
    // The whole text is upper-cased, far past the operand itself.
    char text[] = "i1.q2 + abc$xyz";
    int length = 0, negated = 0;
    int32_t number = 0;
    EXPECT_EQ(parse_operand(text, &length, &number, &negated), OPERAND_I);
    EXPECT_STREQ(text, "I1.Q2 + ABC$XYZ");
}

TEST(Operand, NegationLeftAloneWithoutSlash)
{
    char text[] = "I1";
    // negated is written only when '/' is read, so the preset 5 survives.
    int length = 0, negated = 5;
    int32_t number = 0;
    parse_operand(text, &length, &number, &negated);
    EXPECT_EQ(negated, 5);
}

TEST(Operand, IndexDigit)
{
    const struct {
        unsigned n;
        char digit;
    } cases[] = {
        {0, '0'}, {1, '1'}, {9, '9'}, {10, 'A'}, {12, 'C'}, {31, 'V'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(index_digit(c.n), c.digit) << c.n;
    // Every index character reads back as its index.
    for (unsigned n = 1; n <= 31; ++n) {
        char text[3] = {'M', index_digit(n), 0};
        int length = 0, negated = 0;
        int32_t number = 0;
        ASSERT_EQ(parse_operand(text, &length, &number, &negated), OPERAND_M) << n;
        EXPECT_EQ(number, (int32_t)n);
    }
}

}  // namespace
