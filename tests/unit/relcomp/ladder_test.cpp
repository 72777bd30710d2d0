// Ladder line compiler: grid bytes of worked lines, the variable map, the
// comparison table, continuations, the 120-line limit and the pass-2 listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "compiler/codegen/ladder.h"
#include "compiler/codegen/listing.h"
#include "common/operand.h"
#include "compiler/frontend/target.h"
#include "compiler/report/diagnostics.h"
#include "compiler/codegen/variable_map.h"
#include "compiler/frontend/definitions.h"
#include "compiler/storage/line_store.h"

namespace {

// Grid bytes written as hexadecimal pairs; blanks and '|' between grid lines
// are only for the reader.
std::vector<uint8_t> hex_bytes(const char *text)
{
    std::vector<uint8_t> bytes;
    unsigned value;
    int used;
    for (const char *p = text; *p;) {
        // Blanks and '|' are skipped so a case may group its bytes by grid line without the
        // separators turning into data.
        if (*p == ' ' || *p == '|') {
            ++p;
            continue;
        }
        // Each pair is read with %2x, which takes at most two hexadecimal digits, and %n, which
        // gives the characters consumed, so "9F00" and "9F 00" both yield two bytes; reading stops
        // at the first text that is not hexadecimal and keeps the bytes read so far.
        if (sscanf(p, "%2x%n", &value, &used) != 1)
            break;
        // Two digits bound the value to 0..255, so the cast loses nothing.
        bytes.push_back((uint8_t)value);
        p += used;
    }
    return bytes;
}

std::string grid_hex(const ladder_state &ladder, uint32_t first_line, uint32_t lines)
{
    std::string text;
    char pair[4];
    for (uint32_t i = first_line * GRID_LINE_BYTES; i < (first_line + lines) * GRID_LINE_BYTES; ++i) {
        // The first byte gets no separator; a byte whose offset is a multiple of GRID_LINE_BYTES
        // starts a new grid line and gets " | ", any other byte a single blank.
        if (i > first_line * GRID_LINE_BYTES)
            text += i % GRID_LINE_BYTES ? " " : " | ";
        // Four chars hold two upper-case digits and the terminator, so lower-case and upper-case
        // expectations print alike.
        snprintf(pair, sizeof pair, "%02X", (&ladder.grid[0][0])[i]);
        text += pair;
    }
    return text;
}

// Re-formats a case's text by the same rule as grid_hex, so spacing, letter case and the placing
// of '|' in the table do not matter: separators come from byte positions alone.
std::string expected_hex(const char *text)
{
    std::vector<uint8_t> bytes = hex_bytes(text);
    std::string out;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += i % GRID_LINE_BYTES ? " " : " | ";
        snprintf(pair, sizeof pair, "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

// Every test starts from the default model: target_reset sets the target and target_recompute_map
// derives the variable map that ladder_compile_line and the map tests read. The listing store is
// loaded empty so ladder_list_line has somewhere to append; TearDown frees it and resets the
// definitions that target_directive may fill.
class Ladder : public ::testing::Test {
protected:
    target_state target{};
    definitions_state defs{};
    ladder_state ladder{};
    listing_state listing{};

    void SetUp() override
    {
        catalogue_set_language(LANGUAGE_ENGLISH);
        diagnostics_reset();
        target_reset(&target);
        target_recompute_map(&target);
        ladder = ladder_state{};
        // An ASSERT in SetUp stops the test before its body runs when the empty store cannot be
        // made.
        ASSERT_EQ(line_store_load(&listing.store, nullptr, 0, LINE_SOURCE_EMPTY), 0);
    }
    void TearDown() override
    {
        line_store_free(&listing.store);
        definitions_reset(&defs);
    }
    // Copies every listing line into a string so whole lines can be compared by index.
    std::vector<std::string> listing_lines()
    {
        std::vector<std::string> lines;
        for (uint32_t i = 0; i < listing.store.line_count; ++i)
            lines.push_back(line_store_line(&listing.store, i));
        return lines;
    }
};

// The lines of one case share a ladder, so a continuation sees the line compiled before it; the
// byte count of grid fixes how many grid lines must be filled, 12 bytes to each.
struct grid_case {
    std::vector<const char *> lines;  // compiled in order from grid line 0
    const char *grid;                 // expected bytes of the lines filled
};

// Default model: inputs from 2, Q base 158, T 198, C 246, K and V 310.
const grid_case grid_cases[] = {
    {{"I1=Q1"}, "02 30 01 30 01 30 01 30 01 30 9F 00"},
    {{"/I1=SQ2"}, "02 34 01 30 01 30 01 30 01 30 A6 00"},
    {{"=Q1"}, "01 30 01 30 01 30 01 30 01 30 9F 00"},
    {{"I1+I2=Q1"}, "02 70 01 30 01 30 01 30 01 30 9F 00 | 03 A0 00 00 00 00 00 00 00 00 00 00"},
    {{"I1.I2+I3=Q1"}, "02 70 03 70 01 30 01 30 01 30 9F 00 | 00 90 04 A0 00 00 00 00 00 00 00 00"},
    {{"[C1>=5]=Q1"}, "36 31 01 30 01 30 01 30 01 30 9F 00"},
    {{"Q12=Q1"}, "9E 30 00 00 01 30 01 30 01 30 9F 00"},
    {{"I1=RC2"}, "02 30 01 30 01 30 01 30 01 30 FD 00"},
    {{"I1=R Q2"}, "02 30 01 30 01 30 01 30 01 30 A7 00"},
    {{"I1=IQ1"}, "02 30 01 30 01 30 01 30 01 30 A0 00"},
    {{"I1=SM1"}, "02 30 01 30 01 30 01 30 01 30 15 00"},
    {{"I1=T1", "I2=RT1"}, "02 30 01 30 01 30 01 30 01 30 C7 00 | 03 30 01 30 01 30 01 30 01 30 C8 00"},
    {{"I1=TL1"}, "02 30 01 30 01 30 01 30 01 30 77 00"},
    {{"I1=TX2"}, "02 30 01 30 01 30 01 30 01 30 4A 01"},  // TX base 327 + 3
    {{"I1=RX1"}, "02 30 01 30 01 30 01 30 01 30 57 01"},  // RX base 343
    {{"I1=DC1"}, "02 30 01 30 01 30 01 30 01 30 F8 00"},
    {{"I1=SQ1"}, "02 30 01 30 01 30 01 30 01 30 A1 00"},
    {{"I1=SI1"}, "02 30 01 30 01 30 01 30 01 30 00 00"},  // an input has no coil
    {{"I1=ST1"}, "02 30 01 30 01 30 01 30 01 30 00 00"},  // no S on a timer
    {{"Z1 M2 T3 C4 H1=Q1"}, "0E 30 17 30 CC 30 02 31 3E 31 9F 00"},
    {{"I1 I2 I3 I4 I5 Q1"}, "02 30 03 30 04 30 05 30 06 30 9F 00"},  // sixth element is the coil
    // The continuation joins a line to the one before it, every row of it.
    {{"I1.I2=Q1", "I3=+"}, "02 30 03 30 01 30 01 30 01 70 9F 00 | 04 30 01 30 01 30 01 30 01 A0 00 00"},
    {{"I1+I2=Q1", "I3=+"},
     "02 70 01 30 01 30 01 30 01 70 9F 00 | 03 A0 00 00 00 00 00 00 00 C0 00 00 |"
     "04 30 01 30 01 30 01 30 01 A0 00 00"},
    {{"=+"}, "01 30 01 30 01 30 01 30 01 A0 00 00"},
    {{"I1.I2+I3.I4=Q1"}, "02 70 03 70 05 30 01 30 01 30 9F 00 | 00 90 04 A0 00 00 00 00 00 00 00 00"},
    {{"I1+I2+I3=Q1"},
     "02 70 01 30 01 30 01 30 01 30 9F 00 | 03 E0 00 00 00 00 00 00 00 00 00 00 |"
     "04 A0 00 00 00 00 00 00 00 00 00 00"},
    // A shorter branch after '.' keeps the rows of the longer one before it.
    {{"I1+I2+I3.I4+I5=Q1"},
     "02 70 05 70 01 30 01 30 01 30 9F 00 | 03 E0 06 A0 00 00 00 00 00 00 00 00 |"
     "04 A0 00 00 00 00 00 00 00 00 00 00"},
    // RK is the reset of a fast counter (K base 310 + 2), not R on K1.
    {{"I1=RK1"}, "02 30 01 30 01 30 01 30 01 30 38 01"},
    // A negated or high contact in column 5 keeps its bits when joined.
    {{"I1 I2 I3 I4 /I5=Q1", "I6 I7 I8 I9 /IA=+"},
     "02 30 03 30 04 30 05 30 06 74 9F 00 | 07 30 08 30 09 30 0A 30 0B A4 00 00"},
    // Constants are never encoded, whatever their value.
    {{"I1 1280=Q1"}, "02 30 00 00 01 30 01 30 01 30 9F 00"},
    {{"I1=Q1", "I2=1000"}, "02 30 01 30 01 30 01 30 01 30 9F 00 | 03 30 01 30 01 30 01 30 01 30 00 00"},
};

TEST_F(Ladder, GoldenGridLines)
{
    // Each case starts from an empty ladder so earlier cases leave no grid lines or comparison
    // entries behind; name gathers the case's lines for failure messages.
    for (const grid_case &c : grid_cases) {
        ladder = ladder_state{};
        std::string name;
        for (const char *line : c.lines) {
            name += std::string(line) + " / ";
            EXPECT_EQ(ladder_compile_line(&ladder, &target, line), 0) << line;
        }
        // The expected line count comes from the table text: "I1+I2+I3=Q1" has 36 bytes, so three
        // grid lines must be counted and compared.
        uint32_t lines = (uint32_t)(hex_bytes(c.grid).size() / GRID_LINE_BYTES);
        EXPECT_EQ(ladder.grid_lines, lines) << name;
        EXPECT_EQ(grid_hex(ladder, 0, lines), expected_hex(c.grid)) << name;
    }
}

// Each bad line follows a good "I1=Q1", so the checks show that a refused line leaves the count at
// one grid line and adds no comparison entry, even where the error comes after a comparison block
// or a coil was already read.
TEST_F(Ladder, SyntaxErrorsEncodeNothing)
{
    const char *lines[] = {
        "[X1>2]=Q1",
        "[C1=>5]=Q1",
        "[C1>]=Q1",
        "[>5]=Q1",
        "I1.?=Q1",
        "/ I1=Q1",
        "I1=Q1 Q2",  // an element right of the coil
        "I1=Q1.M1",
        "I1=Q1 [C1>5]",
        // a second coil would merge into the first one's cell
        "I1=Q1=Q2",
        "I1 I2 I3 I4 I5 I6=Q1",
        "I1=+Q1",
        "I1=S=RQ1",
    };
    for (const char *line : lines) {
        ladder = ladder_state{};
        EXPECT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
        EXPECT_EQ(ladder_compile_line(&ladder, &target, line), LADDER_SYNTAX) << line;
        EXPECT_EQ(ladder.grid_lines, 1u) << line;
        EXPECT_EQ(ladder.comparisons_used, 0u) << line;
    }
}

// Eight accepted blocks fill the table; each entry holds the operator code and both operands as
// parsed, in the order the lines were compiled, and each line's first cell holds the contact of
// its block.
TEST_F(Ladder, ComparisonTable)
{
    const struct {
        const char *line;
        comparison_entry entry;
    } cases[] = {
        {"[C1>=5]=Q1", {2, OPERAND_C, 1, OPERAND_CONSTANT, 5}},
        {"[T2>$1F]=Q1", {1, OPERAND_T, 2, OPERAND_CONSTANT, 31}},
        {"[C1=C2]=Q1", {3, OPERAND_C, 1, OPERAND_C, 2}},
        {"[C1<>-3]=Q1", {4, OPERAND_C, 1, OPERAND_CONSTANT, -3}},
        {"[/H1<=W1]=Q1", {5, OPERAND_H, 1, OPERAND_W, 1}},  // never negated
        {"[K1<100]=Q1", {6, OPERAND_K, 1, OPERAND_CONSTANT, 100}},
        {"[C1>5=Q1", {1, OPERAND_C, 1, OPERAND_CONSTANT, 5}},  // ']' optional
        {"[C3 > 7]=Q1", {1, OPERAND_C, 3, OPERAND_CONSTANT, 7}},
    };
    // n is the number of entries expected so far, one per accepted line.
    uint32_t n = 0;
    for (const auto &c : cases) {
        ASSERT_EQ(ladder_compile_line(&ladder, &target, c.line), 0) << c.line;
        ++n;
        ASSERT_EQ(ladder.comparisons_used, n);
        const comparison_entry &e = ladder.comparisons[n - 1];
        EXPECT_EQ(e.operator_code, c.entry.operator_code) << c.line;
        EXPECT_EQ(e.first_code, c.entry.first_code) << c.line;
        EXPECT_EQ(e.first_number, c.entry.first_number) << c.line;
        EXPECT_EQ(e.second_code, c.entry.second_code) << c.line;
        EXPECT_EQ(e.second_number, c.entry.second_number) << c.line;
        // Comparison block n is the contact V n (V base 310).
        const uint8_t *cell = (&ladder.grid[0][0]) + (n - 1) * GRID_LINE_BYTES;
        // A cell keeps an address in ten bits, the first byte and the low two bits of the second.
        // For n = 1 the address is 310, that is 256 + 54, so the first byte is 0x36 and the second
        // byte's low bits are 1, as in the "[C1>=5]=Q1" golden line.
        EXPECT_EQ(cell[0] | (cell[1] & 3) << 8, 310 + (int)n - 1) << c.line;
    }
    // A ninth block is refused; so is a second-operand error once the table is full.
    EXPECT_EQ(ladder_compile_line(&ladder, &target, "[C1>1]=Q1"), LADDER_TOO_MANY_COMPARISONS);
    // "[C1>]" alone is a syntax error, yet with a full table it gives LADDER_TOO_MANY_COMPARISONS,
    // so fullness is decided before the second operand is read; "[X1>1]" still gives
    // LADDER_SYNTAX, so a bad first operand is found first.
    EXPECT_EQ(ladder_compile_line(&ladder, &target, "[C1>]=Q1"), LADDER_TOO_MANY_COMPARISONS);
    EXPECT_EQ(ladder_compile_line(&ladder, &target, "[X1>1]=Q1"), LADDER_SYNTAX);
    // None of the three refused lines added an entry or a grid line.
    EXPECT_EQ(ladder.comparisons_used, 8u);
    EXPECT_EQ(ladder.grid_lines, 8u);
    // Starting a pass empties the comparison table and the grid count together.
    ladder_start_pass(&ladder);
    EXPECT_EQ(ladder.comparisons_used, 0u);
    EXPECT_EQ(ladder.grid_lines, 0u);
}

// GRID_LINES is the 120-line limit; a line needing more rows than remain is refused whole.
TEST_F(Ladder, GridLimit)
{
    for (int i = 0; i < GRID_LINES; ++i)
        ASSERT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0) << i;
    EXPECT_EQ(ladder.grid_lines, 120u);
    EXPECT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), LADDER_GRID_FULL);
    EXPECT_EQ(ladder_compile_line(&ladder, &target, ""), 0);  // clears nothing past the grid
    EXPECT_EQ(ladder.grid_lines, 120u);

