// Conditional blocks, directive dispatch, definitions and the lookup in the
// definitions text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/directives.h"
#include "compiler/frontend/tables.h"
#include "compiler/frontend/target.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"

namespace {

// Fixture holding the four state objects that the directive and definition steps share; the table
// tests call SetUp again at the start of each case, so every case starts from empty state rather
// than from the previous case's leftovers.
class Definitions : public ::testing::Test {
protected:
    definitions_state defs{};
    directives_state conditionals{};
    tables_state tables{};
    target_state target{};

    void SetUp() override
    {
        // English is chosen here and in error_line, so the catalogue text used to build the
        // expected lines matches what is printed.
        catalogue_set_language(LANGUAGE_ENGLISH);
        diagnostics_reset();
        // The path must stay "prog.zl2", because error_line builds its expected "p=prog.zl2" from
        // the same name.
        diagnostics_set_program_path("prog.zl2");
        definitions_reset(&defs);
        conditionals = directives_state{};
        tables = tables_state{};
        target_reset(&target);
    }
    void TearDown() override
    {
        definitions_reset(&defs);
        catalogue_set_language(-1);
    }

    // Runs each line through the directive and definition steps as the
    // driver does; returns what the console showed.
    std::string run(const std::vector<std::string> &lines, int pass)
    {
        ::testing::internal::CaptureStdout();
        for (size_t i = 0; i < lines.size(); i++) {
            // The steps take a writable char buffer, so each line is copied; snprintf cuts
            // anything past 1024 bytes rather than overrunning.
            char text[1025];
            snprintf(text, sizeof text, "%s", lines[i].c_str());
            // A line reaches the definition step only when directives_handle returned 0 (did not
            // consume it) and no false conditional is skipping lines; the index i is passed as the
            // line number.
            if (directives_handle(&conditionals, &target, &defs, text, (uint32_t)i, pass) == 0 &&
                !conditional_skipping(&conditionals))
                directives_definition_line(&defs, &tables, text, (uint32_t)i, pass, 0);
        }
        return ::testing::internal::GetCapturedStdout();
    }

    std::string text_of_definitions()
    {
        // The string is sized to text_length and read only when non-empty, so an empty definitions
        // text gives "" without touching the block.
        std::string text(defs.text_length, '\0');
        if (!text.empty()) {
            EXPECT_EQ(0, block_read(defs.text_block, &text[0], 0, defs.text_length));
        }
        return text;
    }
};

// The error line the console shows for message number at line index.
std::string error_line(unsigned number, unsigned line, const char *argument = nullptr)
{
    char message[512];
    // The catalogue text is a printf format; argument fills its one placeholder, for example
    // "#SPEED=" in the duplicate message.
    snprintf(message, sizeof message, catalogue_table_text(number, LANGUAGE_ENGLISH), argument);
    char expected[600];
    // The index is shown one-based and zero-padded to five digits: index 1 gives
    // "(l=00002,p=prog.zl2) : error : ...".
    snprintf(expected, sizeof expected, "(l=%5.5u,p=prog.zl2) : error : %s", line + 1, message);
    return expected;
}

// Each single quote toggles a quoted state, and only a to z outside quotes are raised: in
// "a'b'c'd" the b and the d after the third quote stay lower case.
TEST(NormaliseCase, UpperCasesOutsideQuotesOnly)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"#motor='Abc'", "#MOTOR='Abc'"},
        {"a'b'c'd", "A'b'C'd"},
        {"i1.'x'y'z", "I1.'x'Y'z"},
        {"\xe9t\xe9", "\xe9T\xe9"},  // only a to z change
        {"", ""},
    };
    for (auto &c : cases) {
        char text[64];
        strcpy(text, c.in);
        normalise_case(text);
        EXPECT_STREQ(c.out, text) << c.in;
    }
}

