// Link frames and memory access: the relay is driven by reading and writing
// its memory with framed ASCII requests (':' + two upper-case hex digits per
// byte + CR LF, the last byte an LRC) that it answers one at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Results of link_receive_frame.
enum link_frame_result {
    LINK_OK = 0,
    LINK_BYTE_TIMEOUT = -1,   // a character of the line did not come in time
    LINK_NO_ANSWER = -2,      // not even the start character came
    LINK_BAD_CHARACTER = -3,  // not 0-9, A-F or CR LF; also a line too long
    LINK_ODD_DIGITS = -4,     // odd number of hex digits
};

// Results of link_transact (MEM_OK or LINK_FAILED), mem_read,
// mem_write_block and mem_write.
enum mem_result {
    MEM_OK = 0,
    LINK_FAILED = -1,       // four attempts failed (or no request could be built)
    MEM_BAD_LRC = -2,       // reply check byte wrong (or no bytes at all)
    MEM_BAD_STATION = -3,   // station byte not 0x01
    MEM_BAD_FUNCTION = -4,  // function byte not 0x03 / 0x10
    MEM_BAD_COUNT = -5,     // count byte wrong, or fewer data bytes than asked

    // mem_write only
    MEM_BLOCK_READ_FAILED = -10,
    MEM_BLOCK_WRITE_FAILED = -11,
    MEM_NEIGHBOUR_READ_FAILED = -12,
    MEM_PAIR_WRITE_FAILED = -13,
};

enum {
    LINK_BYTE_TIMEOUT_MS = 3000,  // each character of a reply
    LINK_ATTEMPTS = 4,            // the first and three retries
    LINK_RETRY_PAUSE_MS = 20,     // quiet time after a failed attempt
    LINK_DRAIN_MAX_MS = 3000,     // longest wait for that quiet time
    LINK_LINE_SIZE = 4096,        // request line buffer, characters
    LINK_REPLY_DIGITS = 4096,     // reply digits kept
    LINK_REPLY_SIZE = 4096,       // decoded reply bytes
    LINK_LINE_CHARS_MAX = 65536,  // characters read before an endless line is refused

    LINK_STATION = 0x01,
    LINK_FUNCTION_READ = 0x03,
    LINK_FUNCTION_WRITE = 0x10,
    LINK_READ_REQUEST_SIZE = 8,
    LINK_WRITE_OVERHEAD = 8,          // write request bytes besides the data
    LINK_WRITE_REPLY_SIZE = 8,        // echo of station, function, address, length; LRC
    LINK_STALE_REPLIES_MAX = 4,       // late answers to earlier attempts passed over in one attempt
    LINK_LATE_REPLY_WAIT_FACTOR = 2,  // after a late exchange: byte timeouts a late reply is awaited, at most
    LINK_LATE_REPLY_SLACK_SHARE = 4,  // ... else what the reply taken needed and 1/4 of that for the relay's jitter
    LINK_COUNT_MAX = 255,             // counts and lengths travel in one byte
    LINK_NO_BYTE = -1,                // link_get_byte: nothing came in time

    MEM_WINDOW_FIRST = 0x2A00,  // block window: 128-byte blocks, word counts
    MEM_WINDOW_LAST = 0x65FF,
    MEM_BLOCK_SIZE = 128,
    MEM_BLOCK_WORDS = 64,
};

// How the last exchange went, for the messages of a failure: the result of
// the read or write (LINK_FAILED when no reply in good form came), the
// receiving's result of its last attempt, and the attempts made.
struct link_outcome {
    mem_result result;
    link_frame_result line;
    unsigned attempts;
};

// Frames sent (every attempt) and replies received in good form; the tray's
// activity thread lowers them as it shows the activity.
extern std::atomic<int> send_activity;
extern std::atomic<int> receive_activity;

// The next received byte (0 to 255), or LINK_NO_BYTE when none came within
// the byte timeout (3000 ms). Waits on the port, not in a busy loop.
int link_get_byte(void);
// Sends one message (the bytes, LRC included) as a line. A line that never
// reaches the relay shows as a missing reply. Messages longer than the line
// buffer can carry are not sent.
void link_send_frame(const uint8_t *message, size_t length);
// Receives and decodes one reply line. Returns 0 with *count the number of
// bytes the line carried (at most capacity of them stored), or another
// link_frame_result.
link_frame_result link_receive_frame(uint8_t *buffer, size_t capacity, size_t *count);
// One request and its reply, with up to four attempts for failures of the
// line (a reply in good form is never retried). MEM_OK or LINK_FAILED.
// With the line trace on (link/device/link_trace.h), every attempt is a line
// of it, its note one of: ok, bad LRC, bad station, bad function, bad count
// (a reply in good form, judged against its request); timeout (nothing
// came), timeout in reply, bad character, odd digits, too many late replies,
// each followed by ",retry" or, after the last attempt, ",given up". A reply
// to an earlier attempt passed over first adds "late reply passed over,"
// before the note; late replies thrown away after the exchange are a line of
// their own, "late reply dropped".
mem_result link_transact(const uint8_t *request, size_t length, uint8_t *reply, size_t capacity, size_t *count);
// Reads relay memory: count bytes, or count 16-bit words inside the block
// window. Copies at most capacity data bytes. MEM_OK, or LINK_FAILED to
// MEM_BAD_COUNT; a reply with fewer data bytes than asked for (up to
// capacity) is MEM_BAD_COUNT.
mem_result mem_read(uint32_t address, unsigned count, uint8_t *buffer, size_t capacity);
// mem_read with one attempt that ends within milliseconds (a probe of a
// device: a relay answers an identification read well within 200 ms).
mem_result mem_read_within(uint32_t address, unsigned count, uint8_t *buffer, size_t capacity, uint32_t milliseconds);
// One write request of length (at most 255) bytes. MEM_OK, or LINK_FAILED
// to MEM_BAD_FUNCTION.
mem_result mem_write_block(uint32_t address, size_t length, const uint8_t *data);
// Writes relay memory the way each area needs it: 1 or 2 bytes inside the
// block window as a read-modify-write of their 128-byte block(s), a single
// byte elsewhere as a pair that keeps its neighbour, anything else as one
// request. MEM_OK, the result of mem_write_block, or MEM_BLOCK_READ_FAILED
// to MEM_PAIR_WRITE_FAILED.
mem_result mem_write(uint32_t address, size_t length, const uint8_t *data);

// How the last exchange went (also after a success).
void link_last_outcome(link_outcome *outcome);

// Test aid: the byte timeout in milliseconds (the retry's late-reply wait
// follows it); 0 restores 3000 ms.
void link_set_byte_timeout(uint32_t milliseconds);
