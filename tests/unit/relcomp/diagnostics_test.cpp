// The compiler's reports as the host window sees them (through a stand-in
// window) and as the console shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/catalogue.h"
#include "common/channel.h"
#include "common/channel_relcomp.h"
#include "compiler/report/diagnostics.h"
#include "platform/posix/window_hook.h"

namespace {

struct posted {
    unsigned code;
    intptr_t value;
    std::string text;  // the atom's text for atom codes
};

// Globals, because the hook functions are plain function pointers with no context; SetUp clears
// them.
std::vector<posted> received;
intptr_t stop_answer;

int window_alive(plat_window window)
{
    // Only 0x1234, the handle SetUp gives host_set_window, counts as a live window.
    return window == 0x1234;
}

void window_post(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    // Every post must carry WM_HOST_NOTIFY; what kind of notice it is travels in wparam.
    ASSERT_EQ(message, (unsigned)WM_HOST_NOTIFY);
    posted p{(unsigned)wparam, lparam, ""};
    // For text and error notices the lparam is an atom; its text is recorded, or "<no atom>" when
    // the lookup gives nothing.
    if (wparam == HN_TEXT || wparam == HN_ERROR) {
        const char *text = plat_atom_text((uint16_t)lparam);
        p.text = text ? text : "<no atom>";
    }
    received.push_back(p);
}

intptr_t window_send(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    received.push_back({(unsigned)wparam, lparam, ""});
    // Sends are recorded like posts, and the window's answer is stop_answer, which the stop-query
    // test changes.
    return stop_answer;
}

// The hook table in the order alive, post, send.
const plat_window_hook hook = {window_alive, window_post, window_send};

class HostReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        received.clear();
        stop_answer = 0;
        catalogue_set_language(LANGUAGE_ENGLISH);
        plat_set_window_hook(&hook);
        host_channel_reset();
        host_set_window(0x1234);
        diagnostics_reset();
        diagnostics_set_program_path("P/BIN/ZUZOV2/_MAIN.ZL2");
    }
    void TearDown() override
    {
        // Removing the hook keeps later tests from reaching these functions.
        plat_set_window_hook(nullptr);
        host_channel_reset();
        diagnostics_reset();
        catalogue_set_language(-1);
    }
};

TEST_F(HostReports, PlainLineIsFourPosts)
{
    // Four posts: a colour notice with value 0, the text, a second colour notice, then CR LF as
    // its own text.
    print_text("hello");
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].code, (unsigned)HN_TEXT_COLOUR);
    EXPECT_EQ(received[0].value, 0);
    EXPECT_EQ(received[1].text, "hello");
    EXPECT_EQ(received[2].code, (unsigned)HN_TEXT_COLOUR);
    EXPECT_EQ(received[3].text, "\r\n");
}

TEST_F(HostReports, SummaryIsGreenAndTextsAreCutTo255)
{
    // A 300-character summary reaches the window cut to 255 characters, between two COLOUR_SUMMARY
    // notices.
    print_summary(std::string(300, 's').c_str());
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].value, COLOUR_SUMMARY);
    EXPECT_EQ(received[1].text, std::string(255, 's'));
    EXPECT_EQ(received[2].value, COLOUR_SUMMARY);
}

TEST_F(HostReports, ErrorLineFormsWithAndWithoutReference)
{
    // Line index 11 is shown as l=00012, with the program path set in SetUp.
    report_error(RELCOMP_MSG_SYNTAX_ERROR, 11, nullptr);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].value, COLOUR_ERROR);
    EXPECT_EQ(received[1].text, "(l=00012,p=P/BIN/ZUZOV2/_MAIN.ZL2) : error : syntax error\r\n");

    received.clear();
    // The reference's text after "SearchError=" replaces the "(l=...,p=...)" location, and a ')'
    // follows it, so a reference that already ends in ')' shows "))".
    diagnostics_set_source_reference("SearchError=(Page 2, rung 7)");
    report_error_format(MSG_NOT_DEFINED, 3, "other.sym", "#NOPE");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].text, "(Page 2, rung 7)) : error : #NOPE symbol not defined\r\n");
    EXPECT_EQ(error_count(), 2u);

    received.clear();
    diagnostics_set_source_reference(nullptr);
    // 99999 + 1 needs six digits, so the five-digit field widens; the passed file name replaces
    // the program path.
    report_error_text("x", 99999, "S.SYM");
    EXPECT_EQ(received[1].text, "(l=100000,p=S.SYM) : error : x\r\n");
}