// Each case lists its errors in the order they must appear and the conditional level left
// afterwards; five nested $IF lines stop at level 4 with message 1051 on the fifth, and "$IFA=1"
// and "$NI=x" report only in one of the two passes.
TEST_F(Definitions, ConditionalLines)
{
    struct Case {
        std::vector<std::string> lines;
        int pass;
        std::vector<std::string> errors;  // in order
        int level;
    };
    const std::vector<Case> cases = {
        {{"$ENDIF"}, 1, {error_line(1052, 0)}, 0},
        {{"$IF MODE=1", "$ENDIF"}, 1, {error_line(1050, 0), error_line(1052, 1)}, 1},
        {{"$IF A=1", "$IF A=1", "$IF A=1", "$IF A=1", "$IF A=1"},
         1,
         {error_line(1050, 0), error_line(1050, 1), error_line(1050, 2), error_line(1050, 3), error_line(1051, 4)},
         4},
        {{"$IF A"}, 1, {error_line(1049, 0)}, 1},
        {{"$IFA=1"}, 1, {}, 0},
        {{"$IFA=1"}, 2, {error_line(1048, 0)}, 0},
        {{"$ENDIF X"}, 2, {error_line(1048, 0)}, 0},
        {{"$NI=x"}, 1, {error_line(31, 0)}, 0},
        {{"$NI=x"}, 2, {}, 0},
    };
    for (const Case &c : cases) {
        // TEST_F runs SetUp only once per test, so it is repeated here to clear diagnostics and
        // state between cases.
        SetUp();
        std::string shown = run(c.lines, c.pass);
        std::string context = c.lines[0] + " pass " + std::to_string(c.pass);
        // error_count starts from zero because SetUp calls diagnostics_reset.
        EXPECT_EQ(c.errors.size(), error_count()) << context;
        size_t from = 0;
        for (const std::string &error : c.errors) {
            // Searching from just after the previous match checks the order; after a miss, from
            // stays put so the later errors are still looked for.
            size_t at = shown.find(error, from);
            EXPECT_NE(std::string::npos, at) << context << ": " << error << "\nshown:\n" << shown;
            from = at == std::string::npos ? from : at + error.size();
        }
        EXPECT_EQ(c.level, conditional_level(&conditionals)) << context;
        // Every case must leave skipping off, including those that end inside an open $IF.
        EXPECT_EQ(0, conditional_skipping(&conditionals)) << context;
    }
}

TEST_F(Definitions, NonDirectiveLinesAreNotConsumed)
{
    char ladder[] = "I1=Q1";
    // A ladder line is consumed by neither step: both return 0.
    EXPECT_EQ(0, directives_handle(&conditionals, &target, &defs, ladder, 0, 1));
    EXPECT_EQ(0, directives_definition_line(&defs, &tables, ladder, 0, 1, 0));
    char end[] = "$END";
    // $END in pass 2 and an unknown $FOO in pass 1 both return 1, so the driver would not pass
    // them on to the definition step.
    EXPECT_EQ(1, directives_handle(&conditionals, &target, &defs, end, 0, 2));
    char unknown[] = "$FOO";
    EXPECT_EQ(1, directives_handle(&conditionals, &target, &defs, unknown, 0, 1));
}

