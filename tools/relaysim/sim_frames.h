// The relay's side of the link: collecting request lines from the serial
// side, checking and carrying out requests over the memory image, and
// framing replies.
//
// A line is ':' + two upper-case hexadecimal digits per message byte + CR LF.
// The last message byte is the LRC: the two's complement of the 8-bit sum of
// the bytes before it.
//   read request   01 03 AAAAAAAA CC LRC        (8 bytes)
//   read reply     01 03 BB data... LRC         BB = bytes of data, low 8 bits
//   write request  01 10 AAAAAAAA NN data(NN) LRC
//   write reply    01 10 AAAAAAAA NN LRC        (the request's header echoed)
// Inside the block window a read's count CC is in 16-bit words (2 CC bytes
// of data); elsewhere it is in bytes. A write's NN is always bytes.
// The framing and hex code are relaysim's own, apart from the link's on
// purpose (see relaysim_main.cpp).
#pragma once

#include <cstdint>

enum {
    FRAME_STATION = 0x01,
    FRAME_READ = 0x03,
    FRAME_WRITE = 0x10,
    FRAME_READ_REQUEST_LENGTH = 8,
    FRAME_WRITE_HEADER_LENGTH = 7,  // station, function, address, length

    // A request carries at most 8 + 255 bytes; anything longer is cut and
    // the line refused.
    FRAME_REQUEST_MAX = 8 + 255,
    FRAME_LINE_RAW_MAX = 2 * FRAME_REQUEST_MAX + 3,
    // A reply carries at most 3 + 510 + 1 bytes.
    FRAME_REPLY_MAX = 3 + 2 * 255 + 1,
};

// What the line collector reports for a finished line.
enum line_status {
    LINE_OK = 0,
    LINE_BAD_CHARACTER = -1,  // a character other than 0-9, A-F
    LINE_CR_WITHOUT_LF = -2,
    LINE_ODD_DIGITS = -3,
    LINE_OVERLONG = -4,
    LINE_INCOMPLETE = -5,  // a new ':' came before CR LF
};

// Why a decoded request gets no reply.
enum request_status {
    REQUEST_OK = 0,
    REQUEST_EMPTY = -1,
    REQUEST_BAD_LRC = -2,
    REQUEST_WRONG_STATION = -3,
    REQUEST_UNKNOWN_FUNCTION = -4,
    REQUEST_BAD_LENGTH = -5,
    REQUEST_OUT_OF_RANGE = -6,
};

struct frame_line {
    line_status status;
    int64_t start_ns;              // when its ':' arrived
    char raw[FRAME_LINE_RAW_MAX];  // the characters as received, cut to fit
    int raw_length;
    int raw_total;  // characters received, cut or not
    uint8_t message[FRAME_REQUEST_MAX];
    int message_length;
};

// Feeds one received character. Returns 1 when a line is finished (its
// result is in *line until the next call), else 0.
int frame_feed(uint8_t character, int64_t now_ns, frame_line *line);

// 8-bit LRC of the bytes.
uint8_t frame_lrc(const uint8_t *bytes, int length);
// Checks a decoded request without carrying it out. REQUEST_OK or the reason.
request_status frame_check_request(const uint8_t *message, int length);
// Carries out a checked request and builds the reply message (LRC included)
// in reply; returns its length.
int frame_execute(const uint8_t *message, int length, uint8_t *reply);
// Builds the line of a message in line; returns its length, or
// FRAME_LINE_NO_ROOM when the capacity is too small.
enum { FRAME_LINE_NO_ROOM = -1 };
int frame_build_line(const uint8_t *message, int length, char *line, int capacity);

const char *frame_line_status_text(line_status status);
const char *frame_request_status_text(request_status status);
