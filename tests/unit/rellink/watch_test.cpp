// The live watch against the fake relay: the values of every class from one
// pass over merged ranges, the layouts of the models, a failed exchange, and
// the request kind's words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/operand.h"
#include "link/device/online.h"
#include "link/device/relay.h"
#include "link/device/watch.h"
#include "tests/unit/rellink/device_fake.h"

namespace {

class Watch : public FakeRelayTest {
protected:
    void SetUp() override
    {
        FakeRelayTest::SetUp();
        watch_clear();
    }
    void connect(const char *model, int inputs)
    {
        fake_identify(model, inputs);
        ASSERT_EQ(relay_connect(), RELAY_OK);
        fake().requests.clear();
    }
    static void put_word(uint32_t address, unsigned value)
    {
        fake().memory[address] = static_cast<uint8_t>(value);
        fake().memory[address + 1] = static_cast<uint8_t>(value >> 8);
    }
    static void set_bit(int bit) { fake().memory[0x6B02 + bit / 8] |= static_cast<uint8_t>(1 << (bit % 8)); }
    // An element as a watch shows it: "1", "7", "150/300@1", "-".
    static std::string shown(int slot)
    {
        watch_value v;
        watch_result r = watch_value_of(slot, &v);
        if (r != WATCH_OK)
            return "failed " + std::to_string(r);
        switch (v.kind) {
        case WATCH_VALUE_TIMER:
            return std::to_string(v.value) + "/" + std::to_string(v.preset) + "@" + std::to_string(v.time_base);
        case WATCH_VALUE_NONE: return "-";
        default: return std::to_string(v.value);
        }
    }
};

struct element_case {
    int code;
    int32_t index;
    const char *expected;
};

// Bits at the layout's places (with the E/D and SR3 shifts), counters,
// timers with their preset and time base from the model's timer table, and a
// class the relay keeps no value of; bits set around them stay out.
TEST_F(Watch, ValuesOfEveryClassOnThreeLayouts)
{
    struct layout_case {
        const char *model;
        int inputs;
        int i3, z2, m5, q2;  // bit numbers
        uint32_t table;
    } layouts[] = {
        {"SR2B201BD", 12, 4, 15, 38, 163, 0x303B},
        {"SR2E201BD", 12, 4, 15, 28, 153, 0x3046},
        {"SR3B261BD", 16, 4, 27, 50, 175, 0x303B},
    };
    for (const layout_case &l : layouts) {
        SCOPED_TRACE(l.model);
        fake_install();
        watch_clear();
        connect(l.model, l.inputs);
        for (int bit : {l.i3, l.z2, l.m5, l.q2})
            set_bit(bit);
        set_bit(l.i3 + 1);  // I4: not asked for
        put_word(0x6B7C + 2 * 3, 1234);
        put_word(0x6B3A + 4 * 2, 150);
        put_word(l.table + 9, 300);
        put_word(l.table + 9 + 4, 1);
        put_word(0x6B3A + 4 * 16, 7);
        put_word(l.table + 9 * 15, 9);
        put_word(l.table + 9 * 15 + 4, 0);
        const element_case cases[] = {
            {OPERAND_I, 3, "1"},  {OPERAND_I, 2, "0"},         {OPERAND_Z, 2, "1"},      {OPERAND_M, 5, "1"},
            {OPERAND_M, 4, "0"},  {OPERAND_Q, 2, "1"},         {OPERAND_Q, 1, "0"},      {OPERAND_C, 3, "1234"},
            {OPERAND_C, 1, "0"},  {OPERAND_T, 2, "150/300@1"}, {OPERAND_T, 16, "7/9@0"}, {OPERAND_TX, 1, "-"},
            {OPERAND_CC, 3, "-"},
        };
        for (const element_case &c : cases)
            ASSERT_GE(watch_add(c.code, c.index), 0) << c.code << " " << c.index;
        unsigned exchanges = 0;
        ASSERT_EQ(watch_refresh(&exchanges), WATCH_OK);
        EXPECT_EQ(fake().requests.size(), exchanges);
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
            EXPECT_EQ(shown(static_cast<int>(i)), cases[i].expected) << cases[i].code << " " << cases[i].index;
    }
}

// Every element of the largest relay is one refresh of two reads, each
// within the count byte; the ranges never cross the block window's edge.
TEST_F(Watch, EveryElementOfTheLargestRelayInTwoReads)
{
    connect("SR3B261BD", 16);
    const struct {
        int code, last;
    } classes[] = {{OPERAND_I, 24}, {OPERAND_Z, 4}, {OPERAND_M, 28}, {OPERAND_Q, 16}, {OPERAND_T, 16}, {OPERAND_C, 16}};
    for (const auto &c : classes)
        for (int i = 1; i <= c.last; i++)
            ASSERT_GE(watch_add(c.code, i), 0);
    watch_range ranges[8];
    int made = watch_plan(ranges, 8);
    ASSERT_EQ(made, 2);
    EXPECT_EQ(ranges[0].address, 0x303Bu);  // the timer table, in words
    EXPECT_EQ(ranges[0].count, 71u);
    EXPECT_EQ(ranges[1].address, 0x6B02u);  // bit image to counter 16
    EXPECT_EQ(ranges[1].count, 0x6B9Eu - 0x6B02u);
    unsigned exchanges = 0;
    EXPECT_EQ(watch_refresh(&exchanges), WATCH_OK);
    EXPECT_EQ(exchanges, 2u);
}

// Far-apart needs are separate reads; near ones share one.
TEST_F(Watch, RangesMergeOnlyAcrossShortGaps)
{
    connect("SR2B201BD", 12);
    ASSERT_GE(watch_add(OPERAND_I, 1), 0);   // 0x6B02
    ASSERT_GE(watch_add(OPERAND_Z, 1), 0);   // 0x6B03
    ASSERT_GE(watch_add(OPERAND_C, 16), 0);  // 0x6B9C, 154 bytes on: a read of its own
    watch_range ranges[4];
    ASSERT_EQ(watch_plan(ranges, 4), 2);
    EXPECT_EQ(ranges[0].address, 0x6B02u);
    EXPECT_EQ(ranges[0].count, 2u);
    EXPECT_EQ(ranges[1].address, 0x6B9Cu);
    EXPECT_EQ(ranges[1].count, 2u);
}

// A bad reply fails the whole refresh (no value of it is given), and the
// next refresh has values again.
TEST_F(Watch, FailedExchangeFailsTheRefreshAndTheNextOneRecovers)
{
    connect("SR2B201BD", 12);
    put_word(0x6B7C + 2, 5);
    ASSERT_GE(watch_add(OPERAND_C, 1), 0);
    ASSERT_GE(watch_add(OPERAND_T, 1), 0);
    fake().replies[1] = fake_frame({0x02, 0x03, 0x02, 0x00, 0x00});
    EXPECT_EQ(watch_refresh(nullptr), WATCH_LINK_FAILED);
    EXPECT_EQ(shown(0), "failed -1");
    EXPECT_EQ(watch_refresh(nullptr), WATCH_OK);
    EXPECT_EQ(shown(0), "5");
}

TEST_F(Watch, ElementsTheRelayHasNot)
{
    connect("SR2B121B", 8);
    const struct {
        int code;
        int32_t index;
        int expected;
    } cases[] = {
        {OPERAND_I, 8, 0},
        {OPERAND_I, 9, WATCH_NOT_ON_RELAY},
        {OPERAND_Z, 5, WATCH_NOT_ON_RELAY},
        {OPERAND_M, 29, WATCH_NOT_ON_RELAY},
        {OPERAND_T, 17, WATCH_NOT_ON_RELAY},
        {OPERAND_C, 0, WATCH_NOT_ON_RELAY},
        {OPERAND_CONSTANT, 5, WATCH_NOT_AN_ELEMENT},
        {99, 1, WATCH_NOT_AN_ELEMENT},
    };
    for (const auto &c : cases) {
        watch_clear();
        int slot = watch_add(c.code, c.index);
        EXPECT_EQ(slot < 0 ? slot : 0, c.expected) << c.code << " " << c.index;
    }
    watch_clear();
    for (int i = 0; i < WATCH_ELEMENTS_MAX; i++)
        ASSERT_GE(watch_add(OPERAND_M, 1), 0);
    EXPECT_EQ(watch_add(OPERAND_M, 1), WATCH_FULL);
}

struct words {
    uint16_t w[4];
    bool operator==(const words &o) const { return !memcmp(w, o.w, sizeof w); }
};

std::ostream &operator<<(std::ostream &out, const words &r)
{
    char text[40];
    snprintf(text, sizeof text, "%04X %04X %04X %04X", r.w[0], r.w[1], r.w[2], r.w[3]);
    return out << text;
}

words request(uint16_t w1, uint16_t w2 = 0, uint16_t w3 = 0, uint16_t w4 = 0)
{
    words r = {{w1, w2, w3, w4}};
    host_watch_request(&r.w[0], &r.w[1], &r.w[2], &r.w[3]);
    return r;
}

// The request kind: variables of _MAIN.DBG become their elements, writes
// reach the relay's memory, and every refusal has its status.
TEST_F(Watch, RequestWords)
{
    connect("SR2B201BD", 12);
    online_set_debug_text("#O7=Q3\r\n#B2=250\r\n#C1=C1\r\n");
    put_word(0x6B7C + 2, 42);
    const uint16_t q3 = OPERAND_Q << 8 | 3, c1 = OPERAND_C << 8 | 1, t2 = OPERAND_T << 8 | 2;
    EXPECT_EQ(request(0x1100), (words{{0, 0, 0, 0}}));
    EXPECT_EQ(request(0x1102, 7, 1), (words{{0, 0, q3, 0}}));      // O7 is Q3, slot 0
    EXPECT_EQ(request(0x1102, 2, 2), (words{{0xFF06, 2, 2, 0}}));  // #B2= names a constant
    EXPECT_EQ(request(0x1102, 9, 1), (words{{0xFFFE, 9, 1, 0}}));  // no #O9=
    EXPECT_EQ(request(0x1101, c1), (words{{0, 1, 0, 0}}));         // slot 1
    EXPECT_EQ(request(0x1101, OPERAND_I << 8 | 13), (words{{0xFF01, OPERAND_I << 8 | 13, 0, 0}}));
    EXPECT_EQ(request(0x1104, 1), (words{{0xFF07, 1, 0, 0}}));  // not refreshed yet
    EXPECT_EQ(request(0x1103), (words{{0, 2, 2, 0}}));          // two reads, far apart
    EXPECT_EQ(request(0x1104, 1), (words{{0, 42, 0, 0}}));
    EXPECT_EQ(request(0x1104, 2), (words{{0xFF07, 2, 0, 0}}));
    EXPECT_EQ(request(0x1106, q3, 1), (words{{0, q3, 1, 0}}));  // set Q3
    EXPECT_EQ(request(0x1105, q3), (words{{0, 1, 0, 0}}));
    EXPECT_EQ(request(0x1106, q3, 5), (words{{0, q3, 5, 0}}));  // invert
    EXPECT_EQ(request(0x1105, q3), (words{{0, 0, 0, 0}}));
    EXPECT_EQ(request(0x1106, c1, 0x1234), (words{{0, c1, 0x1234, 0}}));
    EXPECT_EQ(fake_word(0x6B7E), 0x1234u);
    EXPECT_EQ(request(0x1106, t2, 0x86A0, 0x0001), (words{{0, t2, 0x86A0, 1}}));  // 100000 ms
    EXPECT_EQ(fake_word(0x303B + 9), 1000u);
    EXPECT_EQ(fake_word(0x303B + 9 + 4), 2u);
    EXPECT_EQ(request(0x1105, t2), (words{{0, 0, 1000, 2}}));
    EXPECT_EQ(request(0x1106, OPERAND_I << 8 | 1, 1), (words{{0xFF02, OPERAND_I << 8 | 1, 1, 0}}));
    EXPECT_EQ(request(0x1105, OPERAND_TX << 8 | 1), (words{{0xFF04, OPERAND_TX << 8 | 1, 0, 0}}));
    EXPECT_EQ(request(0x1107), (words{{0xFF03, 0, 0, 0}}));
}

}  // namespace