// Accepted lines are stored with CR LF appended; a refused duplicate names its key up to and
// including '=', and a line without '=' stores nothing.
TEST_F(Definitions, PlainDefinitionLines)
{
    struct Case {
        std::vector<std::string> lines;
        std::string text;  // the definitions text afterwards
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {{"#SPEED=100"}, "#SPEED=100\r\n", {}},
        {{"$END", "#AFTER=1"}, "#AFTER=1\r\n", {}},  // $END stops nothing
        {{"#SPEED=100", "#SPEED=200"}, "#SPEED=100\r\n", {error_line(1041, 1, "#SPEED=")}},
        {{"#SPEED"}, "", {error_line(1043, 0)}},
        {{"#A=B=C", "#A=D"}, "#A=B=C\r\n", {error_line(1041, 1, "#A=")}},
        // The value of X holds the key of Y, so Y counts as defined.
        {{"#X=#Y=1", "#Y=2"}, "#X=#Y=1\r\n", {error_line(1041, 1, "#Y=")}},
        {{"#MOTOR='Abc'", "#MOTORS=1"}, "#MOTOR='Abc'\r\n#MOTORS=1\r\n", {}},
    };
    for (const Case &c : cases) {
        SetUp();
        std::string shown = run(c.lines, 1);
        EXPECT_EQ(c.text, text_of_definitions()) << c.lines[0];
        EXPECT_EQ(c.errors.size(), error_count()) << c.lines[0];
        for (const std::string &error : c.errors)
            EXPECT_NE(std::string::npos, shown.find(error)) << error << "\nshown:\n" << shown;
    }
}

TEST_F(Definitions, ResultsOfTheDefinitionStep)
{
    char missing[] = "#SPEED";
    // 2 means the line had no '='; it is reported with message 1043.
    EXPECT_EQ(2, directives_definition_line(&defs, &tables, missing, 0, 1, 0));
    char plain[] = "#SPEED=1";
    EXPECT_EQ(1, directives_definition_line(&defs, &tables, plain, 1, 1, 0));
    // The second "#SPEED=1" is refused as a duplicate; together with the missing '=' on the first
    // line, this is where the two errors counted below come from.
    EXPECT_EQ(1, directives_definition_line(&defs, &tables, plain, 2, 1, 0));  // refused, still consumed
    // Pass 2 consumes every '#' line without effect.
    char later[] = "#OTHER=2";
    char broken[] = "#BROKEN";
    EXPECT_EQ(1, directives_definition_line(&defs, &tables, later, 3, 2, 0));
    EXPECT_EQ(1, directives_definition_line(&defs, &tables, broken, 4, 2, 0));
    EXPECT_EQ(-1, definitions_find(&defs, "#OTHER="));
    // Only the two pass-1 errors count; the pass-2 lines add none.
    EXPECT_EQ(2u, error_count());
}

// The text becomes "#A=1\r\n#BC=#D=2\r\n": the first line takes 6 bytes, so "#BC=" is at 6, "#D="
// at 6 + 4 = 10, "1\r\n#" at 3 and "C=" at 8.
TEST_F(Definitions, FindDefinitionIsAPlainByteSearch)
{
    EXPECT_EQ(-1, definitions_find(&defs, "#A="));  // no text yet
    ASSERT_EQ(0, definitions_add(&defs, "#A=1", 0));
    ASSERT_EQ(0, definitions_add(&defs, "#BC=#D=2", 1));
    EXPECT_EQ(0, definitions_find(&defs, "#A="));
    EXPECT_EQ(6, definitions_find(&defs, "#BC="));
    EXPECT_EQ(10, definitions_find(&defs, "#D="));  // inside a value
    EXPECT_EQ(-1, definitions_find(&defs, "#B="));
    EXPECT_EQ(-1, definitions_find(&defs, "#C="));
    EXPECT_EQ(3, definitions_find(&defs, "1\r\n#"));  // any byte string
    EXPECT_EQ(8, definitions_find(&defs, "C="));
}