    // A branch row that would be the 121st grid line.
    ladder_start_pass(&ladder);
    for (int i = 0; i < GRID_LINES - 1; ++i)
        ASSERT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
    EXPECT_EQ(ladder_compile_line(&ladder, &target, "I1+I2=Q1"), LADDER_GRID_FULL);
    EXPECT_EQ(ladder.grid_lines, 119u);
    EXPECT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
    EXPECT_EQ(ladder.grid_lines, 120u);

    // One line of 120 rows fits an empty grid; 121 rows do not.
    ladder_start_pass(&ladder);
    // "I1" followed by 119 "+I2" branches makes 120 rows, one per branch; the extra "+I3" makes
    // 121.
    std::string line = "I1";
    for (int i = 1; i < GRID_LINES; ++i)
        line += "+I2";
    EXPECT_EQ(ladder_compile_line(&ladder, &target, (line + "=Q1").c_str()), 0);
    EXPECT_EQ(ladder.grid_lines, 120u);
    ladder_start_pass(&ladder);
    EXPECT_EQ(ladder_compile_line(&ladder, &target, (line + "+I3=Q1").c_str()), LADDER_GRID_FULL);
    // The refused line leaves the empty grid at zero lines.
    EXPECT_EQ(ladder.grid_lines, 0u);
}

