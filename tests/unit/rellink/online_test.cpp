// Online variable access against the fake relay: key lookup in the debug
// text, relay addresses of the operands, and the encodings of w1 to w4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/device/online.h"
#include "link/device/relay.h"
#include "tests/unit/rellink/device_fake.h"

namespace {

// Each entry is "#", a key, "=" and a value ended by CR LF, and the rows below lean on the odd
// entries. "#MOTOR=#O9=Q9" hides a key-like text inside a value. L1 is longer than a lookup
// returns, so row 7/1 expects only its first 63 characters. L2 holds a lone CR, C5 and C6 carry
// blanks or a second word behind the operand, and L3 ends the text without CR LF.
const char DEBUG_TEXT[] = "#I1=I1\r\n"
                          "#I2=I3\r\n"
                          "#BI2=I2\r\n"
                          "#O1=Q1\r\n"
                          "#B1=M1\r\n"
                          "#B7=250\r\n"
                          "#B8=XYZ\r\n"
                          "#B9=Q1X\r\n"
                          "#B11=Q9\r\n"
                          "#T1=T1\r\n"
                          "#T2=T2\r\n"
                          "#C3=C3\r\n"
                          "#C2=C12\r\n"
                          "#C5=C3 \t \r\n"
                          "#C6=250 4\r\n"
                          "#M4=5\r\n"
                          "#F1=Z1\r\n"
                          "#TPRED2=T2\r\n"
                          "#TCONSIS3=C3\r\n"
                          "#TCOMPTD1=T1\r\n"
                          "#MOTOR=#O9=Q9\r\n"
                          "#L1="
                          "0123456789012345678901234567890123456789012345678901234567890123456789\r\n"
                          "#L2=Q2\rQ3\r\n"
                          "#L3=Q3";

// SetUp installs DEBUG_TEXT after the base fixture's own SetUp, so every test starts with these
// definitions unless it installs another text itself.
class Online : public FakeRelayTest {
protected:
    void SetUp() override
    {
        FakeRelayTest::SetUp();
        online_set_debug_text(DEBUG_TEXT);
    }

