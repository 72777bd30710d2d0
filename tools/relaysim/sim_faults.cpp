/*
 * Keeps a table of faults to inject into relay replies and decides, for each request, which of
 * them apply. fault_add and fault_add_after parse text of the form KIND[:N[:COUNT]][=MS] into
 * table entries. fault_next_request numbers each request and gathers every entry that hits it into
 * a fault_set bitmask, along with the longest delay and split pause. fault_shape_message then
 * alters the binary message and its LRC, fault_shape_line alters the framed text line, and
 * fault_describe lists the kinds in the set by name.
 */
#include "tools/relaysim/sim_faults.h"

#include "tools/relaysim/sim_frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char FAULT_JUNK_TEXT[] = "#?!";

struct fault_entry {
    int kind;
    uint32_t first;  // first request it hits
    uint32_t count;  // requests it hits; 0 for every one from first on
    // Pause in milliseconds; only delay and split entries set it.
    int ms;
};

// The index is the kind number and also its bit in fault_set.kinds, so this order must match the
// kind constants.
static const char *const KIND_NAMES[FAULT_KIND_COUNT] = {
    "no-reply", "bad-lrc",    "lower-case", "wrong-station", "wrong-function", "junk",  "start-char",
    "cr-no-lf", "missing-lf", "split",      "overlong",      "empty",          "delay",
};

static fault_entry faults[FAULT_MAX];
static int fault_count;
// Requests numbered so far; the first request is numbered 1.
static uint32_t requests_counted;

const char *fault_kind_name(int kind)
{
    if (kind < 0 || kind >= FAULT_KIND_COUNT)
        return "?";
    return KIND_NAMES[kind];
}

enum { NO_NUMBER = -1 };

// Reads a decimal number of at most nine digits; NO_NUMBER when there is none.
static long read_number(const char **text)
{
    const char *at = *text;
    long value = 0;
    int digits = 0;
    // Nine digits keep the value below 10^9, within a 32-bit long; a tenth digit makes the whole
    // number invalid rather than splitting it.
    while (*at >= '0' && *at <= '9' && digits < 9) {
        value = value * 10 + (*at - '0');
        at++;
        digits++;
    }
    if (digits == 0 || (*at >= '0' && *at <= '9'))
        return NO_NUMBER;
    *text = at;
    return value;
}

fault_result fault_add_after(const char *fault_text, uint32_t already_counted)
{
    if (fault_count >= FAULT_MAX)
        return FAULT_TABLE_FULL;
    // The kind name runs up to the first ':' or '=' and must match a name in full, so a prefix
    // such as "no" is refused.
    size_t name_length = strcspn(fault_text, ":=");
    int kind = -1;
    for (int i = 0; i < FAULT_KIND_COUNT; i++)
        if (strlen(KIND_NAMES[i]) == name_length && strncmp(fault_text, KIND_NAMES[i], name_length) == 0)
            kind = i;
    if (kind < 0)
        return FAULT_BAD_TEXT;

    // By default an entry hits request 1 only, with no pause unless its kind sets one below.
    fault_entry entry = {kind, 1, 1, 0};
    if (kind == FAULT_DELAY)
        entry.ms = FAULT_DEFAULT_DELAY_MS;
    if (kind == FAULT_SPLIT)
        entry.ms = FAULT_DEFAULT_SPLIT_PAUSE_MS;

    const char *at = fault_text + name_length;
    if (*at == ':') {
        at++;
        long first = read_number(&at);
        // A first request of 0 is refused because numbering starts at 1. A COUNT of 0 is accepted
        // and means every request from first on.
        if (first == NO_NUMBER || first == 0)
            return FAULT_BAD_TEXT;
        entry.first = (uint32_t)first;
        if (*at == ':') {
            at++;
            long count = read_number(&at);
            if (count == NO_NUMBER)
                return FAULT_BAD_TEXT;
            entry.count = (uint32_t)count;
        }
    }
    if (*at == '=') {
        if (kind != FAULT_DELAY && kind != FAULT_SPLIT)
            return FAULT_BAD_TEXT;
        at++;
        long ms = read_number(&at);
        if (ms == NO_NUMBER)
            return FAULT_BAD_TEXT;
        entry.ms = (int)ms;
    }
    if (*at != '\0')
        return FAULT_BAD_TEXT;

    // Shifts N past the requests already counted: with 5 counted, "no-reply:2:3" hits requests 7,
    // 8 and 9.
    entry.first += already_counted;
    faults[fault_count++] = entry;
    return FAULT_OK;
}

fault_result fault_add(const char *fault_text)
{
    return fault_add_after(fault_text, 0);
}

