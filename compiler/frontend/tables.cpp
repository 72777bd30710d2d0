// Definition tables, assignment patterns and labels. Every name they produce
// is defined through definitions_add, so it lands in the definitions text and
// in _MAIN.DBG like a plain #NAME=value line.
#include "compiler/frontend/tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>

#include "common/message_ids.h"
#include "common/operand.h"
#include "compiler/compiler_limits.h"
#include "compiler/frontend/definitions.h"
#include "compiler/report/diagnostics.h"

enum {
    TABLE_TEXT_MAX = 127,  // a table's NAME and value text are cut here
    INDEX_MAX = 31,        // highest index an index character can carry ('V')
    ENTRY_TEXT_MAX = 15    // an operand or 16-bit decimal written by this module
};

// Letters of each operand code, for writing an operand back as text.
struct operand_letters {
    int code;
    const char *letters;
};

static const operand_letters letters_table[] = {
    {OPERAND_Q, "Q"},   {OPERAND_M, "M"},   {OPERAND_Z, "Z"},   {OPERAND_TL, "TL"}, {OPERAND_C, "C"},
    {OPERAND_TX, "TX"}, {OPERAND_W, "W"},   {OPERAND_V, "V"},   {OPERAND_RX, "RX"}, {OPERAND_H, "H"},
    {OPERAND_CC, "CC"}, {OPERAND_DC, "DC"}, {OPERAND_RC, "RC"}, {OPERAND_K, "K"},   {OPERAND_TK, "TK"},
    {OPERAND_RK, "RK"}, {OPERAND_A, "A"},   {OPERAND_T, "T"},   {OPERAND_I, "I"},
};

static const char *letters_of(int code)
{
    for (const operand_letters &entry : letters_table)
        if (entry.code == code)
            return entry.letters;
    return NULL;
}

// Copies at most max characters of the first length characters of source.
static void copy_cut(char *destination, const char *source, size_t length, size_t max)
{
    if (length > max)
        length = max;
    memcpy(destination, source, length);
    destination[length] = 0;
}

// Writes the operand of code with index (1..31) or the constant value as text:
// the operand's letters and its index character, or the 16-bit decimal. 0, or
// -1 when the index cannot be written as an index character.
static int operand_text(int code, long index, char *out)
{
    if (code == OPERAND_CONSTANT) {
        snprintf(out, ENTRY_TEXT_MAX + 1, "%u", (unsigned)(uint16_t)index);
        return 0;
    }
    const char *letters = letters_of(code);
    if (letters == NULL || index < 1 || index > INDEX_MAX)
        return -1;
    snprintf(out, ENTRY_TEXT_MAX + 1, "%s%c", letters, index_digit((unsigned)index));
    return 0;
}

// Length of name without its trailing decimal digits (the stem).
static size_t stem_length(const char *name, size_t length)
{
    while (length > 0 && name[length - 1] >= '0' && name[length - 1] <= '9')
        length--;
    return length;
}

// Defines "#name=value". An add_definition_result.
static add_definition_result define(definitions_state *definitions, const char *name, const char *value, uint32_t line)
{
    char definition[LINE_BUFFER_SIZE + ENTRY_TEXT_MAX + 8];
    snprintf(definition, sizeof definition, "#%s=%s", name, value);
    return definitions_add(definitions, definition, line);
}

definition_line_result tables_handle_line(definitions_state *definitions, const char *text, uint32_t line)
{
    const char *colon = strchr(text + 2, ':');
    if (colon == NULL) {
        report_error(MSG_COLON_MISSING, line, NULL);
        return LINE_CONSUMED_AFTER_ERROR;
    }
    const char *equals = strchr(colon + 1, '=');
    if (equals == NULL) {
        report_error(MSG_EQUALS_MISSING, line, NULL);
        return LINE_CONSUMED_AFTER_ERROR;
    }
    // A negative count is as wrong as 0: it would define nothing and say nothing.
    long count = strtol(text + 2, NULL, 10);
    if (count <= 0) {
        report_error(MSG_TABLE_LENGTH, line, NULL);
        return LINE_CONSUMED_AFTER_ERROR;
    }

    char name[TABLE_TEXT_MAX + 1];
    char value_text[TABLE_TEXT_MAX + 1];
    copy_cut(name, colon + 1, (size_t)(equals - colon - 1), TABLE_TEXT_MAX);
    copy_cut(value_text, equals + 1, strlen(equals + 1), TABLE_TEXT_MAX);

    size_t stem = stem_length(name, strlen(name));
    unsigned first_number = 0;  // kept to 16 bits, as the entry names are
    for (const char *digit = name + stem; *digit != 0; digit++)
        first_number = (first_number * 10 + (unsigned)(*digit - '0')) & 0xFFFF;
    name[stem] = 0;

    int length = 0;
    int negated = 0;
    int32_t number = 0;
    int code = parse_operand(value_text, &length, &number, &negated);
    if (code < 0) {
        report_error(RELCOMP_MSG_LOCATION_INCORRECT, line, NULL);
        return LINE_CONSUMED_AFTER_ERROR;
    }

    for (long i = 0; i < count; i++) {
        char entry_name[TABLE_TEXT_MAX + ENTRY_TEXT_MAX + 1];
        char entry_value[ENTRY_TEXT_MAX + 1];
        snprintf(entry_name, sizeof entry_name, "%s%u", name, (unsigned)((first_number + (unsigned long)i) & 0xFFFF));
        long index = code == OPERAND_CONSTANT ? (long)(uint16_t)(number + i) : number + i;
        // An entry past index V names no element: refused like a bad value.
        if (operand_text(code, index, entry_value) < 0) {
            report_error(RELCOMP_MSG_LOCATION_INCORRECT, line, NULL);
            return LINE_CONSUMED_AFTER_ERROR;
        }
        add_definition_result result = define(definitions, entry_name, entry_value, line);
        if (result == DEFINITION_NO_MEMORY)
            return LINE_FATAL;
        if (result != DEFINITION_ADDED)
            return LINE_CONSUMED_AFTER_ERROR;
    }
    return LINE_CONSUMED;
}

