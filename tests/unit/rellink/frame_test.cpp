// The executor interface: the callback's dispatch over a fake relay, the name
// chunks, the service loop against a fake system library, and the status
// texts and tray activity around them.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/catalogue.h"
#include "common/channel.h"
#include "common/channel_rellink.h"
#include "link/device/link_frames.h"
#include "link/device/serial_port.h"
#include "link/frame/device_access.h"
#include "link/frame/debug_text.h"
#include "link/frame/executor.h"
#include "link/frame/frame.h"
#include "link/frame/module_end.h"
#include "link/frame/status.h"
#include "link/frame/frame_ui.h"
#include "platform/platform_link.h"
#include "platform/posix/window_hook.h"

namespace {

// The only handle that window_alive reports as alive. with_host makes it both the link host and a
// client window, so posts meant for the host are recorded here.
const plat_window HOST = 0x10;

// --- a host window that records what reaches it ---------------------------------------

struct posted {
    // The wparam of the post, which the executor uses as the notification code that the expected
    // patterns and tests compare against.
    unsigned code;
    // The raw lparam. For codes outside carries_text it is the value itself, such as the colour
    // 0x800000 or the percentage 42.
    intptr_t value;
    // Text read back from the atom in lparam. It is filled only for the codes carries_text
    // accepts, and stays empty for the rest.
    std::string text;
};
// Each post in arrival order. SetUp clears it, and RelayCommandsAndTheirPaneLines also clears it
// per case so one case's lines do not count for the next.
std::vector<posted> received;
bool print_posts;  // death tests: every post on standard error

// Only for these codes is lparam treated as an atom whose text is looked up. Every other post
// keeps lparam as a plain number.
bool carries_text(unsigned code)
{
    return code == HN_LINK_TEXT || code == HN_ERROR || code == HN_LINK_INFORMATION || code == HN_LINK_PROGRESS_START;
}

// Any handle other than HOST counts as gone.
int window_alive(plat_window window)
{
    return window == HOST;
}

// The window and message arguments are ignored: every post lands in received, whatever handle it
// was aimed at. Only wparam and lparam shape the record.
void window_post(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    posted p{(unsigned)wparam, lparam, ""};
    if (carries_text(p.code)) {
        // lparam is narrowed to the 16-bit atom. A lookup that yields null records an empty text,
        // so the post itself is still counted.
        const char *text = plat_atom_text((uint16_t)lparam);
        p.text = text ? text : "";
    }
    received.push_back(p);
    // Prints "<post XXXX text>" with the code in four hex digits. Death tests match these tags by
    // regex, interleaved with the relay's "<call>" notes and the library's bracket tags.
    if (print_posts)
        fprintf(stderr, "<post %04X %s>", p.code, p.text.c_str());
}

// Answers 0 to every sent message and records nothing, so only posted notifications ever appear in
// received.
intptr_t window_send(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    return 0;
}

// Field order is alive, post, send. with_host installs it, and some death tests install it
// directly in the child before starting.
const plat_window_hook hook = {window_alive, window_post, window_send};

// Keeps only HN_LINK_TEXT posts, in order. Colour posts and progress posts are dropped.
std::vector<std::string> pane_texts()
{
    std::vector<std::string> texts;
    for (const posted &p : received)
        if (p.code == HN_LINK_TEXT)
            texts.push_back(p.text);
    return texts;
}

// --- a fake relay -----------------------------------------------------------------------------

struct fake_relay {
    // Plain ints that the fakes cast to their result enums. 0 means success, and tests set -1 to
    // make a call fail.
    int port_result = 0, connect_result = 0, run_result = 0, stop_result = 0;
    // Reported by fake_open_failure only while port_result is nonzero.
    int open_reason = SERIAL_FAILED;
    // fake_open_failure copies this and open_said into the caller's buffers. They reach the "Port
    // 1, device ..." lines.
    std::string open_device = "/dev/ttyS0";
    std::string open_said;
    // fake_connect sleeps this long before answering. EscapeWhileConnecting uses 2000 to leave
    // room for the key to be read.
    unsigned connect_delay_ms = 0;
    // fake_read copies words 1, 3 and 4 from here and leaves the caller's w2 as it was.
    uint16_t read_answer[4] = {0, 0, 0, 0};
    // fake_name ignores its number argument, so every number of a type gets the same name.
    std::map<std::pair<unsigned, int>, std::string> names;  // (type, form) -> name
    // Each fake appends its note here, and tests compare the whole sequence, so an extra or
    // reordered call fails them.
    std::vector<std::string> calls;
    int check_result = 0;
    uint32_t check_difference = 0;
    // What fake_last_outcome hands back after a failed connect. The default matches the first
    // RelayThatDoesNotAnswer case: no answer after 4 attempts.
    link_outcome outcome = {LINK_FAILED, LINK_NO_ANSWER, 4};
};
// A global because the device table holds plain function pointers with no context argument. SetUp
// replaces it with a fresh value before each test.
fake_relay relay;

// Besides recording the call, it echoes "<call>" on standard error. A death test's child has its
// own memory, so the parent can check the order only through these echoes.
void note(const std::string &call)
{
    relay.calls.push_back(call);
    fprintf(stderr, "<%s>", call.c_str());
}

// Notes the port number, e.g. "open 1", or "open 3" when the settings file names comport=3.
serial_result fake_port_open(unsigned long port)
{
    note("open " + std::to_string(port));
    return static_cast<serial_result>(relay.port_result);
}
void fake_port_close(void)
{
    note("close");
}
void fake_set_firmware(int flag) {}
void fake_set_fast_download(int flag) {}
void fake_set_model_check(int flag) {}
// Always answers RELAY_OK, so the timer table lookup never fails in these tests.
relay_result fake_locate(void)
{
    note("locate");
    return RELAY_OK;
}
// The outcome is zeroed first, so only the difference carries a value from relay.
check_result fake_check(const char *project, check_outcome *outcome)
{
    note("check");
    *outcome = check_outcome{};
    outcome->difference = relay.check_difference;
    return static_cast<check_result>(relay.check_result);
}
// The sleep happens before the result is returned, so a key pressed meanwhile is seen while the
// connect is still pending.
relay_result fake_connect(void)
{
    note("connect");
    plat_sleep(relay.connect_delay_ms);
    return static_cast<relay_result>(relay.connect_result);
}
// Notes the project path it was given and always succeeds with an empty outcome.
download_result fake_download(const char *project, download_outcome *outcome)
{
    note(std::string("download ") + project);
    *outcome = download_outcome{};
    return DOWNLOAD_OK;
}
relay_result fake_run(void)
{
    note("run");
    return static_cast<relay_result>(relay.run_result);
}
relay_result fake_stop(void)
{
    note("stop");
    return static_cast<relay_result>(relay.stop_result);
}
// w2 is never written, which is why the expected words keep 0x1111 there.
void fake_read(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4)
{
    note("read");
    *w1 = relay.read_answer[0];
    *w3 = relay.read_answer[2];
    *w4 = relay.read_answer[3];
}
// Only w1 is set; the other three words go back as the caller passed them.
void fake_write(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4)
{
    note("write");
    *w1 = 0;
}
// The name is copied into a static string so the returned pointer stays valid until the next call.
// An absent (type, form) pair gives nullptr.
const char *fake_name(unsigned type, unsigned number, int form)
{
    static std::string held;
    auto found = relay.names.find({type, form});
    if (found == relay.names.end())
        return nullptr;
    held = found->second;
    return held.c_str();
}
void fake_set_device(unsigned long port, const char *path) {}
// Sets w1 to 0 and adds one to w2, leaving w3 and w4 alone. For example, a w2 of 0x0500 comes back
// as 0x0501.
void fake_watch(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4)
{
    note("watch");
    *w1 = 0;
    *w2 = static_cast<uint16_t>(*w2 + 1);
}
// snprintf bounds both copies to the caller's sizes. The reason is SERIAL_OK while port_result is
// 0, otherwise open_reason.
serial_result fake_open_failure(char *device, size_t size, char *said, size_t said_size)
{
    snprintf(device, size, "%s", relay.open_device.c_str());
    snprintf(said, said_size, "%s", relay.open_said.c_str());
    return relay.port_result == 0 ? SERIAL_OK : static_cast<serial_result>(relay.open_reason);
}

void fake_last_outcome(link_outcome *outcome)
{
    *outcome = relay.outcome;
}

// A positional aggregate, so the order must follow frame_device's fields. The nullptr slots are
// entries the executor gets as absent, and WatchKindReachesTheDeviceAndNoOtherKind nulls
// watch_request in a copy the same way.
const frame_device fake_device = {fake_port_open,
                                  fake_port_close,
                                  fake_set_firmware,
                                  fake_connect,
                                  fake_download,
                                  fake_run,
                                  fake_stop,
                                  fake_read,
                                  fake_write,
                                  fake_name,
                                  fake_set_device,
                                  fake_open_failure,
                                  fake_set_fast_download,
                                  fake_locate,
                                  fake_check,
                                  nullptr,
                                  fake_set_model_check,
                                  nullptr,
                                  fake_watch,
                                  fake_last_outcome};

// --- a fake system library ------------------------------------------------------------------------

struct fake_library {
    // Bit mask of taken instances answered to the taken-instances request. Instance 2 is refused
    // for 0x4, which has bit 2 set, but not for 0xB, which has bits 0, 1 and 3.
    uint32_t taken = 0;
    // Written back in the function field on registration. ServiceRequestsInOrderAndCycleIndexes
    // shows it as the cycle length: with 3, the indexes run 0, 1, 2, 0, 1.
    uint16_t cycles = 1;
    // The whole program of statuses for the loop. Once it runs out, each further cycle answers
    // OVCORE_CYCLE_END.
    std::vector<uint16_t> statuses;                 // one per service cycle; then 1
    std::map<int, std::vector<uintptr_t>> clients;  // index -> answer per pass
    std::map<int, std::vector<uint16_t>> calls;     // cycle number -> words to call back with
    // client_pass starts at -1 so that the first query of index 0 raises it to pass 0.
    int cycle_count = 0, client_pass = -1;
};
fake_library library;
// The callback taken from the registration record. Service cycles call it to play requests back
// into the executor.
ovcore_callback registered;

// One entry point serves every request by its function code and answers inside the same block. The
// bracket tags it prints on standard error show the order of requests to death tests.
void fake_entry(ovcore_request *block)
{
    switch (block->function) {
    case OVCORE_TAKEN_INSTANCES:
        fprintf(stderr, "[8500 %u]", block->instance);
        block->data = library.taken;
        break;
    case OVCORE_PROJECT_NAME:
    // The function code is printed in hex with the name text, giving tags such as "[8200 Hall]"
    // and "[8600 rellink]".
    case OVCORE_MODULE_NAME: fprintf(stderr, "[%04X %s]", block->function, (const char *)block->data); break;
    case OVCORE_REGISTER: {
        const ovcore_registration *record = (const ovcore_registration *)block->data;
        registered = record->callback;
        // Prints "pid" only when the registration carries this process's id, so the patterns check
        // the executor passes its own.
        fprintf(stderr, "[0800 %s]", record->process_id == (uint32_t)getpid() ? "pid" : "?");
        // An empty but present debug text still prints "[debug text ]", as
        // DebugTextOfAProgramWithoutDefinitions expects.
        if (debug_text())
            fprintf(stderr, "[debug text %s]", debug_text());
        block->function = library.cycles;
        break;
    }
    case OVCORE_CLIENT_WINDOW: {
        // A query of index 0 starts a new pass, so the answers list of each index is read one
        // element per pass.
        if (block->argument == 0)
            library.client_pass++;
        auto found = library.clients.find(block->argument);
        block->data = 0;
        // An unknown index, or a pass beyond its list, answers 0.
        if (found != library.clients.end() && library.client_pass < (int)found->second.size())
            block->data = found->second[library.client_pass];
        break;
    }
    case OVCORE_SERVICE_CYCLE: {
        // n is the zero-based cycle number, which is the key for both calls and statuses.
        int n = library.cycle_count++;
        // Prints the argument the executor passes, which is the cycle index that wraps at the
        // cycle length.
        fprintf(stderr, "[0A00 %u]", block->argument);
        auto call = library.calls.find(n);
        if (call != library.calls.end()) {
            uint16_t *w = call->second.data();
            // The callback runs inside the service request, as a request arriving from the
            // library, before the status is answered.
            registered(&w[0], &w[1], &w[2], &w[3]);
        }
        block->function = n < (int)library.statuses.size() ? library.statuses[n] : (uint16_t)OVCORE_CYCLE_END;
        break;
    }
    // Prints what the executor holds for client window 5 at withdrawal. ClientWindowsAreKept
    // expects the 0x55 handed out earlier to still be there.
    case OVCORE_WITHDRAW: fprintf(stderr, "[0900 client5=%lx]", (unsigned long)client_window(5)); break;
    }
}

class Executor : public ::testing::Test {
public:
    // The four callback words as one comparable value. operator== compares them byte-wise, and
    // operator<< prints failures in hex.
    struct words {
        uint16_t w[4];
        bool operator==(const words &o) const { return memcmp(w, o.w, sizeof w) == 0; }
    };

protected:
    // Under the threadsafe style each death test re-executes the test binary, so the child runs
    // this SetUp again from scratch.
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        relay = fake_relay();
        library = fake_library();
        received.clear();
        print_posts = false;
        // English catalogue texts, so the expected messages can be matched literally.
        catalogue_set_language(LANGUAGE_ENGLISH);
        frame_set_device(&fake_device);
        executor_set_entry(fake_entry);
        // Clears every client slot so no window kept by an earlier test reaches the executor.
        for (int i = 0; i < CLIENT_WINDOWS; i++)
            client_window_set(i, 0);
    }
    // Undoes SetUp and with_host in reverse: the device, the hook, the host and the language are
    // all reset.
    void TearDown() override
    {
        frame_set_device(nullptr);
        plat_set_window_hook(nullptr);
        link_host_set(0);
        catalogue_set_language(-1);
    }
    // With the default client 0, progress goes to the host as a progress post. Any other slot
    // leaves client 0 empty, as in ProgressWithoutClientZeroBecomesAPaneLine.
    void with_host(int client = 0)
    {
        plat_set_window_hook(&hook);
        link_host_set(HOST);
        client_window_set(client, HOST);
    }
    // The default filler words make untouched words visible. A result still showing 0x1111 0x2222
    // 0x3333 means the executor left them alone.
    static words call(uint16_t w1, uint16_t w2 = 0x1111, uint16_t w3 = 0x2222, uint16_t w4 = 0x3333)
    {
        words r = {{w1, w2, w3, w4}};
        executor_callback(&r.w[0], &r.w[1], &r.w[2], &r.w[3]);
        return r;
    }
};