TEST_F(HostReports, ErrorLineIsCutTo253BeforeCrLf)
{
    // 400 characters are cut so that the whole line, CR LF included, is 255 characters.
    report_error_text(std::string(400, 'e').c_str(), 0, nullptr);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].text.size(), 255u);
    EXPECT_EQ(received[1].text.substr(253), "\r\n");
}

// A warning has the error's form with its own label, reaches the window as
// plain text (never as the host's error report) and is counted apart.
TEST_F(HostReports, WarningIsATextLineCountedApartFromErrors)
{
    report_warning_format(RELCOMP_MSG_COIL_WITHOUT_ADDRESS, 4, nullptr, "C1");
    diagnostics_set_source_reference("SearchError=(Page 2, rung 7");
    // The location "(Page 2, rung 7) : warning : " takes 29 characters, so 253 - 29 = 224 'w's
    // remain before CR LF.
    report_warning_text(std::string(400, 'w').c_str(), 0, nullptr);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].code, (unsigned)HN_TEXT_COLOUR);
    EXPECT_EQ(received[0].value, COLOUR_WARNING);
    EXPECT_EQ(received[1].code, (unsigned)HN_TEXT);
    EXPECT_EQ(received[1].text, "(l=00005,p=P/BIN/ZUZOV2/_MAIN.ZL2) : warning : the coil C1 has no coil address: "
                                "the line drives nothing\r\n");
    EXPECT_EQ(received[3].code, (unsigned)HN_TEXT);
    EXPECT_EQ(received[3].text, "(Page 2, rung 7) : warning : " + std::string(253 - 29, 'w') + "\r\n");
    EXPECT_EQ(warning_count(), 2u);
    EXPECT_EQ(error_count(), 0u);
    // A reset also clears the warning count.
    diagnostics_reset();
    EXPECT_EQ(warning_count(), 0u);
}

// The environment's window keeps its lines whatever form the console takes.
TEST_F(HostReports, WindowKeepsTheClassicFormInEveryConsoleForm)
{
    // Whatever console form is chosen, the window lines below keep the "(l=...,p=...)" form; line
    // index 1 shows as l=00002.
    for (diagnostics_form form : {DIAGNOSTICS_GNU, DIAGNOSTICS_JSON}) {
        received.clear();
        diagnostics_set_form(form, 1);
        report_error_at(RELCOMP_MSG_SYNTAX_ERROR, 1, 5, "N2 is no operand");
        report_warning_at(RELCOMP_MSG_NO_COIL, 2, 0);
        ASSERT_EQ(received.size(), 4u);
        EXPECT_EQ(received[1].text, "(l=00002,p=P/BIN/ZUZOV2/_MAIN.ZL2) : error : syntax error\r\n");
        EXPECT_EQ(received[3].text, "(l=00003,p=P/BIN/ZUZOV2/_MAIN.ZL2) : warning : the line has no coil: it drives "
                                    "nothing\r\n");
    }
}