definition_line_result tables_register_pattern(tables_state *tables, const char *text, uint32_t line)
{
    if (tables->pattern_count >= PATTERN_MAX) {
        report_error(MSG_TOO_MANY_PATTERNS, line, NULL);
        return LINE_CONSUMED_AFTER_ERROR;
    }
    const char *names = text + 3;
    const char *equals = strchr(names, '=');
    if (equals == NULL) {
        report_error(MSG_EQUALS_MISSING, line, NULL);
        return LINE_CONSUMED_AFTER_ERROR;
    }
    const char *colon = strchr(equals + 1, ':');
    if (colon == NULL) {
        report_error(MSG_SEPARATOR_MISSING, line, NULL);
        return LINE_CONSUMED_AFTER_ERROR;
    }
    tables_pattern *entry = &tables->patterns[tables->pattern_count++];
    copy_cut(entry->names, names, (size_t)(equals - names), PATTERN_NAMES_MAX);
    copy_cut(entry->next, equals + 1, (size_t)(colon - equals - 1), PATTERN_OPERAND_MAX);
    copy_cut(entry->last, colon + 1, strlen(colon + 1), PATTERN_OPERAND_MAX);
    return LINE_CONSUMED;
}

// 1 when the names list (separated by '&') holds the stem exactly.
static int names_hold(const char *names, const char *stem, size_t stem_size)
{
    const char *start = names;
    for (;;) {
        const char *end = strchr(start, '&');
        size_t length = end != NULL ? (size_t)(end - start) : strlen(start);
        if (length == stem_size && memcmp(start, stem, length) == 0)
            return 1;
        if (end == NULL)
            return 0;
        start = end + 1;
    }
}

pattern_result tables_assign_from_pattern(tables_state *tables, definitions_state *definitions, const char *name,
                                          uint32_t line, char *value)
{
    size_t stem = stem_length(name, strlen(name));

    for (int p = 0; p < tables->pattern_count; p++) {
        tables_pattern *entry = &tables->patterns[p];
        if (entry->last[0] == 0 || !names_hold(entry->names, name, stem))
            continue;

        char operand[PATTERN_OPERAND_MAX + 1];
        memcpy(operand, entry->next, sizeof operand);
        int length = 0;
        int negated = 0;
        int32_t number = 0;
        int code = parse_operand(operand, &length, &number, &negated);
        if (code < 0) {
            report_error(RELCOMP_MSG_LOCATION_INCORRECT, line, NULL);
            continue;
        }

        long limit;
        if (code == OPERAND_CONSTANT) {
            limit = strtol(entry->last, NULL, 10);
        } else {
            unsigned char digit = (unsigned char)entry->last[0];
            limit = digit <= '9' ? digit - '0' : digit - 55;
        }

        copy_cut(value, entry->next, strlen(entry->next), ASSIGNED_VALUE_MAX);

        // Every class counts up, so that each name gets an element of its own.
        // After V the next operand reads W, which the next use refuses.
        long counted = (long)number + 1;
        const char *letters = letters_of(code);
        if (code == OPERAND_CONSTANT)
            snprintf(entry->next, sizeof entry->next, "%u", (unsigned)(uint16_t)counted);
        else if (letters != NULL)
            snprintf(entry->next, sizeof entry->next, "%s%c", letters, index_digit((unsigned)counted));

        if (define(definitions, name, value, line) == DEFINITION_NO_MEMORY)
            return PATTERN_FATAL;
        if (counted == limit + 1)
            entry->last[0] = 0;
        return PATTERN_ASSIGNED;
    }
    return PATTERN_NONE_APPLIES;
}

definition_line_result tables_define_label(definitions_state *definitions, char *text, uint32_t line, int pass,
                                           uint32_t ladder_lines)
{
    if (pass != 1)
        return LINE_CONSUMED;
    // The label names the ladder line that follows it: the count of ladder
    // lines before it, which is what the listing counter reads there in pass 2.
    char value[ENTRY_TEXT_MAX + 1];
    snprintf(value, sizeof value, "%u", (unsigned)(uint16_t)ladder_lines);
    if (define(definitions, text + 1, value, line) == DEFINITION_NO_MEMORY)
        return LINE_FATAL;
    text[0] = 0;
    return LINE_EMPTIED;
}