// Prints, for example, "0000 0325 0000 0000" for the 0x3000 case.
std::ostream &operator<<(std::ostream &out, const Executor::words &r)
{
    char text[40];
    snprintf(text, sizeof text, "%04X %04X %04X %04X", r.w[0], r.w[1], r.w[2], r.w[3]);
    return out << text;
}

// --- the callback ------------------------------------------------------------------------------------

TEST_F(Executor, KindsWithoutTheRelay)
{
    // Each case gives w1, with defaults for the other words, and the full four words expected
    // back.
    struct {
        uint16_t w1;
        words expected;
    } cases[] = {
        {0x0400, {{0xFF03, 0x1111, 0x2222, 0x3333}}},  // one cycle: not supported
        {0x0700, {{0xFF03, 0x1111, 0x2222, 0x3333}}},
        {0x1F05, {{0xFF03, 0x1111, 0x2222, 0x3333}}},
        {0x2100, {{0xFF03, 0x1111, 0x2222, 0x3333}}},
        {0x2FFF, {{0xFF03, 0x1111, 0x2222, 0x3333}}},
        {0x3100, {{0xFF03, 0x1111, 0x2222, 0x3333}}},  // anything above 0x30FF
        {0xFFFF, {{0xFF03, 0x1111, 0x2222, 0x3333}}},
        {0x3000, {{0x0000, 805, 0, 0}}},
        {0x3001, {{0x0000, 64, 0, 0}}},
        {0x3002, {{0x3002, 0x1111, 0x2222, 0x3333}}},  // other sub-codes: unchanged
        {0x30FF, {{0x30FF, 0x1111, 0x2222, 0x3333}}},
    };
    // The hex w1 is streamed into the failure message so a failing case names its kind.
    for (const auto &c : cases)
        EXPECT_EQ(call(c.w1), c.expected) << std::hex << c.w1;
    // None of these kinds reaches the relay: kinds 0x04, 0x07, 0x1F, 0x21 to 0x2F and those above
    // 0x30 answer 0xFF03, and 0x3000 and 0x3001 answer without it.
    EXPECT_TRUE(relay.calls.empty());
}

