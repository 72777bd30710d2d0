// Reading a program back: the text with its directives, the drawing of the
// grid, and the images that relcomp cannot have written, each refused with
// what is wrong and where.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compile_helper.h"
#include "decode/program_decode.h"

namespace {

using bytes = std::vector<uint8_t>;

enum { BIG_TEXT = 200000 };

struct read_back {
    int result;
    decode_fault fault;
    std::unique_ptr<decoded_program> program;
};

read_back decode(const bytes &image, const bytes &parameters, const decode_target &target)
{
    read_back r{0, {}, std::make_unique<decoded_program>()};
    r.result = decode_program(image.data(), image.size(), parameters.data(), parameters.size(), &target,
                              r.program.get(), &r.fault);
    return r;
}

std::string program_text(const decoded_program *program)
{
    std::vector<char> text(BIG_TEXT);
    EXPECT_GE(decode_program_text(program, "\n", text.data(), text.size()), 0);
    return text.data();
}

// The target directives come back from the target and the parameters, the
// ladder lines in their compact form: an operand that would read as another
// is set apart (T K is T20, C C is C12), an element the grid does not hold
// comes back as a constant, an operand beyond its class as the element whose
// address it takes.
TEST(ProgramText, DirectivesAndLinesAsTheyCompileBack)
{
    scratch_project project;
    compiled_program compiled = project.compile("$CPU=sr3b261bd\r\n$FIRMWARE=5\r\n$NO=12\r\n$NZ=2\r\n"
                                                "$TPRED 3=250\r\n$TTB 3=100MS\r\n$TTB G=H\r\n"
                                                "T K+C C=TX1\r\nK1.[C1<>-7]=S Q C\r\nIB 5+TX2=\r\nI1=Q1\r\n"
                                                "I2=+\r\nKD.I3=IM1\r\n");
    ASSERT_EQ(0, compiled.exit_code) << compiled.console;
    decode_counts counts;
    ASSERT_TRUE(model_counts("SR3B261BD", &counts));
    counts.outputs = 12;
    counts.keys = 2;
    read_back r = decode(compiled.image, compiled.parameters, target_of("SR3B261BD", counts));
    ASSERT_EQ(DECODE_OK, r.result);
    EXPECT_EQ("$CPU=SR3B261BD\n$FIRMWARE=4\n$NO=12\n$NZ=2\n"
              "$TPRED 3=250\n$TTB 3=100MS\n$TPRED G=0\n$TTB G=H\n"
              "T K+C C=TX1\nK1[C1<>-7]=SQC\nIB 0+0\nI1=Q1\nI2=+\nA2I3=IM1\n",
              program_text(r.program.get()));
    EXPECT_STREQ("I2=+", decode_line_text(r.program.get(), 5));
    EXPECT_EQ(nullptr, decode_line_text(r.program.get(), 7));

    // Without $CPU=, directives only for the counts that differ from the
    // compiler's defaults; keys count only with a display.
    ASSERT_TRUE(model_counts(nullptr, &counts));
    counts.inputs = 16;
    compiled = project.compile("$NI=16\r\nIG=Q1\r\n");
    r = decode(compiled.image, compiled.parameters, target_of(nullptr, counts));
    ASSERT_EQ(DECODE_OK, r.result);
    EXPECT_EQ("$NI=16\nIG=Q1\n", program_text(r.program.get()));

    // A buffer too small keeps what fits, terminated.
    char small[12];
    EXPECT_EQ(DECODE_BUFFER_TOO_SMALL, decode_program_text(r.program.get(), "\r\n", small, sizeof small));
    EXPECT_STREQ("$NI=16\r\nIG=", small);
}

// Every ladder line with its rows as the grid holds them: the elements, the
// plain connections as lines, and a vertical link ('+' on the row, '|'
// between rows) where a cell's link flags mark one, so that I6 stands in
// parallel with I1, I3 with I2, and a continuation joins the coil above.
TEST(Drawing, RowsCellsAndLinks)
{
    scratch_project project;
    compiled_program compiled = project.compile("I1+I6.I3=SM1\r\nI1.I2+I3=Q1\r\n/I4=+\r\n[C1>=5]+Q2.M1=RT1\r\n");
    ASSERT_EQ(0, compiled.exit_code) << compiled.console;
    decode_counts counts;
    model_counts(nullptr, &counts);
    read_back r = decode(compiled.image, compiled.parameters, target_of(nullptr, counts));
    ASSERT_EQ(DECODE_OK, r.result);
    std::vector<char> drawing(BIG_TEXT);
    ASSERT_GT(decode_draw(r.program.get(), "\n", drawing.data(), drawing.size()), 0);
    EXPECT_EQ("L1 I1+I6.I3=SM1\n"
              " |--I1---+--I3------------------------------(SM1)\n"
              " |       |\n"
              " |--I6---+\n"
              "L2 I1I2+I3=Q1\n"
              " |--I1---+--I2---+-----------------------+--(Q1)\n"
              " |       |       |                       |\n"
              " |       +--I3---+                       +\n"
              " |                                       |\n"
              "L3 /I4=+\n"
              " |--/I4----------------------------------+\n"
              "L4 [C1>=5]+Q2.M1=RT1\n"
              " |--V1---+--M1------------------------------(RT1)\n"
              " |       |\n"
              " |--Q2---+\n",
              std::string(drawing.data()));

    const decode_line &second = r.program->lines[1];
    EXPECT_EQ(2u, second.first);
    EXPECT_EQ(2u, second.rows);
    EXPECT_EQ(1u, r.program->lines[2].continuation);
    EXPECT_EQ(DECODE_CELL_EMPTY, r.program->grid[3].contacts[0].kind);
    EXPECT_EQ(DECODE_CELL_NOTHING, r.program->grid[3].contacts[2].kind);
    EXPECT_EQ(1u, r.program->grid[5].contacts[0].block);

    char small[20];
    EXPECT_EQ(DECODE_BUFFER_TOO_SMALL, decode_draw(r.program.get(), "\n", small, sizeof small));
    EXPECT_EQ(sizeof small - 1, strlen(small));
}

// An image of 120 rows of five /I1 each: a text of some 2400 characters,
// longer than a line relcomp reads.
void fill_with_negated_inputs(bytes &image)
{
    for (int line = 0; line < 120; line++) {
        for (int cell = 0; cell < 5; cell++) {
            uint8_t links = line == 0 ? 0x70 : line < 119 ? 0xE0 : 0xA0;
            image[12 + 12 * line + 2 * cell] = 2;
            image[12 + 12 * line + 2 * cell + 1] = (uint8_t)(links | 0x04);
        }
        image[12 + 12 * line + 10] = image[12 + 12 * line + 11] = 0;
    }
}

// Files relcomp cannot have written, for the program
//   I1.I2+I3=Q1 / [C1>=5]=SQ2 / I4=+
// whose grid lines are: 0 and 1 the first line, 2 the second (V1 at 0x136),
// 3 the continuation; then padding.
TEST(Refusals, EachNamesWhatIsWrongAndWhere)
{
    scratch_project project;
    compiled_program compiled = project.compile("I1.I2+I3=Q1\r\n[C1>=5]=SQ2\r\nI4=+\r\n");
    ASSERT_EQ(0, compiled.exit_code) << compiled.console;
    decode_counts defaults;
    model_counts(nullptr, &defaults);
    auto cell = [](int line, int cell) { return 12 + 12 * (size_t)line + 2 * (size_t)(cell - 1); };
    auto set = [](bytes &b, size_t at, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values)
            b[at++] = v;
    };
    const size_t record = 72;

