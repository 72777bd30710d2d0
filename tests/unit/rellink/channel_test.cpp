// The dialogue module's reports as the environment's windows see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/catalogue.h"
#include "common/channel.h"
#include "common/channel_rellink.h"
#include "platform/posix/window_hook.h"

namespace {

// One recorded window message: the notification code taken from wparam, the raw lparam, and, for
// codes that carry an atom, the atom's text looked up when the message was posted.
struct posted {
    plat_window window;
    unsigned code;
    intptr_t value;
    std::string text;
};

// These are globals because the hook functions are plain function pointers with no context
// argument; SetUp resets them before each test.
std::vector<posted> received;
std::vector<plat_window> live_windows;
intptr_t stop_answer;

// A window counts as alive only if the test listed it in live_windows, which lets a test simulate
// a closed window.
int window_alive(plat_window window)
{
    for (plat_window w : live_windows)
        if (w == window)
            return 1;
    return 0;
}

bool carries_atom(unsigned code)
{
    // Only these four codes pass an atom id in lparam; the others carry plain values such as a
    // colour or a percentage.
    return code == HN_LINK_TEXT || code == HN_ERROR || code == HN_LINK_INFORMATION || code == HN_LINK_PROGRESS_START;
}

void window_post(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    posted p{window, (unsigned)wparam, lparam, ""};
    if (carries_atom((unsigned)wparam)) {
        // The atom is read at post time, since lparam is only a 16-bit atom id; a failed lookup is
        // recorded as "<no atom>" so that the test sees it.
        const char *text = plat_atom_text((uint16_t)lparam);
        p.text = text ? text : "<no atom>";
    }
    received.push_back(p);
}

intptr_t window_send(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    // Sent messages are recorded without atom text, and every send answers with stop_answer, which
    // a test sets to script the host's reply.
    received.push_back({window, (unsigned)wparam, lparam, ""});
    return stop_answer;
}

const plat_window_hook hook = {window_alive, window_post, window_send};

class LinkReports : public ::testing::Test {
protected:
    // Windows 0x10 and 0x20 are alive, every client slot is cleared, and slot 0 and the host are
    // both set to 0x10.
    void SetUp() override
    {
        received.clear();
        live_windows = {0x10, 0x20};
        stop_answer = 0;
        catalogue_set_language(LANGUAGE_ENGLISH);
        plat_set_window_hook(&hook);
        for (int i = 0; i < CLIENT_WINDOWS; i++)
            client_window_set(i, 0);
        link_host_set(0x10);
        client_window_set(0, 0x10);
    }
    void TearDown() override
    {
        plat_set_window_hook(nullptr);
        link_host_set(0);
        catalogue_set_language(-1);
    }
};

TEST_F(LinkReports, PaneLineGoesToEveryLiveClientInIndexOrder)
{
    client_window_set(3, 0x20);
    client_window_set(5, 0x30);  // gone: skipped
    client_window_set(7, 0x10);  // the same window twice receives twice
    // Each of the three parts goes to every live client in slot order (0, 3, 7) before the next
    // part starts. Slot 5 is skipped because 0x30 is not alive, and 0x10 receives twice because it
    // fills two slots.
    broadcast_pane_line("banner", 1, 0x000000, 1, 0xFFFFFF);
    std::vector<std::pair<plat_window, unsigned>> order;
    for (auto &p : received)
        order.push_back({p.window, p.code});
    std::vector<std::pair<plat_window, unsigned>> expected = {
        {0x10, HN_LINK_TEXT_COLOUR},   {0x20, HN_LINK_TEXT_COLOUR},   {0x10, HN_LINK_TEXT_COLOUR},
        {0x10, HN_LINK_TEXT},          {0x20, HN_LINK_TEXT},          {0x10, HN_LINK_TEXT},
        {0x10, HN_LINK_SECOND_COLOUR}, {0x20, HN_LINK_SECOND_COLOUR}, {0x10, HN_LINK_SECOND_COLOUR}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(received[3].text, "banner");
    // received[6] is the first second-colour notification, and its value is the colour passed as
    // the last argument.
    EXPECT_EQ(received[6].value, 0xFFFFFF);
    EXPECT_NE(received[3].value, received[4].value);  // a new atom per window
}

TEST_F(LinkReports, LongTextsReachTheHostCut)
{
    // Although slot 0 also holds 0x10, an error goes out exactly once, to the host, and its 400
    // characters arrive cut to 255.
    broadcast_error(std::string(400, 'e').c_str());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].code, (unsigned)HN_ERROR);
    EXPECT_EQ(received[0].text, std::string(255, 'e'));
}

TEST_F(LinkReports, ProgressReportsGoToTheHostAndTrackTheOpenFlag)
{
    // The start notification carries the catalogue text for message 4. The percentage travels as a
    // plain value, and the open flag holds only between start and end.
    host_progress_start_number(4);
    EXPECT_TRUE(host_progress_open());
    host_progress_percent(42);
    host_progress_end();
    EXPECT_FALSE(host_progress_open());
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].code, (unsigned)HN_LINK_PROGRESS_START);
    EXPECT_EQ(received[0].text, "Downloading in progress...");
    EXPECT_EQ(received[1].value, 42);
    EXPECT_EQ(received[2].code, (unsigned)HN_LINK_PROGRESS_END);
}

TEST_F(LinkReports, StopQueryAsksTheHost)
{
    stop_answer = 7;
    // The stop query is sent, not posted, and the host's nonzero answer 7 comes back from
    // host_stop_query as 1.
    EXPECT_EQ(host_stop_query(), 1);
    EXPECT_EQ(received.at(0).code, (unsigned)HN_LINK_STOP_QUERY);
}

TEST_F(LinkReports, WithoutHostPaneLinesAreDroppedAndMessagesGoToBoxes)
{
    link_host_set(0);
    broadcast_pane_line("x", 1, 0, 0, 0);
    // Without a host, the pane line is dropped, but the clear still reaches client 0x10. The error
    // goes to stderr under the dialogue module's title instead of to a window.
    broadcast_pane_clear();  // the clear goes out with or without a host
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].code, (unsigned)HN_LINK_CLEAR);
    testing::internal::CaptureStderr();
    broadcast_error("Connection impossible");
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("ZUZOV2 dialogue module"), std::string::npos);
    EXPECT_NE(shown.find("Connection impossible"), std::string::npos);
    EXPECT_EQ(received.size(), 1u);
}

// On the Linux console a failure says error, a warning warning and
// information note; with a host all three are the host's information.
TEST_F(LinkReports, MessagesSayWhatTheyAre)
{
    struct {
        int kind;
        const char *line;
    } cases[] = {
        {BOX_FAILURE, "ZUZOV2 dialogue module: error: text\n"},
        {BOX_WARNING, "ZUZOV2 dialogue module: warning: text\n"},
        {BOX_INFORMATION, "ZUZOV2 dialogue module: note: text\n"},
    };
    for (const auto &c : cases) {
        // Each kind is sent once with no host, where stderr shows its label, and once with host
        // 0x10, where exactly one information notification carries the text whatever the kind.
        link_host_set(0);
        testing::internal::CaptureStderr();
        broadcast_information("text", c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        link_host_set(0x10);
        received.clear();
        broadcast_information("text", c.kind);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].code, (unsigned)HN_LINK_INFORMATION);
        EXPECT_EQ(received[0].text, "text");
    }
}

}  // namespace
