// The stand-in's request language, shared by scripts and the console.
#include "tools/ovcore/standin.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/operand.h"
#include "link/device/watch.h"

// Request kinds travel in the high byte of w1, the first of the four words (w[0] in the code),
// with a type or sub-code in the low byte. A read of type 4 sends w1 = 0x0004 and RUN sends
// 0x0300. The CHECK_ values are w1's answers to KIND_CHECK_PROGRAM.
enum {
    KIND_READ = 0x00,
    KIND_WRITE = 0x01,
    KIND_STOP = 0x02,
    KIND_RUN = 0x03,
    KIND_INITIALISE = 0x05,
    KIND_END = 0x06,
    KIND_CHECK_PROGRAM = 0x10,  // rellink's program check
    KIND_WATCH = 0x11,          // rellink's live watch, read and write of relay elements
    KIND_NAME = 0x20,
    KIND_INFORMATION = 0x30,
    CHECK_SAME = 0,  // its answers in w1
    CHECK_DIFFERENT = 1,
    CHECK_NOT_COMPILED = 2,
    CHECK_FILES = 3,
    CHECK_NO_ANSWER = 0xFF00,

    TYPE_INPUT = 0,         // an input: read only
    TYPE_TIMER = 3,         // a timer: preset minus current value in ms
    TYPE_COUNTER = 4,       // written with a 16-bit value in w4
    TYPE_AUXILIARY = 5,     // likewise
    TYPE_TIMER_PRESET = 8,  // a timer's preset in ms
    TYPE_RUN_BIT = 2,       // type 2 number 11 is the relay's RUN state
    NUMBER_RUN_BIT = 11,
    BIT_TYPES = 3,              // types 0 to 2 are bits
    SELECTOR_NONZERO = 0x0100,  // w4 high byte 1: 0x00FF when the value is not 0
    SELECTOR_EQUAL = 1,         // a timer's test with selector 1: current = preset
    SELECTOR_LAST = 3,          // above it the relay's answer leaves w1 as it came
    TEST_TRUE = 0x00FF,
    TEST_FALSE = 0x0000,
    WORD_MAX = 0xFFFF,         // a counter or M value travels in one word
    ACTION_MAX = 0xFF,         // a bit's action travels in one byte
    RUN_BIT_RUNNING = 0x0100,  // w4 bit 8: 0x00FF while the relay runs
    // A name or note chunk fills w2 to w4: three words, or six characters.
    NAME_CHUNK_WORDS = 3,
    CHECK_NOTE_CHUNKS = 1,  // kind 0x10's sub-code that reads the check's note
    NUMBER_TEXT_MAX = 5,    // digits of a variable's number (up to 65535)
    // Time base codes run from 1 to TIME_BASES. Any other code leaves a timer's values in raw
    // steps.
    TIME_BASES = 5
};

// Milliseconds of a step of time base codes 1 to 5.
static const uint32_t STEP_MS[TIME_BASES + 1] = {0, 10, 100, 1000, 60000, 3600000};

// A type's letter sits at the type's index: I 0, O 1, B 2, T 3, C 4, M 5, F 6, L 7, and T again at
// 8. strchr finds the first T, so the letter T always parses as type 3. Type 8 is reached only by
// number, though variable_label shows it as T.
static const char TYPE_LETTERS[] = "IOBTCMFLT";

// The text command_help returns. The forms it lists are the ones command_parse accepts.
static const char HELP[] =
    "Requests (one per service cycle):\n"
    "  watch MS NAME...            read the names over and over for MS milliseconds (0: until\n"
    "                              a key); NAME is a relay element as the program text names\n"
    "                              it (I3 Q1 M5 Z2 T2 C1 ...) or a variable of _MAIN.DBG (O7 B2)\n"
    "  read NAME                   an element or variable by its name (read Q1, read O7)\n"
    "  write NAME VALUE            by its name: M Q 0 clear, 1 set, 5 invert; C 0-65535;\n"
    "                              T a preset in ms (write QA 1, write T2 1500)\n"
    "  read TYPE NUMBER [W3 [W4]]  read a variable; TYPE 0-8 or I O B T C M F L\n"
    "                              (bits 0-2 read with selector 1 unless W4 is given;\n"
    "                              read 2 11 is the relay's RUN state; read T N asks for\n"
    "                              the timer twice and shows its current value and preset)\n"
    "  write TYPE NUMBER VALUE     write: a timer (3) takes milliseconds, C and M (4, 5)\n"
    "                              a value 0-65535, bits the action 0 clear, 1 set, 5 invert\n"
    "                              (an input, a value that does not fit, or a write of\n"
    "                              type 8, which only reads a timer's preset, is not sent)\n"
    "  run | stop | init           RUN, STOP, initialise\n"
    "  name TYPE NUMBER            the variable's name, read chunk by chunk\n"
    "  info 0|1                    module information\n"
    "  raw W1 W2 W3 W4             any four words\n"
    "  check                       compare the relay's program with the project's\n"
    "                              _MAIN.BIN and _MAIN.K (reads only)\n"
    "  end                         the end request (rellink ends with 0)\n"
    "  status WORD                 answer the next service cycle with WORD\n"
    "  finish                      the service ends (rellink ends with 128)\n"
    "Settings:\n"
    "  taken MASK | cycles N | client INDEX WINDOW | sleep MS | waitfile PATH [MS]\n"
    "Numbers are decimal or 0x hexadecimal.\n";