uint32_t fault_next_request(fault_set *hit)
{
    uint32_t number = ++requests_counted;
    hit->kinds = 0;
    hit->delay_ms = 0;
    hit->split_pause_ms = 0;
    for (int i = 0; i < fault_count; i++) {
        const fault_entry *entry = &faults[i];
        if (number < entry->first)
            continue;
        // The window is [first, first + count): first 7 with count 3 hits requests 7 to 9 and
        // skips 10.
        if (entry->count != 0 && number - entry->first >= entry->count)
            continue;
        hit->kinds |= 1u << entry->kind;
        // When several delay or split entries hit, the longest pause wins.
        if (entry->kind == FAULT_DELAY && entry->ms > hit->delay_ms)
            hit->delay_ms = entry->ms;
        if (entry->kind == FAULT_SPLIT && entry->ms > hit->split_pause_ms)
            hit->split_pause_ms = entry->ms;
    }
    return number;
}

uint32_t fault_request_count(void)
{
    return requests_counted;
}

void fault_describe(const fault_set *hit, char *text, int capacity)
{
    int at = 0;
    text[0] = '\0';
    for (int kind = 0; kind < FAULT_KIND_COUNT; kind++) {
        if (!(hit->kinds & 1u << kind))
            continue;
        // Names are joined with commas in kind order. Output stops after the last name that fits
        // whole, and text stays terminated.
        int written = snprintf(text + at, (size_t)(capacity - at), "%s%s", at ? "," : "", KIND_NAMES[kind]);
        if (written < 0 || written >= capacity - at)
            return;
        at += written;
    }
}

static int has(const fault_set *hit, int kind)
{
    return (hit->kinds & 1u << kind) != 0;
}

void fault_shape_message(const fault_set *hit, uint8_t *message, int length)
{
    // The message needs at least a function byte and an LRC byte.
    if (length < 2)
        return;
    int lrc_at = length - 1;
    if (has(hit, FAULT_WRONG_STATION))
        message[0] = FAULT_STATION;
    if (has(hit, FAULT_WRONG_FUNCTION))
        message[1] |= FAULT_FUNCTION_BIT;
    // The LRC is recomputed over every byte before it, after the station and function changes, so
    // it stays correct unless bad-lrc then raises it by one.
    message[lrc_at] = frame_lrc(message, lrc_at);
    if (has(hit, FAULT_BAD_LRC))
        message[lrc_at] = (uint8_t)(message[lrc_at] + 1);
}

// Inserts text at position; false when it does not fit.
static int insert_text(char *line, int *length, int capacity, int position, const char *text, int text_length)
{
    if (*length + text_length > capacity)
        return 0;
    // Shifts the bytes from position to length right by text_length, then copies text into the
    // gap; position must lie within the line.
    memmove(line + position + text_length, line + position, (size_t)(*length - position));
    memcpy(line + position, text, (size_t)text_length);
    *length += text_length;
    return 1;
}

int fault_shape_line(const fault_set *hit, char *line, int length, int capacity)
{
    // The empty fault replaces the whole line first, so the faults below then shape the empty
    // line.
    if (has(hit, FAULT_EMPTY)) {
        line[0] = ':';
        line[1] = '\r';
        line[2] = '\n';
        length = 3;
    }
    if (has(hit, FAULT_OVERLONG)) {
        // Counts the characters between the start character and the closing CR LF, then pads with
        // '0' before CR LF up to FAULT_OVERLONG_DIGITS. For 10 digits and a target of 12, two
        // zeros are added; nothing changes if the line is already long enough or capacity is
        // short.
        int digits = length - 3;
        int padding = FAULT_OVERLONG_DIGITS - digits;
        if (padding > 0 && length + padding <= capacity) {
            memmove(line + length - 2 + padding, line + length - 2, 2);
            memset(line + length - 2, '0', (size_t)padding);
            length += padding;
        }
    }
    // Only the hex letters A to F change case; the start character and line ending are untouched.
    if (has(hit, FAULT_LOWER_CASE))
        for (int i = 0; i < length; i++)
            if (line[i] >= 'A' && line[i] <= 'F')
                line[i] = (char)(line[i] - 'A' + 'a');
    if (has(hit, FAULT_CR_NO_LF) && length > FAULT_STRAY_CR_AT + 2)
        insert_text(line, &length, capacity, FAULT_STRAY_CR_AT, "\r", 1);
    // Runs after the stray CR is inserted and drops only a trailing newline.
    if (has(hit, FAULT_MISSING_LF) && length > 0 && line[length - 1] == '\n')
        length--;
    // The start character is replaced before junk is inserted, so the junk then leads the line; an
    // insert that does not fit leaves the line as it was.
    if (has(hit, FAULT_START_CHARACTER))
        line[0] = FAULT_START_REPLACEMENT;
    if (has(hit, FAULT_JUNK))
        insert_text(line, &length, capacity, 0, FAULT_JUNK_TEXT, (int)strlen(FAULT_JUNK_TEXT));
    return length;
}
