// The property that defines reading a program back: for every image and
// parameter file relcomp writes, the text read back compiles, with the same
// target, to the same bytes. Checked on random programs of every rung shape,
// coil kind and operand class over the models, and on the examples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "common/operand.h"
#include "compile_helper.h"
#include "compiler/frontend/target.h"
#include "decode/program_decode.h"

namespace {

enum { GENERATED_PROGRAMS = 1000, GRID_ROWS = 120, TIMERS = 16, COMPARISONS_MAX = 8 };
const unsigned SEED = 20250425;

// Writes random program texts; each one compiles without errors.
class program_generator {
public:
    explicit program_generator(unsigned seed) : rng(seed) {}

    // A program for model (NULL: none) whose capacity directives give counts.
    std::string program(const char **model, decode_counts *counts);

private:
    std::mt19937 rng;
    decode_counts counts{};
    int comparisons = 0;
    std::string line;
    int row = 0, last_row = 0;
    bool after_constant = false;  // a constant ends the line: what follows in series is set apart
    // A share of the programs is made of the rarer shapes: cells the grid does
    // not hold, deep branches, rows opened without an element.
    bool rare_shapes = false;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    int count_of(int code);
    void operand(int code, int index);
    int index_for(int code);
    void constant();
    void comparison_block();
    void contact();
    void in_series();
    bool coil();
    std::string ladder_line(int rows_left);
};

int program_generator::count_of(int code)
{
    switch (code) {
    case OPERAND_I: return counts.inputs + counts.extension_inputs;
    case OPERAND_Z: return counts.display ? counts.keys : 0;
    case OPERAND_M: return 28;
    case OPERAND_Q: return counts.outputs + counts.extension_outputs;
    case OPERAND_T:
    case OPERAND_C:
    case OPERAND_CC:
    case OPERAND_DC:
    case OPERAND_RC: return 16;
    case OPERAND_K:
    case OPERAND_TK:
    case OPERAND_RK: return counts.fast_counters;
    case OPERAND_V: return 8;
    case OPERAND_A: return counts.analogue_comparators;
    case OPERAND_H: return counts.clocks;
    case OPERAND_W: return 1;
    case OPERAND_TX:
    case OPERAND_RX: return counts.texts;
    default: return 2;  // the backlight
    }
}

// Mostly an element the target has; now and then one beyond its class, which
// lands on another class's addresses.
int program_generator::index_for(int code)
{
    int count = count_of(code);
    if (count > 31)
        count = 31;
    if (count < 1 || chance(4))
        return pick(1, 31);
    return pick(1, count);
}

void program_generator::operand(int code, int index)
{
    char digit = index_digit((unsigned)index);
    std::string letters = operand_code_letters(code);
    if (chance(5))
        for (char &c : letters)
            c = (char)(c - 'A' + 'a');  // upper-cased by the compiler
    line += letters;
    // T with K or L reads as TK or TL, C with C as CC: a blank keeps the index.
    bool joins = (code == OPERAND_T && (digit == 'K' || digit == 'L')) || (code == OPERAND_C && digit == 'C');
    if (joins || chance(3))
        line += ' ';
    line += digit;
    after_constant = false;
}

// Before an element in series: a constant before it would run into it.
void program_generator::in_series()
{
    if (after_constant || chance(10))
        line += ' ';
    after_constant = false;
}

void program_generator::constant()
{
    if (line.empty() || chance(50)) {  // a line that starts with '$' is a directive
        line += std::to_string(pick(-100000, 100000));
    } else {
        char hex[16];
        snprintf(hex, sizeof hex, "$%X", (unsigned)pick(0, 0xFFFF));
        line += hex;
    }
    after_constant = true;
}

void program_generator::comparison_block()
{
    static const char *const operators[] = {">", ">=", "=", "<>", "<=", "<"};
    static const int codes[] = {OPERAND_C, OPERAND_T, OPERAND_K, OPERAND_I,  OPERAND_Q,  OPERAND_M, OPERAND_A,
                                OPERAND_H, OPERAND_W, OPERAND_V, OPERAND_TX, OPERAND_CC, OPERAND_TL};
    comparisons++;
    line += '[';
    for (int side = 0; side < 2; side++) {
        if (side == 1)
            line += operators[pick(0, 5)];
        if (chance(side == 0 ? 15 : 60)) {
            if (chance(70))
                line += std::to_string((int)rng() % 2000000000);
            else
                line += "$" + std::to_string(pick(1, 9)) + "F";
            after_constant = true;
        } else {
            int code = codes[pick(0, 12)];
            operand(code, pick(1, 31));
        }
    }
    // The closing bracket may be left out.
    if (after_constant || chance(90)) {
        line += ']';
        after_constant = false;
    }
}

// One contact cell: an operand with a contact address mostly, now and then
// a comparison block, a constant or an operand that has no contact.
void program_generator::contact()
{
    static const int with_contact[] = {OPERAND_I, OPERAND_Z, OPERAND_M, OPERAND_Q, OPERAND_T, OPERAND_C,
                                       OPERAND_K, OPERAND_V, OPERAND_A, OPERAND_H, OPERAND_W};
    static const int without_contact[] = {OPERAND_TL, OPERAND_TX, OPERAND_RX, OPERAND_CC,
                                          OPERAND_DC, OPERAND_RC, OPERAND_TK, OPERAND_RK};
    int kind = pick(1, 100);
    int unwritten = rare_shapes ? 20 : 3;
    if (kind <= 8 && comparisons < COMPARISONS_MAX) {
        comparison_block();
    } else if (kind <= 8 + unwritten) {
        constant();
    } else if (kind <= 8 + 2 * unwritten) {
        operand(without_contact[pick(0, 7)], pick(1, 9));
    } else {
        int code = with_contact[pick(0, 10)];
        if (count_of(code) == 0 && chance(80))
            code = OPERAND_I;
        if (chance(20))
            line += '/';
        operand(code, index_for(code));
    }
}

// The coil after '=': a coil with an address mostly, else an element that
// has none. true when an element was written.
bool program_generator::coil()
{
    struct form {
        int code;
        const char *modifiers;
    };
    static const form forms[] = {
        {OPERAND_Q, "ISR"}, {OPERAND_M, "ISR"}, {OPERAND_T, "R"}, {OPERAND_CC, ""}, {OPERAND_DC, ""}, {OPERAND_RC, ""},
        {OPERAND_TK, ""},   {OPERAND_RK, ""},   {OPERAND_TX, ""}, {OPERAND_RX, ""}, {OPERAND_TL, ""},
    };
    int kind = pick(1, 100);
    if (kind <= 85) {
        const form &f = forms[pick(0, 10)];
        int code = f.code;
        if (count_of(code) == 0 && chance(80))
            code = OPERAND_Q;
        size_t modifiers = strlen(code == f.code ? f.modifiers : "ISR");
        if (modifiers && chance(50))
            line += (code == f.code ? f.modifiers : "ISR")[pick(0, (int)modifiers - 1)];
        operand(code, index_for(code));
    } else if (kind <= 90 && comparisons < COMPARISONS_MAX) {
        comparison_block();
    } else if (kind <= 95) {
        operand(chance(50) ? OPERAND_V : OPERAND_I, pick(1, 9));
    } else {
        line += std::to_string(pick(0, 99));
    }
    return true;
}

// A ladder line that takes at most rows_left grid lines; last_row is left
// at its last row.
std::string program_generator::ladder_line(int rows_left)
{
    line.clear();
    row = last_row = 0;
    after_constant = false;
    static const int column_weights[] = {3, 25, 30, 20, 12, 10};
    int columns = std::discrete_distribution<int>(std::begin(column_weights), std::end(column_weights))(rng);
    int bottom = 0;
    for (int column = 1; column <= columns; column++) {
        if (column > 1) {
            if (bottom > 0 && chance(50)) {
                line += '.';
                row = 0;
                after_constant = false;
            } else {
                row = bottom;  // in series on the row the last column ended on
                in_series();
            }
        }
        contact();
        int descents = rare_shapes ? std::discrete_distribution<int>({40, 25, 15, 10, 5, 5})(rng)
                                   : std::discrete_distribution<int>({60, 25, 9, 4, 2})(rng);
        for (int d = 0; d < descents && row + 1 < rows_left; d++) {
            line += '+';
            row++;
            after_constant = false;
            contact();
        }
        bottom = row;
        if (row > last_row)
            last_row = row;
    }
    // A '+' after the last contact opens a row without an element.
    int opening = rare_shapes ? 20 : 4;
    if (columns > 0 && row + 1 < rows_left && chance(opening)) {
        line += '+';
        row++;
        if (row > last_row)
            last_row = row;
    }
    int ending = pick(1, 100);
    bool coil_element = false;
    if (columns == 5 && ending <= 5 && line.back() != '+') {
        in_series();
        line += "Q1";  // the sixth element is the coil
        coil_element = true;
    } else if (ending <= 12) {
        line += "=+";  // joins the line before at its coil
    } else if (ending <= 17 && columns > 0) {
        // no coil
    } else if (ending <= 21) {
        line += '=';
    } else {
        line += chance(5) ? "= " : "=";
        coil_element = coil();
    }
    // A '+' after the coil opens one more row.
    if (coil_element && row + 1 < rows_left && chance(opening)) {
        line += '+';
        if (row + 1 > last_row)
            last_row = row + 1;
    }
    return line;
}

std::string program_generator::program(const char **model, decode_counts *out)
{
    std::string text;
    rare_shapes = chance(25);
    *model = chance(85) ? model_table[pick(0, MODEL_COUNT - 1)].name : nullptr;
    model_counts(*model, &counts);
    if (*model)
        text += "$CPU=" + std::string(*model) + "\r\n";
    struct capacity {
        const char *directive;
        int32_t decode_counts::*field;
        int most;
    };
    static const capacity capacities[] = {
        {"$NI=", &decode_counts::inputs, 20},  {"$NIW=", &decode_counts::analogue_inputs, 8},
        {"$NO=", &decode_counts::outputs, 12}, {"$NZ=", &decode_counts::keys, 6},
        {"$NH=", &decode_counts::clocks, 10},  {"$NTXT=", &decode_counts::texts, 20},
    };
    for (const capacity &c : capacities) {
        if (chance(12)) {
            counts.*c.field = pick(0, c.most);
            text += c.directive + std::to_string(counts.*c.field) + "\r\n";
        }
    }
    if (chance(40))
        text += "$FIRMWARE=" + std::to_string(pick(1, 6)) + "\r\n";
    static const char *const time_bases[] = {"10MS", "100MS", "M:S", "H:M", "H"};
    for (int timer = 0; timer < TIMERS; timer++) {
        char index = index_digit((unsigned)timer + 1);
        if (chance(15))
            text += std::string("$TPRED ") + index + "=" + std::to_string(pick(0, 65535)) + "\r\n";
        if (chance(12))
            text += std::string("$TTB ") + index + "=" + time_bases[pick(0, 4)] + "\r\n";
    }
    comparisons = 0;
    int rows_left = GRID_ROWS, lines = chance(10) ? 200 : pick(0, 30);
    for (int i = 0; i < lines && rows_left > 0; i++) {
        text += ladder_line(rows_left) + "\r\n";
        rows_left -= last_row + 1;
    }
    *out = counts;
    return text;
}

std::string fault_text(int result, const decode_fault &fault)
{
    return "result " + std::to_string(result) + " grid line " + std::to_string(fault.grid_line) + " cell " +
           std::to_string(fault.cell) + " item " + std::to_string(fault.item) + " field " +
           std::to_string(fault.field) + " found " + std::to_string(fault.found);
}

// Decodes what compiled, compiles the text read back and compares the bytes.
// Returns the text read back.
std::string round_trip(scratch_project &project, const compiled_program &compiled, const decode_target &target,
                       decoded_program *program, const std::string &source)
{
    decode_fault fault;
    int result = decode_program(compiled.image.data(), compiled.image.size(), compiled.parameters.data(),
                                compiled.parameters.size(), &target, program, &fault);
    EXPECT_EQ(DECODE_OK, result) << fault_text(result, fault) << "\n" << source;
    if (result != DECODE_OK)
        return "";
    static char text[DECODE_GRID_LINES * (DECODE_LINE_TEXT_MAX + 2) + 4096];
    int32_t length = decode_program_text(program, "\r\n", text, sizeof text);
    EXPECT_GE(length, 0);
    compiled_program again = project.compile(text);
    EXPECT_EQ(0, again.exit_code) << again.console << "\nread back:\n" << text << "\nsource:\n" << source;
    EXPECT_EQ(compiled.image, again.image) << "read back:\n" << text << "\nsource:\n" << source;
    EXPECT_EQ(compiled.parameters, again.parameters) << "read back:\n" << text << "\nsource:\n" << source;
    return text;
}

// DECODE_SEED and DECODE_PROGRAMS in the environment run another series.
unsigned setting(const char *name, unsigned otherwise)
{
    const char *value = getenv(name);
    return value && *value ? (unsigned)strtoul(value, nullptr, 10) : otherwise;
}

TEST(RoundTrip, GeneratedProgramsCompileBackToTheSameBytes)
{
    scratch_project project;
    program_generator generator(setting("DECODE_SEED", SEED));
    const int programs = (int)setting("DECODE_PROGRAMS", GENERATED_PROGRAMS);
    auto program = std::make_unique<decoded_program>();
    // Shapes the decoded programs must have met, so that the generator keeps
    // reaching them.
    int continuations = 0, open_branches = 0, rows_after_coil = 0, coil_blocks = 0, unwritten = 0, lines = 0;
    for (int i = 0; i < programs; i++) {
        const char *model = nullptr;
        decode_counts counts;
        std::string source = generator.program(&model, &counts);
        compiled_program compiled = project.compile(source);
        ASSERT_EQ(0, compiled.exit_code) << compiled.console << "\n" << source;
        round_trip(project, compiled, target_of(model, counts), program.get(), source);
        if (::testing::Test::HasFailure())
            return;
        for (uint32_t n = 0; n < program->line_count; n++) {
            const decode_line &l = program->lines[n];
            continuations += l.continuation;
            open_branches += l.open_branch;
            rows_after_coil += l.row_after_coil;
            coil_blocks += l.coil_block != 0;
            for (int row = 0; row < l.rows; row++)
                for (int column = 1; column <= l.columns; column++)
                    unwritten += row >= l.top[column] && row <= l.bottom[column] &&
                                 program->grid[l.first + row].contacts[column - 1].kind != DECODE_CELL_ELEMENT;
        }
        lines += (int)program->line_count;
    }
    // Per thousand programs.
    int thousands = programs / GENERATED_PROGRAMS;
    EXPECT_GT(lines, 5000 * thousands);
    EXPECT_GT(continuations, 100 * thousands);
    EXPECT_GT(open_branches, 20 * thousands);
    EXPECT_GT(rows_after_coil, 20 * thousands);
    EXPECT_GT(coil_blocks, 20 * thousands);
    EXPECT_GT(unwritten, 100 * thousands);
}

// An image changed after relcomp wrote it is refused, or, when some program
// gives the changed bytes too, read back to a text that compiles to them:
// never to a text that compiles to something else.
TEST(RoundTrip, ChangedImagesAreRefusedOrReadBackExactly)
{
    enum { PROGRAMS = 150, CHANGES = 4, GRID_START = 12, GRID_BYTES = 1440 };
    scratch_project project;
    program_generator generator(SEED + 1);
    std::mt19937 rng(SEED + 2);
    auto program = std::make_unique<decoded_program>();
    static char text[DECODE_GRID_LINES * (DECODE_LINE_TEXT_MAX + 2) + 4096];
    int refused = 0, read = 0;
    for (int i = 0; i < PROGRAMS; i++) {
        const char *model = nullptr;
        decode_counts counts;
        std::string source = generator.program(&model, &counts);
        compiled_program compiled = project.compile(source);
        ASSERT_EQ(0, compiled.exit_code) << compiled.console << "\n" << source;
        decode_target target = target_of(model, counts);
        // Mostly within the lines in use, where a change is hardest to see.
        int used = 0;
        for (int at = 0; at < GRID_BYTES; at++)
            if (compiled.image[GRID_START + at])
                used = at + 1;
        for (int change = 0; change < CHANGES; change++) {
            std::vector<uint8_t> image = compiled.image;
            size_t at = GRID_START + rng() % (used > 0 && rng() % 4 ? used : GRID_BYTES);
            image[at] = rng() % 2 ? (uint8_t)(image[at] ^ (1u << rng() % 8)) : (uint8_t)rng();
            decode_fault fault;
            int result = decode_program(image.data(), image.size(), compiled.parameters.data(),
                                        compiled.parameters.size(), &target, program.get(), &fault);
            if (result != DECODE_OK) {
                // A refusal names the grid line, or the block that lost its place.
                EXPECT_GE(result == DECODE_COMPARISON_PLACE ? fault.item : fault.grid_line, 1u) << result;
                refused++;
                continue;
            }
            read++;
            ASSERT_GE(decode_program_text(program.get(), "\r\n", text, sizeof text), 0);
            compiled_program again = project.compile(text);
            EXPECT_EQ(image, again.image) << "read back:\n" << text << "\nsource:\n" << source;
            EXPECT_EQ(compiled.parameters, again.parameters) << "read back:\n" << text;
            if (::testing::Test::HasFailure())
                return;
        }
    }
    // Both sides are reached: most changes are refused, some give another program.
    EXPECT_GT(refused, 200);
    EXPECT_GT(read, 20);
}

// The example projects, whose outputs are kept as fixtures.
TEST(RoundTrip, TheExamplesCompileBackToTheSameBytes)
{
    struct example {
        const char *folder;
        const char *model;
    } examples[] = {
        {"default_model", nullptr},
        {"online_demo", nullptr},
        {"sr3b261bd", "SR3B261BD"},
        {"tables_symbols", nullptr},
    };
    namespace fs = std::filesystem;
    fs::path fixtures = fs::path(__FILE__).parent_path() / ".." / ".." / "fixtures";
    scratch_project project;
    auto program = std::make_unique<decoded_program>();
    for (const example &e : examples) {
        SCOPED_TRACE(e.folder);
        compiled_program kept{0, {}, {}, ""};
        std::ifstream image(fixtures / e.folder / "_MAIN.BIN", std::ios::binary);
        std::ifstream parameters(fixtures / e.folder / "_MAIN.K", std::ios::binary);
        kept.image.assign(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>());
        kept.parameters.assign(std::istreambuf_iterator<char>(parameters), std::istreambuf_iterator<char>());
        ASSERT_EQ((size_t)DECODE_IMAGE_BYTES, kept.image.size());
        decode_counts counts;
        ASSERT_TRUE(model_counts(e.model, &counts));
        round_trip(project, kept, target_of(e.model, counts), program.get(), e.folder);
    }
}

}  // namespace

