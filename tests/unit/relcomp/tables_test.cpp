// Definition tables (##), assignment patterns (###) and labels (@).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "compiler/codegen/ladder.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/directives.h"
#include "compiler/frontend/symbols.h"
#include "compiler/frontend/tables.h"
#include "compiler/frontend/target.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"

namespace {

// Fixture whose definitions, tables, target and ladder state is rebuilt in SetUp, so each test
// starts with no definitions, no patterns and an empty console log.
class Tables : public ::testing::Test {
protected:
    definitions_state defs{};
    tables_state tables{};
    target_state target{};
    ladder_state ladder{};

    void SetUp() override
    {
        // English is selected so that the messages printed by the code under test match the
        // catalogue texts that error_line formats.
        catalogue_set_language(LANGUAGE_ENGLISH);
        diagnostics_reset();
        // Every console line built by error_line names this path, so it must match what the
        // diagnostics print.
        diagnostics_set_program_path("prog.zl2");
        definitions_reset(&defs);
        tables = tables_state{};
        target_reset(&target);
        // The map is computed once after the reset, before any line is handed to the tables or the
        // ladder.
        target_recompute_map(&target);
        ladder = ladder_state{};
    }
    void TearDown() override
    {
        definitions_reset(&defs);
        catalogue_set_language(-1);
    }

    // Runs the lines through the definition step of pass 1 (which hands
    // ##, ### and @ lines to the tables); returns what the console showed.
    std::string define_lines(const std::vector<std::string> &lines)
    {
        ::testing::internal::CaptureStdout();
        // Each line is copied into a writable 1025-byte buffer because the definition step may
        // rewrite it in place; snprintf cuts anything past 1024 characters. Lines run in pass 1,
        // with their vector index as line index.
        for (size_t i = 0; i < lines.size(); i++) {
            char text[1025];
            snprintf(text, sizeof text, "%s", lines[i].c_str());
            directives_definition_line(&defs, &tables, text, (uint32_t)i, 1, ladder.lines_in_pass);
        }
        return ::testing::internal::GetCapturedStdout();
    }

    // The _NAME_ step on one line; the text after it in *out.
    std::string resolve(const char *line_text, uint32_t line, int pass, int *result, std::string *out)
    {
        // symbols_resolve_underscores replaces _NAME_ references inside the buffer, so the line is
        // copied first and the rewritten buffer is returned through *out.
        char text[1025];
        snprintf(text, sizeof text, "%s", line_text);
        ::testing::internal::CaptureStdout();
        *result = symbols_resolve_underscores(&defs, &tables, text, line, pass);
        std::string shown = ::testing::internal::GetCapturedStdout();
        *out = text;
        return shown;
    }

