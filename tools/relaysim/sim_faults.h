// Fault injection by request count. Every request that would be answered
// gets the next number (1, 2, ...); a fault fires on the requests it names
// and on no other.
#pragma once

#include <cstdint>

enum fault_kind {
    FAULT_NO_REPLY,         // the request is lost: not carried out, no reply
    FAULT_BAD_LRC,          // LRC of the reply raised by one
    FAULT_LOWER_CASE,       // hexadecimal letters of the reply in lower case
    FAULT_WRONG_STATION,    // station byte 0x02 (LRC fitting)
    FAULT_WRONG_FUNCTION,   // function byte with bit 7 set (LRC fitting)
    FAULT_JUNK,             // noise in front of the start character
    FAULT_START_CHARACTER,  // start character replaced
    FAULT_CR_NO_LF,         // a stray CR after the station byte's digits
    FAULT_MISSING_LF,       // the line ends with CR alone
    FAULT_SPLIT,            // the line sent in three pieces with pauses
    FAULT_OVERLONG,         // the line padded with "00" beyond 4096 digits
    FAULT_EMPTY,            // the line is ':' CR LF only
    FAULT_DELAY,            // the reply starts late
    FAULT_KIND_COUNT
};

enum fault_result {
    FAULT_OK = 0,
    FAULT_BAD_TEXT = -1,
    FAULT_TABLE_FULL = -2,
};

enum {
    FAULT_MAX = 64,
    FAULT_DEFAULT_DELAY_MS = 500,
    FAULT_DEFAULT_SPLIT_PAUSE_MS = 100,
    FAULT_SPLIT_PIECES = 3,
    FAULT_OVERLONG_DIGITS = 4400,  // more than a 4096-digit reply buffer holds
    FAULT_STATION = 0x02,
    FAULT_FUNCTION_BIT = 0x80,
    FAULT_STRAY_CR_AT = 3,  // after ':' and the station byte's digits
};

// Junk sent in front of the start character, and the start character's
// replacement.
extern const char FAULT_JUNK_TEXT[];
enum { FAULT_START_REPLACEMENT = '?' };

// The faults that hit one request.
struct fault_set {
    unsigned kinds;  // bit (1 << fault_kind) per kind
    int delay_ms;
    int split_pause_ms;
};

// Adds a fault from "KIND[:N[:COUNT]][=MS]": requests N to N + COUNT - 1
// after the first `already_counted` requests (COUNT 0: every request from N
// on; N and COUNT default to 1). MS is the delay, or the pause between the
// pieces of a split reply. FAULT_OK, FAULT_BAD_TEXT or FAULT_TABLE_FULL.
fault_result fault_add(const char *fault_text);
fault_result fault_add_after(const char *fault_text, uint32_t already_counted);

// Numbers the next request and returns the faults that hit it.
uint32_t fault_next_request(fault_set *faults);
// Requests numbered so far.
uint32_t fault_request_count(void);

const char *fault_kind_name(int kind);
// Writes the names of the kinds in the set, comma-separated, into text.
void fault_describe(const fault_set *faults, char *text, int capacity);

// Applies the message faults (station, function, LRC) to a reply message.
void fault_shape_message(const fault_set *faults, uint8_t *message, int length);
// Applies the line faults to a framed reply in line (capacity bytes);
// returns the new length.
int fault_shape_line(const fault_set *faults, char *line, int length, int capacity);