TEST_F(Ladder, EmptyLineClearsTheLineAtTheCount)
{
    ASSERT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
    ASSERT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
    ladder_start_pass(&ladder);  // the grid keeps nothing of the last pass
    ASSERT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
    EXPECT_EQ(ladder_compile_line(&ladder, &target, "   "), 0);
    EXPECT_EQ(ladder.grid_lines, 1u);
    EXPECT_EQ(grid_hex(ladder, 1, 1), expected_hex("00 00 00 00 00 00 00 00 00 00 00 00"));
    // ladder_pad_grid brings the count to the full 120 lines; the last one holds only zeros.
    ladder_pad_grid(&ladder, &target);
    EXPECT_EQ(ladder.grid_lines, 120u);
    EXPECT_EQ(grid_hex(ladder, 119, 1), expected_hex("00 00 00 00 00 00 00 00 00 00 00 00"));
}

// -1 marks a pairing with no address. From the rows: Q1's contact is 158 and its plain, I, S and R
// coils are 159 to 162, so Q2's contact is 163, five further on; C2's contact 250 lies four past
// the C base 246 and is followed by its CC, DC and RC coils at 251 to 253.
TEST_F(Ladder, VariableMapOfTheDefaultModel)
{
    const struct {
        int code;
        int modifier;
        int32_t index;
        int32_t contact, coil;
    } cases[] = {
        {OPERAND_Q, 0, 1, 158, 159},   {OPERAND_Q, 'I', 1, 158, 160}, {OPERAND_Q, 'S', 1, 158, 161},
        {OPERAND_Q, 'R', 1, 158, 162}, {OPERAND_Q, 0, 2, 163, 164},   {OPERAND_I, 0, 1, 2, -1},
        {OPERAND_M, 0, 1, 18, 19},     {OPERAND_Z, 0, 1, 14, -1},     {OPERAND_T, 0, 1, 198, 199},
        {OPERAND_T, 'R', 1, 198, 200}, {OPERAND_T, 'S', 1, 198, -1},  {OPERAND_C, 0, 2, 250, -1},
        {OPERAND_CC, 0, 2, -1, 251},   {OPERAND_DC, 0, 2, -1, 252},   {OPERAND_RC, 0, 2, -1, 253},
        {OPERAND_RC, 'R', 2, -1, -1},  {OPERAND_K, 0, 2, 311, -1},    {OPERAND_TK, 0, 2, -1, 314},
        {OPERAND_RK, 0, 2, -1, 315},   {OPERAND_V, 0, 1, 310, -1},    {OPERAND_A, 0, 1, 318, -1},
        {OPERAND_H, 0, 1, 318, -1},    {OPERAND_W, 0, 1, 326, -1},    {OPERAND_TX, 0, 1, -1, 327},
        {OPERAND_RX, 0, 2, -1, 346},   {OPERAND_TL, 0, 1, -1, 119},   {OPERAND_CONSTANT, 0, 5, -1, -1},
    };
    for (const auto &c : cases) {
        // A contact takes no modifier; a coil takes 0 when plain and the letter otherwise.
        EXPECT_EQ(variable_map_contact(&target.map, c.code, c.index), c.contact) << c.code << " " << c.index;
        EXPECT_EQ(variable_map_coil(&target.map, c.code, c.modifier, c.index), c.coil) << c.code << " " << c.modifier;
    }
}