    std::string definitions()
    {
        // The definitions text lives in a block store; defs.text_length bytes are read from offset
        // 0, and nothing is read when no definition exists yet.
        std::string text(defs.text_length, '\0');
        if (!text.empty()) {
            EXPECT_EQ(0, block_read(defs.text_block, &text[0], 0, defs.text_length));
        }
        return text;
    }
};

// The console line for message number at line index, as the program text's
// error (the Linux console ends it with LF).
std::string error_line(unsigned number, unsigned line, const char *argument = nullptr)
{
    // The catalogue text is used as a printf format with the optional argument. The 0-based index
    // is printed 1-based and padded to five digits: index 4 gives "(l=00005,p=prog.zl2)".
    char message[512];
    snprintf(message, sizeof message, catalogue_table_text(number, LANGUAGE_ENGLISH), argument);
    return "(l=" + std::string(5 - std::to_string(line + 1).size(), '0') + std::to_string(line + 1) +
           ",p=prog.zl2) : error : " + message + "\n";
}

// A "##count:name=first" line defines count entries. A name that ends in digits counts on from
// that number (P1, P2, P3), and a bare name gets suffixes from 0 (X0..X11). Operand indexes step
// through 1..9, A..V (Q9 then QA), and constants count in 16 bits (65535 then 0, -5 as 65531).
// Success answers 1 and an error answers 2.
TEST_F(Tables, TableLinesDefineTheirEntries)
{
    struct {
        const char *line;
        int result;
        const char *defined;  // the definitions text after the line
        unsigned message;     // 0: none
        const char *argument;
    } cases[] = {
        {"##3:P1=I1", 1, "#P1=I1\r\n#P2=I2\r\n#P3=I3\r\n", 0, nullptr},
        {"##12:X=Q1", 1,
         "#X0=Q1\r\n#X1=Q2\r\n#X2=Q3\r\n#X3=Q4\r\n#X4=Q5\r\n#X5=Q6\r\n#X6=Q7\r\n#X7=Q8\r\n"
         "#X8=Q9\r\n#X9=QA\r\n#X10=QB\r\n#X11=QC\r\n",
         0, nullptr},
        {"##2:T5=100", 1, "#T5=100\r\n#T6=101\r\n", 0, nullptr},
        {"##2:VALVE12=M1", 1, "#VALVE12=M1\r\n#VALVE13=M2\r\n", 0, nullptr},
        {"##2:P01=Z3", 1, "#P1=Z3\r\n#P2=Z4\r\n", 0, nullptr},  // the number, not its digits
        {"##2:K=$1F", 1, "#K0=31\r\n#K1=32\r\n", 0, nullptr},
        {"##2:W=65535", 1, "#W0=65535\r\n#W1=0\r\n", 0, nullptr},  // 16 bits
        {"##2:B=-5", 1, "#B0=65531\r\n#B1=65532\r\n", 0, nullptr},
        {"##2:TIM=T1", 1, "#TIM0=T1\r\n#TIM1=T2\r\n", 0, nullptr},
        {"##2:CMP=A9", 1, "#CMP0=A9\r\n#CMP1=AA\r\n", 0, nullptr},
        // Other classes count up the same way, letters and index character.
        {"##3:CNT1=C1", 1, "#CNT1=C1\r\n#CNT2=C2\r\n#CNT3=C3\r\n", 0, nullptr},
        {"##2:CLK=H7", 1, "#CLK0=H7\r\n#CLK1=H8\r\n", 0, nullptr},
        {"##2:MSG=TX1", 1, "#MSG0=TX1\r\n#MSG1=TX2\r\n", 0, nullptr},
        {"##2:FC=TK1", 1, "#FC0=TK1\r\n#FC1=TK2\r\n", 0, nullptr},
        // An entry past index V names no element: the table stops there.
        {"##3:E=QU", 2, "#E0=QU\r\n#E1=QV\r\n", 25, nullptr},
        {"##0:A=I1", 2, "", 1046, nullptr},
        {"##X:A=I1", 2, "", 1046, nullptr},
        {"##-2:A=I1", 2, "", 1046, nullptr},
        {"##3 A=I1", 2, "", 1044, nullptr},
        {"##3:A I1", 2, "", 1043, nullptr},
        {"##2:A=??", 2, "", 25, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Definitions and diagnostics are reset per case so that the text and the console hold
        // only this line's effect.
        definitions_reset(&defs);
        diagnostics_reset();
        diagnostics_set_program_path("prog.zl2");
        ::testing::internal::CaptureStdout();
        // Every case is handed over as line index 4, so any message reads l=00005.
        int result = tables_handle_line(&defs, c.line, 4);
        std::string shown = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.defined, definitions());
        EXPECT_EQ(c.message ? error_line(c.message, 4, c.argument) : "", shown);
    }
}

TEST_F(Tables, ARefusedEntryStopsTheTable)
{
    std::string shown = define_lines({"#P2=M7", "##3:P1=I1"});
    EXPECT_EQ("#P2=M7\r\n#P1=I1\r\n", definitions());
    EXPECT_EQ(error_line(1041, 1, "#P2="), shown);
}

// The names N0..N65535 are all defined, then the count wraps back to N0, which already exists, so
// the table stops with exactly one 1041. N65535 holds 1+65535 cut to 16 bits, which is 0.
TEST_F(Tables, AHugeConstantTableEndsWhenItsNamesComeRound)
{
    // Names are counted in 16 bits: entry 65536 repeats the first name.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(2, tables_handle_line(&defs, "##2000000000:N=1", 0));
    std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error_line(1041, 0, "#N0="), shown);
    std::string text = definitions();
    EXPECT_EQ(0u, text.find("#N0=1\r\n#N1=2\r\n"));
    EXPECT_NE(std::string::npos, text.find("\r\n#N65535=0\r\n"));
    EXPECT_EQ(1u, error_count());
}

