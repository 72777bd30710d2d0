// Link frames and memory access over the serial port layer.
#include "link/device/link_frames.h"

#include <cstdio>
#include <cstring>

#include "link/device/link_trace.h"
#include "link/device/serial_port.h"
#include "platform/platform.h"

std::atomic<int> send_activity{0};
std::atomic<int> receive_activity{0};

// The line and reply buffers are each operation's own, on its stack. What
// outlives a call: the byte timeout, the deadline of a probe, the outcome of
// the last exchange, and for the trace the characters received in the
// current attempt.
struct link_frames_state {
    uint32_t byte_timeout_ms;
    bool deadline_on;
    uint32_t deadline;  // tick count after which no byte is waited for
    link_outcome last;
    bool capturing;
    size_t captured;  // characters received in the attempt, also those not kept
    char capture[LINK_TRACE_REPLY_KEPT];
};

static link_frames_state frames = {LINK_BYTE_TIMEOUT_MS, false, 0, {MEM_OK, LINK_OK, 0}, false, 0, ""};

static const char HEX_DIGITS[] = "0123456789ABCDEF";

void link_set_byte_timeout(uint32_t milliseconds)
{
    frames.byte_timeout_ms = milliseconds ? milliseconds : (uint32_t)LINK_BYTE_TIMEOUT_MS;
}

// A character received, kept for the trace while an attempt is traced.
static void capture(int byte)
{
    if (!frames.capturing)
        return;
    if (frames.captured < sizeof frames.capture)
        frames.capture[frames.captured] = static_cast<char>(byte);
    frames.captured++;
}

static void capture_start(void)
{
    frames.capturing = link_trace_on() != 0;
    frames.captured = 0;
}

int link_get_byte(void)
{
    uint32_t start = plat_tick_count();
    uint32_t limit = frames.byte_timeout_ms;
    if (frames.deadline_on) {
        int32_t left = static_cast<int32_t>(frames.deadline - start);
        limit = left <= 0 ? 0 : static_cast<uint32_t>(left) < limit ? static_cast<uint32_t>(left) : limit;
    }
    for (;;) {
        // A probe's deadline holds also against a device that never stops
        // sending.
        if (frames.deadline_on && static_cast<int32_t>(frames.deadline - plat_tick_count()) <= 0)
            return LINK_NO_BYTE;
        int byte = serial_read_byte();
        if (byte >= 0) {
            capture(byte);
            return byte;
        }
        uint32_t elapsed = plat_tick_count() - start;
        if (elapsed >= limit)
            return LINK_NO_BYTE;
        serial_wait_input(limit - elapsed);
    }
}

// Builds the line of a message into line (LINK_LINE_SIZE characters) and
// writes it: the line's length, 0 for a message too long to be sent.
static size_t send_line(const uint8_t *message, size_t length, char *line)
{
    if (2 * length + 3 > LINK_LINE_SIZE)
        return 0;
    size_t used = 0;
    line[used++] = ':';
    for (size_t i = 0; i < length; i++) {
        line[used++] = HEX_DIGITS[message[i] >> 4];
        line[used++] = HEX_DIGITS[message[i] & 0x0F];
    }
    line[used++] = '\r';
    line[used++] = '\n';
    serial_write(reinterpret_cast<const uint8_t *>(line), used);
    return used;
}

void link_send_frame(const uint8_t *message, size_t length)
{
    char line[LINK_LINE_SIZE];
    send_line(message, length, line);
}

// Value of an upper-case hexadecimal digit, the only kind a reply may carry;
// NOT_A_REPLY_DIGIT for any other character.
enum { NOT_A_REPLY_DIGIT = -1 };

static int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return NOT_A_REPLY_DIGIT;
}