// The $CPU directive changes the model and moves the bases, Q from 158 to 170, while the TL coil
// keeps 119.
TEST_F(Ladder, VariableMapFollowsTheModel)
{
    ASSERT_EQ(target_directive(&target, &defs, "$CPU=SR3B261BD", 0, 1), 1);
    EXPECT_EQ(variable_map_contact(&target.map, OPERAND_Q, 1), 170);
    EXPECT_EQ(variable_map_contact(&target.map, OPERAND_Z, 1), 26);
    EXPECT_EQ(variable_map_contact(&target.map, OPERAND_K, 1), 362);
    EXPECT_EQ(variable_map_coil(&target.map, OPERAND_TK, 0, 1), 363);
    EXPECT_EQ(variable_map_coil(&target.map, OPERAND_RX, 0, 1), 414);
    EXPECT_EQ(variable_map_coil(&target.map, OPERAND_TL, 0, 1), 119);  // for every model
    // Addresses above 255 carry bits 8-9 into the cell's second byte.
    ASSERT_EQ(ladder_compile_line(&ladder, &target, "/C1=CC1"), 0);  // 298, coil 299
    // Worked: 298 is 256 + 42, so the contact cell starts 0x2A with 1 in the second byte's low
    // bits; the coil 299 is 256 + 43, giving 0x2B and 0x01.
    EXPECT_EQ(grid_hex(ladder, 0, 1), expected_hex("2A 35 01 30 01 30 01 30 01 30 2B 01"));
}

