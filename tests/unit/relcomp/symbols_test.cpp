// Symbol references: |NAME| from the symbol file, _NAME_ from the definitions
// and the patterns.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "compiler/compiler_limits.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/directives.h"
#include "compiler/frontend/symbols.h"
#include "compiler/frontend/tables.h"
#include "compiler/report/diagnostics.h"

namespace {

// One file per test process: ctest runs the cases of this suite in parallel
// processes, and other test runs on the machine share the temporary folder.
const std::string symbol_file =
    ::testing::TempDir() + "symbols_test_" + std::to_string(std::random_device{}()) + "_MAIN.SYM";

// Fixture for the lookup and substitution tests: each test gets fresh symbol, definition and table
// states, and the cases capture what diagnostics print on stdout and compare it with error_line.
class Symbols : public ::testing::Test {
protected:
    symbols_state symbols{};
    definitions_state defs{};
    tables_state tables{};

    void SetUp() override
    {
        // English is chosen so the printed messages match the catalogue texts that error_line
        // formats in that same language.
        catalogue_set_language(LANGUAGE_ENGLISH);
        diagnostics_reset();
        // Every expected message carries p=prog.zl2, so the path must be set before anything is
        // reported; the case loops set it again after each diagnostics_reset.
        diagnostics_set_program_path("prog.zl2");
        definitions_reset(&defs);
        tables = tables_state{};
        // The symbol text is freed before the state is reset, the same order TearDown and
        // load_symbols use.
        free_symbol_text(&symbols);
        symbols_reset(&symbols);
    }
    void TearDown() override
    {
        definitions_reset(&defs);
        free_symbol_text(&symbols);
        symbols_reset(&symbols);
        // Every test in this process shares the symbol file name, so each test removes the file
        // and leaves none behind for the next.
        remove(symbol_file.c_str());
        catalogue_set_language(-1);
    }