// Kind 0x11, the live watch, goes to the device with its four words and
// every sub-code; the kind next to it stays unknown, and so does the watch
// for a device table without it.
TEST_F(Executor, WatchKindReachesTheDeviceAndNoOtherKind)
{
    // w1 becomes 0, and the incremented w2 shows that fake_watch received the caller's words.
    EXPECT_EQ(call(0x1103, 0x0500), (words{{0x0000, 0x0501, 0x2222, 0x3333}}));
    EXPECT_EQ(call(0x11FF, 7), (words{{0x0000, 8, 0x2222, 0x3333}}));
    // Kind 0x12 answers 0xFF03 and makes no device call.
    EXPECT_EQ(call(0x1200), (words{{0xFF03, 0x1111, 0x2222, 0x3333}}));
    EXPECT_EQ(relay.calls, (std::vector<std::string>{"watch", "watch"}));
    // A copy with watch_request nulled. Under it, kind 0x11 falls back to the unknown answer.
    frame_device without = fake_device;
    without.watch_request = nullptr;
    frame_set_device(&without);
    EXPECT_EQ(call(0x1103), (words{{0xFF03, 0x1111, 0x2222, 0x3333}}));
    frame_set_device(&fake_device);
}

// Kind 0x10, the ovcore stand-in's program check: the result in w1, the
// first difference in w2; no pane line.
TEST_F(Executor, ProgramCheckOnRequest)
{
    // A host is installed so that any pane line would be recorded, and the test can show there is
    // none.
    with_host();
    struct {
        int result;
        words expected;
    } cases[] = {
        {0, {{0x0000, 0x0000, 0, 0}}},  {1, {{0x0001, 0x1F23, 0, 0}}},  {-1, {{0x0002, 0x0000, 0, 0}}},
        {-2, {{0x0003, 0x0000, 0, 0}}}, {-3, {{0xFF00, 0x0000, 0, 0}}},
    };
    for (const auto &c : cases) {
        relay.check_result = c.result;
        // A difference is supplied only for result 1, the only case expected to show it in w2.
        relay.check_difference = c.result == 1 ? 0x1F23 : 0;
        received.clear();
        EXPECT_EQ(call(0x1000), c.expected) << c.result;
        EXPECT_TRUE(pane_texts().empty()) << c.result;
    }
}