// Returns the same static text on each call. The caller does not own it.
const char *command_help(void)
{
    return HELP;
}

// Appends one formatted line per call to the file named by OVCORE_LOG and flushes it at once. The
// variable is read only on the first call. When it is unset or empty, or the file cannot be
// opened, every later call returns at once.
void standin_log(const char *format, ...)
{
    static FILE *log;
    // tried keeps an absent or unopenable log from being looked up again on every call.
    static int tried;
    if (!tried) {
        tried = 1;
        const char *path = getenv("OVCORE_LOG");
        if (path && *path)
            log = fopen(path, "a");
    }
    if (!log)
        return;
    va_list values;
    va_start(values, format);
    vfprintf(log, format, values);
    va_end(values);
    fputc('\n', log);
    fflush(log);
}

// --- parsing ---------------------------------------------------------------------------

struct cursor {
    // The read position in the line. Each next_word call moves it past the word it returns.
    const char *p;
};

// Skips spaces and tabs, then copies the next word, and returns false only at the end of the line.
// A word longer than size - 1 characters is cut to that length but consumed whole, so the next
// call starts after it.
static bool next_word(cursor *c, char *word, size_t size)
{
    while (*c->p == ' ' || *c->p == '\t')
        c->p++;
    if (!*c->p)
        return false;
    size_t n = 0;
    while (*c->p && *c->p != ' ' && *c->p != '\t') {
        if (n + 1 < size)
            word[n++] = *c->p;
        c->p++;
    }
    word[n] = 0;
    return true;
}

// Takes a whole word as an unsigned 32-bit number. It rejects an empty word, trailing characters
// ("12x") and anything above 0xFFFFFFFF. It also rejects a leading minus, which strtoull would
// wrap to a huge value.
static bool parse_number(const char *word, uint32_t *value)
{
    if (!*word)
        return false;
    char *end;
    unsigned long long result = strtoull(word, &end, 0);
    if (*end || word[0] == '-' || result > 0xFFFFFFFFull)
        return false;
    *value = (uint32_t)result;
    return true;
}

// Fails both at the end of the line and on a word that is not a number. A failed word is still
// consumed.
static bool next_number(cursor *c, uint32_t *value)
{
    char word[STANDIN_LINE_MAX];
    return next_word(c, word, sizeof word) && parse_number(word, value);
}

// A type as a number 0-255 or one of the letters I O B T C M F L (0 to 7).
static bool next_type(cursor *c, unsigned *type)
{
    char word[STANDIN_LINE_MAX];
    if (!next_word(c, word, sizeof word))
        return false;
    // A single letter is looked up case-insensitively, so "c" gives 4. A letter that is not in the
    // table, such as "x", fails rather than being read as a number. Anything else must be a number
    // up to 255.
    if (word[0] && !word[1] && isalpha((unsigned char)word[0])) {
        const char *at = strchr(TYPE_LETTERS, toupper((unsigned char)word[0]));
        if (!at)
            return false;
        *type = (unsigned)(at - TYPE_LETTERS);
        return true;
    }
    uint32_t value;
    if (!parse_number(word, &value) || value > 0xFF)
        return false;
    *type = value;
    return true;
}

// True when no word is left. If a word is there, it is consumed, so at_end serves only as a line's
// last test.
static bool at_end(cursor *c)
{
    char word[STANDIN_LINE_MAX];
    return !next_word(c, word, sizeof word);
}

// Why a write cannot be sent, or null. The environment's inputs are the
// relay's, set by its wiring. A timer's milliseconds take all 32 bits; a
// counter or M value is one word; the other types carry an action byte. A
// timer's preset is only read through its own type: rellink would take a
// write of it for a bit's action.
static const char *write_refusal(unsigned type, uint32_t value)
{
    // The tests run in this order, so type 3 takes any 32-bit value: "write 3 2 90000" passes
    // while "write 4 2 90000" is refused.
    if (type == TYPE_INPUT)
        return "an input cannot be written";
    if (type == TYPE_TIMER)
        return nullptr;
    if (type == TYPE_TIMER_PRESET)
        return "a timer's preset is read only through type 8: write it in milliseconds through type 3 (write T N MS)";
    if (type == TYPE_COUNTER || type == TYPE_AUXILIARY)
        return value > WORD_MAX ? "a counter or M value is one word, 0 to 65535" : nullptr;
    return value > ACTION_MAX ? "a bit's action is one byte, 0 to 255 (0 clear, 1 set, 5 invert)" : nullptr;
}

