// Link frames and memory access against the fake relay.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "link/device/link_frames.h"
#include "platform/platform.h"
#include "tests/unit/rellink/device_fake.h"

namespace {

class LinkFrames : public FakeRelayTest {};

// Each row runs one memory call and checks that it sends exactly one request, equal to the given
// ASCII line. The last two hex digits are the LRC: the two's complement of the byte sum. For
// "stop", 01+10+00+00+6C+00+02+01+00 = 0x80, and its negation is also 0x80. For "run", the sum is
// 0x82, giving 0x7E.
TEST_F(LinkFrames, WorkedFramesAreSentByteForByte)
{
    struct row {
        const char *what;
        std::function<int()> operation;
        const char *line;
    };
    uint8_t buffer[256];
    const uint8_t stop[2] = {1, 0}, run[2] = {3, 0};
    const row rows[] = {
        {"stop", [&] { return mem_write(0x6C00, 2, stop); }, ":011000006C0002010080\r\n"},
        {"run", [&] { return mem_write(0x6C00, 2, run); }, ":011000006C000203007E\r\n"},
        {"run state", [&] { return mem_read(0x6B00, 10, buffer, 10); }, ":010300006B000A87\r\n"},
        {"identification", [&] { return mem_read(0x6600, 64, buffer, 256); }, ":0103000066004056\r\n"},
    };
    for (const row &r : rows) {
        // Reinstalled per row so that the request list holds only this row's line, which the size
        // check of one relies on.
        fake_install();
        EXPECT_EQ(r.operation(), 0) << r.what;
        ASSERT_EQ(fake().requests.size(), 1u) << r.what;
        EXPECT_EQ(fake().requests[0], r.line) << r.what;
    }
}

// Rows pin how link_receive_frame treats each line form. Any first character starts a line. A lone
// CR before a non-CR character is dropped. CR CR LF, or CR followed by silence, counts as a bad
// character. An overlong line is a bad character, yet it is still read through to its LF.
TEST_F(LinkFrames, ReceiveFrameDecodesOrRefusesEachLineForm)
{
    struct row {
        const char *what;
        std::string line;
        int code;
        std::vector<uint8_t> bytes;
    };
    const row rows[] = {
        {"plain", ":0103FC\r\n", LINK_OK, {0x01, 0x03, 0xFC}},
        {"any start character", "#0103FC\r\n", LINK_OK, {0x01, 0x03, 0xFC}},
        {"CR without LF is dropped", ":01\r03FC\r\n", LINK_OK, {0x01, 0x03, 0xFC}},
        {"colon CR LF carries nothing", ":\r\n", LINK_OK, {}},
        {"lower-case digit", ":01a3\r\n", LINK_BAD_CHARACTER, {}},
        {"not a digit", ":01G3\r\n", LINK_BAD_CHARACTER, {}},
        {"CR CR LF", ":0103\r\r\n", LINK_BAD_CHARACTER, {}},
        {"CR then silence", ":0103\r", LINK_BAD_CHARACTER, {}},
        {"odd digit count", ":010\r\n", LINK_ODD_DIGITS, {}},
        {"silence inside the line", ":0103", LINK_BYTE_TIMEOUT, {}},
        {"no answer", "", LINK_NO_ANSWER, {}},
        {"longer than the digit buffer",
         ":" + std::string(LINK_REPLY_DIGITS + 2, '0') + "\r\n",
         LINK_BAD_CHARACTER,
         {}},
    };
    for (const row &r : rows) {
        fake_install();
        fake().input = r.line;
        uint8_t buffer[8];
        // Seeded with a value no row expects, so an OK row passes only if the call wrote the
        // count.
        size_t count = 99;
        EXPECT_EQ(link_receive_frame(buffer, sizeof buffer, &count), r.code) << r.what;
        if (r.code == LINK_OK) {
            ASSERT_EQ(count, r.bytes.size()) << r.what;
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count), r.bytes) << r.what;
        }
    }
    // The overlong line was read to its end, so nothing of it is left over.
    EXPECT_TRUE(fake().input.empty());
}

// Five decoded bytes against a capacity of two. The count reports all five, but only the first two
// are stored. The 0xEE sentinel at index 2 shows nothing was written past the capacity.
TEST_F(LinkFrames, ReceiveFrameCountsBytesBeyondTheCapacityWithoutStoringThem)
{
    fake().input = ":0102030405\r\n";
    uint8_t buffer[4] = {0, 0, 0xEE, 0xEE};
    size_t count = 0;
    ASSERT_EQ(link_receive_frame(buffer, 2, &count), LINK_OK);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(buffer[1], 0x02);
    EXPECT_EQ(buffer[2], 0xEE);
}