    // Writes the bytes in binary mode so CR LF and lone LF endings reach the loader unchanged,
    // then loads them into a freshly reset state. Its ASSERTs return only from this helper, not
    // from the calling test.
    void load_symbols(const std::string &bytes)
    {
        FILE *file = fopen(symbol_file.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
        free_symbol_text(&symbols);
        symbols_reset(&symbols);
        // 0 is the result for a file that was loaded.
        ASSERT_EQ(0, load_symbol_file(&symbols, symbol_file.c_str()));
    }

    // Adds each definition with 0 as the last argument; an ASSERT failure stops at the first
    // definition that is refused.
    void define(const std::vector<std::string> &definitions)
    {
        for (const std::string &d : definitions)
            ASSERT_EQ(0, definitions_add(&defs, d.c_str(), 0));
    }
};

// Builds the exact console line that a reported error prints. The catalogue text is the format for
// up to two strings, and the line number shows one-based in at least five digits: line index 2
// prints as (l=00003,p=prog.zl2).
std::string error_line(unsigned number, unsigned line, const char *argument = nullptr, const char *second = nullptr)
{
    char message[512];
    snprintf(message, sizeof message, catalogue_table_text(number, LANGUAGE_ENGLISH), argument, second);
    char shown[700];
    snprintf(shown, sizeof shown, "(l=%5.5u,p=prog.zl2) : error : %s\n", line + 1, message);  // the console's LF
    return shown;
}

// A line buffer with guard bytes behind it, to see that nothing is written
// past LINE_BUFFER_SIZE.
struct guarded_line {
    // The guard lies right behind the text, so a write past the end of text changes a guard byte.
    char text[LINE_BUFFER_SIZE];
    char guard[64];
    explicit guarded_line(const std::string &initial)
    {
        // Filled with one fixed byte; guard_intact fails if any byte differs.
        memset(guard, 0x5A, sizeof guard);
        // snprintf cuts an over-long start to LINE_BUFFER_SIZE - 1 characters and always
        // terminates.
        snprintf(text, sizeof text, "%s", initial.c_str());
    }
    bool guard_intact() const
    {
        for (char c : guard)
            if (c != 0x5A)
                return false;
        return true;
    }
};

// Names are upper-cased and wrapped in underscores before the lookup, so |motor| finds _MOTOR_.
// _A_ matches the start of _A_B_ and takes I1 from the first ':' after it. The first _TWICE_ line
// reaches its line end before any ':', so the next occurrence answers with Z2.
TEST_F(Symbols, BarReferencesTakeTheirValuesFromTheSymbolFile)
{
    load_symbols("_MOTOR_ : Q3 ; main motor\r\n"
                 "_A_B_:I1\r\n"
                 "_LAMP_\t: \t M4\t \r\n"
                 "  _INDENTED_ : Q9\r\n"
                 "X _MID_ : Q8\r\n"
                 "_NOCOLON_ without a separator\r\n"
                 ": Q7\r\n"
                 "_TWICE_ without a separator\r\n"
                 "_TWICE_ : Z2\r\n"
                 "_TWICE_ : Z3\r\n"
                 "_EMPTY_ : ; nothing\r\n"
                 "_BARS_ : |MOTOR|\r\n"
                 "_UNIX_ : M1\n"
                 "_LAST_ : I9");
    // When a name is missing, the line is left as it stands from that reference on: in
    // |MOTOR|.|NOSUCH|.|A|, MOTOR is replaced but A is not.
    struct {
        const char *line;
        const char *text;
        const char *key;  // reported as missing, or none
    } cases[] = {
        {"|motor|.I2=M1", "Q3.I2=M1", nullptr},
        {"|A|=Q1", "I1=Q1", nullptr},  // a key is a prefix of its line
        {"|lamp|+|Motor|=Q2", "M4+Q3=Q2", nullptr},
        {"I1=|TWICE|", "I1=Z2", nullptr},  // the first line with a ':' answers
        {"|EMPTY|", "", nullptr},
        {"|BARS|=Q1", "|MOTOR|=Q1", nullptr},  // a value is not looked at again
        {"|UNIX|=Q1", "M1=Q1", nullptr},       // a line ending in LF alone
        {"|LAST|=Q1", "I9=Q1", nullptr},
        {"I1||Q2", "I1||Q2", nullptr},  // an empty name
        {"I1|Q2", "I1|Q2", nullptr},
        {"|NOSUCH|.I1=Q1", "|NOSUCH|.I1=Q1", "_NOSUCH_"},
        {"|MOTOR|.|NOSUCH|.|A|=Q1", "Q3.|NOSUCH|.|A|=Q1", "_NOSUCH_"},
        {"|INDENTED|", "|INDENTED|", "_INDENTED_"},  // keys count at line starts only
        {"|MID|", "|MID|", "_MID_"},
        {"|NOCOLON|", "|NOCOLON|", "_NOCOLON_"},  // the next line's ':' is not its own
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Diagnostics are cleared for each case, so each capture holds only that case's message.
        diagnostics_reset();
        diagnostics_set_program_path("prog.zl2");
        char text[LINE_BUFFER_SIZE];
        snprintf(text, sizeof text, "%s", c.line);
        ::testing::internal::CaptureStdout();
        // Line index 2, shown as 00003 in any message.
        symbols_resolve_bars(&symbols, text, 2);
        std::string shown = ::testing::internal::GetCapturedStdout();
        EXPECT_STREQ(c.text, text);
        // A missing name prints message 1038 once, with the wrapped key and the symbol file's
        // path; a found one prints nothing.
        EXPECT_EQ(c.key ? error_line(1038, 2, c.key, symbol_file.c_str()) : "", shown);
    }
}

TEST_F(Symbols, ValuesAreCutAt128Characters)
{
    // 120 A and 20 B make a 140-character value; 128 are kept, 120 A and 8 B, and the comment
    // after ';' never counts. The lowercase key still finds the upper-cased line.
    load_symbols("_LONG_ : " + std::string(120, 'A') + std::string(20, 'B') + " ; comment\r\n");
    // Room for the longest value and its terminator.
    char value[SYMBOL_VALUE_MAX + 1];
    ASSERT_EQ(0, symbols_lookup(&symbols, "_long_", value));
    EXPECT_EQ(std::string(120, 'A') + std::string(8, 'B'), value);
}

TEST_F(Symbols, WithoutASymbolFileEveryBarReferenceIsMissing)
{
    // A missing file gives 1, as in MissingFileIsNoFailure, and leaves no text to look in; message
    // 1038 still names the path that was given.
    ASSERT_EQ(1, load_symbol_file(&symbols, (::testing::TempDir() + "no_such_dir_MAIN.SYM").c_str()));
    char value[SYMBOL_VALUE_MAX + 1];
    EXPECT_NE(0, symbols_lookup(&symbols, "_MOTOR_", value));
    char text[LINE_BUFFER_SIZE] = "|MOTOR|=Q1";
    ::testing::internal::CaptureStdout();
    symbols_resolve_bars(&symbols, text, 0);
    std::string expected = error_line(1038, 0, "_MOTOR_", (::testing::TempDir() + "no_such_dir_MAIN.SYM").c_str());
    EXPECT_EQ(expected, ::testing::internal::GetCapturedStdout());
}

TEST_F(Symbols, BarReferencesNeverGrowALinePastItsBuffer)
{
    // Replacing |W| with the 128-character value would turn 1003 characters into 1000 + 128 =
    // 1128, so message 1042 is printed and the line stays as it was.
    load_symbols("_W_ : " + std::string(128, 'X') + "\r\n");
    guarded_line line(std::string(1000, 'I') + "|W|");
    ::testing::internal::CaptureStdout();
    symbols_resolve_bars(&symbols, line.text, 9);
    EXPECT_EQ(error_line(1042, 9, "_W_"), ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::string(1000, 'I') + "|W|", line.text);
    EXPECT_TRUE(line.guard_intact());

    // Exactly 1024 characters still fit.
    guarded_line fits(std::string(896, 'I') + "|W|");
    // 896 + 128 = 1024 characters: the replacement is made, and the guard shows that nothing was
    // written past the buffer.
    symbols_resolve_bars(&symbols, fits.text, 9);
    EXPECT_EQ(std::string(896, 'I') + std::string(128, 'X'), fits.text);
    EXPECT_TRUE(fits.guard_intact());
}

// The lookup as a plain scan of the text, written from the rules alone: an
// occurrence of the key counts at the text's start or after a LF; the first
// ':' after the key before the line ends starts the value, which runs to ';'
// or the line's end and loses blanks and tabs at both ends.
int scan_lookup(const std::string &text, std::string key, std::string *value)
{
    // The loader upper-cases the file, so the key is upper-cased to match, as symbols_lookup does
    // with _long_ above.
    for (char &c : key)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    // Steps one character past each hit, so every occurrence is tried, including ones that
    // overlap.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at != 0 && text[at - 1] != '\n')
            continue;
        // A CR or LF before any ':' means this line has no separator of its own; the scan goes on
        // to the next occurrence instead of borrowing the next line's ':'.
        size_t colon = text.find_first_of(":\r\n", at + key.size());
        if (colon == std::string::npos || text[colon] != ':')
            continue;
        size_t line_end = text.find_first_of("\r\n", colon + 1);
        // A value must end at a CR or LF; a ':' followed by nothing but text up to the end is not
        // taken.
        if (line_end == std::string::npos)
            continue;
        // The value runs to the first ';' after the colon or to the line end, whichever comes
        // first; a ';' on a later line lies past line_end and has no effect.
        size_t end = std::min(text.find(';', colon + 1), line_end);
        size_t begin = colon + 1;
        while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
            begin++;
        while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
            end--;
        *value = text.substr(begin, std::min<size_t>(end - begin, 128));
        return 0;
    }
    // 1 for a key with no qualifying occurrence; the test compares only found against not found,
    // not the exact code.
    return 1;
}

TEST_F(Symbols, LookupsAnswerAsThePlainScanOnRandomFiles)
{
    // A small alphabet, so that keys share prefixes, lines lack separators
    // and keys turn up in the middle of lines.
    const char alphabet[] = "_ab:;: \t\r\n\n__ABAB";
    // A fixed seed makes every run draw the same files and keys, so a failure can be repeated.
    std::mt19937 random(20240605);
    auto pick = [&](size_t n) { return (size_t)(random() % n); };
    unsigned found = 0, missed = 0;
    for (int file = 0; file < 400; file++) {
        std::string bytes;
        // The first 200 files stay under 60 bytes and the rest under 600, mixing short and long
        // texts.
        size_t length = pick(file < 200 ? 60 : 600);
        for (size_t i = 0; i < length; i++)
            bytes += alphabet[pick(sizeof alphabet - 1)];
        load_symbols(bytes);
        // The comparison runs on the loaded text, since the loader upper-cases the written bytes.
        // length counts the text without the appended CR LF, as 19 for the 21 characters in
        // LoadsUpperCased, so length + 2 sizes the copy to exactly that text.
        std::string text = symbols.text;
        text.resize(symbols.length + 2);
        for (int k = 0; k < 60; k++) {
            std::string key;
            // Keys taken from a line start are likely hits; pieces of the text often lie mid-line;
            // random keys mostly miss. An empty key can come from the first or third kind.
            if (k % 3 == 0) {  // the start of a line
                size_t at = 0;
                // Skips up to seven LFs, stopping at the last line when fewer exist.
                for (size_t skip = pick(8); skip > 0; skip--) {
                    size_t lf = text.find('\n', at);
                    if (lf == std::string::npos)
                        break;
                    at = lf + 1;
                }
                key = text.substr(at, pick(7));
            } else if (k % 3 == 1) {  // a piece of the text
                key = text.substr(pick(text.size()), 1 + pick(6));
            } else {
                size_t key_length = pick(5);
                for (size_t i = 0; i < key_length; i++)
                    key += alphabet[pick(sizeof alphabet - 1)];
            }
            std::string expected;
            int expected_result = scan_lookup(text, key, &expected);
            char value[SYMBOL_VALUE_MAX + 1] = "unchanged";
            int result = symbols_lookup(&symbols, key.c_str(), value);
            // Both lookups must agree on whether the key was found and, when it was, on the value;
            // the file bytes are printed so a failure can be repeated.
            ASSERT_EQ(expected_result == 0, result == 0) << "key [" << key << "] in [" << bytes << "]";
            if (result == 0) {
                ASSERT_EQ(expected, value) << "key [" << key << "] in [" << bytes << "]";
                found++;
            } else {
                missed++;
            }
        }
    }
    // Both outcomes were exercised in numbers.
    EXPECT_GT(found, 2000u);
    EXPECT_GT(missed, 2000u);
}

// In this table, result 0 comes with a replacement, 4 with a line holding no single-underscore
// reference, 3 with an undefined name and 1 with a printed error. Pass 1 leaves an undefined name
// silent, while pass 2 reports it as 1054. Only pass 2 turns A__B, and also A____B, into A_B,
// while A___B gives 1039.
TEST_F(Symbols, UnderscoreReferences)
{
    define({"#START=I1", "#A=_B_", "#B=I4", "#X=#Y=1", "#SPACE= M2 ", "#" + std::string(99, 'N') + "=Q7"});
    // 120 N are cut to 99, so this name meets the definition of 99 N and takes Q7.
    const std::string long_name = "_" + std::string(120, 'N') + "_=Q1";
    struct {
        const char *line;
        int pass;
        int result;
        const char *text;
        unsigned message;
        const char *argument;
    } cases[] = {
        {"_START_.I2=Q1", 1, 0, "I1.I2=Q1", 0, nullptr},
        {"_START_.I2=Q1", 2, 0, "I1.I2=Q1", 0, nullptr},
        {"_A_=Q1", 1, 0, "I4=Q1", 0, nullptr},  // a value with a reference
        {"_Y_=Q1", 1, 0, "1=Q1", 0, nullptr},   // found in the middle of a line
        {"_SPACE_=Q1", 1, 0, " M2 =Q1", 0, nullptr},
        {"I1=Q1", 1, 4, "I1=Q1", 0, nullptr},
        {"I1.X_1=Q1", 1, 1, "I1.X_1=Q1", 1039, nullptr},
        {"_START_.X_1=Q1", 2, 1, "I1.X_1=Q1", 1039, nullptr},
        {"_NOPE_=Q1", 1, 3, "_NOPE_=Q1", 0, nullptr},
        {"_NOPE_=Q1", 2, 3, "_NOPE_=Q1", 1054, "#NOPE"},
        {"_START_._NOPE_=Q1", 2, 3, "I1._NOPE_=Q1", 1054, "#NOPE"},
        {"A__B", 1, 4, "A__B", 0, nullptr},
        {"A__B", 2, 4, "A_B", 0, nullptr},
        {"A____B", 2, 4, "A_B", 0, nullptr},
        {"__START__", 2, 4, "_START_", 0, nullptr},      // pairs are passed over
        {"_START___B_", 2, 1, "I1__B_", 1039, nullptr},  // the pair after START is passed over
        {"A___B", 2, 1, "A___B", 1039, nullptr},
        {long_name.c_str(), 2, 0, "Q7=Q1", 0, nullptr},  // names cut to 99
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        diagnostics_reset();
        diagnostics_set_program_path("prog.zl2");
        char text[LINE_BUFFER_SIZE];
        snprintf(text, sizeof text, "%s", c.line);
        ::testing::internal::CaptureStdout();
        // Line index 5, shown as 00006.
        int result = symbols_resolve_underscores(&defs, &tables, text, 5, c.pass);
        std::string shown = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result, result);
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(c.message ? error_line(c.message, 5, c.argument) : "", shown);
    }
}