// Fills name either as a relay element (element, code and index from parse_operand) or as a
// variable (type and number). It returns false for an empty word, one too long for name->text, or
// one that is neither. The element reading is tried first, so a word that parses as both becomes
// an element.
bool command_parse_name(const char *word, standin_name *name)
{
    size_t length = strlen(word);
    if (length == 0 || length >= sizeof name->text)
        return false;
    // Zeroed first, so element is false and type and number are 0 unless set below, and text stays
    // terminated.
    memset(name, 0, sizeof *name);
    for (size_t i = 0; i < length; i++)
        name->text[i] = static_cast<char>(toupper(static_cast<unsigned char>(word[i])));
    // parse_operand works on a copy, so name->text keeps the upper-cased word whatever is done to
    // the parsed buffer.
    char parsed[sizeof name->text];
    memcpy(parsed, name->text, length + 1);
    int consumed = 0, negated = 0;
    int32_t index = 0;
    int code = parse_operand(parsed, &consumed, &index, &negated);
    // consumed must equal the word's length, so an operand followed by further characters is not
    // taken as an element. Constants and negated operands are not elements either.
    if (code != OPERAND_NONE && code != OPERAND_CONSTANT && !negated && static_cast<size_t>(consumed) == length) {
        name->element = true;
        name->code = code;
        name->index = index;
        return true;
    }
    // A variable: one of the environment's letters and its number in decimal.
    const char *letter = strchr(TYPE_LETTERS, name->text[0]);
    // The letter must be followed by one to NUMBER_TEXT_MAX characters, all decimal digits. "B2"
    // and "O65535" pass. "B" (no digits), "B123456" (six) and "B2X" fail.
    size_t digits = length - 1;
    if (!letter || !name->text[0] || digits == 0 || digits > NUMBER_TEXT_MAX ||
        strspn(name->text + 1, "0123456789") != digits)
        return false;
    unsigned long number = strtoul(name->text + 1, nullptr, 10);
    // Five digits can still exceed one word, as in "C70000", so the value is checked too.
    if (number > WORD_MAX)
        return false;
    name->type = static_cast<unsigned>(letter - TYPE_LETTERS);
    name->number = static_cast<unsigned>(number);
    return true;
}

// Why a relay element's write cannot be sent, or null.
static const char *element_write_refusal(int code, uint32_t value)
{
    // Inputs and keys are refused whatever the value. M and Q take an action byte and C a word. T
    // takes any 32-bit value, which request_words splits over w3 and w4.
    switch (code) {
    case OPERAND_I: return "an input cannot be written";
    case OPERAND_Z: return "a key cannot be written";
    case OPERAND_M:
    case OPERAND_Q:
        return value > ACTION_MAX ? "a bit's action is one byte, 0 to 255 (0 clear, 1 set, 5 invert)" : nullptr;
    case OPERAND_C: return value > WORD_MAX ? "a counter's value is one word, 0 to 65535" : nullptr;
    case OPERAND_T: return nullptr;
    default: return "the relay's memory holds no value of this class of element";
    }
}

// Refusal text for a watch word that command_parse_name does not accept.
static const char NOT_A_NAME[] =
    "neither a relay element (I1 Q1 M1 Z1 T1 C1 ...) nor a variable of _MAIN.DBG (O7 B2 ...)";

// watch MS NAME...: every name must be one.
static bool parse_watch(cursor *c, command *out)
{
    // MS goes into out->value, then each following word into out->names, one name per word.
    char word[STANDIN_LINE_MAX];
    if (!next_number(c, &out->value))
        return false;
    while (next_word(c, word, sizeof word)) {
        // Too many names, or a word that is no name, does not make the line bad. The label and
        // refusal are set and true is returned, so command_parse makes the line COMMAND_REFUSED
        // without reading the rest. The label's word is cut at 20 characters.
        if (out->name_count >= STANDIN_WATCH_MAX) {
            snprintf(out->label, sizeof out->label, "watch");
            out->refusal = "a watch takes at most 256 names";
            return true;
        }
        if (!command_parse_name(word, &out->names[out->name_count])) {
            snprintf(out->label, sizeof out->label, "watch %.20s", word);
            out->refusal = NOT_A_NAME;
            return true;
        }
        out->name_count++;
    }
    // A watch without any name is a bad line.
    return out->name_count > 0;
}

