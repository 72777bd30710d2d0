/*
 * Turns the serial character stream into request lines, checks and carries out decoded requests
 * against the memory image, and frames reply messages back into lines. frame_feed drives a
 * three-state collector whose state lives in file statics, so there is one collector for the whole
 * program and characters must be fed in arrival order. A finished line is copied into the caller's
 * frame_line with its raw characters and, when error-free, its decoded bytes. frame_execute trusts
 * the address and count it is given, so frame_check_request has to pass first; frame_build_line
 * then frames the reply.
 */
#include "tools/relaysim/sim_frames.h"

#include "tools/relaysim/sim_memory.h"

#include <cstdio>

enum { START_CHARACTER = ':', CR = '\r', LF = '\n' };

// WAIT_START drops everything until ':', IN_LINE collects digits, and AFTER_CR has just seen a CR
// and decides from the next character whether the line ends.
enum collector_state { WAIT_START, IN_LINE, AFTER_CR };

static collector_state state = WAIT_START;
static line_status pending_status;
static int64_t pending_start_ns;
static char pending_raw[FRAME_LINE_RAW_MAX];
static int pending_raw_length;
// Counts every character of the line, kept or not, so raw_total above raw_length shows that the
// raw copy was cut.
static int pending_raw_total;
// Room for FRAME_REQUEST_MAX bytes, 526 digits; any further digit marks the line LINE_OVERLONG
// instead of being stored.
static char digits[2 * FRAME_REQUEST_MAX];
static int digit_count;

enum { NOT_A_DIGIT = -1 };

// Upper-case hexadecimal digits only, as the relay takes them.
static int hex_value(uint8_t character)
{
    // Lower-case a-f count as no digit, so a line using them ends as LINE_BAD_CHARACTER.
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return NOT_A_DIGIT;
}

static void keep_raw(uint8_t character)
{
    if (pending_raw_length < FRAME_LINE_RAW_MAX)
        pending_raw[pending_raw_length++] = (char)character;
    pending_raw_total++;
}

static void begin_line(int64_t now_ns)
{
    state = IN_LINE;
    pending_status = LINE_OK;
    pending_start_ns = now_ns;
    pending_raw_length = 0;
    pending_raw_total = 0;
    digit_count = 0;
    keep_raw(START_CHARACTER);
}

static void set_error(line_status status)
{
    // Only the first error sticks: a bad character followed later by a stray CR still reports
    // LINE_BAD_CHARACTER.
    if (pending_status == LINE_OK)
        pending_status = status;
}

// Hands the collected line over; a line without errors is decoded.
static void finish_line(line_status status, frame_line *line)
{
    line->status = status;
    line->start_ns = pending_start_ns;
    for (int i = 0; i < pending_raw_length; i++)
        line->raw[i] = pending_raw[i];
    line->raw_length = pending_raw_length;
    line->raw_total = pending_raw_total;
    line->message_length = 0;
    // Pairing is only known once the line has ended: ":0103A" CR LF has 5 digits and is refused
    // rather than decoded.
    if (status == LINE_OK && digit_count % 2 != 0)
        line->status = LINE_ODD_DIGITS;
    if (line->status != LINE_OK)
        return;
    // Each pair becomes one byte, high digit first ("1A" gives 0x1A); only error-free lines get
    // here, so every stored digit is valid.
    for (int i = 0; i < digit_count; i += 2)
        line->message[i / 2] = (uint8_t)(hex_value(digits[i]) << 4 | hex_value(digits[i + 1]));
    line->message_length = digit_count / 2;
}

static void take_line_character(uint8_t character)
{
    keep_raw(character);
    if (character == CR) {
        state = AFTER_CR;
        return;
    }
    if (hex_value(character) == NOT_A_DIGIT) {
        set_error(LINE_BAD_CHARACTER);
        return;
    }
    // A full buffer drops the digit but collection goes on to CR LF, so the overlong line is still
    // reported once, at its end.
    if (digit_count < (int)sizeof digits)
        digits[digit_count++] = (char)character;
    else
        set_error(LINE_OVERLONG);
}

int frame_feed(uint8_t character, int64_t now_ns, frame_line *line)
{
    switch (state) {
    case WAIT_START:
        // Anything before the start character is line noise.
        if (character == START_CHARACTER)
            begin_line(now_ns);
        return 0;
    case IN_LINE:
        // A ':' inside a line hands the broken line over as LINE_INCOMPLETE and starts the next
        // line at this very character, so nothing of the new line is lost.
        if (character == START_CHARACTER) {
            finish_line(LINE_INCOMPLETE, line);
            begin_line(now_ns);
            return 1;
        }
        take_line_character(character);
        return 0;
    case AFTER_CR:
        if (character == LF) {
            keep_raw(character);
            state = WAIT_START;
            finish_line(pending_status, line);
            return 1;
        }
        // The character after a lone CR is then treated as an ordinary line character, or as a new
        // start when it is ':'.
        set_error(LINE_CR_WITHOUT_LF);
        state = IN_LINE;
        if (character == START_CHARACTER) {
            finish_line(LINE_INCOMPLETE, line);
            begin_line(now_ns);
            return 1;
        }
        take_line_character(character);
        return 0;
    }
    return 0;
}