TEST_F(Executor, RelayCommandsAndTheirPaneLines)
{
    with_host();
    struct {
        uint16_t w1;
        int *result;
        uint16_t status;
        const char *call;
        const char *line;  // start of the pane line, or NULL for none
    } cases[] = {
        {0x0200, &relay.stop_result, 0x0000, "stop", "Target in STOP mode to "},
        {0x0300, &relay.run_result, 0x0000, "run", "Target in RUN mode to "},
        {0x0500, &relay.stop_result, 0x0000, "stop", "Target initialised to "},
        {0x0200, &relay.stop_result, 0xFF00, "stop", nullptr},
        {0x0300, &relay.run_result, 0xFF00, "run", nullptr},
        {0x0577, &relay.stop_result, 0xFF00, "stop", nullptr},
    };
    for (const auto &c : cases) {
        received.clear();
        relay.calls.clear();
        // Both results are reset per case, because the table's pointer makes only one of them
        // fail.
        relay.run_result = relay.stop_result = 0;
        *c.result = c.status ? -1 : 0;
        words r = call(c.w1);
        // w1 takes the status and the other words stay as given. 0x0577 shows that any sub-code of
        // kind 0x05 calls stop.
        EXPECT_EQ(r, (words{{c.status, 0x1111, 0x2222, 0x3333}})) << std::hex << c.w1;
        EXPECT_EQ(relay.calls, std::vector<std::string>{c.call});
        std::vector<std::string> lines = pane_texts();
        // On failure nothing is posted at all, not even the colour.
        if (!c.line) {
            EXPECT_TRUE(received.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 tests only whether the line starts with the expected text.
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        // After the fixed text comes digits, a colon, two digits, a space, two digits, a period
        // and CR LF.
        EXPECT_TRUE(
            ::testing::internal::RE::FullMatch(lines[0].substr(strlen(c.line)), "[0-9]+:[0-9][0-9] [0-9][0-9]\\.\r\n"))
            << lines[0];
        // The text line is preceded by a colour post carrying 0x800000.
        ASSERT_EQ(received.front().code, (unsigned)HN_LINK_TEXT_COLOUR);
        EXPECT_EQ(received.front().value, 0x800000);
    }
}

TEST_F(Executor, VariableReadsAndWritesGoToTheOnlineAccess)
{
    // With 0x00FF in w1, w3 and w4 pass through as 7 and 9. With 0xFF00 or 0xFFFE they come back
    // zeroed.
    uint16_t answers[][4] = {{0x00FF, 0, 7, 9}, {0xFF00, 0, 7, 9}, {0xFFFE, 0, 7, 9}};
    words expected[] = {{{0x00FF, 0x1111, 7, 9}}, {{0xFF00, 0x1111, 0, 0}}, {{0xFFFE, 0x1111, 0, 0}}};
    for (int i = 0; i < 3; i++) {
        memcpy(relay.read_answer, answers[i], sizeof answers[i]);
        EXPECT_EQ(call(0x0003), expected[i]) << i;
    }
    // The write answers w1 0 and leaves the defaults, as fake_write sets only w1.
    EXPECT_EQ(call(0x0101), (words{{0, 0x1111, 0x2222, 0x3333}}));
    EXPECT_EQ(relay.calls, (std::vector<std::string>{"read", "read", "read", "write"}));
}

TEST_F(Executor, NameInChunks)
{
    // w3 picks the chunk and each chunk covers two characters per step, so chunk 3 starts at
    // character 6, the 'G' of ABCDEFG. w1 is the total length, 7.
    relay.names[{1, 1}] = "ABCDEFG";
    // Only name A, 7 characters: chunk 3 holds the 7th character and the end.
    EXPECT_EQ(call(0x2001, 4, 0), (words{{7, 'A' | 'B' << 8, 'C' | 'D' << 8, 'E' | 'F' << 8}}));
    EXPECT_EQ(call(0x2001, 4, 3), (words{{7, 'G', 0, 0}}));
    // A chunk past the end still reports the length, with empty words.
    EXPECT_EQ(call(0x2001, 4, 300), (words{{7, 0, 0, 0}}));
    // Both names for a bit type: A, a blank, B.
    relay.names[{1, 2}] = "Q1";
    // With both names the text is "ABCDEFG Q1", 10 characters long, and chunk 3 gives 'G', ' ',
    // 'Q', '1', then 0.
    EXPECT_EQ(call(0x2001, 4, 3), (words{{10, 'G' | ' ' << 8, 'Q' | '1' << 8, 0}}));
    // Types from 3 on have no second form.
    relay.names[{3, 1}] = "T1";
    relay.names[{3, 2}] = "never";
    // Type 3 takes only form 1, giving "T1" of length 2.
    EXPECT_EQ(call(0x2003, 1, 0), (words{{2, 'T' | '1' << 8, 0, 0}}));
    // Only name B.
    relay.names[{2, 2}] = "M5";
    // Type 2 with only form 2 set answers "M5".
    EXPECT_EQ(call(0x2002, 1, 0), (words{{2, 'M' | '5' << 8, 0, 0}}));
    // Neither: 0xFFFF, the rest unchanged.
    EXPECT_EQ(call(0x2000, 9, 3, 0x4444), (words{{0xFFFF, 9, 3, 0x4444}}));
    // Two names of 63 characters make 127.
    relay.names[{0, 1}] = std::string(63, 'a');
    // The joined name is 63 + 1 + 63 = 127 characters. Chunk 63 starts at character 126, the last
    // 'b', followed by zero.
    relay.names[{0, 2}] = std::string(63, 'b');
    EXPECT_EQ(call(0x2000, 1, 63), (words{{127, 'b', 0, 0}}));
}

// --- the service loop (it ends the process: death tests) ------------------------------------------------

TEST_F(Executor, ServiceRequestsInOrderAndCycleIndexes)
{
    // The five statuses run five cycles. 0xFFFF and 0x1234 do not end the loop, and no sixth cycle
    // follows the fifth, which answers 1.
    library.cycles = 3;
    library.statuses = {0, 0xFFFF, 0x1234, 0, 1};
    // Exit code 128 is the normal end. Withdraw comes before the close here, the reverse of
    // EndRequestEndsWithZero.
    EXPECT_EXIT(executor_service(2, "Hall"), ::testing::ExitedWithCode(128),
                "\\[8500 2\\]\\[8200 Hall\\]\\[8600 rellink\\]\\[0800 pid\\]"
                "\\[0A00 0\\]\\[0A00 1\\]\\[0A00 2\\]\\[0A00 0\\]\\[0A00 1\\]\\[0900 client5=0\\]<close>$");
}

TEST_F(Executor, CycleLengthZeroAndTheOtherEnd)
{
    // A cycle length of 0 still calls the library with index 0 on every cycle.
    library.cycles = 0;
    library.statuses = {0, 0, 0xFFFE, 0};
    EXPECT_EXIT(executor_service(0, ""), ::testing::ExitedWithCode(128), "\\[0A00 0\\]\\[0A00 0\\]\\[0A00 0\\]\\[0900");
}

TEST_F(Executor, ClientWindowsAreKept)
{
    // clients[5] answers 0x55 on the first pass only. The withdraw tag shows 55, so the executor
    // keeps that first answer.
    library.statuses = {0, 0, 0};
    library.clients[5] = {0x55, 0, 0, 0};
    EXPECT_EXIT(executor_service(0, ""), ::testing::ExitedWithCode(128), "\\[0900 client5=55\\]");
}

TEST_F(Executor, TakenInstanceIsRefused)
{
    // Bit 2 is set for instance 2. The run ends with 255 and the error message, and still
    // withdraws.
    library.taken = 0x4;
    EXPECT_EXIT(executor_service(2, "Hall"), ::testing::ExitedWithCode(255),
                "^\\[8500 2\\].*error: An executor is already installed for the 2 instance.*\\[0900 client5=0\\]$");
    library.taken = 0xB;  // other instances taken: goes on
    EXPECT_EXIT(executor_service(2, "Hall"), ::testing::ExitedWithCode(128), "\\[0800 pid\\]");
}

TEST_F(Executor, EndRequestEndsWithZero)
{
    library.statuses = {0, 0, 0};
    // A 0x0600 request played inside the second cycle ends with 0. The close comes before the
    // withdraw.
    library.calls[1] = {0x0600, 0, 0, 0};
    EXPECT_EXIT(executor_service(0, ""), ::testing::ExitedWithCode(0),
                "\\[0A00 0\\]\\[0A00 0\\]<close>\\[0900 client5=0\\]$");
}

// The normal end with a host: the 1068 line, then the withdraw request.
TEST_F(Executor, NormalEndLogsBeforeWithdrawing)
{
    // The install line is posted before the first cycle, and the dis-install line right before the
    // withdraw.
    EXPECT_EXIT(
        {
            with_host();
            print_posts = true;
            executor_service(0, "");
        },
        ::testing::ExitedWithCode(128),
        "Dialogue module installed to [0-9:]+ [0-9]+\\..*\\[0A00 0\\].*"
        "Dialogue module dis-installed to [0-9:]+ [0-9]+\\.\r\n>\\[0900");
}

// On a console, Ctrl-C or a termination request during the service stands
// for Yes to the tray icon's question: the end by the user.
TEST_F(Executor, InterruptDuringTheServiceEndsByTheUser)
{
    // 0xFFFF statuses keep the loop alive for up to 1000 cycles. The signal is sent before the
    // service starts, and the run ends with 1, closing before it withdraws.
    library.statuses = std::vector<uint16_t>(1000, 0xFFFF);
    library.calls[3] = {0x3000, 0, 0, 0};
    EXPECT_EXIT(
        {
            ui_status_class_register();
            tray_start("tip");
            kill(getpid(), SIGTERM);
            plat_sleep(100);
            executor_service(0, "");
        },
        ::testing::ExitedWithCode(1), "<close>\\[0900");
}

TEST_F(Executor, UserEndWithAnOpenHostProgress)
{
    // Ending by the user with a host progress open closes, withdraws and posts the by-user line.
    // The last post, code 8017 with no text, comes after that line.
    EXPECT_EXIT(
        {
            with_host();
            print_posts = true;
            host_progress_start("Downloading");
            end_module(EXIT_BY_USER);
        },
        ::testing::ExitedWithCode(1),
        "<close>\\[0900 .*Dialogue module dis-installed by user to [0-9:]+ [0-9]+\\.\r\n><post 8017 >$");
}

// --- status texts and tray activity --------------------------------------------------------------------

TEST_F(Executor, ProgressGoesToTheHostOfClientZero)
{
    with_host(0);
    // Exactly one post: HN_LINK_PROGRESS carrying the percentage as its value.
    progress_callback(42);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].code, (unsigned)HN_LINK_PROGRESS);
    EXPECT_EQ(received[0].value, 42);
}