TEST_F(Definitions, TextGrowsInWholeStepsAndKeepsASpareByte)
{
    // Fill to 65535 bytes: the text keeps one byte free, so no step yet.
    while (defs.text_length + 1002 + 9 <= 65535) {
        // Putting the current length into each name keeps every key unique; 'V' pads each line to
        // 1000 bytes, or 1002 with CR LF.
        std::string text = "#N" + std::to_string(defs.text_length) + "=";
        text += std::string(1000 - text.size(), 'V');
        ASSERT_EQ(0, definitions_add(&defs, text.c_str(), 0));
    }
    uint32_t rest = 65535 - defs.text_length;
    // The last line fills the text to exactly 65535: rest minus 2 bytes for CR LF and minus 6 for
    // "#LAST=".
    std::string last = "#LAST=" + std::string(rest - 2 - 6, 'W');
    ASSERT_EQ(0, definitions_add(&defs, last.c_str(), 0));
    EXPECT_EQ(65535u, defs.text_length);
    // 65535 bytes fit in a 65536-byte block because one byte is kept spare.
    EXPECT_EQ(65536u, block_size(defs.text_block));

    // "#MORE=1\r\n" adds 9 bytes, which passes the spare byte, so the block grows by one whole
    // step to 131072.
    ASSERT_EQ(0, definitions_add(&defs, "#MORE=1", 0));
    EXPECT_EQ(131072u, block_size(defs.text_block));
    std::string text = text_of_definitions();
    EXPECT_EQ(text.size() - 9, (size_t)definitions_find(&defs, "#MORE="));
    // "#LAST=" starts before its line (last.size() + 2 bytes) and before the 9 bytes of the
    // "#MORE=" line.
    EXPECT_EQ(text.size() - 9 - last.size() - 2, (size_t)definitions_find(&defs, "#LAST="));
    EXPECT_EQ(0, definitions_find(&defs, "#N0="));

    // Far beyond: still whole steps, one byte free at least, nothing lost.
    for (int i = 0; i < 2000; i++) {
        // 2000 lines of about 508 bytes take the text past 1 MB, so the block grows many times;
        // each growth is checked to be a multiple of 65536 and to leave at least one free byte.
        std::string more = "#M" + std::to_string(i) + "=" + std::string(500, 'X');
        ASSERT_EQ(0, definitions_add(&defs, more.c_str(), 0));
        text += more + "\r\n";
        ASSERT_EQ(0u, block_size(defs.text_block) % 65536) << i;
        ASSERT_LT(defs.text_length, block_size(defs.text_block)) << i;
    }
    EXPECT_EQ(text, text_of_definitions());
    EXPECT_EQ((int64_t)text.rfind("#M1999="), definitions_find(&defs, "#M1999="));
}

// Tables and definitions whose names hold '#' or '=', and values made of
// them: every lookup the compiler makes answers as the plain search does.
TEST_F(Definitions, NamesHoldingHashesAndEqualsAreFoundWhereThePlainSearchFindsThem)
{
    // The lines go through the directive step too, so "##2000:#A1=1" becomes a run of entries
    // beginning "##A1=1\r\n##A2=2\r\n"; the later lines put '#' and '=' into names and values.
    std::string console = run({"##2000:#A1=1", "#X#Y=#A5=Q1", "#Q=###==#", "#=#", "##3:=B1=I1", "#R#=#X#Y=Q1="}, 1);
    std::string text = text_of_definitions();
    ASSERT_EQ(0, text.find("##A1=1\r\n##A2=2\r\n")) << console;
    const char *queries[] = {
        "##A1=",   "##A2000=",      "##A2001=",  "#A1=",         "#A5=",     "#X#Y=", "#Y=",
        "#X=",     "###=",          "##=",       "#=",           "#Q=###==", "#Q=##", "#X#Y=#A5=Q1=",
        "#A5=Q1=", "##A1999=1999=", "#R#=#X#Y=", "#R#=#X#Y=Q1=", "#B1=",     "#=B1="};
    for (const char *query : queries) {
        size_t found = text.find(query);
        // The expected answer is std::string::find on the same text, with npos mapped to -1 as
        // definitions_find returns it.
        EXPECT_EQ(found == std::string::npos ? -1 : (int64_t)found, definitions_find(&defs, query)) << query;
    }
}