uint8_t frame_lrc(const uint8_t *bytes, int length)
{
    uint8_t sum = 0;
    for (int i = 0; i < length; i++)
        sum = (uint8_t)(sum + bytes[i]);
    // All bytes plus the LRC then add to 0 modulo 256: for 01 03 the sum is 4 and the LRC 0xFC; a
    // sum of 0 gives 0x100, cast to 0x00.
    return (uint8_t)(0x100 - sum);
}

static uint32_t address_of(const uint8_t *message)
{
    return (uint32_t)message[2] << 24 | (uint32_t)message[3] << 16 | (uint32_t)message[4] << 8 | message[5];
}

// Bytes a read request asks for: words inside the block window, bytes elsewhere.
static uint32_t read_length(uint32_t address, uint8_t count)
{
    return sim_in_block_window(address) ? 2u * count : count;
}

static int fits_memory(uint32_t address, uint32_t length)
{
    // The address test comes first so the subtraction cannot wrap; 0xFFFF with 2 bytes fails
    // because 2 > 1.
    return address <= SIM_MEMORY_SIZE && length <= SIM_MEMORY_SIZE - address;
}

request_status frame_check_request(const uint8_t *message, int length)
{
    if (length == 0)
        return REQUEST_EMPTY;
    uint8_t sum = 0;
    for (int i = 0; i < length; i++)
        sum = (uint8_t)(sum + message[i]);
    // The LRC is tested before the station, so a corrupted line meant for another station reports
    // bad LRC.
    if (sum != 0)
        return REQUEST_BAD_LRC;
    if (message[0] != FRAME_STATION)
        return REQUEST_WRONG_STATION;
    // A one-byte message can pass the LRC test only as 0x00, so length < 2 guards the read of
    // message[1].
    if (length < 2 || (message[1] != FRAME_READ && message[1] != FRAME_WRITE))
        return REQUEST_UNKNOWN_FUNCTION;
    if (message[1] == FRAME_READ) {
        if (length != FRAME_READ_REQUEST_LENGTH)
            return REQUEST_BAD_LENGTH;
        uint32_t address = address_of(message);
        if (!fits_memory(address, read_length(address, message[6])))
            return REQUEST_OUT_OF_RANGE;
        return REQUEST_OK;
    }
    // The first test makes sure message[6] exists before the second reads it; NN = 2 needs exactly
    // 7 + 2 + 1 = 10 bytes.
    if (length < FRAME_WRITE_HEADER_LENGTH + 1 || length != FRAME_WRITE_HEADER_LENGTH + message[6] + 1)
        return REQUEST_BAD_LENGTH;
    if (!fits_memory(address_of(message), message[6]))
        return REQUEST_OUT_OF_RANGE;
    return REQUEST_OK;
}

int frame_execute(const uint8_t *message, int length, uint8_t *reply)
{
    uint32_t address = address_of(message);
    int reply_length;
    if (message[1] == FRAME_READ) {
        uint32_t data_length = read_length(address, message[6]);
        reply[0] = FRAME_STATION;
        reply[1] = FRAME_READ;
        // A block-window read of 200 words returns 400 data bytes, so BB is 0x90 and the reply 404
        // bytes.
        reply[2] = (uint8_t)(data_length & 0xFF);
        sim_memory_read(address, data_length, reply + 3);
        reply_length = 3 + (int)data_length;
    } else {
        sim_memory_write(address, message[6], message + FRAME_WRITE_HEADER_LENGTH);
        for (int i = 0; i < FRAME_WRITE_HEADER_LENGTH; i++)
            reply[i] = message[i];
        reply_length = FRAME_WRITE_HEADER_LENGTH;
    }
    reply[reply_length] = frame_lrc(reply, reply_length);
    return reply_length + 1;
}

int frame_build_line(const uint8_t *message, int length, char *line, int capacity)
{
    static const char HEX_DIGITS[] = "0123456789ABCDEF";
    // ':' plus two digits per byte plus CR LF, with no terminating NUL: an 8-byte read request
    // needs 19.
    if (capacity < 2 * length + 3)
        return FRAME_LINE_NO_ROOM;
    int at = 0;
    line[at++] = START_CHARACTER;
    for (int i = 0; i < length; i++) {
        line[at++] = HEX_DIGITS[message[i] >> 4];
        line[at++] = HEX_DIGITS[message[i] & 0x0F];
    }
    line[at++] = CR;
    line[at++] = LF;
    return at;
}

const char *frame_line_status_text(line_status status)
{
    switch (status) {
    case LINE_OK: return "ok";
    case LINE_BAD_CHARACTER: return "bad character";
    case LINE_CR_WITHOUT_LF: return "CR without LF";
    case LINE_ODD_DIGITS: return "odd number of digits";
    case LINE_OVERLONG: return "overlong line";
    case LINE_INCOMPLETE: return "incomplete line";
    }
    return "?";
}

const char *frame_request_status_text(request_status status)
{
    switch (status) {
    case REQUEST_OK: return "ok";
    case REQUEST_EMPTY: return "empty message";
    case REQUEST_BAD_LRC: return "bad LRC";
    case REQUEST_WRONG_STATION: return "wrong station";
    case REQUEST_UNKNOWN_FUNCTION: return "unknown function";
    case REQUEST_BAD_LENGTH: return "bad length";
    case REQUEST_OUT_OF_RANGE: return "address out of range";
    }
    return "?";
}