namespace {

std::string repeated(const std::string &line, int times)
{
    std::string text;
    for (int i = 0; i < times; i++)
        text += line + "\r\n";
    return text;
}

// Shapes at the edges: lines of cells the grid does not hold, whose grid
// lines are all zero like the padding; blocks that only a coil or a padding
// line can carry; a grid filled to its last line.
TEST(RoundTrip, EdgeShapesCompileBackToTheSameBytes)
{
    const std::string cases[] = {
        "0 0 0 0 0\r\nI1=Q1\r\n0 0 0 0 0\r\n",
        "I1+0+0+0=Q1\r\nI2+\r\nI3=Q2\r\nI4+\r\n",
        "0+0+0.0+0.0\r\n=Q1+\r\n=+\r\nI1+=+\r\n=\r\n",
        "I1=Q1\r\n0 0 0 0 0=[C1>5]\r\n0 0 0 0 0=[C2>5]\r\n",
        "[C1>5]=Q1\r\nV2\r\nI1=[C2<1]\r\nV1.V2=Q2\r\nTX1=[T1=0]\r\n",
        "I1+I2+I3+I4+I5+I6+I7+I8+I9+IA=Q1\r\nI1I2+I3I4+I5I6+I7=+\r\n",
        repeated("I1=Q1", 119) + "0 0 0 0 0=[C1>=5]\r\n",
        repeated("I1+0=Q1", 60),
        repeated("0 0 0 0 0=[C1>=5]", 8),
        repeated("I1=Q1", 118) + "I1+=[C1>=5]\r\n",
        // Grid lines that are all zero in the middle, before a continuation.
        "I1=Q1\r\n" + repeated("0 0 0 0 0", 117) + "I1=+\r\n",
        "I1=Q1\r\n" + repeated("0 0 0 0 0", 116) + "I1=Q2\r\nI1=+\r\n",
        "I1=Q1\r\n0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0+0\r\nI1=+\r\n",
    };
    scratch_project project;
    auto program = std::make_unique<decoded_program>();
    decode_counts counts;
    model_counts(nullptr, &counts);
    for (const std::string &source : cases) {
        compiled_program compiled = project.compile(source);
        ASSERT_EQ(0, compiled.exit_code) << compiled.console << "\n" << source;
        round_trip(project, compiled, target_of(nullptr, counts), program.get(), source);
    }
}

}  // namespace