// Splits the line into words and fills out with the request's kind and arguments. A blank line, or
// one whose first word starts with '#', gives COMMAND_NONE. A line that does not parse gives
// COMMAND_BAD, and one that parses but carries a refusal gives COMMAND_REFUSED.
void command_parse(const char *line, command *out)
{
    // Zeroed first, so counts, label and refusal start empty and any field a kind does not set is
    // 0.
    memset(out, 0, sizeof *out);
    cursor c = {line};
    char word[STANDIN_LINE_MAX];
    if (!next_word(&c, word, sizeof word) || word[0] == '#') {
        out->kind = COMMAND_NONE;
        return;
    }
    // Only the request word is lower-cased. Arguments are kept as typed, and names are upper-cased
    // later by command_parse_name.
    for (char *p = word; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    bool ok = true;
    uint32_t value = 0;
    // probe counts up to three words after the request on a copy of the cursor, so c still stands
    // at the first argument. given runs from 0 to 3: "read Q1" gives 1 and "write 3 2 1500" gives
    // 3.
    cursor probe = c;
    char first[STANDIN_LINE_MAX], second[STANDIN_LINE_MAX], third[STANDIN_LINE_MAX];
    int given = 0;
    if (next_word(&probe, first, sizeof first))
        given = 1 + next_word(&probe, second, sizeof second) + next_word(&probe, third, sizeof third);
    // The word count alone chooses the name forms: read with exactly one word, write with exactly
    // two. Other counts go to the numeric forms below, so "read 3 2" reads type 3 number 2.
    if (!strcmp(word, "read") && given == 1) {
        // read NAME: an element through the watch kind, a variable as read TYPE NUMBER.
        ok = command_parse_name(first, &out->names[0]);
        // A word that is no name leaves ok false, so the line ends as COMMAND_BAD whatever kind is
        // set here.
        out->kind = ok && out->names[0].element ? COMMAND_READ_ELEMENT : COMMAND_READ;
        out->name_count = 1;
        out->type = out->names[0].type;
        out->number = out->names[0].number;
        // The words taken through probe are skipped on c as well, so the closing at_end test sees
        // only what follows them.
        next_word(&c, first, sizeof first);
    } else if (!strcmp(word, "write") && given == 2) {
        ok = command_parse_name(first, &out->names[0]) && parse_number(second, &out->value);
        out->name_count = 1;
        next_word(&c, first, sizeof first);
        next_word(&c, second, sizeof second);
        if (ok && out->names[0].element) {
            out->kind = COMMAND_WRITE_ELEMENT;
            // An element write keeps its own label, such as "Q1 := 1", which command_refusal_text
            // puts in front of a refusal.
            out->refusal = element_write_refusal(out->names[0].code, out->value);
            snprintf(out->label, sizeof out->label, "%s := %lu", out->names[0].text,
                     static_cast<unsigned long>(out->value));
        } else {
            out->kind = COMMAND_WRITE;
            out->type = out->names[0].type;
            out->number = out->names[0].number;
            // No refusal is set when parsing failed, so such a line ends as COMMAND_BAD rather
            // than COMMAND_REFUSED.
            out->refusal = ok ? write_refusal(out->type, out->value) : nullptr;
        }
    } else if (!strcmp(word, "watch")) {
        out->kind = COMMAND_WATCH;
        ok = parse_watch(&c, out);
    } else if (!strcmp(word, "read")) {
        out->kind = COMMAND_READ;
        ok = next_type(&c, &out->type) && next_number(&c, &value) && value <= 0xFFFF;
        out->number = value;
        // Up to two more words become the request's w3 and w4 (words[2] and words[3]). word_count
        // tells request_words how many were given, so a missing w4 gets the default bit selector.
        while (ok && out->word_count < 2 && next_word(&c, word, sizeof word)) {
            ok = parse_number(word, &value) && value <= 0xFFFF;
            out->words[2 + out->word_count++] = (uint16_t)value;
        }
    } else if (!strcmp(word, "write")) {
        out->kind = COMMAND_WRITE;
        ok = next_type(&c, &out->type) && next_number(&c, &value) && value <= 0xFFFF;
        out->number = value;
        ok = ok && next_number(&c, &out->value);
        out->refusal = ok ? write_refusal(out->type, out->value) : nullptr;
    } else if (!strcmp(word, "name")) {
        out->kind = COMMAND_NAME;
        ok = next_type(&c, &out->type) && next_number(&c, &value) && value <= 0xFFFF;
        out->number = value;
    } else if (!strcmp(word, "info")) {
        out->kind = COMMAND_INFO;
        // The information selector travels in w1's low byte, so it is limited to 255.
        ok = next_number(&c, &value) && value <= 0xFF;
        out->value = value;
    } else if (!strcmp(word, "raw")) {
        out->kind = COMMAND_RAW;
        for (int i = 0; ok && i < 4; i++) {
            ok = next_number(&c, &value) && value <= 0xFFFF;
            out->words[i] = (uint16_t)value;
        }
        // word_count is set to 4 even when a word failed. ok is then false, and the line is bad
        // anyway.
        out->word_count = 4;
    } else if (!strcmp(word, "check")) {
        out->kind = COMMAND_CHECK;
    } else if (!strcmp(word, "run") || !strcmp(word, "stop") || !strcmp(word, "init") || !strcmp(word, "end") ||
               !strcmp(word, "finish") || !strcmp(word, "help") || !strcmp(word, "quit")) {
        // "quit" reaches the last arm of this choice, so it becomes COMMAND_FINISH like "finish".
        out->kind = !strcmp(word, "run")    ? COMMAND_RUN
                    : !strcmp(word, "stop") ? COMMAND_STOP
                    : !strcmp(word, "init") ? COMMAND_INIT
                    : !strcmp(word, "end")  ? COMMAND_END
                    : !strcmp(word, "help") ? COMMAND_HELP
                                            : COMMAND_FINISH;
    } else if (!strcmp(word, "status")) {
        out->kind = COMMAND_STATUS;
        ok = next_number(&c, &value) && value <= 0xFFFF;
        out->value = value;
    } else if (!strcmp(word, "taken")) {
        out->kind = COMMAND_TAKEN;
        ok = next_number(&c, &out->value);
    } else if (!strcmp(word, "cycles")) {
        out->kind = COMMAND_CYCLES;
        ok = next_number(&c, &value) && value <= 0xFFFF;
        out->value = value;
    } else if (!strcmp(word, "client")) {
        out->kind = COMMAND_CLIENT;
        // The client index must be below STANDIN_CLIENTS. The window may be any 32-bit number.
        ok = next_number(&c, &value) && value < STANDIN_CLIENTS && next_number(&c, &out->value);
        out->number = value;
    } else if (!strcmp(word, "sleep")) {
        out->kind = COMMAND_SLEEP;
        ok = next_number(&c, &out->value);
    } else if (!strcmp(word, "waitfile")) {
        out->kind = COMMAND_WAIT_FILE;
        ok = next_word(&c, out->path, sizeof out->path);
        // The wait defaults to 30000 ms when no MS word follows the path.
        out->value = 30000;
        if (ok && next_word(&c, word, sizeof word))
            ok = parse_number(word, &out->value);
    } else {
        ok = false;
    }
    // Any leftover word makes the line bad. A refused watch is the exception, since parse_watch
    // left its remaining names unread.
    if (!ok || (!(out->kind == COMMAND_WATCH && out->refusal) && !at_end(&c)))
        out->kind = COMMAND_BAD;
    else if (out->refusal)
        out->kind = COMMAND_REFUSED;
}

// True for the kinds that go to the callback as four words. Settings, status, help, finish and the
// none, bad and refused kinds are not requests.
bool command_is_request(const command *c)
{
    switch (c->kind) {
    case COMMAND_READ:
    case COMMAND_WRITE:
    case COMMAND_RUN:
    case COMMAND_STOP:
    case COMMAND_INIT:
    case COMMAND_NAME:
    case COMMAND_INFO:
    case COMMAND_RAW:
    case COMMAND_CHECK:
    case COMMAND_READ_ELEMENT:
    case COMMAND_WRITE_ELEMENT:
    case COMMAND_WATCH:
    case COMMAND_END: return true;
    default: return false;
    }
}

// --- the answers in words -------------------------------------------------------------------

const char *command_status_meaning(uint16_t w1)
{
    // Meanings of w1 after a request. For any other value it returns null, and callers then print
    // the raw word or "status".
    switch (w1) {
    case 0x0000: return "done";
    case 0xFF00: return "refused: link failure or no relay access";
    case WATCH_STATUS_NOT_ON_RELAY: return "no such element on this relay";
    case WATCH_STATUS_READ_ONLY: return "the element cannot be written";
    case 0xFF03: return "request kind not supported";
    case WATCH_STATUS_NO_VALUE: return "the relay's memory holds no value of this class of element";
    case WATCH_STATUS_FULL: return "rellink's watch list is full";
    case WATCH_STATUS_BAD_ENTRY: return "the _MAIN.DBG entry is no relay element";
    case WATCH_STATUS_NO_SLOT: return "no such element in the watch";
    case 0xFFFE: return "no entry for the variable in _MAIN.DBG";
    case 0xFFFF: return "no name for the variable";
    default: return nullptr;
    }
}

static const char *status_meaning(uint16_t w1)
{
    return command_status_meaning(w1);
}

// For anything but a timer, the value is w2 in decimal. A timer answers current steps in w2,
// preset steps in w3 and the time base code in w4. Steps 15 and 20 with code 2 (100 ms) give
// "1500/2000ms", and an unknown code gives "15/20". The products are made in 64 bits, since 65535
// steps of 3600000 ms exceed 32 bits.
void command_element_value(int code, const uint16_t *w, char *text, size_t size)
{
    if (code != OPERAND_T) {
        snprintf(text, size, "%u", w[1]);
        return;
    }
    if (w[3] >= 1 && w[3] <= TIME_BASES)
        snprintf(text, size, "%llu/%llums", static_cast<unsigned long long>(w[1]) * STEP_MS[w[3]],
                 static_cast<unsigned long long>(w[2]) * STEP_MS[w[3]]);
    else
        snprintf(text, size, "%u/%u", w[1], w[2]);
}

// The answers by which a read tells that it has no value.
static bool read_failed(uint16_t w1)
{
    // These three answers mean there is no value to decode. Any other w1 lets the read be decoded
    // as data.
    return w1 == 0xFF00 || w1 == 0xFFFE || w1 == 0xFF03;
}

// Type 4 number 2 gives "C2 (type 4)". Types from 9 up have no letter and give "type 9 number 2".
static void variable_label(unsigned type, unsigned number, char *label, size_t size)
{
    if (type < sizeof TYPE_LETTERS - 1)
        snprintf(label, size, "%c%u (type %u)", TYPE_LETTERS[type], number, type);
    else
        snprintf(label, size, "type %u number %u", type, number);
}

// The test of a timer read: w4's high byte chooses the comparison of the
// current value with the preset, w1 answers it.
static void timer_test(const uint16_t *in, const uint16_t *w, char *text, size_t size)
{
    // The selector comes from the request's w4, and the answer from w1. Selector 1 prints "=", and
    // 0, 2 and 3 print "<>". Above 3, or when w1 is neither 0x00FF nor 0, no test is shown.
    unsigned selector = in[3] >> 8;
    if (selector > SELECTOR_LAST || (w[0] != TEST_TRUE && w[0] != TEST_FALSE)) {
        snprintf(text, size, "no test (selector %u)", selector);
        return;
    }
    snprintf(text, size, "test current %s preset: %s", selector == SELECTOR_EQUAL ? "=" : "<>",
             w[0] == TEST_TRUE ? "true" : "false");
}

// A timer read (type 3) answers preset minus current value in ms; the
// preset read (type 8) that follows it gives the preset, and so the current
// value. Both are rellink's 32-bit figures; the difference is shown signed.
static void decode_timer(const char *label, const uint16_t *in, const uint16_t *w, const uint16_t *preset_words,
                         char *text, size_t size)
{
    // w3 is the low half and w4 the high half: w3 0x01F4 with w4 0 gives 500.
    uint32_t difference = (uint32_t)w[2] | (uint32_t)w[3] << 16;
    char test[64];
    timer_test(in, w, test, sizeof test);
    if (read_failed(preset_words[0])) {
        snprintf(text, size, "%s: preset - current = %ld ms, preset not read (%s), %s", label,
                 (long)(int32_t)difference, status_meaning(preset_words[0]), test);
        return;
    }
    uint32_t preset = (uint32_t)preset_words[2] | (uint32_t)preset_words[3] << 16;
    // Unsigned arithmetic wraps. A preset of 2000 and a difference of 500 give current 1500, while
    // a difference of 0xFFFFFF38 (-200) gives current 2200.
    uint32_t current = preset - difference;
    // Both values are 32 bits, so their difference needs a sign and 32 bits.
    bool negative = current > preset;
    // With current 2200 and preset 2000, negative is true and the text shows "preset - current =
    // -200 ms".
    uint32_t magnitude = negative ? current - preset : preset - current;
    snprintf(text, size, "%s: current = %lu ms, preset = %lu ms, preset - current = %s%lu ms, %s", label,
             (unsigned long)current, (unsigned long)preset, negative ? "-" : "", (unsigned long)magnitude, test);
}

// Turns a read's answer into one line. Failures are checked first, then the timer, the RUN bit,
// the bit types and the preset type; any other type shows the value in w3.
static void decode_read(const command *c, const uint16_t *in, const uint16_t *w, const uint16_t *preset_words,
                        char *text, size_t size)
{
    char label[64];
    variable_label(c->type, c->number, label, sizeof label);
    if (read_failed(w[0])) {
        snprintf(text, size, "%s: %s", label, status_meaning(w[0]));
        return;
    }
    if (c->type == TYPE_TIMER) {
        decode_timer(label, in, w, preset_words, text, size);
        return;
    }
    if (c->type == TYPE_RUN_BIT && c->number == NUMBER_RUN_BIT) {
        // Bit 8 of the request's w4, set by default for bit types, says how to read w1. With it
        // set, the relay runs when w1 is 0x00FF; without it, when w1 is anything else.
        bool running = (in[3] & RUN_BIT_RUNNING) ? w[0] == 0x00FF : w[0] != 0x00FF;
        snprintf(text, size, "relay %s", running ? "in RUN" : "in STOP");
        return;
    }
    uint32_t wide = (uint32_t)w[2] | (uint32_t)w[3] << 16;
    if (c->type < BIT_TYPES) {
        unsigned selector = in[3] >> 8;
        // Selector 1, the default from SELECTOR_NONZERO, makes 0x00FF mean on. Any other selector
        // makes 0 mean on.
        int state = selector == 1 ? w[0] == 0x00FF : w[0] == 0x0000;
        snprintf(text, size, "%s = %d (%s)", label, state, state ? "on" : "off");
    } else if (c->type == TYPE_TIMER_PRESET) {
        snprintf(text, size, "%s: preset = %lu ms", label, (unsigned long)wide);
    } else {
        // Counters, M values and other word types show w3 only. The 32-bit wide value is used only
        // for the preset.
        snprintf(text, size, "%s = %u", label, (unsigned)w[2]);
    }
}

// The words of a request, as the environment fills them.
static void request_words(const command *c, uint16_t *w)
{
    // All four words start at 0, so any word a kind does not set is sent as 0.
    memset(w, 0, 4 * sizeof *w);
    switch (c->kind) {
    case COMMAND_READ:
        // "read C 2" gives 0004 0002 0000 0000. "read B 3" gives 0002 0003 0000 0100, because bit
        // types get the default selector in w4.
        w[0] = (uint16_t)(KIND_READ << 8 | c->type);
        w[1] = (uint16_t)c->number;
        if (c->word_count >= 1)
            w[2] = c->words[2];
        if (c->word_count >= 2)
            w[3] = c->words[3];
        else if (c->type < BIT_TYPES)
            w[3] = SELECTOR_NONZERO;
        break;
    case COMMAND_WRITE:
        w[1] = (uint16_t)c->number;
        // 1500 ms (0x000005DC) gives w1 0x0100, w3 0x0003 and w4 0x05DC. 0x12345678 gives w1
        // 0x0134, w3 0x1203 and w4 0x5678.
        if (c->type == TYPE_TIMER) {
            // Milliseconds: bits 31-24 in w3's high byte, 23-16 in w1's low byte.
            w[0] = (uint16_t)(KIND_WRITE << 8 | ((c->value >> 16) & 0xFF));
            w[2] = (uint16_t)(((c->value >> 24) & 0xFF) << 8 | c->type);
            w[3] = (uint16_t)(c->value & 0xFFFF);
        } else if (c->type == 4 || c->type == 5) {
            w[0] = KIND_WRITE << 8;
            w[2] = (uint16_t)c->type;
            w[3] = (uint16_t)c->value;
        } else {
            // Other types carry the action byte above the type in w3: action 5 (invert) on type 1
            // gives w3 0x0501.
            w[0] = KIND_WRITE << 8;
            w[2] = (uint16_t)((c->value & 0xFF) << 8 | c->type);
        }
        break;
    case COMMAND_RUN: w[0] = KIND_RUN << 8; break;
    case COMMAND_STOP: w[0] = KIND_STOP << 8; break;
    case COMMAND_INIT: w[0] = KIND_INITIALISE << 8; break;
    case COMMAND_END: w[0] = KIND_END << 8; break;
    case COMMAND_INFO: w[0] = (uint16_t)(KIND_INFORMATION << 8 | c->value); break;
    case COMMAND_NAME:
        w[0] = (uint16_t)(KIND_NAME << 8 | c->type);
        w[1] = (uint16_t)c->number;
        break;
    case COMMAND_RAW: memcpy(w, c->words, 4 * sizeof *w); break;
    case COMMAND_CHECK: w[0] = KIND_CHECK_PROGRAM << 8; break;
    case COMMAND_READ_ELEMENT:
    case COMMAND_WRITE_ELEMENT:
        w[0] = static_cast<uint16_t>(KIND_WATCH << 8 | (c->kind == COMMAND_READ_ELEMENT ? WATCH_READ : WATCH_WRITE));
        // w2 holds the element's class code in its high byte and its index below it. A write's
        // 32-bit value goes low half into w3 and high half into w4, so 1500 gives w3 0x05DC and w4
        // 0.
        w[1] = static_cast<uint16_t>(c->names[0].code << 8 | c->names[0].index);
        if (c->kind == COMMAND_WRITE_ELEMENT) {
            w[2] = static_cast<uint16_t>(c->value & 0xFFFF);
            w[3] = static_cast<uint16_t>(c->value >> 16);
        }
        break;
    default: break;
    }
}

// The callback answers in the same four words it was given. Request and answer are both logged
// when OVCORE_LOG is set.
void command_call(ovcore_callback callback, uint16_t *w)
{
    standin_log("call %04X %04X %04X %04X", w[0], w[1], w[2], w[3]);
    callback(&w[0], &w[1], &w[2], &w[3]);
    standin_log("answer %04X %04X %04X %04X", w[0], w[1], w[2], w[3]);
}

// A name comes in chunks of six characters: k = 0, 3, 6, ... until the
// length is reached.
static void execute_name(const command *c, ovcore_callback callback, char *text, size_t size)
{
    // Each round asks for the chunk that starts at word k, placed in w3. The answer gives the full
    // length in w1 and six characters in w2 to w4, low byte first.
    char name[STANDIN_NAME_MAX] = "";
    size_t have = 0;
    unsigned length = 0;
    char label[64];
    variable_label(c->type, c->number, label, sizeof label);
    for (unsigned k = 0;; k += NAME_CHUNK_WORDS) {
        uint16_t w[4];
        request_words(c, w);
        w[2] = (uint16_t)k;
        command_call(callback, w);
        // 0xFFFF in w1 means the variable has no name. The line then shows that meaning instead of
        // a name.
        if (w[0] == 0xFFFF) {
            snprintf(text, size, "%s: %s", label, status_meaning(w[0]));
            return;
        }
        length = w[0];
        for (int i = 1; i <= NAME_CHUNK_WORDS; i++) {
            char pair[2] = {(char)(w[i] & 0xFF), (char)(w[i] >> 8)};
            for (char ch : pair)
                if (have < length && have + 1 < sizeof name)
                    name[have++] = ch;
        }
        name[have] = 0;
        // The loop stops when the length is reached, the buffer is full, or the chunks asked for
        // cover the length. With length 10, k = 0 brings 6 characters and 2 × 3 = 6 < 10 asks
        // again; k = 3 brings the other 4. A length of 0 ends after one round with an empty name.
        if (have >= length || have + 1 >= sizeof name || 2 * (k + NAME_CHUNK_WORDS) >= length)
            break;
    }
    snprintf(text, size, "%s: name \"%s\" (%u characters)", label, name, length);
    standin_log("name %u %u \"%s\"", c->type, c->number, name);
}

// The note that names a check's difference, read in chunks as a name is
// (kind 0x10, sub-code 1: this package's own request); without one, the
// address alone.
static void check_difference_text(ovcore_callback callback, unsigned address, char *text, size_t size)
{
    // Uses the same chunk exchange as execute_name. Here a 0xFFFF answer only stops the reading
    // and keeps what was gathered.
    char note[STANDIN_NOTE_MAX] = "";
    size_t have = 0;
    for (unsigned k = 0;; k += NAME_CHUNK_WORDS) {
        uint16_t w[4] = {static_cast<uint16_t>(KIND_CHECK_PROGRAM << 8 | CHECK_NOTE_CHUNKS), 0,
                         static_cast<uint16_t>(k), 0};
        command_call(callback, w);
        if (w[0] == 0xFFFF)
            break;
        unsigned length = w[0];
        for (int i = 1; i <= NAME_CHUNK_WORDS; i++) {
            char pair[2] = {static_cast<char>(w[i] & 0xFF), static_cast<char>(w[i] >> 8)};
            for (char ch : pair)
                if (have < length && have + 1 < sizeof note)
                    note[have++] = ch;
        }
        note[have] = 0;
        if (have >= length || have + 1 >= sizeof note)
            break;
    }
    // An empty note, including one refused at the first chunk, leaves the address alone in the
    // line.
    if (note[0])
        snprintf(text, size, "check: the relay holds another program (first difference at 0x%04X): %s", address, note);
    else
        snprintf(text, size, "check: the relay holds another program (first difference at 0x%04X)", address);
}

// Uses the command's own label when it has one, as element writes and refused watches do.
// Otherwise it names the variable and the value, as in "I3 (type 0) := 1: not sent: an input
// cannot be written".
void command_refusal_text(const command *c, char *text, size_t size)
{
    if (c->label[0]) {
        snprintf(text, size, "%s: not sent: %s", c->label, c->refusal ? c->refusal : "it does not fit its request");
        return;
    }
    char label[64];
    variable_label(c->type, c->number, label, sizeof label);
    snprintf(text, size, "%s := %lu: not sent: %s", label, (unsigned long)c->value,
             c->refusal ? c->refusal : "the value does not fit its request");
}

void command_execute(const command *c, ovcore_callback callback, char *text, size_t size)
{
    // A name takes one call per chunk, so it runs its own loop instead of the single call below.
    if (c->kind == COMMAND_NAME) {
        execute_name(c, callback, text, size);
        return;
    }
    uint16_t in[4], w[4];
    // in keeps the request as sent, because the callback overwrites w and decode_read needs the
    // request's w4 selector.
    request_words(c, in);
    memcpy(w, in, sizeof w);
    if (c->kind == COMMAND_END)
        standin_log("end request");
    command_call(callback, w);
    // Looked up once from the answer's w1. The write, element, check, run/stop and default
    // branches use it.
    const char *meaning = status_meaning(w[0]);
    switch (c->kind) {
    case COMMAND_READ: {
        uint16_t preset[4] = {0, 0, 0, 0};
        // A successful timer read is followed by a second call, for the same number as type 8.
        // word_count 2 with zero words makes w3 and w4 zero, so the preset read carries no test.
        // Without this call, preset stays all zeros.
        if (c->type == TYPE_TIMER && !read_failed(w[0])) {
            command preset_read = *c;  // the same timer's preset, without a test
            preset_read.type = TYPE_TIMER_PRESET;
            preset_read.word_count = 2;
            preset_read.words[2] = preset_read.words[3] = 0;
            request_words(&preset_read, preset);
            command_call(callback, preset);
        }
        decode_read(c, in, w, preset, text, size);
        break;
    }
    case COMMAND_WRITE: {
        char label[64];
        variable_label(c->type, c->number, label, sizeof label);
        // A variable write's answer is only its status word.
        snprintf(text, size, "%s := %lu: %s", label, (unsigned long)c->value, meaning ? meaning : "status");
        break;
    }
    case COMMAND_READ_ELEMENT: {
        const standin_name *n = &c->names[0];
        char value[64];
        // Any answer other than done shows its meaning, or "status" when it has none.
        if (w[0] != WATCH_STATUS_DONE) {
            snprintf(text, size, "%s: %s", n->text, meaning ? meaning : "status");
            break;
        }
        command_element_value(n->code, w, value, sizeof value);
        // Timers show current/preset, noting raw steps when the time base is unknown. Counters
        // show the value alone, and other elements add on or off from w2.
        if (n->code == OPERAND_T)
            snprintf(text, size, "%s = %s (current/preset%s)", n->text, value,
                     w[3] >= 1 && w[3] <= TIME_BASES ? "" : " in steps: the time base is not known");
        else if (n->code == OPERAND_C)
            snprintf(text, size, "%s = %s", n->text, value);
        else
            snprintf(text, size, "%s = %s (%s)", n->text, value, w[1] ? "on" : "off");
        break;
    }
    case COMMAND_WRITE_ELEMENT:
        snprintf(text, size, "%s := %lu: %s", c->names[0].text, static_cast<unsigned long>(c->value),
                 meaning ? meaning : "status");
        break;
    case COMMAND_CHECK:
        // Only a difference leads to further exchanges. w2 carries the first differing address,
        // and the note is then read in chunks.
        if (w[0] == CHECK_SAME)
            snprintf(text, size, "check: the relay holds the project's program");
        else if (w[0] == CHECK_DIFFERENT)
            check_difference_text(callback, w[1], text, size);
        else if (w[0] == CHECK_NOT_COMPILED)
            snprintf(text, size, "check: the project has not been compiled");
        else if (w[0] == CHECK_FILES)
            snprintf(text, size, "check: the project's _MAIN.BIN or _MAIN.K is not what relcomp writes");
        else if (w[0] == CHECK_NO_ANSWER)
            snprintf(text, size, "check: the relay does not answer");
        else
            snprintf(text, size, "check: %04X%s%s", w[0], meaning ? ": " : "", meaning ? meaning : "");
        break;
    case COMMAND_RUN:
    case COMMAND_STOP:
    case COMMAND_INIT:
        snprintf(text, size, "%s: %s",
                 c->kind == COMMAND_RUN    ? "RUN"
                 : c->kind == COMMAND_STOP ? "STOP"
                                           : "initialise",
                 meaning ? meaning : "status");
        break;
    // Any other kind prints the four answer words, with w1's meaning when it has one.
    default:
        snprintf(text, size, "words %04X %04X %04X %04X%s%s", w[0], w[1], w[2], w[3], meaning ? ": " : "",
                 meaning ? meaning : "");
        break;
    }
    // Every result line is logged as well, after the request and answer words.
    standin_log("result %s", text);
}
