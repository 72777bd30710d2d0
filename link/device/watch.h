// The live watch: a list of relay elements (I3, Q1, T2, C1, ...) read over
// and over. One refresh reads the relay memory the elements need (the bit
// image, the timer and counter values, the timer table) as few whole ranges
// in one pass, never one exchange per element, and every value of the
// refresh comes from that pass. The executor reaches it through the
// package's own request kind, whose words host_watch_request answers.
#pragma once

#include <cstddef>
#include <cstdint>

enum watch_result {
    WATCH_OK = 0,
    WATCH_LINK_FAILED = -1,     // an exchange failed: the refresh has no values
    WATCH_NOT_ON_RELAY = -2,    // the index lies beyond its class on this relay
    WATCH_NOT_AN_ELEMENT = -3,  // a constant, or no operand code at all
    WATCH_FULL = -4,            // the list holds WATCH_ELEMENTS_MAX elements
    WATCH_NO_SUCH_SLOT = -5,    // a slot that the list does not hold
    WATCH_READ_ONLY = -6,       // inputs, keys and the classes without a value
    WATCH_NOT_REFRESHED = -7,   // no refresh since the list changed
};

enum watch_value_kind {
    WATCH_VALUE_BIT,    // value 0 or 1
    WATCH_VALUE_COUNT,  // a counter's value
    WATCH_VALUE_TIMER,  // current value and preset in steps of the time base
    WATCH_VALUE_NONE,   // a class the relay's memory holds no value of (TX, V, CC, ...)
};

struct watch_value {
    watch_value_kind kind;
    uint16_t value;      // the bit, the count, or a timer's current value
    uint16_t preset;     // a timer's preset
    uint16_t time_base;  // a timer's time base code (1 to 5 known: 10 ms to 1 h)
};

enum {
    WATCH_ELEMENTS_MAX = 256,
    WATCH_READ_COUNT_MAX = 255,  // a read's count byte: bytes, or words inside the block window
    // Needed bytes this close together are read in one range: the gap costs
    // two characters a byte, another exchange 30 characters of framing and
    // the relay's turnaround of a few milliseconds.
    WATCH_GAP_MAX = 32,
    WATCH_RANGES_MAX = 3 * WATCH_ELEMENTS_MAX,
};

// The request kind's sub-codes (w1's low byte) and status words (w1 on
// return); see host_watch_request.
enum {
    WATCH_CLEAR = 0x00,
    WATCH_ADD_ELEMENT = 0x01,   // w2: operand code << 8 | index; back: w2 the slot
    WATCH_ADD_VARIABLE = 0x02,  // w2: number, w3: the environment's type; back: w2 the slot,
                                // w3 the element (code << 8 | index) that _MAIN.DBG names
    WATCH_REFRESH = 0x03,       // back: w2 the exchanges it took, w3 the elements
    WATCH_VALUE = 0x04,         // w2: slot; back: w2 value, w3 preset, w4 time base
    WATCH_READ = 0x05,          // w2: code << 8 | index; back as WATCH_VALUE, one pass of its own
    WATCH_WRITE = 0x06,         // w2: code << 8 | index, w3 and w4: value low and high 16 bits

    WATCH_STATUS_DONE = 0x0000,
    WATCH_STATUS_FAILED = 0xFF00,        // the link failed: the refresh (or write) did not happen
    WATCH_STATUS_NOT_ON_RELAY = 0xFF01,  // no such element on this relay, or no element at all
    WATCH_STATUS_READ_ONLY = 0xFF02,
    WATCH_STATUS_UNSUPPORTED = 0xFF03,  // a sub-code the kind does not know
    WATCH_STATUS_NO_VALUE = 0xFF04,     // the relay's memory holds no value of this class
    WATCH_STATUS_FULL = 0xFF05,
    WATCH_STATUS_BAD_ENTRY = 0xFF06,  // the _MAIN.DBG entry is no relay element
    WATCH_STATUS_NO_SLOT = 0xFF07,    // no such slot, or no refresh since the list changed
    WATCH_STATUS_NO_KEY = 0xFFFE,     // _MAIN.DBG has no entry for the variable
};

// Empties the list.
void watch_clear(void);
// Adds element (operand code, index 1 to 31) to the list: its slot (0 or
// more), or WATCH_NOT_AN_ELEMENT, WATCH_NOT_ON_RELAY, WATCH_FULL.
int watch_add(int code, int32_t index);
// Elements in the list.
int watch_count(void);
// One pass over the ranges the list needs. WATCH_OK, or WATCH_LINK_FAILED
// when an exchange (or the timer table's search) failed; *exchanges (when
// given) counts the range reads made.
watch_result watch_refresh(unsigned *exchanges);
// The value of slot from the last refresh: WATCH_OK, WATCH_LINK_FAILED when
// that refresh failed, WATCH_NOT_REFRESHED, or WATCH_NO_SUCH_SLOT.
watch_result watch_value_of(int slot, watch_value *value);
// Reads one element in a pass of its own (the list stays as it is).
watch_result watch_read_element(int code, int32_t index, watch_value *value);
// Writes one element: M and Q an action (0 clears, 5 inverts, any other
// value sets), C its value (low 16 bits), T a preset in milliseconds.
// WATCH_OK, WATCH_READ_ONLY, WATCH_NOT_AN_ELEMENT, WATCH_NOT_ON_RELAY or
// WATCH_LINK_FAILED.
watch_result watch_write_element(int code, int32_t index, uint32_t value);

// The planned ranges of the list as it stands, for tests and benchmarks:
// at most size of them into first and count (count in the read's unit);
// returns how many, or WATCH_LINK_FAILED when the timer table is unknown.
struct watch_range {
    uint32_t address;
    unsigned count;
};
int watch_plan(watch_range *ranges, size_t size);

// The executor's request kind of this package (w1's high byte 0x11): the
// sub-code in w1's low byte, results in w1 to w4 as the enum above says.
void host_watch_request(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4);