// LAMP and LED share one run of Q1..Q4, and P takes the constants 100..102. In pass 2 each new
// _NAME_ takes the next unused operand and defines #NAME; a name already defined keeps its value
// and uses nothing up. Once the run is spent, the step answers 3, reports 1054 and leaves the text
// as it was.
TEST_F(Tables, PatternsAssignTheirOperandsInTurn)
{
    EXPECT_EQ("", define_lines({"###LAMP&LED=Q1:4", "###P=100:102"}));
    struct {
        const char *line;
        const char *text;  // after the _NAME_ step of pass 2
        int result;
        unsigned message;
        const char *argument;
    } steps[] = {
        {"_LAMP1_=Q5", "Q1=Q5", 0, 0, nullptr},
        {"I1=_LED7_", "I1=Q2", 0, 0, nullptr},
        {"I2=_LAMP2_", "I2=Q3", 0, 0, nullptr},
        {"I3=_LED9_", "I3=Q4", 0, 0, nullptr},
        {"I4=_LAMP3_", "I4=_LAMP3_", 3, 1054, "#LAMP3"},  // exhausted
        {"I5=_LED7_", "I5=Q2", 0, 0, nullptr},            // defined before
        {"[C1>_P1_]=M1", "[C1>100]=M1", 0, 0, nullptr},
        {"[C1>_P_]=M2", "[C1>101]=M2", 0, 0, nullptr},  // a name without digits
        {"[C2>_P9_]=M3", "[C2>102]=M3", 0, 0, nullptr},
        {"[C2>_P10_]=M4", "[C2>_P10_]=M4", 3, 1054, "#P10"},
    };
    for (auto &s : steps) {
        SCOPED_TRACE(s.line);
        int result = 0;
        std::string text;
        // All references are resolved at line index 7 in pass 2, so messages read l=00008.
        std::string shown = resolve(s.line, 7, 2, &result, &text);
        EXPECT_EQ(s.result, result);
        EXPECT_EQ(s.text, text);
        EXPECT_EQ(s.message ? error_line(s.message, 7, s.argument) : "", shown);
    }
    // The definitions appear in the order the names were first resolved, not in the order of the
    // operands' names.
    EXPECT_EQ("#LAMP1=Q1\r\n#LED7=Q2\r\n#LAMP2=Q3\r\n#LED9=Q4\r\n#P1=100\r\n#P=101\r\n#P9=102\r\n", definitions());
}

// "###A=I1" has no range and draws 1045, "###A" has no '=' and draws 1043, and only the B pattern
// is registered. B plus 31 more fill the table, so the line at index 31 draws 1047.
TEST_F(Tables, PatternLineErrors)
{
    std::string shown = define_lines({"###A=I1", "###A", "###B=I1:2"});
    EXPECT_EQ(error_line(1045, 0) + error_line(1043, 1), shown);
    // The two refused lines registered nothing: 31 more fit, the 32nd does not.
    std::vector<std::string> lines;
    for (int i = 0; i < 32; i++)
        lines.push_back("###N" + std::to_string(i) + "X=M1:2");
    shown = define_lines(lines);
    EXPECT_EQ(error_line(1047, 31), shown);
    // The buffer size includes room for the terminating NUL after the longest assigned value.
    char value[ASSIGNED_VALUE_MAX + 1];
    // tables_assign_from_pattern answers 0 when a registered pattern supplied a value, and 1 when
    // none matched: N31X was refused, so no pattern has that stem.
    EXPECT_EQ(0, tables_assign_from_pattern(&tables, &defs, "N30X", 0, value));
    EXPECT_EQ(1, tables_assign_from_pattern(&tables, &defs, "N31X", 0, value));
}

TEST_F(Tables, AnUnreadablePatternReportsAndTheNextOneAnswers)
{
    EXPECT_EQ("", define_lines({"###X=??:4", "###X&Y=M1:2"}));
    char value[ASSIGNED_VALUE_MAX + 1] = "";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, tables_assign_from_pattern(&tables, &defs, "X5", 3, value));
    EXPECT_EQ(error_line(25, 3), ::testing::internal::GetCapturedStdout());
    EXPECT_STREQ("M1", value);
    EXPECT_EQ("#X5=M1\r\n", definitions());
}

// Each name takes the next value of its pattern or yields "-". The run H1:3 ends after H3, T9:B
// runs T9, TA, TB, and 65535:65535 gives a single value. Running out after the end of a range
// prints nothing.
TEST_F(Tables, EveryOperandClassCountsUpToItsLimit)
{
    EXPECT_EQ("", define_lines({"###CLK=H1:3", "###OUT=QU:Z", "###T=T9:B", "###TOP=65535:65535"}));
    std::string assigned;
    char value[ASSIGNED_VALUE_MAX + 1];
    const char *names[] = {"CLK1", "CLK2", "CLK3", "CLK4", "T1", "T2", "T3", "T4", "TOP1", "TOP2", "OUT1", "OUT2"};
    ::testing::internal::CaptureStdout();
    for (const char *name : names)
        assigned += tables_assign_from_pattern(&tables, &defs, name, 0, value) == 0 ? std::string(value) + " " : "- ";
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    // The constant pattern ends at its limit, although 65536 is 0 in 16 bits.
    EXPECT_EQ("H1 H2 H3 - T9 TA TB - 65535 - QU QV ", assigned);
    // After V no index character is left: the pattern reports the location.
    ::testing::internal::CaptureStdout();
    // QU:Z runs past V, the last index character: the third name gets no value, 1 is returned and
    // error 25 is printed at the given index 2.
    EXPECT_EQ(1, tables_assign_from_pattern(&tables, &defs, "OUT3", 2, value));
    EXPECT_EQ(error_line(25, 2), ::testing::internal::GetCapturedStdout());
}