// lines_in_pass counts every non-blank line compiled, a refused one included; the blank line is
// not counted.
TEST_F(Ladder, LinesInPassCountNonEmptyLines)
{
    ladder_compile_line(&ladder, &target, "I1=Q1");
    ladder_compile_line(&ladder, &target, "");
    ladder_compile_line(&ladder, &target, "[X1>1]=Q1");
    EXPECT_EQ(ladder.lines_in_pass, 2u);
    ladder_start_pass(&ladder);
    EXPECT_EQ(ladder.lines_in_pass, 0u);
}

// ladder_list_line compiles a line, lists it as "L" with the listing counter and the text, and
// reports errors at the source line passed; those source numbers never appear in the listing.
TEST_F(Ladder, ListingAndErrorsOfThePass)
{
    ladder_start_pass(&ladder);
    // The literal is split so the escape ends after 92; written together, "\x92A" would take the A
    // as a further hexadecimal digit.
    std::string with_146 = "I1=Q1 \x92"
                           "A";
    // Eight comparison lines fill the table, each listed and numbered.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(ladder_list_line(&ladder, &listing, &target, "[C1>1]=Q1", 10), 0);
    EXPECT_EQ(ladder_list_line(&ladder, &listing, &target, "", 11), 0);                // not listed
    EXPECT_EQ(ladder_list_line(&ladder, &listing, &target, with_146.c_str(), 12), 0);  // a syntax error
    EXPECT_EQ(ladder_list_line(&ladder, &listing, &target, "[C1>1]=Q1", 13), 0);       // ninth comparison
    // The two errors are the syntax error of the line holding byte 146 and the refused ninth
    // comparison; both lines are still listed, as L9 and L10, while the blank line takes no
    // number.
    EXPECT_EQ(error_count(), 2u);
    EXPECT_EQ(listing.numbered, 10u);
    std::vector<std::string> lines = listing_lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "L1 [C1>1]=Q1");
    // Byte 146 appears in the listing as a blank, hence two blanks before A.
    EXPECT_EQ(lines[8], "L9 I1=Q1  A");
    EXPECT_EQ(lines[9], "L10 [C1>1]=Q1");
    EXPECT_EQ(ladder.grid_lines, 8u);

    // A full grid stops the compilation with a system message, not an error.
    for (uint32_t i = ladder.grid_lines; i < GRID_LINES; ++i)
        ASSERT_EQ(ladder_compile_line(&ladder, &target, "I1=Q1"), 0);
    testing::internal::CaptureStdout();
    // -1 stops the compilation; the message goes to standard output and error_count stays at 2,
    // though listing.numbered still rises to 11.
    EXPECT_EQ(ladder_list_line(&ladder, &listing, &target, "I1=Q1", 14), -1);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("program too large: too many lines generated"), std::string::npos) << output;
    EXPECT_EQ(error_count(), 2u);
    EXPECT_EQ(listing.numbered, 11u);  // the counter moves in every pass
}

TEST_F(Ladder, ErrorsAreReportedAtTheirLine)
{
    diagnostics_set_program_path("P");
    testing::internal::CaptureStdout();
    ladder_list_line(&ladder, &listing, &target, "[X1>2]=Q1", 4);
    std::string output = testing::internal::GetCapturedStdout();
    // The line argument counts from zero: 4 is reported as l=00005, beside the path set with
    // diagnostics_set_program_path.
    EXPECT_NE(output.find("(l=00005,p=P) : error : syntax error"), std::string::npos) << output;
}

}  // namespace
