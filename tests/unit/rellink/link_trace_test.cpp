// The line trace against the fake relay: one line per attempt with what was
// sent and received and what became of it, and a file that fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "link/device/link_frames.h"
#include "link/device/link_trace.h"
#include "platform/platform.h"
#include "tests/unit/rellink/device_fake.h"

namespace {

// NUMBER, REQUEST, REPLY and NOTE of a trace line; the times are checked apart.
struct row {
    std::string number, request, reply, note;
    bool operator==(const row &other) const
    {
        return number == other.number && request == other.request && reply == other.reply && note == other.note;
    }
};

std::ostream &operator<<(std::ostream &out, const row &r)
{
    return out << r.number << " | " << r.request << " | " << r.reply << " | " << r.note;
}

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

class LinkTrace : public FakeRelayTest {
protected:
    std::string path;
    void SetUp() override
    {
        FakeRelayTest::SetUp();
        char pattern[] = "/tmp/rellink-trace-XXXXXX";
        path = std::string(mkdtemp(pattern)) + "/line.trace";
    }
    void TearDown() override
    {
        link_trace_close();
        link_trace_set_failure_handler(nullptr);
        plat_file_fail(PLAT_FILE_WRITE, 0, PLAT_FILE_OK);
        unlink(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
        FakeRelayTest::TearDown();
    }
    void open_trace()
    {
        plat_file_result cause;
        ASSERT_EQ(link_trace_open(path.c_str(), "a test run", &cause), LINK_TRACE_OK);
    }
    // The exchange lines; the run's heading is checked, and every time is a
    // number of seconds with six decimals, the reply's no earlier than the
    // request's.
    std::vector<row> rows()
    {
        std::ifstream in(path);
        std::string line;
        std::vector<row> found;
        while (std::getline(in, line)) {
            if (line[0] == '#') {
                EXPECT_EQ(line, "# a test run");
                continue;
            }
            std::vector<std::string> f = split(line);
            EXPECT_EQ(f.size(), 6u) << line;
            if (f.size() != 6)
                continue;
            EXPECT_EQ(f[1].size() - f[1].find('.'), 7u) << line;
            EXPECT_LE(atof(f[1].c_str()), atof(f[2].c_str())) << line;
            found.push_back({f[0], f[3], f[4], f[5]});
        }
        return found;
    }
};

const std::string READ = ":010300006B7E0211\\r\\n";  // two bytes at 0x6B7E
const std::string GOOD = ":0103021122C7\\r\\n";      // their reply, 0x11 0x22

TEST_F(LinkTrace, EachAttemptIsALineWithWhatBecameOfIt)
{
    struct scenario {
        const char *what;
        std::map<size_t, std::string> replies;
        std::vector<row> expected;
    };
    const scenario scenarios[] = {
        {"good", {}, {{"1", READ, GOOD, "ok"}}},
        {"wrong LRC", {{1, ":0103021122C9\r\n"}}, {{"1", READ, ":0103021122C9\\r\\n", "bad LRC"}}},
        {"wrong station",
         {{1, fake_frame({0x02, 0x03, 0x02, 0x11, 0x22})}},
         {{"1", READ, ":0203021122C6\\r\\n", "bad station"}}},
        {"fewer bytes", {{1, fake_frame({0x01, 0x03, 0x02, 0x11})}}, {{"1", READ, ":01030211E9\\r\\n", "bad count"}}},
        // The rest of a broken reply, read while the line settles, stays on its line.
        {"lower case, then good",
         {{1, ":0103021122c7\r\n"}},
         {{"1", READ, ":0103021122c7\\r\\n", "bad character,retry"}, {"2", READ, GOOD, "ok"}}},
        // Bytes outside '!'..'~' and the backslash written as escapes.
        {"junk before the line",
         {{1, std::string("\x07 \\") + ":0103021122C7\r\n"}},
         {{"1", READ, "\\x07\\x20\\\\:0103021122C7\\r\\n", "bad character,retry"}, {"2", READ, GOOD, "ok"}}},
        {"cut off", {{1, ":0103"}}, {{"1", READ, ":0103", "timeout in reply,retry"}, {"2", READ, GOOD, "ok"}}},
        {"odd digits", {{1, ":010\r\n"}}, {{"1", READ, ":010\\r\\n", "odd digits,retry"}, {"2", READ, GOOD, "ok"}}},
        {"silent relay",
         {{1, ""}, {2, ""}, {3, ""}, {4, ""}},
         {{"1", READ, "no reply", "timeout,retry"},
          {"2", READ, "no reply", "timeout,retry"},
          {"3", READ, "no reply", "timeout,retry"},
          {"4", READ, "no reply", "timeout,given up"}}},
    };
    for (const scenario &s : scenarios) {
        fake_install();
        fake().memory[0x6B7E] = 0x11;
        fake().memory[0x6B7F] = 0x22;
        fake().replies = s.replies;
        unlink(path.c_str());
        open_trace();
        uint8_t buffer[2];
        mem_read(0x6B7E, 2, buffer, sizeof buffer);
        link_trace_close();
        EXPECT_EQ(rows(), s.expected) << s.what;
    }
}

// The line as the trace writes it: CR and LF escaped.
std::string escaped(const std::string &line)
{
    std::string text;
    for (char c : line)
        text += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return text;
}

// A reply to an earlier attempt passed over, and the late ones drained after
// the exchange, on lines of their own.
TEST_F(LinkTrace, LateRepliesAreShownWhereTheyCame)
{
    const std::string echo = fake_frame({0x01, 0x10, 0x00, 0x00, 0x70, 0x00, 0x02});
    const std::string other = fake_frame({0x01, 0x10, 0x00, 0x00, 0x70, 0x10, 0x02});
    fake().replies = {{1, ""}, {2, other + echo + echo}};
    open_trace();
    const uint8_t data[2] = {0x12, 0x34};
    EXPECT_EQ(mem_write_block(0x7000, 2, data), MEM_OK);
    const std::string request = escaped(":01100000700002123437\r\n");
    EXPECT_EQ(rows(), (std::vector<row>{{"1", request, "no reply", "timeout,retry"},
                                        {"2", request, escaped(other + echo), "late reply passed over,ok"},
                                        {"-", "no request", escaped(echo), "late reply dropped"}}));
}

// Numbers go on over the exchanges of one trace, and a new opening appends
// behind what the file held.
TEST_F(LinkTrace, NumbersCountTheLinesSentAndOpeningsAppend)
{
    {
        std::ofstream(path) << "kept\n";
    }
    open_trace();
    uint8_t buffer[2];
    mem_read(0x6B7E, 2, buffer, sizeof buffer);
    mem_read(0x6B7E, 2, buffer, sizeof buffer);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().substr(0, 18), "kept\n# a test run\n");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    int first = atoi(lines[2].c_str());
    EXPECT_GT(first, 0);
    EXPECT_EQ(atoi(lines[3].c_str()), first + 1);
}

// A trace that cannot be written any more is closed and said once; the link
// goes on.
std::vector<plat_file_result> failures;

void on_failure(const char *, plat_file_result cause)
{
    failures.push_back(cause);
}

TEST_F(LinkTrace, FileThatFailsIsSaidOnceAndTheLinkGoesOn)
{
    failures.clear();
    open_trace();
    link_trace_set_failure_handler(on_failure);
    plat_file_fail(PLAT_FILE_WRITE, 2, PLAT_FILE_FULL);
    uint8_t buffer[2];
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mem_read(0x6B7E, 2, buffer, sizeof buffer), MEM_OK) << i;
    EXPECT_EQ(failures, std::vector<plat_file_result>{PLAT_FILE_FULL});
    EXPECT_EQ(link_trace_on(), 0);
    EXPECT_EQ(rows().size(), 1u);
}