// A name matches only the stem followed by nothing but digits: a shorter stem, an extra letter
// after it or a prefix before it all answer 1. Leading zeros in the digits are accepted.
TEST_F(Tables, PatternNamesMatchTheStemExactly)
{
    EXPECT_EQ("", define_lines({"###LAMP=M1:9"}));
    char value[ASSIGNED_VALUE_MAX + 1];
    EXPECT_EQ(1, tables_assign_from_pattern(&tables, &defs, "LAM1", 0, value));
    EXPECT_EQ(1, tables_assign_from_pattern(&tables, &defs, "LAMPS", 0, value));
    EXPECT_EQ(1, tables_assign_from_pattern(&tables, &defs, "XLAMP", 0, value));
    EXPECT_EQ(0, tables_assign_from_pattern(&tables, &defs, "LAMP0099", 0, value));
    EXPECT_STREQ("M1", value);
}

TEST_F(Tables, AReferenceBeforeItsPatternIsAssignedInPassTwo)
{
    // Pass 1 cannot resolve _LAMP1_ because the pattern comes later. It registers the pattern and
    // resolves _LAMP2_ to Q1, and that line is stored back so pass 2 sees I2=Q1. In pass 2 _LAMP1_
    // takes Q2.
    std::vector<std::string> program = {"I1=_LAMP1_", "###LAMP=Q1:4", "I2=_LAMP2_"};
    std::string texts[2][3];
    int results[2][3];
    std::string shown;
    for (int pass = 1; pass <= 2; pass++) {
        for (size_t i = 0; i < program.size(); i++) {
            char text[1025];
            snprintf(text, sizeof text, "%s", program[i].c_str());
            ::testing::internal::CaptureStdout();
            results[pass - 1][i] = symbols_resolve_underscores(&defs, &tables, text, (uint32_t)i, pass);
            // A line is stored back only when the definition step answered 0 for it in pass 1 and
            // its _NAME_ step answered 0 too, as the driver would.
            if (directives_definition_line(&defs, &tables, text, (uint32_t)i, pass, ladder.lines_in_pass) == 0 &&
                pass == 1 && results[0][i] == 0)
                program[i] = text;  // the driver stores the replaced line back
            shown += ::testing::internal::GetCapturedStdout();
            texts[pass - 1][i] = text;
        }
    }
    EXPECT_EQ("", shown);
    EXPECT_EQ(3, results[0][0]);      // not known yet in pass 1
    EXPECT_EQ("I2=Q1", texts[0][2]);  // the first name the pattern meets
    EXPECT_EQ("I1=Q2", texts[1][0]);
    // In pass 2 this line already reads I2=Q1, and for it the _NAME_ step answers 4.
    EXPECT_EQ(4, results[1][2]);  // stored back resolved in pass 1
    EXPECT_EQ("#LAMP2=Q1\r\n#LAMP1=Q2\r\n", definitions());
}

// A label is defined as the count of ladder lines compiled in the pass so far, and its text is
// emptied. @START before any line gives 0, and @LOOP after two compiled lines gives 2. A second
// @START is refused with 1041 yet still emptied. In pass 2 a label answers 1 and stays unchanged.
TEST_F(Tables, LabelsTakeTheLadderLinesBeforeThem)
{
    ladder_start_pass(&ladder);
    char text[1025] = "@START";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(3, directives_definition_line(&defs, &tables, text, 0, 1, ladder.lines_in_pass));
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, ladder_compile_line(&ladder, &target, "I1=Q1"));
    EXPECT_EQ(0, ladder_compile_line(&ladder, &target, "I2+I3=Q2"));
    strcpy(text, "@LOOP");
    EXPECT_EQ(3, directives_definition_line(&defs, &tables, text, 3, 1, ladder.lines_in_pass));
    strcpy(text, "@START");
    EXPECT_EQ(3,
              directives_definition_line(&defs, &tables, text, 4, 1, ladder.lines_in_pass));  // refused, still emptied
    EXPECT_STREQ("", text);
    strcpy(text, "@LOOP");
    EXPECT_EQ(1, directives_definition_line(&defs, &tables, text, 5, 2, ladder.lines_in_pass));
    EXPECT_STREQ("@LOOP", text);
    EXPECT_EQ(error_line(1041, 4, "#START="), ::testing::internal::GetCapturedStdout());
    EXPECT_EQ("#START=0\r\n#LOOP=2\r\n", definitions());
}

}  // namespace