link_frame_result link_receive_frame(uint8_t *buffer, size_t capacity, size_t *count)
{
    *count = 0;
    if (link_get_byte() == LINK_NO_BYTE)
        return LINK_NO_ANSWER;  // the start character, whatever it is
    char digits[LINK_REPLY_DIGITS];
    size_t digit_count = 0;
    size_t characters = 0;
    for (;;) {
        int c = link_get_byte();
        if (c == LINK_NO_BYTE)
            return LINK_BYTE_TIMEOUT;
        // A line that never ends is refused rather than read for ever.
        if (++characters > LINK_LINE_CHARS_MAX)
            return LINK_BAD_CHARACTER;
        if (c == '\r') {
            c = link_get_byte();
            if (c == LINK_NO_BYTE)
                return LINK_BAD_CHARACTER;
            if (c == '\n')
                break;
            // The CR is dropped; the character after it counts as any other.
        }
        if (hex_value(c) == NOT_A_REPLY_DIGIT)
            return LINK_BAD_CHARACTER;
        // Digits beyond the buffer are counted, not kept: the line is read
        // to its end and then refused, so no rest of it spoils the retry.
        if (digit_count < sizeof digits)
            digits[digit_count] = (char)c;
        digit_count++;
    }
    if (digit_count > sizeof digits)
        return LINK_BAD_CHARACTER;
    if (digit_count % 2 != 0)
        return LINK_ODD_DIGITS;
    *count = digit_count / 2;
    for (size_t i = 0; i < *count && i < capacity; i++)
        buffer[i] = (uint8_t)(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
    return LINK_OK;
}

// After a failed attempt: discard what came and wait until the line has
// been quiet for the retry pause, so that the rest of a broken reply still
// under way is not taken for the next one.
static void settle_line(void)
{
    // For the trace, what already came of the broken reply is read rather
    // than discarded unseen; the purge below discards the same.
    for (size_t taken = 0; frames.capturing && taken < LINK_LINE_CHARS_MAX; taken++) {
        int byte = serial_read_byte();
        if (byte < 0)
            break;
        capture(byte);
    }
    serial_purge();
    uint32_t start = plat_tick_count();
    uint32_t quiet_since = start;
    for (;;) {
        uint32_t now = plat_tick_count();
        if (now - quiet_since >= LINK_RETRY_PAUSE_MS || now - start >= LINK_DRAIN_MAX_MS)
            break;
        if (frames.deadline_on && static_cast<int32_t>(frames.deadline - now) <= 0)
            break;
        int byte = serial_read_byte();
        if (byte >= 0) {
            capture(byte);
            quiet_since = plat_tick_count();
            continue;
        }
        serial_wait_input(LINK_RETRY_PAUSE_MS - (now - quiet_since));
    }
    serial_purge();
}

static uint8_t lrc_of(const uint8_t *bytes, size_t length)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < length; i++)
        sum = (uint8_t)(sum + bytes[i]);
    return (uint8_t)-sum;
}

// A reply in good form that answers another request: the answer to an
// attempt given up as too late, still arriving after the retry has been
// answered. Taking it would put every later reply one request behind.
static int reply_is_stale(const uint8_t *request, const uint8_t *frame, size_t capacity, size_t count)
{
    if (count < 3 || count > capacity || frame[0] != request[0] || lrc_of(frame, count) != 0)
        return 0;
    if (frame[1] != request[1])
        return frame[1] == LINK_FUNCTION_READ || frame[1] == LINK_FUNCTION_WRITE;
    // A write is answered by the echo of its station, function, address and length.
    return request[1] == LINK_FUNCTION_WRITE && count == LINK_WRITE_REPLY_SIZE &&
           memcmp(frame, request, LINK_WRITE_REPLY_SIZE - 1) != 0;
}

