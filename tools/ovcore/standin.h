// The ovcore stand-in's parts: the requests of the environment that it plays
// (from a script or typed at the console), how they are put into the
// executor callback's four words, and how the answers read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frame/ovcore_interface.h"

enum {
    STANDIN_LINE_MAX = 256,  // a script or console line, cut to fit
    STANDIN_TEXT_MAX = 512,  // a decoded answer
    STANDIN_CLIENTS = 16,
    STANDIN_NAME_MAX = 256,  // a variable's name assembled from its chunks
    STANDIN_NOTE_MAX = 1024  // a check's note assembled from its chunks
};

enum command_kind {
    COMMAND_NONE,     // blank line or comment
    COMMAND_BAD,      // not understood
    COMMAND_REFUSED,  // understood, but its value cannot be sent (refusal says why)
    // Settings of the stand-in, taking no service cycle.
    COMMAND_TAKEN,      // taken MASK
    COMMAND_CYCLES,     // cycles N
    COMMAND_CLIENT,     // client INDEX WINDOW
    COMMAND_SLEEP,      // sleep MS
    COMMAND_WAIT_FILE,  // waitfile PATH [MS]
    // Requests of the environment, one per service cycle.
    COMMAND_READ,   // read TYPE NUMBER [W3 [W4]]
    COMMAND_WRITE,  // write TYPE NUMBER VALUE
    COMMAND_RUN,
    COMMAND_STOP,
    COMMAND_INIT,
    COMMAND_NAME,    // name TYPE NUMBER
    COMMAND_INFO,    // info SUBCODE
    COMMAND_RAW,     // raw W1 W2 W3 W4
    COMMAND_CHECK,   // check: is the relay's program the project's?
    COMMAND_END,     // the end request: rellink ends with 0
    COMMAND_STATUS,  // status WORD: the next cycle's answer (1, 0xFFFE ...)
    COMMAND_FINISH,  // the script is done: the cycle answers 1
    COMMAND_HELP
};

struct command {
    command_kind kind;
    unsigned type;
    unsigned number;
    uint32_t value;
    uint16_t words[4];
    int word_count;  // optional words given (read, raw)
    char path[STANDIN_LINE_MAX];
    const char *refusal;  // COMMAND_REFUSED: why the value cannot be sent
};

// Parses one line; the command's kind tells what it was.
void command_parse(const char *line, command *out);
// True for the kinds that take a service cycle.
bool command_is_request(const command *c);

// The answer to a refused command: what was asked and why it is not sent.
void command_refusal_text(const command *c, char *text, size_t size);

// Carries out a request through callback, writing what happened (words in
// and out, decoded) into text. The end request does not come back.
void command_execute(const command *c, ovcore_callback callback, char *text, size_t size);

// The help text of the console and the script.
const char *command_help(void);

// Log: one line, flushed (OVCORE_LOG; nothing when unset).
void standin_log(const char *format, ...);

// The console: used when standard input is a terminal and no script is given.
bool console_available(void);
// Waits up to wait_ms for a typed line: 1 with the line (cut to size - 1),
// 0 when none is complete yet, -1 at the end of the input.
int console_read(char *line, size_t size, unsigned wait_ms);
// Writes text and a line end, then the prompt.
void console_answer(const char *text);