TEST_F(Symbols, ADefinitionAfterItsFirstUseIsResolvedInPassTwo)
{
    // The reference comes before its definition, so pass 1 cannot resolve it; definitions gathered
    // in pass 1 stay in defs for pass 2.
    std::vector<std::string> program = {"_LATER_.I2=Q1", "#LATER=I3"};
    std::string shown;
    int results[2];
    char text[LINE_BUFFER_SIZE];
    for (int pass = 1; pass <= 2; pass++) {
        for (size_t i = 0; i < program.size(); i++) {
            snprintf(text, sizeof text, "%s", program[i].c_str());
            ::testing::internal::CaptureStdout();
            int result = symbols_resolve_underscores(&defs, &tables, text, (uint32_t)i, pass);
            // Each line has its references resolved before it is read as a definition line, in
            // both passes.
            directives_definition_line(&defs, &tables, text, (uint32_t)i, pass, 0);
            shown += ::testing::internal::GetCapturedStdout();
            if (i == 0)
                results[pass - 1] = result;
            if (i == 0 && pass == 2) {
                EXPECT_STREQ("I3.I2=Q1", text);
            }
        }
    }
    EXPECT_EQ("", shown);
    // Pass 1 gives 3 and pass 2 gives 0, and neither pass prints a message.
    EXPECT_EQ(3, results[0]);
    EXPECT_EQ(0, results[1]);
}