// A request that went unanswered in time may still be answered, and its
// retry answered after that: once the exchange is done, those late replies
// are awaited and thrown away. A read reply carries no address, so it could
// not be told from the next read's own.
//
// The relay answers one request after the other, so a retry's own reply
// follows the late one taken at most about as long as that one needed since
// the first unanswered attempt went out (needed_ms). When the first reply
// was lost rather than late, nothing more comes and that wait is the price.
static void drain_late_replies(int late, uint32_t needed_ms, uint8_t *buffer, size_t capacity)
{
    uint32_t saved = frames.byte_timeout_ms;
    uint32_t wait = needed_ms + needed_ms / LINK_LATE_REPLY_SLACK_SHARE;
    uint32_t longest = saved * LINK_LATE_REPLY_WAIT_FACTOR;
    frames.byte_timeout_ms = wait < longest ? wait : longest;
    size_t count;
    while (late-- > 0 && link_receive_frame(buffer, capacity, &count) == LINK_OK) {
    }
    frames.byte_timeout_ms = saved;
    serial_purge();
}

static void put_address(uint8_t *request, uint32_t address)
{
    request[2] = static_cast<uint8_t>(address >> 24);
    request[3] = static_cast<uint8_t>(address >> 16);
    request[4] = static_cast<uint8_t>(address >> 8);
    request[5] = static_cast<uint8_t>(address);
}

static int in_window(uint32_t address)
{
    return address >= MEM_WINDOW_FIRST && address <= MEM_WINDOW_LAST;
}

// Checks a reply in good form against its request: at least one byte (the
// LRC), an 8-bit sum of 0, the station and the function; for a read outside
// the window the count byte, and for every read at least `wanted` data bytes.
static mem_result judge_reply(const uint8_t *request, const uint8_t *reply, size_t length, size_t wanted)
{
    if (length == 0 || length > LINK_REPLY_SIZE || lrc_of(reply, length) != 0)
        return MEM_BAD_LRC;
    if (reply[0] != LINK_STATION)
        return MEM_BAD_STATION;
    if (length < 2 || reply[1] != request[1])
        return MEM_BAD_FUNCTION;
    if (request[1] != LINK_FUNCTION_READ)
        return MEM_OK;
    uint32_t address = static_cast<uint32_t>(request[2]) << 24 | static_cast<uint32_t>(request[3]) << 16 |
                       static_cast<uint32_t>(request[4]) << 8 | request[5];
    if (!in_window(address) && (length < 3 || reply[2] != request[6]))
        return MEM_BAD_COUNT;
    // Station, function, count byte, data, LRC. A short reply would leave
    // the caller's buffer partly unwritten.
    size_t data_length = length >= 4 ? length - 4 : 0;
    return data_length < wanted ? MEM_BAD_COUNT : MEM_OK;
}

// The data bytes a read request asks for.
static size_t data_asked(const uint8_t *request)
{
    if (request[1] != LINK_FUNCTION_READ)
        return 0;
    uint32_t address = static_cast<uint32_t>(request[2]) << 24 | static_cast<uint32_t>(request[3]) << 16 |
                       static_cast<uint32_t>(request[4]) << 8 | request[5];
    return in_window(address) ? 2 * static_cast<size_t>(request[6]) : request[6];
}

static const char *check_note(mem_result checked)
{
    switch (checked) {
    case MEM_OK: return "ok";
    case MEM_BAD_LRC: return "bad LRC";
    case MEM_BAD_STATION: return "bad station";
    case MEM_BAD_FUNCTION: return "bad function";
    default: return "bad count";
    }
}

static const char *line_note(link_frame_result received, bool too_many_late)
{
    if (too_many_late)
        return "too many late replies";
    switch (received) {
    case LINK_NO_ANSWER: return "timeout";
    case LINK_BYTE_TIMEOUT: return "timeout in reply";
    case LINK_ODD_DIGITS: return "odd digits";
    default: return "bad character";
    }
}

// One traced attempt's line: what was sent, what came, and the note.
static void trace_attempt(uint64_t sent_us, uint64_t done_us, const char *line, size_t line_length, const char *note)
{
    size_t kept = frames.captured < sizeof frames.capture ? frames.captured : sizeof frames.capture;
    link_trace_exchange(sent_us, done_us, line, line_length, frames.captured ? frames.capture : nullptr, kept,
                        frames.captured, note);
    frames.capturing = false;
}

