// Target directives, the model table and the address map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/directives.h"
#include "compiler/frontend/target.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"

namespace {

// Fixture with a target, a definitions store and the conditional state that directives_handle
// needs; SetUp clears all three.
class Target : public ::testing::Test {
protected:
    target_state target{};
    definitions_state defs{};
    directives_state conditionals{};

    void SetUp() override
    {
        catalogue_set_language(LANGUAGE_ENGLISH);
        diagnostics_reset();
        diagnostics_set_program_path("prog.zl2");
        definitions_reset(&defs);
        conditionals = directives_state{};
        target_reset(&target);
    }
    void TearDown() override
    {
        definitions_reset(&defs);
        catalogue_set_language(-1);
    }

    // Hands each line to the directive step; returns what the console showed.
    std::string run(const std::vector<std::string> &lines, int pass = 1)
    {
        ::testing::internal::CaptureStdout();
        for (size_t i = 0; i < lines.size(); i++) {
            // directives_handle takes a writable char pointer, so each line is copied into a
            // NUL-terminated vector before it is handed over.
            std::vector<char> text(lines[i].begin(), lines[i].end());
            text.push_back('\0');
            directives_handle(&conditionals, &target, &defs, text.data(), (uint32_t)i, pass);
        }
        return ::testing::internal::GetCapturedStdout();
    }