TEST_F(Symbols, SelfReferringDefinitionsStopWithAnError)
{
    // Each refused expansion prints 1042 with the definition's name, returns 1, keeps the text
    // within LINE_TEXT_MAX and leaves the guard untouched. Three WIDE values would need over 1500
    // characters.
    define({"#SELF=_SELF_", "#PING=_PONG_", "#PONG=_PING_", "#TWICE=_TWICE__TWICE_", "#WIDE=" + std::string(500, 'M'),
            "#OK=I1"});
    struct {
        const char *line;
        const char *argument;
        const char *text;  // the text as it stood before the refused reference
    } cases[] = {
        {"_SELF_=Q1", "#SELF", "_SELF_=Q1"},
        {"I1=_PING_", "#PING", "I1=_PING_"},  // through another definition
        {"_TWICE_=Q1", "#TWICE", nullptr},    // grows at each round
        {"_OK_._WIDE_._WIDE_._WIDE_", "#WIDE", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        diagnostics_reset();
        diagnostics_set_program_path("prog.zl2");
        guarded_line line(c.line);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(1, symbols_resolve_underscores(&defs, &tables, line.text, 8, 2));
        EXPECT_EQ(error_line(1042, 8, c.argument), ::testing::internal::GetCapturedStdout());
        EXPECT_TRUE(line.guard_intact());
        EXPECT_LE(strlen(line.text), (size_t)LINE_TEXT_MAX);
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, line.text);
        }
        // Each case counts exactly one error.
        EXPECT_EQ(1u, error_count());
    }
    // The widest line that fits is still made.
    guarded_line fits("_WIDE_._WIDE_" + std::string(23, '.'));
    EXPECT_EQ(0, symbols_resolve_underscores(&defs, &tables, fits.text, 8, 2));
    EXPECT_EQ(std::string(500, 'M') + "." + std::string(500, 'M') + std::string(23, '.'), fits.text);
    EXPECT_TRUE(fits.guard_intact());
}