// The exchange with up to `attempts` attempts; a reply in good form is
// judged against the request (wanted data bytes for a read) for the trace
// and the outcome, and returned as it is.
static mem_result exchange(const uint8_t *request, size_t length, uint8_t *buffer, size_t capacity, size_t *count,
                           size_t wanted, int attempts)
{
    int unanswered = 0;
    uint32_t first_unanswered_sent = 0;
    char line[LINK_LINE_SIZE];
    frames.last = {LINK_FAILED, LINK_OK, 0};
    for (int attempt = 0; attempt < attempts; attempt++) {
        serial_purge();  // what an earlier exchange left is no answer to this one
        capture_start();
        uint64_t sent_us = plat_time_us();
        size_t line_length = send_line(request, length, line);
        uint32_t sent = plat_tick_count();
        send_activity.fetch_add(1);
        frames.last.attempts = static_cast<unsigned>(attempt + 1);
        link_frame_result received = link_receive_frame(buffer, capacity, count);
        bool passed_over = false, too_many_late = false;
        for (int skipped = 0; received == LINK_OK && reply_is_stale(request, buffer, capacity, *count); skipped++) {
            passed_over = true;
            if (skipped == LINK_STALE_REPLIES_MAX) {
                received = LINK_BAD_CHARACTER;
                too_many_late = true;
                break;
            }
            received = link_receive_frame(buffer, capacity, count);
        }
        frames.last.line = received;
        if (received == LINK_OK) {
            receive_activity.fetch_add(1);
            size_t held = *count < capacity ? *count : capacity;
            frames.last.result = *count > capacity ? MEM_BAD_LRC : judge_reply(request, buffer, held, wanted);
            if (frames.capturing) {
                char note[64];
                snprintf(note, sizeof note, "%s%s", passed_over ? "late reply passed over," : "",
                         check_note(frames.last.result));
                trace_attempt(sent_us, plat_time_us(), line, line_length, note);
            }
            if (unanswered > 0) {
                // The reply taken may be the late one of an earlier attempt of
                // this same request; the rest are still to come. Keep this
                // reply's bytes while the late ones are drained.
                uint8_t kept[LINK_REPLY_SIZE];
                size_t kept_count = held < sizeof kept ? held : sizeof kept;
                memcpy(kept, buffer, kept_count);
                capture_start();
                uint64_t drain_us = plat_time_us();
                drain_late_replies(unanswered, plat_tick_count() - first_unanswered_sent, buffer, capacity);
                if (frames.capturing && frames.captured)
                    trace_attempt(drain_us, plat_time_us(), nullptr, 0, "late reply dropped");
                frames.capturing = false;
                memcpy(buffer, kept, kept_count);
            }
            return MEM_OK;
        }
        if (received == LINK_NO_ANSWER && unanswered++ == 0)
            first_unanswered_sent = sent;
        // What still comes while the line settles is the rest of this
        // attempt's reply: the trace shows it on the attempt's line.
        uint64_t done_us = plat_time_us();
        settle_line();
        if (frames.capturing) {
            char note[64];
            bool last = attempt + 1 == attempts;
            snprintf(note, sizeof note, "%s,%s", line_note(received, too_many_late), last ? "given up" : "retry");
            trace_attempt(sent_us, done_us, line, line_length, note);
        }
    }
    return LINK_FAILED;
}

mem_result link_transact(const uint8_t *request, size_t length, uint8_t *buffer, size_t capacity, size_t *count)
{
    return exchange(request, length, buffer, capacity, count, length > 6 ? data_asked(request) : 0, LINK_ATTEMPTS);
}

void link_last_outcome(link_outcome *outcome)
{
    *outcome = frames.last;
}

static size_t build_read(uint8_t *request, uint32_t address, unsigned count)
{
    request[0] = LINK_STATION;
    request[1] = LINK_FUNCTION_READ;
    put_address(request, address);
    request[6] = static_cast<uint8_t>(count);
    request[7] = lrc_of(request, 7);
    return LINK_READ_REQUEST_SIZE;
}