    std::string definitions()
    {
        std::string text(defs.text_length, '\0');
        if (!text.empty()) {
            EXPECT_EQ(0, block_read(defs.text_block, &text[0], 0, defs.text_length));
        }
        return text;
    }
};

// The console line of error message number at line index 0.
std::string error_text(unsigned number, const char *argument = nullptr)
{
    char message[512];
    snprintf(message, sizeof message, catalogue_table_text(number, LANGUAGE_ENGLISH), argument);
    return std::string("(l=00001,p=prog.zl2) : error : ") + message;
}

// The bases are listed in the order the comment in AddressMaps gives, so one vector compares the
// whole map.
std::vector<int32_t> bases(const address_map &m)
{
    return {m.key,   m.aux, m.output, m.timer,     m.counter, m.fast_counter, m.comparison, m.analogue_comparator,
            m.clock, m.w,   m.text,   m.text_reset};
}

// Each case resets everything, computes the map and then runs its lines, so the empty case shows
// the default map, which equals the SR2B201B row. Raising $NI from 12 to 20 moves the key base
// from 14 to 22 and shifts every later base as well. $NH=0 gives clocks no cells: A and H both
// start at 296.
TEST_F(Target, AddressMaps)
{
    struct Case {
        std::vector<std::string> lines;
        // keys, M, Q, T, C, K, V, A, H, W, TX, RX
        std::vector<int32_t> map;
        std::string shown = "";  // the warning of a name that is no model
    };
    const std::vector<Case> cases = {
        {{}, {14, 18, 158, 198, 246, 310, 310, 318, 318, 326, 327, 343}},
        {{"$CPU=sr3b261bd"}, {26, 30, 170, 250, 298, 362, 365, 373, 389, 397, 398, 414}},
        // No display: no keys even after $NZ=, but $NTXT= still counts.
        {{"$CPU=SR2D201BD", "$NZ=4", "$NTXT=16"}, {14, 14, 154, 194, 242, 306, 309, 317, 333, 333, 334, 350}},
        {{"$CPU SR2A101BD"}, {8, 12, 152, 172, 220, 284, 287, 295, 295, 295, 296, 312}},
        {{"$CPU=SR2A101BD"}, {8, 12, 152, 172, 220, 284, 287, 295, 295, 295, 296, 312}},
        // The defaults are the SR2B201B row.
        {{"$CPU=SR2B201B"}, {14, 18, 158, 198, 246, 310, 310, 318, 318, 326, 327, 343}},
        {{"$CPU=SR9X"},
         {14, 18, 158, 198, 246, 310, 310, 318, 318, 326, 327, 343},
         "(l=00001,p=prog.zl2) : warning : SR9X is no model this compiler knows: the default configuration stays in "
         "force\n"},
        // A later $CPU= replaces what an earlier capacity directive set.
        {{"$NI=20", "$CPU=SR2B201B"}, {14, 18, 158, 198, 246, 310, 310, 318, 318, 326, 327, 343}},
        {{"$NI=20", "$NO=2", "$NH=0"}, {22, 26, 166, 176, 224, 288, 288, 296, 296, 296, 297, 313}},
    };
    for (const Case &c : cases) {
        // SetUp is called again inside the loop so that each case starts from the default target
        // and no errors.
        SetUp();
        target_recompute_map(&target);
        std::string shown = run(c.lines);
        std::string context = c.lines.empty() ? "(none)" : c.lines[0];
        EXPECT_EQ(c.map, bases(target.map)) << context;
        // The input base stays at 1 in every configuration.
        EXPECT_EQ(1, target.map.input) << context;
        EXPECT_EQ(c.shown, shown) << context;
        EXPECT_EQ(0u, error_count()) << context;
    }
}

// After $CPU=, each model field holds that row's value. The second run is made on the same target:
// a model without a display ends with no keys and no clocks, even after $NZ=4, while $NTXT= still
// sets the texts.
TEST_F(Target, CpuTakesEveryModelField)
{
    run({"$CPU=sr3b261bd"});
    const target_config *c = &target.config;
    EXPECT_EQ(16, c->input_count);
    EXPECT_EQ(6, c->analogue_input_count);
    EXPECT_EQ(10, c->output_count);
    EXPECT_EQ(4, c->key_count);
    EXPECT_EQ(16, c->text_count);
    EXPECT_EQ(8, c->clock_count);
    EXPECT_EQ(1, c->display);
    EXPECT_EQ(1, c->fast_counter_count);
    EXPECT_EQ(16, c->analogue_comparator_count);
    EXPECT_EQ(8, c->extension_input_count);
    EXPECT_EQ(6, c->extension_output_count);

    run({"$CPU=SR2D201BD", "$NZ=4", "$NTXT=16"});
    EXPECT_EQ(0, c->key_count);
    EXPECT_EQ(16, c->text_count);
    EXPECT_EQ(0, c->clock_count);
}

// Inserting every model name into a set and finding MODEL_COUNT entries shows that no two rows
// share a name. The 31-character bound is checked for each row.
TEST(ModelTable, NamesAreDistinctAndFit)
{
    std::set<std::string> names;
    for (const model_row &row : model_table) {
        EXPECT_LE(strlen(row.name), 31u);
        names.insert(row.name);
    }
    EXPECT_EQ((size_t)MODEL_COUNT, names.size());
}

// A capacity value must start with a digit right after '=': a letter, a space, a minus or nothing
// reports 31 and keeps the default of 12 inputs or 16 texts. Leading zeros and trailing junk are
// accepted, and too large a value saturates at INT32_MAX. $FIRMWARE= never reports: it takes a
// sign and leading spaces, and yields 0 when no number follows.
TEST_F(Target, CapacityValues)
{
    struct Case {
        const char *line;
        int32_t target_config::*field;
        int32_t value;   // expected afterwards
        unsigned error;  // 0 for none
    };
    const Case cases[] = {
        {"$NI=x", &target_config::input_count, 12, 31},
        {"$NI= 12", &target_config::input_count, 12, 31},
        {"$NI=013", &target_config::input_count, 13, 0},
        {"$NI=-1", &target_config::input_count, 12, 31},
        {"$NIW=3", &target_config::analogue_input_count, 3, 0},
        {"$NO=6X", &target_config::output_count, 6, 0},
        {"$NZ=2", &target_config::key_count, 2, 0},
        {"$NH=0", &target_config::clock_count, 0, 0},
        {"$NTXT=", &target_config::text_count, 16, 31},
        {"$NTXT=99999999999", &target_config::text_count, INT32_MAX, 0},
        {"$FIRMWARE=4", &target_config::firmware_level, 4, 0},
        {"$FIRMWARE=-2", &target_config::firmware_level, -2, 0},
        {"$FIRMWARE= +7x", &target_config::firmware_level, 7, 0},
        {"$FIRMWARE=", &target_config::firmware_level, 0, 0},
        {"$FIRMWARE=V2", &target_config::firmware_level, 0, 0},
    };
    for (const Case &c : cases) {
        SetUp();
        std::string shown = run({c.line});
        // c.field is a pointer to a member, so one table can check a different configuration field
        // per case.
        EXPECT_EQ(c.value, target.config.*c.field) << c.line;
        EXPECT_EQ(c.error ? 1u : 0u, error_count()) << c.line;
        if (c.error) {
            EXPECT_NE(std::string::npos, shown.find(error_text(c.error))) << c.line << "\n" << shown;
        }
    }
}

// "$TPRED c=v" names the timer by one character after a space: 1..9 and A..G (or a..g) give 1..16,
// and 0, H or no space report 31. The preset keeps the low 16 bits (70000 gives 4464), while the
// definition keeps the 32-bit text (-1 gives 4294967295) under a 0-based name. $TTB maps 10MS,
// 100MS, M:S, H:M and H to 1..5, and any other base or a trailing space reports 32.
TEST_F(Target, TimerDirectives)
{
    struct Case {
        const char *line;
        int timer;  // 1-based, 0 when nothing is set
        uint16_t preset, time_base;
        const char *definition;  // the definitions text afterwards
        unsigned error;
    };
    const Case cases[] = {
        {"$TPRED 5=300", 5, 300, 0, "#TPRED4=300\r\n", 0},
        {"$TPREDXG=70000", 16, 70000 & 0xFFFF, 0, "#TPRED15=70000\r\n", 0},
        {"$TPRED a  =-1", 10, 0xFFFF, 0, "#TPRED9=4294967295\r\n", 0},
        {"$TPRED 1", 1, 0, 0, "#TPRED0=0\r\n", 0},
        {"$TPRED H=1", 0, 0, 0, "", 31},
        {"$TPRED1=5", 0, 0, 0, "", 31},
        {"$TPRED 0=5", 0, 0, 0, "", 31},
        {"$TPRED", 0, 0, 0, "", 32},
        {"$TPRED ", 0, 0, 0, "", 32},
        {"$TTB 2=M:S", 2, 0, 3, "#TTB1=3\r\n", 0},
        {"$TTB 2 = 10MS", 2, 0, 1, "#TTB1=1\r\n", 0},
        {"$TTB G=100MS", 16, 0, 2, "#TTB15=2\r\n", 0},
        {"$TTB 3=H:M", 3, 0, 4, "#TTB2=4\r\n", 0},
        {"$TTB 3=H", 3, 0, 5, "#TTB2=5\r\n", 0},
        {"$TTB 2=5S", 0, 0, 0, "", 32},
        {"$TTB 2=10MS ", 0, 0, 0, "", 32},
        {"$TTB2=10MS", 0, 0, 0, "", 31},
        {"$TTB 2 10MS", 0, 0, 0, "", 31},
        {"$TTB 2", 0, 0, 0, "", 31},
        {"$TTB", 0, 0, 0, "", 31},
    };
    for (const Case &c : cases) {
        SetUp();
        std::string shown = run({c.line});
        // Every timer is checked, so a case passes only if the directive touched the named timer
        // and no other.
        for (int t = 1; t <= TIMER_COUNT; t++) {
            EXPECT_EQ(t == c.timer ? c.preset : 0, target.presets[t - 1]) << c.line << " timer " << t;
            EXPECT_EQ(t == c.timer ? c.time_base : 0, target.time_bases[t - 1]) << c.line << " timer " << t;
        }
        EXPECT_EQ(c.definition, definitions()) << c.line;
        EXPECT_EQ(c.error ? 1u : 0u, error_count()) << c.line;
        if (c.error) {
            EXPECT_NE(std::string::npos, shown.find(error_text(c.error))) << c.line << "\n" << shown;
        }
    }
}

TEST_F(Target, SecondTimerDirectiveForTheSameTimer)
{
    std::string shown = run({"$TPRED 5=300", "$TPRED 5=400", "$TTB 2=M:S", "$TTB 2=H"});
    EXPECT_EQ(400, target.presets[4]);  // the table takes the new value
    EXPECT_EQ(5, target.time_bases[1]);
    EXPECT_EQ("#TPRED4=300\r\n#TTB1=3\r\n", definitions());  // the text keeps the first
    EXPECT_EQ(2u, error_count());
    EXPECT_NE(std::string::npos, shown.find("(l=00002,p=prog.zl2) : error : #TPRED4= symbol defined more than once"));
    EXPECT_NE(std::string::npos, shown.find("(l=00004,p=prog.zl2) : error : #TTB1= symbol defined more than once"));
}

// In pass 2 each target directive is recognised (answers 1) but changes nothing and reports
// nothing: the configuration keeps its defaults of 8 outputs, 12 inputs and firmware level 1, and
// no definition is written.
TEST_F(Target, SecondPassChangesNothing)
{
    std::vector<std::string> lines = {"$NO=abc", "$NO=3", "$CPU=SR3B261BD", "$TPRED 1=9", "$TTB 1=H", "$FIRMWARE=7"};
    std::string shown = run(lines, 2);
    EXPECT_EQ("", shown);
    EXPECT_EQ(0u, error_count());
    EXPECT_EQ(8, target.config.output_count);
    EXPECT_EQ(12, target.config.input_count);
    EXPECT_EQ(1, target.config.firmware_level);
    EXPECT_EQ(0, target.presets[0]);
    EXPECT_EQ(0, target.time_bases[0]);
    EXPECT_EQ(0u, defs.text_length);
    for (const std::string &line : lines)
        EXPECT_EQ(1, target_directive(&target, &defs, line.c_str(), 0, 2)) << line;
}

// A line that is no target directive answers 0 in both passes without reporting, including a
// lower-case "$cpu=" and bare names that lack their '='.
TEST_F(Target, UnknownLinesAreNoTargetDirectives)
{
    // The comparison is case-sensitive: the driver upper-cases before.
    for (const char *line : {"$FOO", "$cpu=SR2B201B", "$N=3", "$NQ=3", "$FIRMWARE", "$TP"}) {
        EXPECT_EQ(0, target_directive(&target, &defs, line, 0, 1)) << line;
        EXPECT_EQ(0, target_directive(&target, &defs, line, 0, 2)) << line;
    }
    EXPECT_EQ(0u, error_count());
}

}  // namespace