// Tests the loader directly on a file of its own per process; the state is only freed in TearDown,
// never reset.
class SymbolText : public ::testing::Test {
protected:
    symbols_state symbols{};
    // Own name per process: parallel test processes share the temporary folder.
    std::string path = ::testing::TempDir() + "relcomp_symbols_" + std::to_string(std::random_device{}()) + ".sym";
    void TearDown() override
    {
        free_symbol_text(&symbols);
        remove(path.c_str());
    }
};

TEST_F(SymbolText, LoadsUpperCasedWithCrLfAppended)
{
    FILE *file = fopen(path.c_str(), "wb");
    // No line end is written, so the CR LF checked below comes from the loader.
    fputs("_motor_ : q3 ; Main", file);
    fclose(file);
    EXPECT_EQ(load_symbol_file(&symbols, path.c_str()), 0);
    EXPECT_STREQ(symbols.text, "_MOTOR_ : Q3 ; MAIN\r\n");
    // 19 counts the file's bytes; the appended CR LF is not included.
    EXPECT_EQ(symbols.length, 19u);
    // A second load into a state that still holds text returns -4, and the recorded path stays the
    // same.
    EXPECT_EQ(load_symbol_file(&symbols, path.c_str()), -4);
    EXPECT_STREQ(symbols.path, path.c_str());
    EXPECT_EQ(free_symbol_text(&symbols), 0);
    // Freeing twice returns -1 the second time.
    EXPECT_EQ(free_symbol_text(&symbols), -1);
}