TEST_F(Executor, ProgressWithoutClientZeroBecomesAPaneLine)
{
    with_host(3);
    // Without client 0 the percentage becomes a text line. No progress post is made.
    progress_callback(42);
    EXPECT_EQ(pane_texts(), std::vector<std::string>{"Downloading in progress...\n\n 42% transfered\r\n"});
    for (const posted &p : received)
        EXPECT_NE(p.code, (unsigned)HN_LINK_PROGRESS);
}

TEST_F(Executor, StandaloneProgressOnTheTerminal)
{
    ::testing::internal::CaptureStdout();
    show_status("Downloading in progress...", 0);
    status_add_progress();
    progress_callback(42);
    progress_callback(7);
    close_status();
    progress_callback(50);  // no status shown: reaches nothing
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Downloading in progress...  42% transfered"), std::string::npos) << out;
    EXPECT_NE(out.find("Downloading in progress...   7% transfered"), std::string::npos) << out;
    EXPECT_EQ(out.find("50%"), std::string::npos) << out;
}

TEST_F(Executor, StatusTextsWithAHostArePaneLines)
{
    // Each text becomes a line ending in CR LF. status_add_stop and close_status add no line.
    with_host();
    show_status("Connection in progress...", 0);
    status_add_stop();
    set_status_text("next");
    close_status();
    EXPECT_EQ(pane_texts(), (std::vector<std::string>{"Connection in progress...\r\n", "next\r\n"}));
}