    struct refusal {
        const char *what;
        std::function<void(bytes &image, bytes &parameters, decode_target &target)> change;
        int result;
        uint32_t grid_line, cell, item, field;
        int64_t found;
    } cases[] = {
        {"an image a byte short", [](bytes &i, bytes &, decode_target &) { i.pop_back(); }, DECODE_IMAGE_SIZE, 0, 0, 0,
         0, 1451},
        {"a magic with a wrong letter", [](bytes &i, bytes &, decode_target &) { i[4] = 'X'; }, DECODE_IMAGE_MAGIC, 0,
         0, 0, 0, 4},
        {"a format word of no firmware", [](bytes &i, bytes &, decode_target &) { i[11] = 0x0D; }, DECODE_FORMAT_WORD,
         0, 0, 0, 0, 0x0D78},
        {"parameters cut inside the timers", [](bytes &, bytes &p, decode_target &) { p.resize(60); },
         DECODE_PARAMETERS_SIZE, 0, 0, 0, 0, 60},
        {"fifteen timers", [](bytes &, bytes &p, decode_target &) { p[0] = 15; }, DECODE_TIMER_COUNT, 0, 0, 0, 0, 15},
        {"a time base of no name", [](bytes &, bytes &p, decode_target &) { p[36 + 2 * 2] = 6; }, DECODE_TIME_BASE, 0,
         0, 3, 0, 6},
        {"nine comparison blocks", [](bytes &, bytes &p, decode_target &) { p[68] = 9; }, DECODE_COMPARISON_COUNT, 0, 0,
         0, 0, 9},
        {"a byte after the last block", [](bytes &, bytes &p, decode_target &) { p.push_back(0); },
         DECODE_PARAMETERS_SIZE, 0, 0, 0, 0, 93},
        {"an operator of no comparison", [&](bytes &, bytes &p, decode_target &) { p[record] = 7; },
         DECODE_COMPARISON_RECORD, 0, 0, 1, DECODE_FIELD_OPERATOR, 7},
        {"an operand code of no operand", [&](bytes &, bytes &p, decode_target &) { p[record + 4] = 19; },
         DECODE_COMPARISON_RECORD, 0, 0, 1, DECODE_FIELD_FIRST_CODE, 19},
        {"an index beyond V",
         [&](bytes &, bytes &p, decode_target &) {
             set(p, record + 12, {5, 0, 0, 0, 32});
         },
         DECODE_COMPARISON_RECORD, 0, 0, 1, DECODE_FIELD_SECOND_NUMBER, 32},
        {"a display no directive takes away", [](bytes &, bytes &, decode_target &t) { t.counts.display = 0; },
         DECODE_TARGET, 0, 0, 0, DECODE_COUNT_DISPLAY, 0},
        {"a thousand inputs", [](bytes &, bytes &, decode_target &t) { t.counts.inputs = 1000; }, DECODE_TARGET, 0, 0,
         0, DECODE_COUNT_INPUTS, 1000},
        {"inputs beyond the ten address bits", [](bytes &, bytes &, decode_target &t) { t.counts.inputs = 900; },
         DECODE_TARGET, 0, 0, 0, DECODE_COUNT_ADDRESS_SPACE, 1254},
        {"a model name with a blank", [](bytes &, bytes &, decode_target &t) { t.model = "SR 2"; }, DECODE_TARGET, 0, 0,
         0, DECODE_COUNT_MODEL_NAME, 4},
        {"a contact at an address no operand has",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(0, 1), {0xE8, 0x33});
         },
         DECODE_CELL_ADDRESS, 1, 1, 0, 0, 1000},
        {"the unused bit",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(0, 3), {0x01, 0x38});
         },
         DECODE_CELL_FLAGS, 1, 3, 0, 0, 0x3801},
        {"a negated connection",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(0, 4), {0x01, 0x34});
         },
         DECODE_CELL_FLAGS, 1, 4, 0, 0, 0x3401},
        {"links no cell has",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(1, 1), {0x00, 0x50});
         },
         DECODE_CELL_FLAGS, 2, 1, 0, 0, 0x5000},
        {"a coil at an address no coil has",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(0, 6), {5, 0});
         },
         DECODE_COIL_ADDRESS, 1, 6, 0, 0, 5},
        {"a branch no link reaches",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(0, 1), {0x02, 0x30});
         },
         DECODE_SHAPE, 2, 2, 0, 0, 0xA004},
        {"a connection in a branch row",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(1, 1), {0x01, 0xA0});
         },
         DECODE_SHAPE, 2, 1, 0, 0, 0xA001},
        {"an empty cell after the branch began",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(1, 3), {0x00, 0x90});
         },
         DECODE_SHAPE, 2, 3, 0, 0, 0x9000},
        {"a coil on a continuation",
         [&](bytes &i, bytes &, decode_target &) {
             set(i, cell(3, 6), {0x9F, 0x00});
         },
         DECODE_SHAPE, 4, 6, 0, 0, 0x9F},
        {"a second block with no place in a full grid",
         [&](bytes &i, bytes &p, decode_target &) {
             for (int line = 4; line < 120; line++)
                 set(i, cell(line, 1), {2, 0x30, 1, 0x30, 1, 0x30, 1, 0x30, 1, 0x30, 0x9F, 0});
             p[68] = 2;
             p.insert(p.end(), {2, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 250, 0, 0, 0, 5, 0, 0, 0});
         },
         DECODE_COMPARISON_PLACE, 0, 0, 2, 0, 2},
        {"a line longer than a program line",
         [](bytes &i, bytes &p, decode_target &) {
             fill_with_negated_inputs(i);
             p[68] = 0;
             p.resize(72);
         },
         DECODE_LINE_TOO_LONG, 1, 0, 0, 0, 2399},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        bytes image = compiled.image, parameters = compiled.parameters;
        decode_target target = target_of(nullptr, defaults);
        c.change(image, parameters, target);
        read_back r = decode(image, parameters, target);
        EXPECT_EQ(c.result, r.result);
        EXPECT_EQ(c.grid_line, r.fault.grid_line);
        EXPECT_EQ(c.cell, r.fault.cell);
        EXPECT_EQ(c.item, r.fault.item);
        EXPECT_EQ(c.field, r.fault.field);
        EXPECT_EQ(c.found, r.fault.found);
    }
    // The unchanged files read back.
    decode_target target = target_of(nullptr, defaults);
    EXPECT_EQ(DECODE_OK, decode(compiled.image, compiled.parameters, target).result);
}

}  // namespace