TEST_F(SymbolText, MissingFileIsNoFailure)
{
    // A missing file returns 1 rather than an error code, with no text and the path still
    // recorded.
    EXPECT_EQ(load_symbol_file(&symbols, path.c_str()), 1);
    EXPECT_EQ(symbols.text, nullptr);
    EXPECT_STREQ(symbols.path, path.c_str());
}

TEST_F(SymbolText, WhatIsNotARegularFileIsRefusedWithItsCause)
{
    // A pipe would wait for a writer, /dev/zero never end: neither is read.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    plat_file_result cause = PLAT_FILE_OK;
    EXPECT_EQ(load_symbol_file(&symbols, path.c_str(), &cause), SYMBOL_FILE_CANNOT_OPEN);
    EXPECT_EQ(cause, PLAT_FILE_NOT_REGULAR);
    // symlink fails when the path already exists, so the pipe is removed first.
    remove(path.c_str());
    // The link is followed to /dev/zero, which is refused as not a regular file, just like the
    // pipe.
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    EXPECT_EQ(load_symbol_file(&symbols, path.c_str(), &cause), SYMBOL_FILE_CANNOT_OPEN);
    EXPECT_EQ(cause, PLAT_FILE_NOT_REGULAR);
    EXPECT_EQ(symbols.text, nullptr);
    EXPECT_STREQ(symbols.path, path.c_str());
}

TEST_F(SymbolText, AFileBeyondTheLimitIsRefusedUnread)
{
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    // One byte beyond SYMBOL_FILE_MAX is refused with PLAT_FILE_TOO_LARGE, while exactly
    // SYMBOL_FILE_MAX loads with length equal to it.
    ASSERT_EQ(truncate(path.c_str(), (off_t)SYMBOL_FILE_MAX + 1), 0);  // sparse: takes no disk
    plat_file_result cause = PLAT_FILE_OK;
    EXPECT_EQ(load_symbol_file(&symbols, path.c_str(), &cause), SYMBOL_FILE_CANNOT_OPEN);
    EXPECT_EQ(cause, PLAT_FILE_TOO_LARGE);
    ASSERT_EQ(truncate(path.c_str(), (off_t)SYMBOL_FILE_MAX), 0);
    EXPECT_EQ(load_symbol_file(&symbols, path.c_str(), &cause), SYMBOL_FILE_LOADED);
    EXPECT_EQ(symbols.length, SYMBOL_FILE_MAX);
}

}  // namespace