    // Bit numbers count from the byte at 0x6B02, lowest bit first. Bit 154 lands in byte 0x6B02 +
    // 19 = 0x6B15 with mask 1 << 2 = 0x04, the Q1 position of the layout test. Only that bit
    // changes; the others in the byte keep their value.
    void set_bit(int bit, bool on)
    {
        uint8_t &byte = fake().memory[0x6B02 + bit / 8];
        byte = on ? (uint8_t)(byte | 1 << (bit % 8)) : (uint8_t)(byte & ~(1 << (bit % 8)));
    }
    // Stores the low 16 bits of value little-endian: 1234 (0x04D2) becomes 0xD2 then 0x04, and
    // anything above 0xFFFF is cut.
    static void put_word(uint32_t address, unsigned value)
    {
        fake().memory[address] = (uint8_t)value;
        fake().memory[address + 1] = (uint8_t)(value >> 8);
    }
    // Turns a null result into "(none)", so EXPECT_EQ compares it as a string and prints it
    // readably on failure.
    static std::string text(const char *found) { return found ? found : "(none)"; }
};

// The mode decides which key form is tried first. For type 0, number 2, 'R' finds "#I2=I3" and 'W'
// finds "#BI2=I2". When the preferred form has no entry, the rows show type 0 falling back to the
// other form, while type 131 does not.
TEST_F(Online, NameLookupTriesTheFormsInTheOrderOfTheMode)
{
    // One lookup: the type and number of the variable, the mode letter, and the value expected
    // back.
    struct row {
        int type;
        unsigned number;
        char mode;
        const char *expected;
    };
    const row rows[] = {
        {0, 2, 'R', "I3"},        // first form first
        {0, 2, 'W', "I2"},        // second form first
        {0, 1, 'W', "I1"},        // no second form: the first
        {131, 2, 'R', "T2"},      // #TPRED2=
        {131, 2, 'W', "(none)"},  // TPRED has no second form, and no fall-back above type 2
        {145, 3, 'R', "C3"},      // #TCONSIS3=
        {164, 1, 'W', "T1"},      // #TCOMPTD1=
        {1, 9, 'R', "(none)"},    // #O9= inside a value is no key
        {0, 12, 'R', "(none)"},
        {9, 1, 'R', "(none)"},  // a type without a name
        {7, 1, 'R', "012345678901234567890123456789012345678901234567890123456789012"},
        {7, 2, 'R', "Q2\rQ3"},  // cut at the LF, CR before it dropped
        {7, 3, 'R', "Q3"},      // the end of the text ends the value
    };
    // The failure message names the row as type/number/mode, since expected values repeat across
    // rows.
    for (const row &r : rows)
        EXPECT_EQ(text(name_lookup(r.type, r.number, r.mode)), r.expected)
            << r.type << "/" << r.number << "/" << r.mode;

    // name_lookup_form asks for one form only, so type 131, which has no second form, gives null
    // instead of falling back.
    EXPECT_EQ(text(name_lookup_form(0, 2, ONLINE_FORM_FIRST)), "I3");
    EXPECT_EQ(text(name_lookup_form(0, 2, ONLINE_FORM_SECOND)), "I2");
    EXPECT_EQ(text(name_lookup_form(131, 2, ONLINE_FORM_SECOND)), "(none)");

    // Without a line feed after it, a CR ends the value.
    online_set_debug_text("#I5=Q5\rREST");
    EXPECT_EQ(text(name_lookup(0, 5, 'R')), "Q5");
    // With no debug text installed, a lookup gives null even for a key the earlier text held.
    online_set_debug_text(nullptr);
    EXPECT_EQ(name_lookup(0, 1, 'R'), nullptr);
}

// Each row gives the byte and single-bit mask of an operand's state bit. With the default layout,
// I1 is bit 2 and Q1 bit 154, counted from 0x6B02 as in set_bit.
TEST_F(Online, StateBitsOfTheLayout)
{
    struct row {
        const char *model;  // nullptr: the layout at program start
        const char *operand;
        uint32_t address;
        uint8_t mask;
    };
    const row rows[] = {
        {nullptr, "I1", 0x6B02, 0x04},     {nullptr, "Z1", 0x6B03, 0x04},
        {nullptr, "M1", 0x6B03, 0x40},     {nullptr, "Q1", 0x6B15, 0x04},
        {nullptr, "QA", 0x6B1A, 0x80},  // bit 199
        {"SR2E121BD", "M1", 0x6B02, 0x10}, {"SR2E121BD", "Q1", 0x6B14, 0x01},
        {"SR3B101BD", "Z2", 0x6B04, 0x02},  // 6 + 8 inputs: Z1 is bit 16
    };
    for (const row &r : rows) {
        fake_install();
        if (r.model) {
            // A model whose third character is '3' is identified with 6 inputs, any other with 8.
            // The SR3B row then finds Z2 at bit 17 counted from 0x6B02.
            fake_identify(r.model, r.model[2] == '3' ? 6 : 8);
            ASSERT_EQ(relay_connect(), 0);
        }
        // 7 is neither 0 nor 1, so a read that leaves value untouched cannot pass either check.
        int32_t value = 7;
        fake().memory[r.address] = r.mask;
        ASSERT_EQ(read_relay_variable(r.operand, &value), 0) << r.operand;
        EXPECT_EQ(value, 1) << r.operand;
        // Every other bit of the byte and all of the next byte are set, yet the read must give 0.
        // It must therefore test the one mask bit, not a neighbour or the whole byte.
        fake().memory[r.address] = (uint8_t)~r.mask;
        fake().memory[r.address + 1] = 0xFF;
        ASSERT_EQ(read_relay_variable(r.operand, &value), 0) << r.operand;
        EXPECT_EQ(value, 0) << r.operand;
        // Only M and Q operands are written. Starting from an all-zero range 0x6B00..0x6B3F,
        // writing 1 must set exactly the mask at the operand's byte and leave every other byte 0.
        if (r.operand[0] == 'M' || r.operand[0] == 'Q') {
            memset(fake().memory + 0x6B00, 0, 0x40);
            ASSERT_EQ(write_relay_variable(r.operand, 1), 0) << r.operand;
            for (uint32_t a = 0x6B00; a < 0x6B40; a++)
                EXPECT_EQ(fake().memory[a], a == r.address ? r.mask : 0) << r.operand << " byte " << a;
        }
    }
}

// Counters and timers come from their own words: C3 from 0x6B82, T1's current value from 0x6B3E,
// and its preset and time base from 0x303B and 0x303B + 4.
TEST_F(Online, CountersTimersAndOperandsWithoutRelayAccess)
{
    put_word(0x6B82, 1234);   // C3
    put_word(0x6B3E, 100);    // T1 current
    put_word(0x303B, 150);    // T1 preset
    put_word(0x303B + 4, 1);  // T1 time base
    int32_t value = 0;
    EXPECT_EQ(read_relay_variable("C3", &value), 0);
    EXPECT_EQ(value, 1234);
    // A timer read returns 1, with the preset in the high half of the value and the current count
    // in the low half: 150 << 16 | 100 = 9830500. The lower-case "t1" is read like "T1".
    EXPECT_EQ(read_relay_variable("t1", &value), 1);
    EXPECT_EQ(value, 150 << 16 | 100);
    // These entries read with status 0 and value -1 and refuse writing; the request count below
    // shows none of them reached the relay.
    for (const char *none : {"250", "$1F", "K1", "TX2"}) {
        value = 0;
        EXPECT_EQ(read_relay_variable(none, &value), 0) << none;
        EXPECT_EQ(value, -1) << none;
        EXPECT_EQ(write_relay_variable(none, 1), ONLINE_BAD_OPERAND) << none;
    }
    // XYZ is refused as an entry when read, while I1 and Z1 are operands that only refuse writing.
    EXPECT_EQ(read_relay_variable("XYZ", &value), ONLINE_BAD_ENTRY);
    EXPECT_EQ(write_relay_variable("I1", 1), ONLINE_BAD_OPERAND);
    EXPECT_EQ(write_relay_variable("Z1", 1), ONLINE_BAD_OPERAND);
    EXPECT_EQ(fake().requests.size(), 4u);  // C3, and T1's three reads

    // A counter write keeps the low 16 bits, so 0x12345 is stored as 0x2345.
    EXPECT_EQ(write_relay_variable("C3", 0x12345), 0);
    EXPECT_EQ(fake_word(0x6B82), 0x2345u);
    // A timer write packs the time base into the high half and the preset into the low half. 3 <<
    // 16 | 600 puts 600 into T2's entry, 9 bytes behind T1's at 0x303B, and 3 into the word four
    // bytes after it.
    EXPECT_EQ(write_relay_variable("T2", 3 << 16 | 600), 0);
    EXPECT_EQ(fake_word(0x303B + 9), 600u);
    EXPECT_EQ(fake_word(0x303B + 9 + 4), 3u);
}

// Four silent replies use up every attempt of one exchange; the link trace test shows the fourth
// ending in "given up". The read then reports ONLINE_LINK_FAILED.
TEST_F(Online, RelayFailuresHaveTheirOwnStatus)
{
    fake().replies = {{1, ""}, {2, ""}, {3, ""}, {4, ""}};
    int32_t value;
    EXPECT_EQ(read_relay_variable("Q1", &value), ONLINE_LINK_FAILED);
    fake_install();
    // A failed write of the Q1 byte reports ONLINE_WRITE_BACK_FAILED, a status distinct from the
    // failed timer write below.
    fake().fail_first = fake().fail_last = 0x6B15;
    fake().fail_nth = 1;
    EXPECT_EQ(write_relay_variable("Q1", 1), ONLINE_WRITE_BACK_FAILED);
    fake_install();
    fake().fail_first = fake().fail_last = 0x303B + 4;
    fake().fail_nth = 2;  // the time base, after the preset
    EXPECT_EQ(write_relay_variable("T1", 1 << 16 | 5), ONLINE_LINK_FAILED);
}

// The four words a host request passes in and gets back. They are compared as a whole and printed
// as hex on failure.
struct words {
    uint16_t w1, w2, w3, w4;
    bool operator==(const words &o) const { return w1 == o.w1 && w2 == o.w2 && w3 == o.w3 && w4 == o.w4; }
};
std::ostream &operator<<(std::ostream &out, const words &w)
{
    char text[48];
    snprintf(text, sizeof text, "%04X %04X %04X %04X", w.w1, w.w2, w.w3, w.w4);
    return out << text;
}

// Each row feeds four words in and expects four back. In the results, w1 is 0x00FF for a true
// result and 0x0000 for a false one, 0xFFFE when no key is found and 0xFF00 for an unusable
// operand. An unknown selector leaves w1 as sent, and for comparisons w3 returns the value read.
TEST_F(Online, ReadRequestsEncodeEachTypeAndSelector)
{
    struct row {
        const char *what;
        words in, out;
    };
    // For I2, bit 0 of w4 clear looks up "#I2=I3", and I3 is clear. With bit 0 set it takes
    // "#BI2=I2", which is set. T1's preset 150 and current 100 at base 1 are 1500 and 1000 ms, so
    // w3 returns the 500 between them. T2's preset 1000 at base 2 is 100000 ms (0x186A0), split
    // into w3 0x86A0 and w4 0x0001.
    const row rows[] = {
        // Bits: high byte of w4 selects; w3 comes back 0.
        {"I1 set, selector 1", {0x0000, 1, 9, 0x0100}, {0x00FF, 1, 0, 0x0100}},
        {"I1 set, selector 0", {0x0000, 1, 9, 0x0000}, {0x0000, 1, 0, 0x0000}},
        {"Q1 clear, selector 1", {0x0001, 1, 9, 0x0100}, {0x0000, 1, 0, 0x0100}},
        {"Q1 clear, selector 3", {0x0001, 1, 9, 0x0300}, {0x00FF, 1, 0, 0x0300}},
        {"Q1, selector 4 keeps w1", {0x0001, 1, 9, 0x0400}, {0x0001, 1, 0, 0x0400}},
        {"I2 by its first key (I3)", {0x0000, 2, 0, 0x0100}, {0x0000, 2, 0, 0x0100}},
        {"I2 by #BI2 with w4 bit 0", {0x0000, 2, 0, 0x0101}, {0x00FF, 2, 0, 0x0101}},
        {"constant bit, selector 1", {0x0002, 7, 0, 0x0100}, {0x00FF, 7, 0, 0x0100}},
        {"no key", {0x0000, 12, 5, 0x0100}, {0xFFFE, 12, 5, 0x0100}},
        // Entries that are no operand are unusable operands.
        {"operand that does not parse", {0x0002, 8, 5, 0x0100}, {0xFF00, 8, 5, 0x0100}},
        {"characters after a bit operand", {0x0002, 9, 5, 0x0100}, {0xFF00, 9, 5, 0x0100}},
        {"C12 is no counter C1", {0x0004, 2, 0, 0x0001}, {0xFF00, 2, 0, 0x0001}},
        {"characters after a constant", {0x0004, 6, 0, 0x0001}, {0xFF00, 6, 0, 0x0001}},
        {"a value longer than a value can be", {0x0007, 1, 0, 0x0001}, {0xFF00, 1, 0, 0x0001}},
        {"blanks after the operand", {0x0004, 5, 1234, 0x0001}, {0x00FF, 5, 1234, 0x0001}},
        // Timers in milliseconds: preset 1500, current 1000.
        {"T1 running, selector 1", {0x0003, 1, 0, 0x0100}, {0x0000, 1, 500, 0}},
        {"T1 running, selector 0", {0x0003, 1, 0, 0x0000}, {0x00FF, 1, 500, 0}},
        {"T2 preset (type 8)", {0x0008, 2, 0, 0x0100}, {0x0000, 2, 0x86A0, 0x0001}},
        // Other types compare with w3 by the low byte of w4.
        {"C3 equal", {0x0004, 3, 1234, 0x0001}, {0x00FF, 3, 1234, 0x0001}},
        {"C3 differs", {0x0004, 3, 1234, 0x0000}, {0x0000, 3, 1234, 0x0000}},
        {"C3 at least 1000", {0x0004, 3, 1000, 0x0002}, {0x00FF, 3, 1234, 0x0002}},
        {"C3 at most 1000", {0x0004, 3, 1000, 0x0003}, {0x0000, 3, 1234, 0x0003}},
        {"C3, selector 9 keeps w1", {0x0004, 3, 1000, 0x0009}, {0x0004, 3, 1234, 0x0009}},
        {"constant word", {0x0005, 4, 0xFFFF, 0x0001}, {0x0000, 4, 0xFFFF, 0x0001}},
    };
    // Every row starts from the same memory: I1 and I2 set, T1 at preset 150, base 1, current 100,
    // T2 at preset 1000, base 2, and C3 at 1234. The debug text is installed again after
    // fake_install.
    for (const row &r : rows) {
        fake_install();
        online_set_debug_text(DEBUG_TEXT);
        set_bit(2, true);  // I1
        set_bit(3, true);  // I2; I3 (bit 4) stays clear
        put_word(0x6B3E, 100);
        put_word(0x303B, 150);
        put_word(0x303B + 4, 1);
        put_word(0x303B + 9, 1000);
        put_word(0x303B + 9 + 4, 2);
        put_word(0x6B82, 1234);
        words w = r.in;
        host_read_request(&w.w1, &w.w2, &w.w3, &w.w4);
        EXPECT_EQ(w, r.out) << r.what;
    }
}

// Type 2, number 11 reads the byte at 0x6B00. The first request polls it. The second, made at
// once, answers from that poll although the byte has changed, so only one request reaches the
// relay.
TEST_F(Online, RunStateIsPolledAtMostOncePerHalfSecond)
{
    fake().memory[0x6B00] = 1;
    words w = {0x0002, 11, 7, 0x0100};
    host_read_request(&w.w1, &w.w2, &w.w3, &w.w4);
    EXPECT_EQ(w, (words{0x00FF, 11, 7, 0x0100}));
    fake().memory[0x6B00] = 0;  // stopped now, but not polled again yet
    w = {0x0002, 11, 7, 0x0000};
    host_read_request(&w.w1, &w.w2, &w.w3, &w.w4);
    EXPECT_EQ(w, (words{0x0000, 11, 7, 0x0000}));
    EXPECT_EQ(fake().requests.size(), 1u);

    // A failed poll is the answer until the next one.
    fake_install();
    // The one poll fails after four silent attempts, and both requests get 0xFF00. The count of 4
    // shows that the second request did not poll again.
    fake().replies = {{1, ""}, {2, ""}, {3, ""}, {4, ""}};
    for (int i = 0; i < 2; i++) {
        w = {0x0002, 11, 7, 0x0100};
        host_read_request(&w.w1, &w.w2, &w.w3, &w.w4);
        EXPECT_EQ(w.w1, 0xFF00);
    }
    EXPECT_EQ(fake().requests.size(), 4u);
}

TEST_F(Online, WriteRequestsActOnBitsCountersAndTimerPresets)
{
    // Bits: the action byte in w3's high byte.
    struct bit_row {
        uint8_t action;
        bool before, after;
    };
    // Action 0 clears, 1 sets, 5 inverts the bit either way, and 7 sets a clear bit. Every write
    // answers w1 0.
    const bit_row bits[] = {{0, true, false}, {1, false, true}, {5, false, true}, {5, true, false}, {7, false, true}};
    for (const bit_row &r : bits) {
        // Bit 154 from 0x6B02 is byte 0x6B15, mask 0x04: the Q1 bit the check reads.
        set_bit(154, r.before);  // Q1
        words w = {0x0000, 1, (uint16_t)(r.action << 8 | 1), 0};
        host_write_request(&w.w1, &w.w2, &w.w3, &w.w4);
        EXPECT_EQ(w.w1, 0) << (int)r.action;
        EXPECT_EQ((fake().memory[0x6B15] & 0x04) != 0, r.after) << (int)r.action;
    }

    // With number 3 and 4 in w3's low byte, the value in w4 goes to counter C3: 4321 lands in its
    // word at 0x6B82.
    words w = {0x0000, 3, 0x0004, 4321};
    host_write_request(&w.w1, &w.w2, &w.w3, &w.w4);
    EXPECT_EQ(w.w1, 0);
    EXPECT_EQ(fake_word(0x6B82), 4321u);

    // Timer presets in milliseconds: w3 high byte, w1 low byte, w4.
    struct timer_row {
        uint32_t ms;
        unsigned preset, time_base;
    };
    // A preset that would exceed 9999 in one base moves to the next. 1500 ms is 150 at base 1 and
    // 99990 ms is 9999 at base 1, but 100000 ms becomes 1000 at base 2.
    const timer_row timers[] = {
        {1500, 150, 1}, {99990, 9999, 1}, {100000, 1000, 2}, {6000000, 100, 4}, {359940001, 99, 5},
    };
    for (const timer_row &r : timers) {
        // The milliseconds are spread over three words: bits 24..31 in w3's high byte (3 in its
        // low byte), bits 16..23 in w1, and bits 0..15 in w4. 100000 = 0x186A0 gives w1 0x0001, w3
        // 0x0003 and w4 0x86A0.
        w = {(uint16_t)(r.ms >> 16 & 0xFF), 1, (uint16_t)((r.ms >> 24) << 8 | 3), (uint16_t)r.ms};
        host_write_request(&w.w1, &w.w2, &w.w3, &w.w4);
        EXPECT_EQ(w.w1, 0) << r.ms;
        EXPECT_EQ(fake_word(0x303B), r.preset) << r.ms;
        EXPECT_EQ(fake_word(0x303B + 4), r.time_base) << r.ms;
    }

    size_t sent = fake().requests.size();
    w = {0x0000, 12, 0x0100, 0};
    host_write_request(&w.w1, &w.w2, &w.w3, &w.w4);
    EXPECT_EQ(w.w1, 0xFFFE);
    EXPECT_EQ(fake().requests.size(), sent);  // no key: the relay is not asked

    w = {0x0000, 1, 0x0100, 0};  // I1 cannot be written
    host_write_request(&w.w1, &w.w2, &w.w3, &w.w4);
    EXPECT_EQ(w.w1, 0xFF00);

    // An entry that is no operand is refused and not written anywhere (#C2=C12 is no C1).
    sent = fake().requests.size();
    // These are counter 2 ("#C2=C12"), bit 9 ("Q1X", with characters behind the operand) and bit 8
    // ("XYZ"). Each answers 0xFF00, and the count shows none was sent.
    const words bad_entries[] = {{0x0000, 2, 0x0004, 77}, {0x0000, 9, 0x0102, 0}, {0x0000, 8, 0x0102, 0}};
    for (words bad : bad_entries) {
        host_write_request(&bad.w1, &bad.w2, &bad.w3, &bad.w4);
        EXPECT_EQ(bad.w1, 0xFF00) << bad;
    }
    EXPECT_EQ(fake().requests.size(), sent);
}

}  // namespace