// What cannot be opened is refused with its cause, without waiting on a pipe
// that has no reader; a path too long is refused whole.
TEST_F(LinkTrace, PlacesThatCannotHoldATrace)
{
    std::string folder = path.substr(0, path.rfind('/'));
    std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string path;
        link_trace_result result;
        plat_file_result cause;
    } cases[] = {
        {folder + "/missing/line.trace", LINK_TRACE_NOT_OPENED, PLAT_FILE_NO_FOLDER},
        {folder, LINK_TRACE_NOT_OPENED, PLAT_FILE_IS_FOLDER},
        {fifo, LINK_TRACE_NOT_OPENED, PLAT_FILE_NOT_REGULAR},
        {"/dev/null", LINK_TRACE_NOT_OPENED, PLAT_FILE_NOT_REGULAR},
        {folder + "/" + std::string(LINK_TRACE_PATH_MAX, 'x'), LINK_TRACE_PATH_TOO_LONG, PLAT_FILE_OK},
    };
    for (const auto &c : cases) {
        plat_file_result cause = PLAT_FILE_OTHER;
        EXPECT_EQ(link_trace_open(c.path.c_str(), "run", &cause), c.result) << c.path;
        EXPECT_EQ(cause, c.cause) << c.path;
        EXPECT_EQ(link_trace_on(), 0) << c.path;
    }
    unlink(fifo.c_str());
}

}  // namespace