// Replies that come in good form but fail a check are not retried; line
// failures are, up to four attempts.
TEST_F(LinkFrames, MemReadChecksRepliesAndRetriesOnlyLineFailures)
{
    // good_lower keeps the frame's first eleven characters apart from its data digits, which are
    // made lower-case. It then reuses good's tail from index 11, the LRC and CR LF. A lower-case
    // digit is a line failure, so that row expects a second attempt.
    const std::string good = fake_frame({0x01, 0x03, 0x02, 0x11, 0x22});
    const std::string good_lower = ":010302abcd" + good.substr(11);
    struct row {
        const char *what;
        uint32_t address;
        std::map<size_t, std::string> replies;
        int code;
        size_t attempts;
    };
    // An empty map leaves every attempt to the fake's default answer. The wrong LRC C9 differs
    // from the correct C7: 01+03+02+11+22 = 0x39, negated 0xC7. Station, function and count faults
    // end on the first attempt, while three silent attempts still succeed on the fourth.
    const row rows[] = {
        {"good", 0x6B7E, {}, 0, 1},
        {"wrong LRC", 0x6B7E, {{1, ":0103021122C9\r\n"}}, MEM_BAD_LRC, 1},
        {"empty reply", 0x6B7E, {{1, ":\r\n"}}, MEM_BAD_LRC, 1},
        {"wrong station", 0x6B7E, {{1, fake_frame({0x02, 0x03, 0x02, 0x11, 0x22})}}, MEM_BAD_STATION, 1},
        {"wrong function", 0x6B7E, {{1, fake_frame({0x01, 0x83, 0x02, 0x11, 0x22})}}, MEM_BAD_FUNCTION, 1},
        {"count byte outside the window", 0x6B7E, {{1, fake_frame({0x01, 0x03, 0x03, 0x11, 0x22})}}, MEM_BAD_COUNT, 1},
        {"fewer data bytes than asked", 0x6B7E, {{1, fake_frame({0x01, 0x03, 0x02, 0x11})}}, MEM_BAD_COUNT, 1},
        {"fewer data bytes in the window", 0x3000, {{1, fake_frame({0x01, 0x03, 0x04, 0x11})}}, MEM_BAD_COUNT, 1},
        {"lower-case once", 0x6B7E, {{1, good_lower}}, 0, 2},
        {"no reply three times", 0x6B7E, {{1, ""}, {2, ""}, {3, ""}}, 0, 4},
        {"no reply at all", 0x6B7E, {{1, ""}, {2, ""}, {3, ""}, {4, ""}}, LINK_FAILED, 4},
    };
    for (const row &r : rows) {
        fake_install();
        // Keys are 1-based request numbers, as the attempt counts in the rows show.
        fake().replies = r.replies;
        uint8_t buffer[2];
        EXPECT_EQ(mem_read(r.address, 2, buffer, sizeof buffer), r.code) << r.what;
        EXPECT_EQ(fake().requests.size(), r.attempts) << r.what;
        // One send is counted per attempt, but a receive only when some reply was accepted, so
        // LINK_FAILED leaves it at zero.
        EXPECT_EQ(send_activity.load(), (int)r.attempts) << r.what;
        EXPECT_EQ(receive_activity.load(), r.code == LINK_FAILED ? 0 : 1) << r.what;
    }
}

// The byte timeout is 30 ms here. The lower bound allows one tick of slack per attempt: with four
// attempts, elapsed must reach 4*(30+pause)-4.
TEST_F(LinkFrames, SilentRelayCostsFourByteTimeoutsAndPauses)
{
    fake_install(30);
    fake().replies = {{1, ""}, {2, ""}, {3, ""}, {4, ""}};
    uint8_t buffer[2];
    uint32_t start = plat_tick_count();
    EXPECT_EQ(mem_read(0x6B00, 2, buffer, sizeof buffer), LINK_FAILED);
    uint32_t elapsed = plat_tick_count() - start;
    EXPECT_GE(elapsed, 4u * (30 + LINK_RETRY_PAUSE_MS) - 4);
    EXPECT_LT(elapsed, 2000u);
    // At least one purge per failed attempt clears the line before the next send.
    EXPECT_GE(fake().purges, 4);
}