// On the console the editors' forms are cut to their buffer between whole
// escapes: a JSON line stays one object however long its text.
TEST_F(HostReports, ConsoleFormsOfLongTextsStayWhole)
{
    // With window 0, reports go to the console; the JSON form is written to stderr.
    host_set_window(0);
    diagnostics_set_form(DIAGNOSTICS_JSON, 0);
    // Every quote is escaped as \" in the JSON line; the line must still end with a whole escape,
    // then the closing quote and brace.
    std::string quotes(2047, '"');
    testing::internal::CaptureStderr();
    report_error_text(quotes.c_str(), 0, nullptr);
    std::string shown = testing::internal::GetCapturedStderr();
    std::string head = "{\"file\":\"P/BIN/ZUZOV2/_MAIN.ZL2\",\"line\":1,\"column\":null,\"severity\":\"error\"";
    EXPECT_EQ(shown.substr(0, head.size()), head);
    EXPECT_EQ(shown.substr(shown.size() - 5), "\\\"\"}\n");
    diagnostics_set_form(DIAGNOSTICS_GNU, 0);
    diagnostics_set_warnings_as_errors(1);
    testing::internal::CaptureStderr();
    report_warning_at(RELCOMP_MSG_NO_COIL, 6, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "P/BIN/ZUZOV2/_MAIN.ZL2:7:3: error: the line has no coil: it drives nothing\n");
    EXPECT_EQ(error_count(), 2u);
    EXPECT_EQ(warning_count(), 0u);
}

TEST_F(HostReports, SystemMessagesAreErrorReportsNotCounted)
{
    // System and internal messages arrive as HN_ERROR posts carrying only the message text, and
    // neither changes error_count.
    report_system(MSG_CANNOT_READ_FILE, "X.ZL2");
    report_internal("#6");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].code, (unsigned)HN_ERROR);
    EXPECT_EQ(received[0].text, "impossible to read the X.ZL2 file");
    EXPECT_EQ(received[1].text, "internal #6 error");
    EXPECT_EQ(error_count(), 0u);
}

TEST_F(HostReports, ProgressRunsFrom50To100AndIsHeldBack)
{
    // 0 of 200 is shown as 50 and 200 of 200 as 100.
    host_progress(200, 0);    // first report: the deadline has passed
    host_progress(200, 100);  // within 500 ms: held back
    host_progress(200, 200);  // the last one always goes
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].code, (unsigned)HN_PROGRESS);
    EXPECT_EQ(received[0].value, 50);
    EXPECT_EQ(received[1].value, 100);
}

TEST_F(HostReports, StopQueryAsksTheWindow)
{
    // Each query sends HN_STOP_QUERY and returns the window's answer, so two queries give two
    // recorded sends.
    EXPECT_EQ(host_stop_query(), 0);
    stop_answer = 1;
    EXPECT_EQ(host_stop_query(), 1);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].code, (unsigned)HN_STOP_QUERY);
}

TEST_F(HostReports, ConsoleWhenNoWindow)
{
    host_set_window(0);
    testing::internal::CaptureStdout();
    print_text("caf\xE9");
    report_system(MSG_STOPPED_BY_USER);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(out, "caf\xC3\xA9\nstop caused by the user\n");  // Windows-1252 shown as UTF-8, LF line ends
}

TEST_F(HostReports, ConsolePrintsLongTextsWhole)
{
    host_set_window(0);
    testing::internal::CaptureStdout();
    // Unlike the 255-character cut in the window, the console prints all 1500 characters.
    print_text(std::string(1500, 'z').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(1500, 'z') + "\n");
}

// The host window takes CR LF (above); the Linux console ends every line with
// LF, also a CR LF inside a text that falls across two converted pieces.
TEST_F(HostReports, ConsoleLinesEndWithLineFeed)
{
    host_set_window(0);
    testing::internal::CaptureStdout();
    report_error(RELCOMP_MSG_SYNTAX_ERROR, 11, nullptr);
    // With CONSOLE_CONVERT_MAX - 2 'z's, the CR LF sits at the edge of the first converted piece,
    // yet only a single LF is printed.
    print_text((std::string(CONSOLE_CONVERT_MAX - 2, 'z') + "\r\ny").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(l=00012,p=P/BIN/ZUZOV2/_MAIN.ZL2) : error : syntax error\n" +
                                                          std::string(CONSOLE_CONVERT_MAX - 2, 'z') + "\ny\n");
}

}  // namespace