TEST_F(Executor, TrayActivityLightsEachScreenOncePerExchange)
{
    // Each pass takes one from each nonzero counter. Both lit gives 3 and only send lit gives 1,
    // so 10 and 2 yield two 3s, eight 1s, then 0s.
    send_activity = 10;
    receive_activity = 2;
    std::vector<int> states;
    int changes = 0;
    for (int pass = 0; pass < 12; pass++) {
        int changed;
        states.push_back(tray_activity_pass(&changed));
        changes += changed;
    }
    EXPECT_EQ(states, (std::vector<int>{3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    // The state changes at pass 2 and pass 10. The third counted change is the first pass, which
    // lights both.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(send_activity.load(), 0);
    EXPECT_EQ(receive_activity.load(), 0);
}

// --- the start-up (standalone unless a test installs a host) ---------------------------------

class StartUp : public Executor {
protected:
    // The temporary project folder, shared by the parent and every death test child through
    // RELLINK_TEST_PROJECT.
    std::string project;
    void SetUp() override
    {
        Executor::SetUp();
        // A death test's child runs the test again: it takes the parent's
        // folder, which the parent removes.
        const char *parent = getenv("RELLINK_TEST_PROJECT");
        if (parent) {
            project = parent;
        } else {
            char pattern[] = "/tmp/rellink-start-XXXXXX";
            // mkdtemp replaces the X's in place and creates the folder.
            project = mkdtemp(pattern);
            setenv("RELLINK_TEST_PROJECT", project.c_str(), 1);
        }
        // Points the user's settings into the project folder, so user files such as
        // /config/VOSK/ORVAN7/target19.conf are made and removed with it.
        setenv("XDG_CONFIG_HOME", (project + "/config").c_str(), 1);
        setenv("RELLINK_TEST_PAUSE_MS", "0", 1);  // no second after "Connected"
    }
    // Runs in the parent. The children end inside their death tests, so the folder is removed only
    // here.
    void TearDown() override
    {
        std::string command = "rm -rf '" + project + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        unsetenv("RELLINK_TEST_PROJECT");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("RELLINK_TEST_PAUSE_MS");
        Executor::TearDown();
    }
    // Writes the bytes as given in binary mode, so an embedded NUL lands in the file.
    void debug_file(const std::string &text)
    {
        std::string command = "mkdir -p '" + project + "/BIN/ZUZOV2'";
        ASSERT_EQ(system(command.c_str()), 0);
        FILE *file = fopen((project + "/BIN/ZUZOV2/_MAIN.DBG").c_str(), "wb");
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
    // argv[0] is "rellink". The first argument of rellink_start is null, so only argv is parsed.
    [[noreturn]] void start(std::vector<std::string> arguments)
    {
        std::vector<const char *> argv = {"rellink"};
        for (const std::string &a : arguments)
            argv.push_back(a.c_str());
        rellink_start(nullptr, (int)argv.size(), argv.data());
    }
};

// The port's message names the device and why it could not be opened.
TEST_F(StartUp, PortThatCannotBeOpened)
{
    // The device text is cut to its first 60 characters followed by "...", with the 259-character
    // limit named.
    const std::string too_long(SERIAL_DEVICE_MAX - 1, 'x');
    struct {
        int reason;
        std::string device, detail;
    } cases[] = {
        {SERIAL_NOT_FOUND, "/dev/ttyS0", "Port 1, device /dev/ttyS0: not found\\."},
        {SERIAL_NO_PERMISSION, "/dev/ttyUSB0", "Port 1, device /dev/ttyUSB0: no permission to open it\\."},
        {SERIAL_NOT_A_PORT, "/tmp/file", "Port 1, device /tmp/file: not a serial port\\."},
        {SERIAL_IN_USE, "COM1", "Port 1, device COM1: in use by another program\\."},
        {SERIAL_FAILED, "/dev/ttyS0", "Port 1, device /dev/ttyS0: cannot be opened\\."},
        {SERIAL_SYSTEM_SAID, "/dev/tty", "Port 1, device /dev/tty: cannot be opened: No such device or address\\."},
        {SERIAL_PATH_TOO_LONG, too_long,
         "Port 1: the device path " + too_long.substr(0, 60) +
             "\\.\\.\\. is longer than 259 characters and is "
             "not used\\."},
    };
    for (const auto &c : cases) {
        // A nonzero port_result fails the open and makes fake_open_failure report the case's
        // reason.
        relay.port_result = -1;
        relay.open_reason = c.reason;
        relay.open_device = c.device;
        relay.open_said = c.reason == SERIAL_SYSTEM_SAID ? "No such device or address" : "";
        // The error comes after "<open 1>", then the close and the withdraw, and the run exits
        // with 255.
        EXPECT_EXIT(start({"/PROJECTPATH=" + project, "/CONNECTOPTION=1"}), ::testing::ExitedWithCode(255),
                    "^<open 1>ZUZOV2 dialogue module: error: Fatal error: access to communication port impossible\n" +
                        c.detail + "\\s*<close>\\[0900 client5=0\\]$")
            << c.reason;
    }
}

// A connection that fails names the device it was looked for on and how the
// last exchange went.
TEST_F(StartUp, RelayThatDoesNotAnswer)
{
    struct {
        link_outcome outcome;
        const char *reason;
    } cases[] = {
        {{LINK_FAILED, LINK_NO_ANSWER, 4}, "no answer after 4 attempts"},
        {{LINK_FAILED, LINK_BYTE_TIMEOUT, 4},
         "no reply in good form after 4 attempts \\(cut off, or with characters "
         "other than upper-case hexadecimal digits\\)"},
        {{MEM_BAD_LRC, LINK_OK, 1}, "a reply came, but its check byte \\(LRC\\) is wrong"},
        {{MEM_BAD_FUNCTION, LINK_OK, 2}, "a reply came, but its station or function byte is not the relay's"},
        {{MEM_BAD_COUNT, LINK_OK, 1}, "a reply came, but with another count or fewer bytes than asked for"},
        {{LINK_FAILED, LINK_OK, 0}, "no relay answered"},  // no exchange was made
    };
    for (const auto &c : cases) {
        relay.connect_result = -1;
        relay.open_device = "/dev/ttyUSB1";
        relay.outcome = c.outcome;
        // No connect option is given, so the run stops at the connect.
        EXPECT_EXIT(start({"/PROJECTPATH=" + project}), ::testing::ExitedWithCode(255),
                    std::string("^<open 1><connect>ZUZOV2 dialogue module: error: Connection impossible, verify the "
                                "parameters of the communication module and the connections.\nPort 1, device "
                                "/dev/ttyUSB1: ") +
                        c.reason + "\\.\\s*<close>\\[0900 client5=0\\]$")
            << c.reason;
    }
}

// With the environment, the line under "Connection impossible" is also a
// line of its message pane.
TEST_F(StartUp, ConnectionFailureLineGoesToThePane)
{
    relay.connect_result = -1;
    relay.open_device = "COM1";
    relay.outcome = {LINK_FAILED, LINK_NO_ANSWER, 4};
    // The arguments arrive as one quoted command-line string, with argc 0 and no argv.
    std::string line = "\"/MESSAGEHANDLE=10\" \"/PROJECTPATH=" + project + "\"";
    // The failure line is first posted as a pane text ending in CR LF. It then follows "Connection
    // impossible" in the error post.
    EXPECT_EXIT(
        {
            plat_set_window_hook(&hook);
            print_posts = true;
            rellink_start(line.c_str(), 0, nullptr);
        },
        ::testing::ExitedWithCode(255),
        "<post 800B Port 1, device COM1: no answer after 4 attempts\\.\r\n>"
        "<post 800D Connection impossible, verify the parameters of the communication module and the "
        "connections\\.\nPort 1, device COM1: no answer after 4 attempts\\.>");
}

// A project path too long to hold, from the environment's command line: the
// refusal with the limit goes to the host, before the port is opened.
TEST_F(StartUp, ProjectPathTooLongIsRefusedWithItsLimit)
{
    // "C:\" plus 258 p's makes 261 characters. The message shows the first 60, "C:\" and 57 p's,
    // then "...".
    std::string path = "C:\\" + std::string(258, 'p');
    std::string line = "\"/MESSAGEHANDLE=10\" \"/PROJECTPATH=" + path + "\" \"/CONNECTOPTION=1\"";
    EXPECT_EXIT(
        {
            plat_set_window_hook(&hook);
            print_posts = true;
            rellink_start(line.c_str(), 0, nullptr);
        },
        ::testing::ExitedWithCode(255),
        "<post 800D The project path C:\\\\p{57}\\.\\.\\. is longer than 259 characters and is not "
        "used\\.><close>\\[0900 client5=0\\]$");
}

TEST_F(StartUp, SettingsPortIsOpened)
{
    // The open fails only so the run stops right after showing which port the settings chose.
    relay.port_result = -1;
    EXPECT_EXIT(
        {
            std::string command = "mkdir -p '" + project + "/CONF' && printf '[rellink]\\ncomport=3\\n' > '" + project +
                                  "/CONF/ZUZOV2.SET'";
            if (system(command.c_str()) != 0)
                abort();
            start({"/PROJECTPATH=" + project});
        },
        ::testing::ExitedWithCode(255), "^<open 3>");
}

// The debug text is loaded after the connect option's action. Without a
// compiled program beside it, a missing one is a failure.
TEST_F(StartUp, MissingDebugText)
{
    std::string message =
        "The variables cannot be served: the file " + project + "/BIN/ZUZOV2/_MAIN\\.DBG does not exist\\.";
    // Option 2 downloads first and only then finds the debug text missing. Options 0, 3, 5 and 77
    // locate and check instead of downloading.
    EXPECT_EXIT(start({"/PROJECTPATH=" + project, "/CONNECTOPTION=2"}), ::testing::ExitedWithCode(255),
                "^<open 1><connect><download " + project + ">ZUZOV2 dialogue module: error: " + message +
                    "\\s*<close>\\[0900");
    for (const char *option : {"/CONNECTOPTION=0", "/CONNECTOPTION=3", "/CONNECTOPTION=5", "/CONNECTOPTION=77"})
        EXPECT_EXIT(start({"/PROJECTPATH=" + project, option}), ::testing::ExitedWithCode(255),
                    "^<open 1><connect><locate><check>ZUZOV2 dialogue module: error: " + message)
            << option;
}

// relcomp writes no _MAIN.DBG for a program without definitions: beside its
// _MAIN.BIN that is an empty debug text, and the service runs. A debug text
// that is there but cannot be read still ends the run.
TEST_F(StartUp, DebugTextOfAProgramWithoutDefinitions)
{
    std::string folder = project + "/BIN/ZUZOV2";
    // An empty _MAIN.BIN with no _MAIN.DBG makes an empty debug text, shown as "[debug text ]",
    // and the service runs to 128.
    ASSERT_EQ(system(("mkdir -p '" + folder + "' && touch '" + folder + "/_MAIN.BIN'").c_str()), 0);
    EXPECT_EXIT(start({"/PROJECTPATH=" + project, "/CONNECTOPTION=1"}), ::testing::ExitedWithCode(128),
                "^<open 1><connect><download [^>]*>\\[8500 0\\]\\[8200 \\]\\[8600 rellink\\]\\[0800 pid\\]"
                "\\[debug text \\]\\[0A00 0\\]");
    // A death test's child runs the test again and finds the folder made.
    ASSERT_TRUE(mkdir((folder + "/_MAIN.DBG").c_str(), 0700) == 0 || errno == EEXIST);
    EXPECT_EXIT(start({"/PROJECTPATH=" + project}), ::testing::ExitedWithCode(255),
                "^<open 1><connect><locate><check>ZUZOV2 dialogue module: error: The variables cannot be served: the "
                "file " +
                    folder + "/_MAIN\\.DBG is a folder\\.\\s*<close>");
}

// Only a regular file is read as the debug text, and only a text: a pipe is
// not waited on, a NUL byte (which would end the text early) refuses it.
TEST_F(StartUp, DebugTextThatIsNoTextEndsTheRun)
{
    std::string folder = project + "/BIN/ZUZOV2";
    std::string debug = folder + "/_MAIN.DBG";
    // Each death test's child runs the test again: what it finds is made anew
    // inside the death test (a pipe left there would hold debug_file's open).
    EXPECT_EXIT(
        {
            remove(debug.c_str());
            debug_file(std::string("#M2=M1\0X\r\n", 10));
            start({"/PROJECTPATH=" + project});
        },
        ::testing::ExitedWithCode(255),
        "error: The variables cannot be served: the file " + folder +
            "/_MAIN\\.DBG holds a NUL byte at offset 6 and so is not a definitions text\\.\\s*<close>");
    // A FIFO is refused without being opened for reading, so the run does not wait for a writer.
    EXPECT_EXIT(
        {
            remove(debug.c_str());
            if (mkfifo(debug.c_str(), 0600) != 0)
                abort();
            start({"/PROJECTPATH=" + project});
        },
        ::testing::ExitedWithCode(255),
        "error: The variables cannot be served: the file " + folder +
            "/_MAIN\\.DBG is not a regular file but a pipe, a device or a socket\\.\\s*<close>");
}

// Without a download the timer table is located and the relay's program
// compared with the project's: a difference becomes a note and the service
// goes on; with checkprogram=0 only the table is located.
TEST_F(StartUp, ProgramCheckAtConnection)
{
    // One definition is enough for the service to start after the check. Result 1 with 0x1F23
    // gives the note, and the run still ends with 128.
    debug_file("#I1=I1\r\n");
    relay.check_result = 1;
    relay.check_difference = 0x1F23;
    EXPECT_EXIT(
        {
            plat_set_window_hook(&hook);
            print_posts = true;
            start({"/MESSAGEHANDLE=10", "/PROJECTPATH=" + project, "/CLIENTINSTANCE=0"});
        },
        ::testing::ExitedWithCode(128),
        "<connect><post 800A ><post 800B Connected to 115200 bauds\r\n><locate><check>"
        "<post 800A ><post 800B The relay holds a program other than this project's \\(first difference at "
        "0x1F23\\)\r\n>"
        "\\[8500 0\\]");
    // checkprogram=0 in the project settings leaves "<locate>" as the only step after the connect.
    EXPECT_EXIT(
        {
            std::string command = "mkdir -p '" + project + "/CONF' && printf '[rellink]\\ncheckprogram=0\\n' > '" +
                                  project + "/CONF/ZUZOV2.SET'";
            if (system(command.c_str()) != 0)
                abort();
            start({"/PROJECTPATH=" + project});
        },
        ::testing::ExitedWithCode(128), "^<open 1><connect><locate>\\[8500 0\\]");
}

TEST_F(StartUp, SettingsFileTooLargeEndsBeforeThePortIsOpened)
{
    // 1,100,000 zero bytes exceed the 1,048,576 limit. The pattern starts with the error, so the
    // port is never opened.
    EXPECT_EXIT(
        {
            std::string ini = project + "/CONF/ZUZOV2.SET";
            if (system(("mkdir -p '" + project + "/CONF' && head -c 1100000 /dev/zero > '" + ini + "'").c_str()) != 0)
                abort();
            start({"/PROJECTPATH=" + project});
        },
        ::testing::ExitedWithCode(255),
        "^ZUZOV2 dialogue module: error: The settings file [^ ]*/CONF/ZUZOV2\\.SET is larger than 1048576 bytes "
        "and cannot be read: correct or remove it\\.\\s*<close>\\[0900 client5=0\\]$");
}

// Only a regular file is read as a settings file: a pipe (which would wait
// for a writer for ever), a device, a folder or a loop of links in the place
// of the project's file or of the user's ends the run at once, with the file
// and the cause named, also under /SETUP.
TEST_F(StartUp, SettingsFileThatIsNoRegularFileEndsBeforeThePortIsOpened)
{
    const std::string not_regular = "is not a regular file but a pipe, a device or a socket";
    struct {
        const char *make;  // a shell command that puts it at $F
        std::string reason;
    } kinds[] = {
        {"mkfifo \"$F\"", not_regular},
        {"ln -s /dev/zero \"$F\"", not_regular},
        {"mkdir \"$F\"", "is a folder"},
        {"ln -s \"$F.other\" \"$F\" && ln -s \"$F\" \"$F.other\"", "is a loop of symbolic links"},
    };
    // One file belongs to the project and the other to the user, under XDG_CONFIG_HOME. Each kind
    // is tried on each file, with and without /SETUP.
    const std::string files[] = {"/CONF/ZUZOV2.SET", "/config/VOSK/ORVAN7/target19.conf"};
    for (const auto &kind : kinds) {
        for (const std::string &file : files) {
            for (bool setup : {false, true}) {
                std::string path = project + file;
                // Both settings folders are removed first, so each combination starts with only
                // its own file in place.
                std::string command = "rm -rf '" + project + "/CONF' '" + project +
                                      "/config' && mkdir -p \"$(dirname '" + path + "')\" && F='" + path + "' && " +
                                      kind.make;
                std::vector<std::string> arguments = {"/PROJECTPATH=" + project};
                if (setup)
                    arguments.push_back("/SETUP");
                // Standard input is /dev/null, so a /SETUP dialog reads nothing.
                EXPECT_EXIT(
                    {
                        if (system(command.c_str()) != 0)
                            abort();
                        if (!freopen("/dev/null", "r", stdin))
                            abort();
                        start(arguments);
                    },
                    ::testing::ExitedWithCode(255),
                    "^ZUZOV2 dialogue module: error: The settings file [^ ]*" + file + " " + kind.reason +
                        ": correct or remove it\\.\\s*<close>\\[0900 client5=0\\]$")
                    << kind.make << " " << file << " " << setup;
            }
        }
    }
}

// OK makes the folder CONF that the project lacks; without the project's
// folder it cannot, and says so.
TEST_F(StartUp, SetupWhoseOkMakesTheFolderOrCannotSave)
{
    // The answers file feeds "o" and a newline to the dialog as its input.
    std::string answers = project + "/answers";
    FILE *file = fopen(answers.c_str(), "w");
    fputs("o\n", file);
    fclose(file);
    EXPECT_EXIT(
        {
            if (!freopen(answers.c_str(), "r", stdin))
                abort();
            start({"/PROJECTPATH=" + project, "/SETUP"});  // no CONF folder
        },
        ::testing::ExitedWithCode(0), "^<close>\\[0900 client5=0\\]$");
    // Checked in the parent: the child's saved file stays on disk after the child exits.
    EXPECT_EQ(access((project + "/CONF/ZUZOV2.SET").c_str(), R_OK), 0);
    // A project folder that does not exist cannot take CONF, so saving fails with 255.
    EXPECT_EXIT(
        {
            if (!freopen(answers.c_str(), "r", stdin))
                abort();
            start({"/PROJECTPATH=" + project + "/gone", "/SETUP"});
        },
        ::testing::ExitedWithCode(255),
        "ZUZOV2 dialogue module: error: The settings were not saved: the file [^ ]*/gone/CONF/ZUZOV2\\.SET cannot be "
        "written \\(the project folder must exist and be writable\\)\\.\\s*<close>\\[0900 client5=0\\]$");
}

TEST_F(StartUp, SetupShowsOnlyTheDialog)
{
    // /SETUP shows only the dialog: no port is opened despite /CONNECTOPTION=1, and the run exits
    // with 0.
    EXPECT_EXIT(
        {
            if (!freopen("/dev/null", "r", stdin))
                abort();
            start({"/PROJECTPATH=" + project, "/SETUP", "/CONNECTOPTION=1"});
        },
        ::testing::ExitedWithCode(0), "^<close>\\[0900 client5=0\\]$");
}

TEST_F(StartUp, EscapeWhileConnecting)
{
    relay.connect_delay_ms = 2000;
    EXPECT_EXIT(
        {
            plat_set_key_source([]() { return 27; });
            start({"/PROJECTPATH=" + project, "/CONNECTOPTION=1"});
        },
        ::testing::ExitedWithCode(1), "^<open 1><connect><close>\\[0900 client5=0\\]$");
}

TEST_F(StartUp, WholeRunWithAHost)
{
    // The loaded text is upper-cased and CR LF becomes LF, while a lone CR stays. "keep\rcr\n"
    // comes out as "KEEP\rCR\n".
    debug_file("#i1=i1\r\n#o1=q1\r\nkeep\rcr\n");
    EXPECT_EXIT(
        {
            plat_set_window_hook(&hook);
            print_posts = true;
            start({"/MESSAGEHANDLE=10", "/PROJECTPATH=" + project, "/CLIENTINSTANCE=0", "/CONNECTOPTION=1",
                   "/EXECUTORINSTANCE=1"});
        },
        ::testing::ExitedWithCode(128),
        "^<post 800C ><post 800A ><post 800B ZUZOV2 V8\\.005 dialogue module><post 8009 ><post 800B \n>"
        "<post 800A ><post 800B The outputs in [^ ]* carry no record of their compilation [^>]*>"
        "<open 1><post 800A ><post 800B Connection in progress\\.\\.\\.\r\n><connect>"
        "<post 800A ><post 800B Connected to 115200 bauds\r\n>"
        "<post 800A ><post 800B Downloading in progress\\.\\.\\.\r\n><post 8016 Downloading in progress\\.\\.\\.>"
        "<download [^>]*><post 8017 >"
        "\\[8500 1\\]\\[8200 \\]\\[8600 rellink\\]\\[0800 pid\\]\\[debug text #I1=I1\n#O1=Q1\nKEEP\rCR\n\\]"
        "<post 800A ><post 800B Dialogue module installed to [^>]*>\\[0A00 0\\]"
        "<post 800A ><post 800B Dialogue module dis-installed to [^>]*>\\[0900 client5=0\\]<close>$");
}

}  // namespace