// The rest of a broken reply that is still arriving after the purge is
// discarded, so the retry reads its own reply.
TEST_F(LinkFrames, RetryIsNotSpoiledByTheRestOfABrokenReply)
{
    // Preset memory gives the retry's default answer the bytes 0x11 0x22.
    fake().memory[0x6B7E] = 0x11;
    fake().memory[0x6B7F] = 0x22;
    fake().replies[1] = "#?";
    // This arrives after the first attempt's purge, carrying a stray character and a full frame.
    // The retry must still end with its own reply and only two requests.
    fake().late[1] = "!:0103021122C7\r\n";
    uint8_t buffer[2];
    ASSERT_EQ(mem_read(0x6B7E, 2, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x22);
    EXPECT_EQ(fake().requests.size(), 2u);
}

// A reply too late for its attempt still comes, after the retry has been
// answered: neither it nor its retry's own answer is taken for a later request.
TEST_F(LinkFrames, LateRepliesAreNotTakenForTheNextRequest)
{
    // echo_a and echo_b are the write echoes for 0x7000 and 0x7010. Reply 2 carries the late echo
    // of attempt 1 before the retry's own. Reply 3 puts a stale echo of A ahead of B's. Reply 4
    // puts a write echo ahead of the read reply, which the read must pass over.
    const std::string echo_a = fake_frame({0x01, 0x10, 0x00, 0x00, 0x70, 0x00, 0x02});
    const std::string echo_b = fake_frame({0x01, 0x10, 0x00, 0x00, 0x70, 0x10, 0x02});
    const uint8_t data[2] = {0x12, 0x34};
    fake().replies = {
        {1, ""},               // first attempt of A: too late
        {2, echo_a + echo_a},  // the late answer, then the retry's own
        {3, echo_a + echo_b},  // a late echo of A still ahead of B's
        {4, fake_frame({0x01, 0x10, 0x00, 0x00, 0x70, 0x00, 0x02}) + fake_frame({0x01, 0x03, 0x02, 0x56, 0x78})}};
    EXPECT_EQ(mem_write_block(0x7000, 2, data), 0);
    EXPECT_EQ(mem_write_block(0x7010, 2, data), 0);
    uint8_t buffer[2] = {0, 0};
    EXPECT_EQ(mem_read(0x7020, 2, buffer, sizeof buffer), 0);  // a write's echo is no read reply
    EXPECT_EQ(buffer[0], 0x56);
    EXPECT_EQ(fake().requests.size(), 4u);
}

// Every reply carries 128 data bytes. At 0x3000, count byte 0x80 with length 64 is accepted, and
// block[127] shows all 128 bytes were stored. At 0x6C00 the count byte must equal the length: 0x40
// passes and 0x80 gives MEM_BAD_COUNT.
TEST_F(LinkFrames, CountByteIsCheckedOnlyOutsideTheWindow)
{
    auto reply_with_count = [](uint8_t count_byte) {
        std::vector<uint8_t> reply = {0x01, 0x03, count_byte};
        for (int i = 0; i < 128; i++)
            reply.push_back((uint8_t)i);
        return fake_frame(reply);
    };
    uint8_t block[128];
    fake().replies = {{1, reply_with_count(0x80)}, {2, reply_with_count(0x40)}, {3, reply_with_count(0x80)}};
    EXPECT_EQ(mem_read(0x3000, 64, block, sizeof block), 0);
    EXPECT_EQ(block[127], 127);
    EXPECT_EQ(mem_read(0x6C00, 64, block, sizeof block), 0);
    EXPECT_EQ(mem_read(0x6C00, 64, block, sizeof block), MEM_BAD_COUNT);
}

TEST_F(LinkFrames, MemWriteChoosesTheFormByAreaAndLength)
{
    struct row {
        const char *what;
        uint32_t address;
        std::vector<uint8_t> data;
        std::vector<std::string> request_starts;  // each sent line begins so
    };
    // Inside the window, a short write reads the aligned 128-byte block (read count 0x40) and
    // writes it back whole (0x80 bytes). A whole block at 0x2A00 is sent directly. Outside, one
    // byte reads its following neighbour at 0x6C11 and writes the pair, while two bytes go
    // straight out. 0x307F touches blocks 0x3000 and 0x3080. 0x65FF ends block 0x6580, and 0x6600
    // lies outside, so that address takes the neighbour read of 0x6601.
    const row rows[] = {
        {"one byte in the window", 0x3040, {0xA1}, {":010300003000408C", ":01100000300080"}},
        {"two bytes in the window", 0x3040, {0xA1, 0xA2}, {":010300003000408C", ":01100000300080"}},
        {"128 bytes at 0x2A00", 0x2A00, std::vector<uint8_t>(128, 0x5A), {":011000002A0080"}},
        {"one byte outside", 0x6C10, {0xA1}, {":010300006C1101", ":011000006C1002A1"}},
        {"two bytes outside", 0x6C10, {0xA1, 0xA2}, {":011000006C1002A1A2"}},
        {"a pair across two blocks",
         0x307F,
         {0xA1, 0xA2},
         {":010300003000408C", ":01100000300080", ":010300003080400C", ":01100000308080"}},
        {"a pair leaving the window",
         0x65FF,
         {0xA1, 0xA2},
         {":01030000658040D7", ":01100000658080", ":010300006601", ":01100000660002A2"}},
    };
    for (const row &r : rows) {
        fake_install();
        // A varied fill makes any clobbered neighbour differ from its old value.
        for (int i = 0; i < 0x10000; i++)
            fake().memory[i] = (uint8_t)(i * 7);
        uint8_t before[0x10000];
        memcpy(before, fake().memory, sizeof before);
        ASSERT_EQ(mem_write(r.address, r.data.size(), r.data.data()), 0) << r.what;
        ASSERT_EQ(fake().requests.size(), r.request_starts.size()) << r.what;
        for (size_t i = 0; i < r.request_starts.size(); i++)
            EXPECT_EQ(fake().requests[i].compare(0, r.request_starts[i].size(), r.request_starts[i]), 0)
                << r.what << ": request " << i + 1 << " " << fake().requests[i];
        // Exactly the given bytes changed, their neighbours kept.
        for (uint32_t a = 0; a < 0x10000; a++) {
            bool target = a >= r.address && a < r.address + r.data.size();
            uint8_t expected = target ? r.data[a - r.address] : before[a];
            if (fake().memory[a] != expected) {
                ADD_FAILURE() << r.what << ": byte at " << a;
                break;
            }
        }
    }
}

// A reply from station 02 refuses whichever request it answers, and the key picks the first or
// second request. A two-byte write outside the window has a single step, so it reports
// MEM_BAD_STATION itself rather than a step code.
TEST_F(LinkFrames, MemWriteReportsWhichStepFailed)
{
    const std::string refused_read = fake_frame({0x02, 0x03, 0x00});
    const std::string refused_write = fake_frame({0x02, 0x10, 0, 0, 0, 0, 0});
    struct row {
        const char *what;
        uint32_t address;
        size_t length;
        std::map<size_t, std::string> replies;
        int code;
    };
    const row rows[] = {
        {"block read", 0x3040, 1, {{1, refused_read}}, MEM_BLOCK_READ_FAILED},
        {"block write", 0x3040, 1, {{2, refused_write}}, MEM_BLOCK_WRITE_FAILED},
        {"neighbour read", 0x6C00, 1, {{1, refused_read}}, MEM_NEIGHBOUR_READ_FAILED},
        {"pair write", 0x6C00, 1, {{2, refused_write}}, MEM_PAIR_WRITE_FAILED},
        {"plain write", 0x6C00, 2, {{1, refused_write}}, MEM_BAD_STATION},
    };
    const uint8_t data[2] = {1, 2};
    for (const row &r : rows) {
        fake_install();
        fake().replies = r.replies;
        EXPECT_EQ(mem_write(r.address, r.length, data), r.code) << r.what;
    }
}

// A probe's read: one attempt, ended by its deadline even where the byte
// timeout is longer, and its outcome told.
TEST_F(LinkFrames, ReadWithinMakesOneAttemptInItsTime)
{
    struct {
        const char *what;
        std::map<size_t, std::string> replies;
        int code;
        link_frame_result line;
    } cases[] = {
        {"answered", {}, MEM_OK, LINK_OK},
        {"silent", {{1, ""}}, LINK_FAILED, LINK_NO_ANSWER},
        {"cut off", {{1, ":0103"}}, LINK_FAILED, LINK_BYTE_TIMEOUT},
        {"refused", {{1, ":0103021122C9\r\n"}}, MEM_BAD_LRC, LINK_OK},
    };
    for (const auto &c : cases) {
        // The byte timeout of 5000 ms is far above the 100 ms deadline, so the elapsed bound below
        // 1000 shows the deadline ends the attempt.
        fake_install(5000);
        fake().replies = c.replies;
        uint8_t buffer[2];
        uint32_t start = plat_tick_count();
        EXPECT_EQ(mem_read_within(0x6B7E, 2, buffer, sizeof buffer, 100), c.code) << c.what;
        EXPECT_LT(plat_tick_count() - start, 1000u) << c.what;
        EXPECT_EQ(fake().requests.size(), 1u) << c.what;
        link_outcome outcome;
        // Reports the line-level result and the attempt count of the most recent request.
        link_last_outcome(&outcome);
        EXPECT_EQ(outcome.line, c.line) << c.what;
        EXPECT_EQ(outcome.attempts, 1u) << c.what;
    }
}

// A length of 256 is refused before encoding, so neither call puts a line on the wire.
TEST_F(LinkFrames, RequestsThatCannotBeEncodedAreNotSent)
{
    uint8_t buffer[300];
    EXPECT_EQ(mem_read(0x6B00, 256, buffer, sizeof buffer), LINK_FAILED);
    EXPECT_EQ(mem_write_block(0x1000, 256, buffer), LINK_FAILED);
    EXPECT_TRUE(fake().requests.empty());
}

}  // namespace
