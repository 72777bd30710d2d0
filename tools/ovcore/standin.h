// The ovcore stand-in's parts: the requests of the environment that it plays
// (from a script or typed at the console), how they are put into the
// executor callback's four words, and how the answers read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frame/ovcore_interface.h"

enum {
    STANDIN_LINE_MAX = 4096,  // a script or console line, cut to fit (a watch of every element fits)
    STANDIN_TEXT_MAX = 512,   // a decoded answer
    STANDIN_CLIENTS = 16,
    STANDIN_NAME_MAX = 256,   // a variable's name assembled from its chunks
    STANDIN_NOTE_MAX = 1024,  // a check's note assembled from its chunks
    STANDIN_WATCH_MAX = 256,  // names of one watch
    STANDIN_WORD_MAX = 16,    // a relay element's or variable's name as typed
    STANDIN_LABEL_MAX = 64
};

// A name of the watch, read and write: a relay element as the program text
// names it (I3, QA, T2, CC1) or a variable that _MAIN.DBG names (O7, B2).
struct standin_name {
    char text[STANDIN_WORD_MAX];  // upper case
    bool element;
    int code;  // element: operand code and index
    int index;
    unsigned type;  // variable: the environment's type and number
    unsigned number;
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
    COMMAND_NAME,           // name TYPE NUMBER
    COMMAND_INFO,           // info SUBCODE
    COMMAND_RAW,            // raw W1 W2 W3 W4
    COMMAND_CHECK,          // check: is the relay's program the project's?
    COMMAND_READ_ELEMENT,   // read NAME of a relay element
    COMMAND_WRITE_ELEMENT,  // write NAME VALUE of a relay element
    COMMAND_WATCH,          // watch MS NAME...: refreshes over several cycles
    COMMAND_END,            // the end request: rellink ends with 0
    COMMAND_STATUS,         // status WORD: the next cycle's answer (1, 0xFFFE ...)
    COMMAND_FINISH,         // the script is done: the cycle answers 1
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
    const char *refusal;                    // COMMAND_REFUSED: why the value cannot be sent
    char label[STANDIN_LABEL_MAX];          // what a refusal names, when not a type and number
    standin_name names[STANDIN_WATCH_MAX];  // watch, and the element of a read or write
    int name_count;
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

// Reads a name (any case): false when it is neither a relay element nor a
// variable of _MAIN.DBG.
bool command_parse_name(const char *word, standin_name *name);
// The meaning of a status word in w1, or NULL.
const char *command_status_meaning(uint16_t w1);
// The value of an element's read or watch answer (w2 to w4): the bit or
// count; a timer's current/preset in ms when its time base is known
// ("1500/5000ms"), else in steps ("15/50").
void command_element_value(int code, const uint16_t *w, char *text, size_t size);
// One callback call, logged with its words.
void command_call(ovcore_callback callback, uint16_t *w);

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
// Writes text as it is (no prompt), flushed.
void console_show(const char *text);
// Columns of the terminal (80 when it does not say).
unsigned console_width(void);
// During a watch: any key counts, not a whole line, and is not echoed.
void console_key_mode(bool on);
// True when a key was pressed (what was typed is dropped).
bool console_key_pressed(void);

// The live watch of the stand-in (watch_view.cpp): starts the watch of c
// (MS in c->value, 0: until a key at the console), giving rellink the names.
// false with the reason in text when rellink refuses a name: the watch does
// not start.
bool watch_start(const command *c, ovcore_callback callback, bool at_console, char *text, size_t size);
bool watch_running(void);
// One refresh, shown: a line in the log (and on standard output from a
// script), the table redrawn at the console, a row of the CSV file.
void watch_step(ovcore_callback callback);
// True once the watch's milliseconds have passed.
bool watch_time_is_up(void);
// Ends the watch, its summary in text.
void watch_stop(char *text, size_t size);