// The lookup answers exactly as a plain search of the text would, for keys
// whose names hold '#' or '=' and for any other byte string, while
// definitions are appended or refused as duplicates.
TEST_F(Definitions, LookupMatchesPlainSearchOnRandomTexts)
{
    // The alphabet holds '#', '=', space, CR and LF, so random texts and queries can imitate or
    // straddle key boundaries and line ends.
    const char alphabet[] = "#=AB \r\n";
    // A fixed seed makes every run draw the same texts, so a reported mismatch can be reproduced.
    std::mt19937 random(12345);
    auto pick = [&](int n) { return (int)(random() % (unsigned)n); };
    auto random_string = [&](int max_length, const char *from) {
        std::string s;
        // Lengths run from 0 to max_length, so empty strings are drawn too.
        int length = pick(max_length + 1);
        for (int i = 0; i < length; i++)
            s += from[pick((int)strlen(from))];
        return s;
    };

    // The counts show that both the appending path and the refusing path ran often; the checks at
    // the end require more than 1000 of each.
    int appended = 0, refused = 0;
    std::string mismatch;  // the first difference, shown once stdout is back
    ::testing::internal::CaptureStdout();
    for (int round = 0; round < 200 && mismatch.empty(); round++) {
        definitions_reset(&defs);
        conditionals = directives_state{};
        std::string model;
        for (int step = 0; step < 60 && mismatch.empty(); step++) {
            std::string text;
            // Four kinds of text: a short key and value, a value holding another key, any string
            // (with or without '#' or '='), and '#' followed by random bytes.
            switch (pick(4)) {
            case 0: text = "#" + random_string(3, "AB") + "=" + random_string(5, alphabet); break;
            case 1:
                text = "#" + random_string(2, "AB#") + "=#" + random_string(2, "AB#") + "=" + random_string(2, "AB#");
                break;
            case 2: text = random_string(8, alphabet); break;
            default: text = "#" + random_string(6, alphabet); break;
            }
            size_t equals = text.find('=');
            // The key runs up to and including the first '='; a text with no '=' is its own key.
            std::string key = text.substr(0, equals == std::string::npos ? text.size() : equals + 1);
            // A duplicate is a key found anywhere in the model, including inside a value; at step
            // 0 the model is empty, so the first text is always expected to be appended.
            bool duplicate = step > 0 && model.find(key) != std::string::npos;
            int result = definitions_add(&defs, text.c_str(), 0);
            // definitions_add must return 1 for a duplicate and 0 for an append; any other result
            // stops the whole run.
            if (result != (duplicate ? 1 : 0)) {
                mismatch = "definitions_add '" + text + "' gave " + std::to_string(result);
                break;
            }
            if (duplicate) {
                refused++;
            } else {
                appended++;
                // The model grows exactly as the definitions text should: the line plus CR LF.
                model += text + "\r\n";
            }
            for (int q = 0; q < 20; q++) {
                std::string query;
                switch (pick(4)) {
                case 0: query = "#" + random_string(3, "AB \r") + "="; break;
                case 1: query = "#" + random_string(4, "AB#") + "="; break;   // names holding '#'
                case 2: query = "#" + random_string(4, "AB#=") + "="; break;  // and '='
                default: query = random_string(5, alphabet); break;
                }
                // After each append or refusal, 20 queries compare definitions_find with a plain
                // search of the model.
                size_t found = model.find(query);
                int64_t expected = found == std::string::npos ? -1 : (int64_t)found;
                int64_t answer = definitions_find(&defs, query.c_str());
                if (answer != expected) {
                    mismatch = "query '" + query + "' gave " + std::to_string(answer) + " instead of " +
                               std::to_string(expected) + " in '" + model + "'";
                    break;
                }
            }
        }
        // After each round the whole stored text must equal the model byte for byte.
        if (mismatch.empty() && model != text_of_definitions())
            mismatch = "text differs from '" + model + "'";
    }
    ::testing::internal::GetCapturedStdout();
    // Standard output is released before this check, so the mismatch text is not swallowed by the
    // capture of the refusal messages.
    EXPECT_EQ("", mismatch);
    EXPECT_GT(appended, 1000);
    EXPECT_GT(refused, 1000);
}

}  // namespace
