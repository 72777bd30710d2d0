// Link frames and memory access over the serial port layer.
#include "link/device/link_frames.h"

#include <cstring>

#include "link/device/serial_port.h"
#include "platform/platform.h"

std::atomic<int> send_activity{0};
std::atomic<int> receive_activity{0};

// The line and reply buffers are each operation's own, on its stack: only
// the byte timeout outlives a call.
struct link_frames_state {
    uint32_t byte_timeout_ms;
};

static link_frames_state frames = {LINK_BYTE_TIMEOUT_MS};

static const char HEX_DIGITS[] = "0123456789ABCDEF";

void link_set_byte_timeout(uint32_t milliseconds)
{
    frames.byte_timeout_ms = milliseconds ? milliseconds : (uint32_t)LINK_BYTE_TIMEOUT_MS;
}

int link_get_byte(void)
{
    uint32_t start = plat_tick_count();
    for (;;) {
        int byte = serial_read_byte();
        if (byte >= 0)
            return byte;
        uint32_t elapsed = plat_tick_count() - start;
        if (elapsed >= frames.byte_timeout_ms)
            return LINK_NO_BYTE;
        serial_wait_input(frames.byte_timeout_ms - elapsed);
    }
}

void link_send_frame(const uint8_t *message, size_t length)
{
    char line[LINK_LINE_SIZE];
    if (2 * length + 3 > sizeof line)
        return;
    size_t used = 0;
    line[used++] = ':';
    for (size_t i = 0; i < length; i++) {
        line[used++] = HEX_DIGITS[message[i] >> 4];
        line[used++] = HEX_DIGITS[message[i] & 0x0F];
    }
    line[used++] = '\r';
    line[used++] = '\n';
    serial_write((const uint8_t *)line, used);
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
    serial_purge();
    uint32_t start = plat_tick_count();
    uint32_t quiet_since = start;
    for (;;) {
        uint32_t now = plat_tick_count();
        if (now - quiet_since >= LINK_RETRY_PAUSE_MS || now - start >= LINK_DRAIN_MAX_MS)
            break;
        if (serial_read_byte() >= 0) {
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

mem_result link_transact(const uint8_t *request, size_t length, uint8_t *buffer, size_t capacity, size_t *count)
{
    int unanswered = 0;
    uint32_t first_unanswered_sent = 0;
    for (int attempt = 0; attempt < LINK_ATTEMPTS; attempt++) {
        serial_purge();  // what an earlier exchange left is no answer to this one
        link_send_frame(request, length);
        uint32_t sent = plat_tick_count();
        send_activity.fetch_add(1);
        link_frame_result received = link_receive_frame(buffer, capacity, count);
        for (int skipped = 0; received == LINK_OK && reply_is_stale(request, buffer, capacity, *count); skipped++) {
            if (skipped == LINK_STALE_REPLIES_MAX) {
                received = LINK_BAD_CHARACTER;
                break;
            }
            received = link_receive_frame(buffer, capacity, count);
        }
        if (received == LINK_OK) {
            receive_activity.fetch_add(1);
            if (unanswered > 0) {
                // The reply taken may be the late one of an earlier attempt of
                // this same request; the rest are still to come. Keep this
                // reply's bytes while the late ones are drained.
                uint8_t kept[LINK_REPLY_SIZE];
                size_t kept_count = *count < capacity ? *count : capacity;
                kept_count = kept_count < sizeof kept ? kept_count : sizeof kept;
                memcpy(kept, buffer, kept_count);
                drain_late_replies(unanswered, plat_tick_count() - first_unanswered_sent, buffer, capacity);
                memcpy(buffer, kept, kept_count);
            }
            return MEM_OK;
        }
        if (received == LINK_NO_ANSWER && unanswered++ == 0)
            first_unanswered_sent = sent;
        settle_line();
    }
    return LINK_FAILED;
}

static void put_address(uint8_t *request, uint32_t address)
{
    request[2] = (uint8_t)(address >> 24);
    request[3] = (uint8_t)(address >> 16);
    request[4] = (uint8_t)(address >> 8);
    request[5] = (uint8_t)address;
}

static int in_window(uint32_t address)
{
    return address >= MEM_WINDOW_FIRST && address <= MEM_WINDOW_LAST;
}

// Checks the parts every reply has: at least one byte (the LRC), an 8-bit
// sum of 0, the station and the function.
static mem_result check_reply(const uint8_t *reply, size_t length, uint8_t function)
{
    if (length == 0 || length > LINK_REPLY_SIZE || lrc_of(reply, length) != 0)
        return MEM_BAD_LRC;
    if (reply[0] != LINK_STATION)
        return MEM_BAD_STATION;
    if (length < 2 || reply[1] != function)
        return MEM_BAD_FUNCTION;
    return MEM_OK;
}

mem_result mem_read(uint32_t address, unsigned count, uint8_t *buffer, size_t capacity)
{
    if (count > LINK_COUNT_MAX)
        return LINK_FAILED;
    uint8_t request[LINK_READ_REQUEST_SIZE];
    request[0] = LINK_STATION;
    request[1] = LINK_FUNCTION_READ;
    put_address(request, address);
    request[6] = (uint8_t)count;
    request[7] = lrc_of(request, 7);
    uint8_t reply[LINK_REPLY_SIZE];
    size_t length;
    if (link_transact(request, sizeof request, reply, sizeof reply, &length) != MEM_OK)
        return LINK_FAILED;
    mem_result checked = check_reply(reply, length, LINK_FUNCTION_READ);
    if (checked != MEM_OK)
        return checked;
    // Station, function, count byte, data, LRC.
    size_t data_length = length >= 4 ? length - 4 : 0;
    size_t expected = in_window(address) ? 2 * (size_t)count : count;
    if (!in_window(address) && (length < 3 || reply[2] != count))
        return MEM_BAD_COUNT;
    // A short reply would leave the caller's buffer partly unwritten.
    if (data_length < (expected < capacity ? expected : capacity))
        return MEM_BAD_COUNT;
    size_t copied = data_length < capacity ? data_length : capacity;
    if (copied)
        memcpy(buffer, reply + 3, copied);
    return MEM_OK;
}

mem_result mem_write_block(uint32_t address, size_t length, const uint8_t *data)
{
    if (length > LINK_COUNT_MAX)
        return LINK_FAILED;
    uint8_t request[LINK_WRITE_OVERHEAD + LINK_COUNT_MAX];
    request[0] = LINK_STATION;
    request[1] = LINK_FUNCTION_WRITE;
    put_address(request, address);
    request[6] = (uint8_t)length;
    if (length)
        memcpy(request + 7, data, length);
    request[7 + length] = lrc_of(request, 7 + length);
    uint8_t reply[LINK_REPLY_SIZE];
    size_t reply_length;
    if (link_transact(request, LINK_WRITE_OVERHEAD + length, reply, sizeof reply, &reply_length) != MEM_OK)
        return LINK_FAILED;
    return check_reply(reply, reply_length, LINK_FUNCTION_WRITE);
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