// A read through exchange with the given attempts; the data copied as
// mem_read says.
static mem_result read_with(uint32_t address, unsigned count, uint8_t *buffer, size_t capacity, int attempts)
{
    if (count > LINK_COUNT_MAX) {
        frames.last = {LINK_FAILED, LINK_OK, 0};
        return LINK_FAILED;
    }
    uint8_t request[LINK_READ_REQUEST_SIZE];
    build_read(request, address, count);
    size_t expected = in_window(address) ? 2 * static_cast<size_t>(count) : count;
    uint8_t reply[LINK_REPLY_SIZE];
    size_t length;
    if (exchange(request, sizeof request, reply, sizeof reply, &length, expected < capacity ? expected : capacity,
                 attempts) != MEM_OK)
        return LINK_FAILED;
    if (frames.last.result != MEM_OK)
        return frames.last.result;
    size_t data_length = length >= 4 ? length - 4 : 0;
    size_t copied = data_length < capacity ? data_length : capacity;
    if (copied)
        memcpy(buffer, reply + 3, copied);
    return MEM_OK;
}

mem_result mem_read(uint32_t address, unsigned count, uint8_t *buffer, size_t capacity)
{
    return read_with(address, count, buffer, capacity, LINK_ATTEMPTS);
}

mem_result mem_read_within(uint32_t address, unsigned count, uint8_t *buffer, size_t capacity, uint32_t milliseconds)
{
    frames.deadline_on = true;
    frames.deadline = plat_tick_count() + milliseconds;
    mem_result result = read_with(address, count, buffer, capacity, 1);
    frames.deadline_on = false;
    return result;
}

mem_result mem_write_block(uint32_t address, size_t length, const uint8_t *data)
{
    if (length > LINK_COUNT_MAX) {
        frames.last = {LINK_FAILED, LINK_OK, 0};
        return LINK_FAILED;
    }
    uint8_t request[LINK_WRITE_OVERHEAD + LINK_COUNT_MAX];
    request[0] = LINK_STATION;
    request[1] = LINK_FUNCTION_WRITE;
    put_address(request, address);
    request[6] = static_cast<uint8_t>(length);
    if (length)
        memcpy(request + 7, data, length);
    request[7 + length] = lrc_of(request, 7 + length);
    uint8_t reply[LINK_REPLY_SIZE];
    size_t reply_length;
    if (exchange(request, LINK_WRITE_OVERHEAD + length, reply, sizeof reply, &reply_length, 0, LINK_ATTEMPTS) != MEM_OK)
        return LINK_FAILED;
    return frames.last.result;
}

mem_result mem_write(uint32_t address, size_t length, const uint8_t *data)
{
    if (in_window(address) && length <= 2) {
        uint32_t block = address & ~(uint32_t)(MEM_BLOCK_SIZE - 1);
        size_t offset = address - block;
        // A pair across a block boundary: each byte in its own block.
        if (offset + length > MEM_BLOCK_SIZE) {
            mem_result result = mem_write(address, 1, data);
            return result != MEM_OK ? result : mem_write(address + 1, 1, data + 1);
        }
        uint8_t image[MEM_BLOCK_SIZE];
        if (mem_read(block, MEM_BLOCK_WORDS, image, sizeof image) != MEM_OK)
            return MEM_BLOCK_READ_FAILED;
        if (length)
            memcpy(image + offset, data, length);
        if (mem_write_block(block, sizeof image, image) != MEM_OK)
            return MEM_BLOCK_WRITE_FAILED;
        return MEM_OK;
    }
    if (length == 1) {
        uint8_t pair[2] = {data[0], 0};
        if (mem_read(address + 1, 1, pair + 1, 1) != MEM_OK)
            return MEM_NEIGHBOUR_READ_FAILED;
        if (mem_write(address, 2, pair) != MEM_OK)
            return MEM_PAIR_WRITE_FAILED;
        return MEM_OK;
    }
    return mem_write_block(address, length, data);
}
