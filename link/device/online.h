// Online variable access: the environment's variables (a type and a number)
// found as relay operands in the debug text (the upper-cased _MAIN.DBG),
// read and written in relay memory, and the results encoded into the
// executor callback's words w1 to w4.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of reading and writing a relay variable.
enum online_result {
    ONLINE_OK = 0,
    ONLINE_BAD_OPERAND = -1,        // an operand the relay cannot give or take this way
    ONLINE_LINK_FAILED = -2,        // a relay read (or a word write) failed
    ONLINE_WRITE_BACK_FAILED = -3,  // writing a state bit back failed
    ONLINE_BAD_ENTRY = -4,          // the text is not one operand: it does not parse, or
                                    // characters other than blanks follow the operand
};

enum {
    ONLINE_FORM_FIRST = 1,   // #I3=
    ONLINE_FORM_SECOND = 2,  // #BI3= for types 0 to 2

    ONLINE_VALUE_SIZE = 64,   // a looked-up operand text, NUL included
    RUN_STATE_POLL_MS = 500,  // the relay's RUN bit is polled at most this often

    // Status words in w1.
    ONLINE_STATUS_TRUE = 0x00FF,
    ONLINE_STATUS_FALSE = 0x0000,
    // The relay access failed, or the operand is unusable: one that cannot be
    // read or written this way, or an entry that is no operand (ONLINE_BAD_ENTRY,
    // or a value longer than ONLINE_VALUE_SIZE - 1), for which the relay is not asked.
    ONLINE_STATUS_FAILED = 0xFF00,
    ONLINE_STATUS_NO_KEY = 0xFFFE,
};

// The debug text to search (NUL-terminated, kept by the caller for as long
// as requests come); NULL: none, and nothing is found.
void online_set_debug_text(const char *text);

// The operand text for variable (type, number): mode 'R' tries the first
// form, then for types 0 to 2 the second; 'W' the second, then for types 0
// to 2 the first. NULL when not found; the text lives until the next lookup.
const char *name_lookup(int type, unsigned number, char mode);
// The value of one key form (ONLINE_FORM_FIRST or _SECOND) for (type,
// number), as the executor's name request uses it; NULL when the debug text
// has no such key. The text lives until the next lookup.
const char *name_lookup_form(int type, unsigned number, int form);

// Reads the relay variable named by operand text. ONLINE_OK (for a timer: its
// time base code, 0 or more) with *value; ONLINE_BAD_ENTRY when the text is
// not one operand; ONLINE_BAD_OPERAND for a state bit that lies before the bit
// image; ONLINE_LINK_FAILED when a relay read fails. An operand without relay access gives 0 and -1 (all bits).
// Timer: preset in the high 16 bits, current value in the low 16 bits.
int read_relay_variable(const char *operand, int32_t *value);
// Writes value to the relay variable named by operand text: M and Q take an
// action (0 clear, 2 invert, other set); C the low 16 bits; T the preset in
// the low and the time base in the high 16 bits. ONLINE_OK, or another
// online_result (ONLINE_BAD_OPERAND: an operand that cannot be written).
online_result write_relay_variable(const char *operand, int32_t value);

// The bit of the relay's bit image that holds bit operand code (OPERAND_I,
// _Z, _M, _Q) with index, by the relay's layout; -1 for other operands and
// for a bit that would lie before the bit image.
int online_state_bit(int code, int32_t index);
// A timer preset in milliseconds as the relay keeps it: the time base code
// (1 to 5, the finest that holds it) in the high 16 bits and the count of its
// steps in the low 16 bits, as write_relay_variable takes it.
int32_t online_timer_setting(uint32_t milliseconds);

// Test hook: forgets the last RUN-state poll.
void online_reset(void);

// Executor request kind 0x00: reads a variable, results in w1 to w4.
void host_read_request(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4);
// Executor request kind 0x01: writes a variable, status in w1.
void host_write_request(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4);
