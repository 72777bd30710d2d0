// Ladder line compiler. A line is first parsed into a cell grid of six
// columns (five contacts and the coil) by up to 120 rows (the main row and its
// branch rows), then encoded into grid lines of the relay's program image.
#include "compiler/codegen/ladder.h"

#include <cstdio>
#include <cstring>

#include "common/catalogue.h"
#include "common/message_ids.h"
#include "common/operand.h"
#include "compiler/codegen/variable_map.h"
#include "compiler/compiler_limits.h"
#include "compiler/report/diagnostics.h"

namespace {

enum { CONTACT_COLUMNS = 5, COIL_COLUMN = 6, PAST_COIL = 7 };

// Cell values of the working grid; the high byte is the cell's type.
const uint16_t CELL_EMPTY = 0x0000;
const uint16_t CELL_CONNECTION = 0xFFFF;
const uint16_t CELL_PLACEHOLDER = 0xFE00;
const uint16_t CELL_CONTINUATION = 0xFD00;
const uint16_t CELL_NEGATED = 0x8000;
const uint16_t COIL_R = 0x4000;
const uint16_t COIL_S = 0x8000;
const uint16_t COIL_I = 0xC000;

enum {
    TYPE_EMPTY = 0x00,
    TYPE_CONTINUATION = 0xFD,
    TYPE_PLACEHOLDER = 0xFE,
    TYPE_CONNECTION = 0xFF,
    TYPE_NEGATED = 0x80,
    TYPE_MODIFIERS = 0xC0,
    MODIFIER_R = 0x40,
    MODIFIER_S = 0x80,
    MODIFIER_I = 0xC0
};

// Link flags in the high nibble of a contact cell's second byte; the low
// nibble holds address bits 8-9 and the negation bit.
enum {
    LINK_MAIN = 0x30,
    LINK_MAIN_DOWN = 0x70,
    LINK_BRANCH = 0xA0,
    LINK_BRANCH_DOWN = 0xE0,
    LINK_GAP = 0x90,
    LINK_GAP_DOWN = 0xD0,
    LINK_UP_DOWN = 0xC0,
    LINK_MASK = 0xF0,
    NEGATED_BIT = 0x04,
    ADDRESS_HIGH_MASK = 0x03
};

// Byte 9 of a grid line: the second byte of contact cell 5, where a
// continuation joins a line to the previous one.
const int JOIN_BYTE = 9;
const int COIL_BYTE = 10;

const unsigned LIST_REPLACED_CHARACTER = 146;

// Mistakes of the last line compiled that compile all the same but cannot be
// meant; the second pass reports them as warnings once the line compiled.
enum finding_kind {
    FINDING_COIL_WITHOUT_ADDRESS,  // the coil's class or modifier has no coil
    FINDING_NO_COIL,               // neither a coil nor a continuation
    FINDING_INDEX_BEYOND,          // beyond the model's elements of the class
    FINDING_CONSTANT_CONTACT,      // a constant in a contact cell
    FINDING_INDEX_SPLIT,           // a constant right after an operand: Q12
    FINDING_NO_CONTACT,            // an operand without contact in a contact cell
    FINDING_CONSTANT_FIRST,        // a comparison block that begins with its constant
    FINDING_NOTHING_TO_CONTINUE,   // =+ in the first ladder line
    FINDING_COMPARISON_NOT_CLOSED  // a comparison block without its ]
};

// Why a line is a syntax error, said after the error's text where the
// console's form has room for it.
enum syntax_reason {
    REASON_NONE = 0,
    REASON_POSITION,            // only where: no reason is given
    REASON_UNKNOWN_OPERAND,     // the text at start is no operand
    REASON_UNKNOWN_OPERATOR,    // no comparison operator at start
    REASON_SIXTH_ELEMENT,       // an element took the coil's place without '='
    REASON_COIL_INDEX,          // a coil's index of two characters: Q10
    REASON_NEGATED_COMPARISON,  // /[...]
    REASON_AFTER_COIL,          // an element right of the coil
    REASON_UNCLOSED_BRACKET,    // a comparison block that ends with the line
    REASON_SECOND_COIL          // a coil or modifier after the coil
};

static_assert(COIL_COLUMN + 1 == LADDER_CELL_COLUMNS, "a cell row holds the contacts and the coil");
static_assert(LADDER_FINDINGS_MAX == GRID_LINES * CONTACT_COLUMNS + 1 + 4 * COMPARISON_MAX,
              "a finding for every contact cell, the coil and up to four for every comparison");

const size_t NO_POSITION = (size_t)-1;
const int QUOTED_TEXT_MAX = 64;  // an operand quoted in a warning is cut here

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

size_t skip_blanks(const char *text, size_t pos)
{
    while (is_blank(text[pos]))
        ++pos;
    return pos;
}

// The end of an operand's text without the blanks parse_operand consumed.
size_t trim_end(const char *text, size_t start, size_t end)
{
    while (end > start && is_blank(text[end - 1]))
        --end;
    return end;
}

void add_finding(ladder_state *ladder, int kind, size_t start, size_t end, size_t split = 0, int code = 0)
{
    if (ladder->findings_used >= LADDER_FINDINGS_MAX)
        return;
    ladder->findings[ladder->findings_used++] = {(uint8_t)kind, (uint8_t)code, (uint16_t)start, (uint16_t)end,
                                                 (uint16_t)split};
}

// A syntax error of the line and why; LADDER_SYNTAX.
ladder_compile_result syntax_error(ladder_state *ladder, int reason, size_t start, size_t end, size_t split = 0)
{
    ladder->syntax = {(uint8_t)reason, 0, (uint16_t)start, (uint16_t)end, (uint16_t)split};
    return LADDER_SYNTAX;
}

// The end of the word at start that a reason quotes: up to a blank or a
// character that joins elements, at least one character.
size_t word_end(const char *text, size_t start)
{
    size_t end = start;
    while (text[end] && !is_blank(text[end]) && !strchr(".+=[]<>", text[end]))
        ++end;
    return end == start && text[end] ? end + 1 : end;
}

bool is_operator_char(char c)
{
    return c != '\0' && strchr("<>=!", c) != nullptr;
}

size_t operator_end(const char *text, size_t start)
{
    size_t end = start;
    while (is_operator_char(text[end]))
        ++end;
    return end == start && text[end] ? end + 1 : end;
}

// The class an element of code belongs to: a counter's coils are the
// counter's, a fast counter's the fast counter's, a text's reset the text's.
int element_class(int code)
{
    switch (code) {
    case OPERAND_CC:
    case OPERAND_DC:
    case OPERAND_RC: return OPERAND_C;
    case OPERAND_TK:
    case OPERAND_RK: return OPERAND_K;
    case OPERAND_RX: return OPERAND_TX;
    default: return code;
    }
}

// Records a use of the line being compiled; the uses beyond the table's
// room are dropped.
void add_use(ladder_state *ladder, int code, int32_t index, int kind, size_t position, int reset = 0)
{
    if (ladder->uses_used >= LADDER_USES_MAX || index < 0 || index > 0xFF)
        return;
    uint32_t column = 0;
    if (ladder->column_base >= 0)
        column = (uint32_t)ladder->column_base + ladder->text_start + (uint32_t)position + 1;
    ladder->uses[ladder->uses_used++] = {(uint8_t)element_class(code),
                                         (uint8_t)index,
                                         (uint8_t)kind,
                                         (uint8_t)code,
                                         (uint8_t)reset,
                                         (uint16_t)(column > 0xFFFF ? 0 : column),
                                         ladder->use_line,
                                         ladder->use_ladder_line};
}

// An index beyond its class on the model lands on another class's addresses.
void check_index(ladder_state *ladder, const target_state *target, int code, int32_t index, const char *text,
                 size_t start, size_t end)
{
    int32_t count = variable_map_elements(&target->config, code);
    if (count < 0 || index <= count)
        return;
    if (text[start] == '/')
        start = skip_blanks(text, start + 1);
    add_finding(ladder, FINDING_INDEX_BEYOND, start, end, 0, code);
}

// The last operand of the line, for a constant that follows it at once.
struct operand_place {
    size_t start, end;
    bool is_operand;
};

void check_contact(ladder_state *ladder, const target_state *target, int code, int32_t index, const char *text,
                   size_t start, size_t end, const operand_place *previous)
{
    if (code == OPERAND_CONSTANT) {
        if (previous->is_operand && previous->end == start)
            add_finding(ladder, FINDING_INDEX_SPLIT, previous->start, end, start);
        else
            add_finding(ladder, FINDING_CONSTANT_CONTACT, start, end);
    } else if (variable_map_contact(&target->map, code, index) < 0) {
        add_finding(ladder, FINDING_NO_CONTACT, start, end);
    } else {
        check_index(ladder, target, code, index, text, start, end);
        add_use(ladder, code, index, text[start] == '/' ? USE_NEGATED : USE_CONTACT, start);
    }
}

// The modifier of a coil cell's type: 'R', 'S', 'I' or 0.
int coil_modifier(int type)
{
    switch (type & TYPE_MODIFIERS) {
    case MODIFIER_R: return 'R';
    case MODIFIER_S: return 'S';
    case MODIFIER_I: return 'I';
    }
    return 0;
}

// The coil once the line is parsed: its class and modifier decide whether it
// has an address, as they do when it is encoded.
void check_coil(ladder_state *ladder, const target_state *target, const char *text, size_t start, size_t end,
                size_t operand_start, size_t operand_end)
{
    uint16_t value = ladder->cells[0][COIL_COLUMN];
    if (value == CELL_EMPTY) {
        add_finding(ladder, FINDING_NO_COIL, 0, 0);
        return;
    }
    int type = value >> 8;
    if (type == TYPE_CONTINUATION) {
        // It drives the coil of the line before, which the first has not.
        if (ladder->lines_in_pass == 1)
            add_finding(ladder, FINDING_NOTHING_TO_CONTINUE, start, end);
        return;
    }
    int code = type & ~TYPE_MODIFIERS;
    int32_t index = value & 0xFF;
    int modifier = coil_modifier(type);
    if (variable_map_coil(&target->map, code, modifier, index) < 0) {
        add_finding(ladder, FINDING_COIL_WITHOUT_ADDRESS, start, end);
        return;
    }
    if (code != OPERAND_TL && operand_start != NO_POSITION)
        check_index(ladder, target, code, index, text, operand_start, operand_end);
    int kind = USE_COIL;
    if (code == OPERAND_T || code == OPERAND_TX || element_class(code) != code)
        kind = USE_COUNTER;
    else if (modifier == 'S')
        kind = USE_SET;
    else if (modifier == 'R')
        kind = USE_RESET;
    else if (modifier == 'I')
        kind = USE_IMPULSE;
    add_use(ladder, code, index, kind, start, modifier == 'R');
}

struct comparison_operator {
    const char *text;
    int code;
};
// Two-character operators are tried before their one-character starts.
const comparison_operator comparison_operators[] = {
    {">=", 2}, {">", 1}, {"=", 3}, {"<>", 4}, {"<=", 5}, {"<", 6},
};

bool is_element(uint16_t value)
{
    return value != CELL_EMPTY && value != CELL_CONNECTION && value != CELL_PLACEHOLDER;
}

// A row beyond the grid counts as empty.
uint16_t cell_at(const ladder_state *ladder, int column, uint32_t row)
{
    return row < GRID_LINES ? ladder->cells[row][column] : CELL_EMPTY;
}

// A constant keeps its own type whatever its value, so that no value can pass
// for a connection, a continuation or another operand; constants are never
// encoded, only their presence counts.
uint16_t element_value(int code, int32_t number)
{
    if (code == OPERAND_CONSTANT)
        return (uint16_t)(OPERAND_CONSTANT << 8 | (number & 0xFF));
    return (uint16_t)(code << 8 | (number & 0xFF));
}

int match_operator(const char *text, int *length)
{
    for (const comparison_operator &op : comparison_operators) {
        size_t n = strlen(op.text);
        if (strncmp(text, op.text, n) == 0) {
            *length = (int)n;
            return op.code;
        }
    }
    return 0;
}

// A comparison block that cannot be read: the reason at, or an unclosed
// bracket when the line ends there.
ladder_compile_result comparison_syntax(ladder_state *ladder, const char *text, size_t bracket, size_t at, int reason)
{
    // A blank after a constant, which the operand does not take: the
    // operator must follow the constant at once.
    bool blank_before = is_blank(text[at]);
    at = skip_blanks(text, at);
    if (text[at] == '\0')
        return syntax_error(ladder, REASON_UNCLOSED_BRACKET, bracket, bracket + 1);
    if (blank_before && reason == REASON_UNKNOWN_OPERATOR)
        return syntax_error(ladder, REASON_POSITION, at, at);
    size_t end = reason == REASON_UNKNOWN_OPERATOR ? operator_end(text, at) : word_end(text, at);
    return syntax_error(ladder, reason, at, end);
}

// Parses "[a op b]" from just after the '['. LADDER_COMPILED with the V
// element in *element, or the fault.
ladder_compile_result parse_comparison(ladder_state *ladder, const target_state *target, char *text, size_t *pos,
                                       uint16_t *element)
{
    size_t bracket = *pos - 1;
    int length = 0, ignored_negation = 0;
    int32_t first_number = 0, second_number = 0;
    size_t first_start = skip_blanks(text, *pos);
    int first = parse_operand(text + *pos, &length, &first_number, &ignored_negation);
    if (first < 0)
        return comparison_syntax(ladder, text, bracket, first_start, REASON_UNKNOWN_OPERAND);
    *pos += length;
    size_t first_end = trim_end(text, first_start, *pos);
    size_t operator_start = *pos;
    int op = match_operator(text + *pos, &length);
    if (op == 0)
        return comparison_syntax(ladder, text, bracket, operator_start, REASON_UNKNOWN_OPERATOR);
    *pos += length;
    size_t second_start = skip_blanks(text, *pos), second_end = second_start;
    int second = parse_operand(text + *pos, &length, &second_number, &ignored_negation);
    bool closed = false;
    if (second >= 0) {
        *pos += length;
        second_end = trim_end(text, second_start, *pos);
        if (text[*pos] == ']') {
            ++*pos;
            closed = true;
        }
    }
    if (ladder->comparisons_used >= COMPARISON_MAX)
        return LADDER_TOO_MANY_COMPARISONS;
    if (second < 0) {
        // "=>" reads as "=" followed by no operand.
        if (is_operator_char(text[second_start]))
            return comparison_syntax(ladder, text, bracket, operator_start, REASON_UNKNOWN_OPERATOR);
        return comparison_syntax(ladder, text, bracket, second_start, REASON_UNKNOWN_OPERAND);
    }
    check_index(ladder, target, first, first_number, text, first_start, first_end);
    check_index(ladder, target, second, second_number, text, second_start, second_end);
    if (first == OPERAND_CONSTANT)
        add_finding(ladder, FINDING_CONSTANT_FIRST, first_start, second_end, first_end, op);
    if (!closed)
        add_finding(ladder, FINDING_COMPARISON_NOT_CLOSED, bracket, second_end);
    if (first != OPERAND_CONSTANT)
        add_use(ladder, first, first_number, USE_COMPARE, first_start);
    if (second != OPERAND_CONSTANT)
        add_use(ladder, second, second_number, USE_COMPARE, second_start);
    ladder->comparisons[ladder->comparisons_used] = {op, first, first_number, second, second_number};
    ++ladder->comparisons_used;
    *element = element_value(OPERAND_V, (int32_t)ladder->comparisons_used);
    return LADDER_COMPILED;
}

void clear_cells(ladder_state *ladder)
{
    memset(ladder->cells, 0, sizeof ladder->cells);
    for (int column = 1; column <= CONTACT_COLUMNS; ++column)
        ladder->cells[0][column] = CELL_CONNECTION;
}

// Phase 1: the text into the cell grid. LADDER_COMPILED with the last branch
// row in *last_row, or the fault.
ladder_compile_result parse_line(ladder_state *ladder, const target_state *target, char *text, uint32_t *last_row)
{
    clear_cells(ladder);
    int column = 1;
    uint32_t row = 0, last = 0;
    size_t pos = 0;
    // The coil's text with its modifier, and its operand alone.
    size_t coil_start = NO_POSITION, coil_end = NO_POSITION;
    size_t coil_operand_start = NO_POSITION, coil_operand_end = NO_POSITION;
    int coil_code = OPERAND_NONE;
    // An element that took the coil's place without '=': a sixth in its row.
    size_t series_start = NO_POSITION, series_end = NO_POSITION;
    operand_place previous = {0, 0, false};
    for (;;) {
        while (text[pos] == ' ')
            ++pos;
        if (text[pos] == '\0')
            break;
        // Right of the coil there is no cell: refuse rather than drop it.
        if (column == PAST_COIL && text[pos] != '=') {
            if (series_start != NO_POSITION)
                return syntax_error(ladder, REASON_SIXTH_ELEMENT, series_start, series_end);
            bool index_goes_on = coil_operand_end == pos && text[pos] >= '0' && text[pos] <= '9' &&
                                 coil_code != OPERAND_CONSTANT && coil_code != OPERAND_NONE &&
                                 variable_map_elements(&target->config, coil_code) > 0;
            if (index_goes_on)
                return syntax_error(ladder, REASON_COIL_INDEX, coil_operand_start, word_end(text, pos), pos);
            return syntax_error(ladder, REASON_AFTER_COIL, pos, word_end(text, pos));
        }

        bool has_element = true;
        uint16_t element = 0;
        int negated = 0;
        int code = OPERAND_V;
        int32_t number = 0;
        size_t element_start = skip_blanks(text, pos), element_end = element_start;
        if (text[pos] == '[') {
            ++pos;
            ladder_compile_result result = parse_comparison(ladder, target, text, &pos, &element);
            if (result != LADDER_COMPILED)
                return result;
            element_end = pos;
        } else {
            int length = 0;
            code = parse_operand(text + pos, &length, &number, &negated);
            if (code < 0) {
                if (text[pos] == '/' && text[pos + 1] == '[')
                    return syntax_error(ladder, REASON_NEGATED_COMPARISON, pos, pos + 1);
                if (text[pos] != '=')
                    return syntax_error(ladder, REASON_UNKNOWN_OPERAND, pos, word_end(text, pos));
                has_element = false;
            } else {
                element = element_value(code, number);
                pos += length;
                element_end = trim_end(text, element_start, pos);
            }
        }

        if (has_element) {
            if (column == COIL_COLUMN) {
                // One coil per rung: a second one would merge into another
                // element's address.
                if (ladder->cells[0][COIL_COLUMN] & ~COIL_I) {
                    if (series_start != NO_POSITION)
                        return syntax_error(ladder, REASON_SIXTH_ELEMENT, series_start, series_end);
                    return syntax_error(ladder, REASON_SECOND_COIL, element_start, element_end);
                }
                ladder->cells[0][COIL_COLUMN] |= element;
                column = PAST_COIL;
                if (coil_start == NO_POSITION) {
                    coil_start = element_start;
                    series_start = element_start;
                    series_end = element_end;
                }
                coil_end = element_end;
                coil_operand_start = element_start;
                coil_operand_end = element_end;
                coil_code = text[element_start] == '[' ? OPERAND_NONE : code;
            } else {
                ladder->cells[row][column] = (uint16_t)(element | (negated ? CELL_NEGATED : 0));
                ++column;
                if (text[element_start] != '[')
                    check_contact(ladder, target, code, number, text, element_start, element_end, &previous);
                else
                    add_use(ladder, OPERAND_V, element & 0xFF, USE_CONTACT, element_start);
            }
            previous = {element_start, element_end, text[element_start] != '[' && code != OPERAND_CONSTANT};
        }

        char next = text[pos];
        if (next == '+') {
            ++pos;
            --column;
            ++row;
            if (ladder->grid_lines + row + 1 > GRID_LINES)
                return LADDER_GRID_FULL;
            // A shorter branch after '.' must not drop the rows of a longer one.
            if (row > last)
                last = row;
            for (int c = column; c <= COIL_COLUMN; ++c)
                ladder->cells[row][c] = CELL_PLACEHOLDER;
        } else if (next == '.') {
            ++pos;
            row = 0;
        } else if (next == '=') {
            ++pos;
            while (text[pos] == ' ')
                ++pos;
            column = COIL_COLUMN;
            if (coil_start == NO_POSITION)
                coil_start = coil_end = pos;
            char modifier = text[pos];
            char after = modifier ? text[pos + 1] : '\0';
            bool modifies = modifier == '+' || modifier == 'I' || modifier == 'S' ||
                            (modifier == 'R' && after != 'C' && after != 'X' && after != 'K');
            if (modifies && ladder->cells[0][COIL_COLUMN] != 0) {
                if (series_start != NO_POSITION)
                    return syntax_error(ladder, REASON_SIXTH_ELEMENT, series_start, series_end);
                return syntax_error(ladder, REASON_SECOND_COIL, pos, word_end(text, pos + 1));
            }
            if (modifier == '+') {
                ladder->cells[0][COIL_COLUMN] = CELL_CONTINUATION;
                ++pos;
            } else if (modifier == 'I') {
                ladder->cells[0][COIL_COLUMN] |= COIL_I;
                ++pos;
            } else if (modifier == 'S') {
                ladder->cells[0][COIL_COLUMN] |= COIL_S;
                ++pos;
            } else if (modifier == 'R' && after != 'C' && after != 'X' && after != 'K') {
                // RC, RX and RK are coil operands, not a reset of C, X or K.
                ladder->cells[0][COIL_COLUMN] |= COIL_R;
                ++pos;
            }
            if (modifies)
                coil_end = pos;
        }
    }
    check_coil(ladder, target, text, coil_start, coil_end, coil_operand_start, coil_operand_end);
    *last_row = last;
    return LADDER_COMPILED;
}

uint8_t link_flags(const ladder_state *ladder, uint32_t row, int column, uint32_t last)
{
    if (row == 0) {
        bool down = last > 0 && (is_element(cell_at(ladder, column, 1)) ||
                                 (column <= 4 && is_element(cell_at(ladder, column + 1, 1))));
        return down ? LINK_MAIN_DOWN : LINK_MAIN;
    }
    if (column <= 4 && cell_at(ladder, column, row) == CELL_EMPTY)
        return cell_at(ladder, column + 1, row + 1) == CELL_EMPTY ? LINK_GAP : LINK_GAP_DOWN;
    return last > row && is_element(cell_at(ladder, column, row + 1)) ? LINK_BRANCH_DOWN : LINK_BRANCH;
}

void encode_contact(const address_map *map, uint8_t *bytes, uint16_t value, uint8_t flags)
{
    int type = value >> 8;
    if (type == TYPE_EMPTY) {
        bytes[0] = 0;
        bytes[1] = flags;
    } else if (type == TYPE_CONNECTION) {
        bytes[0] = 1;
        bytes[1] = flags;
    } else if (type != TYPE_PLACEHOLDER && type != TYPE_CONTINUATION) {
        int32_t address = variable_map_contact(map, type & ~TYPE_NEGATED, value & 0xFF);
        if (address < 0)
            return;
        bytes[0] = (uint8_t)(address & 0xFF);
        bytes[1] = (uint8_t)(((address >> 8) & ADDRESS_HIGH_MASK) | flags | ((type & TYPE_NEGATED) ? NEGATED_BIT : 0));
    }
}

// Adds the down link to the join byte of an earlier grid line; the address
// bits and negation below the link flags are kept.
void mark_join(uint8_t *join)
{
    uint8_t links = *join & LINK_MASK, rest = *join & ~LINK_MASK;
    if (links == 0x00)
        *join = LINK_UP_DOWN | rest;
    else if (links == LINK_MAIN)
        *join = LINK_MAIN_DOWN | rest;
    else if (links == LINK_BRANCH)
        *join = LINK_BRANCH_DOWN | rest;
}

void encode_coil(ladder_state *ladder, const target_state *target, uint32_t row)
{
    uint8_t *line = ladder->grid[ladder->grid_lines + row];
    uint16_t value = ladder->cells[row][COIL_COLUMN];
    int type = value >> 8;
    if (type == TYPE_CONTINUATION) {
        for (uint32_t k = 0; k <= ladder->previous_extra_rows; ++k) {
            int64_t earlier = (int64_t)ladder->grid_lines + row - 1 - k;
            if (earlier < 0)
                break;
            mark_join(&ladder->grid[earlier][JOIN_BYTE]);
        }
        line[JOIN_BYTE] = (uint8_t)(LINK_BRANCH | (line[JOIN_BYTE] & ~LINK_MASK));
        return;
    }
    if (type == TYPE_EMPTY || type == TYPE_PLACEHOLDER || type == TYPE_CONNECTION)
        return;
    int32_t address = variable_map_coil(&target->map, type & ~TYPE_MODIFIERS, coil_modifier(type), value & 0xFF);
    if (address < 0)
        return;
    line[COIL_BYTE] = (uint8_t)(address & 0xFF);
    line[COIL_BYTE + 1] = (uint8_t)((address >> 8) & 0xFF);
}

// Phase 2: rows 0 to last into grid lines from the grid line count on.
void encode_rows(ladder_state *ladder, const target_state *target, uint32_t last)
{
    for (uint32_t row = 0; row <= last; ++row)
        memset(ladder->grid[ladder->grid_lines + row], 0, GRID_LINE_BYTES);
    for (uint32_t row = 0; row <= last; ++row) {
        uint8_t *line = ladder->grid[ladder->grid_lines + row];
        for (int column = 1; column <= CONTACT_COLUMNS; ++column)
            encode_contact(&target->map, line + (size_t)(column - 1) * 2, ladder->cells[row][column],
                           link_flags(ladder, row, column, last));
        encode_coil(ladder, target, row);
    }
    ladder->previous_extra_rows = last;
    ladder->grid_lines += last + 1;
}

}  // namespace

// Compiles text into the grid at the grid line count; on failure nothing is
// encoded.
ladder_compile_result ladder_compile_line(ladder_state *ladder, const target_state *target, const char *text)
{
    char *work = ladder->line_text;
    ladder->findings_used = 0;
    ladder->syntax = ladder_finding{};
    size_t start = 0;
    while (text[start] == ' ')
        ++start;
    ladder->text_start = (uint32_t)start;
    if (text[start] == '\0') {
        if (ladder->grid_lines < GRID_LINES)
            memset(ladder->grid[ladder->grid_lines], 0, GRID_LINE_BYTES);
        return LADDER_COMPILED;
    }
    ++ladder->lines_in_pass;
    if (ladder->grid_lines >= GRID_LINES)
        return LADDER_GRID_FULL;

    // parse_operand upper-cases what it reads: work on a copy, cut to fit.
    size_t length = strnlen(text + start, LINE_TEXT_MAX);
    memcpy(work, text + start, length);
    work[length] = '\0';

    uint32_t last = 0;
    uint32_t uses_before = ladder->uses_used;
    ladder_compile_result result = parse_line(ladder, target, work, &last);
    if (result != LADDER_COMPILED) {
        ladder->uses_used = uses_before;  // nothing of the line is in the grid
        return result;
    }
    encode_rows(ladder, target, last);
    return LADDER_COMPILED;
}

// The text of a finding, start to end, cut to fit.
static void quote(const ladder_state *ladder, char *out, size_t size, size_t start, size_t end)
{
    snprintf(out, size, "%.*s", (int)(end - start), ladder->line_text + start);
}

// The column of position in line_text, 0 when not known.
static uint32_t column_of(const ladder_state *ladder, size_t position)
{
    if (ladder->column_base < 0)
        return 0;
    return (uint32_t)ladder->column_base + ladder->text_start + (uint32_t)position + 1;
}

// The operator of code with its operands exchanged: a > b is b < a.
static const char *exchanged_operator(int code)
{
    static const char *const exchanged[] = {"", "<", "<=", "=", "<>", ">=", ">"};
    return code >= 1 && code <= 6 ? exchanged[code] : "";
}

// "[300<=T2]" written with the element first: "[T2>=300]".
static void report_constant_first(const ladder_state *ladder, const ladder_finding &f, uint32_t line)
{
    const char *text = ladder->line_text;
    size_t operator_start = skip_blanks(text, f.split);
    size_t second_start = skip_blanks(text, operator_start + (f.code == 2 || f.code == 4 || f.code == 5 ? 2 : 1));
    char block[QUOTED_TEXT_MAX], constant[QUOTED_TEXT_MAX], second[QUOTED_TEXT_MAX], better[3 * QUOTED_TEXT_MAX];
    quote(ladder, constant, sizeof constant, f.start, f.split);
    quote(ladder, second, sizeof second, second_start, f.end);
    snprintf(block, sizeof block, "[%.*s]", (int)(f.end - f.start), text + f.start);
    snprintf(better, sizeof better, "[%s%s%s]", second, exchanged_operator(f.code), constant);
    report_warning_at(RELCOMP_MSG_CONSTANT_FIRST, line, column_of(ladder, f.start), block, constant, better);
}

// Warnings of the line just compiled, in the order met.
static void report_findings(const ladder_state *ladder, const target_state *target, uint32_t line)
{
    for (uint32_t i = 0; i < ladder->findings_used; ++i) {
        const ladder_finding &f = ladder->findings[i];
        char operand[QUOTED_TEXT_MAX], head[QUOTED_TEXT_MAX], constant[QUOTED_TEXT_MAX];
        quote(ladder, operand, sizeof operand, f.start, f.end);
        uint32_t column = column_of(ladder, f.start);
        switch (f.kind) {
        case FINDING_COIL_WITHOUT_ADDRESS:
            report_warning_at(RELCOMP_MSG_COIL_WITHOUT_ADDRESS, line, column, operand);
            break;
        case FINDING_NO_COIL: report_warning_at(RELCOMP_MSG_NO_COIL, line, 0); break;
        case FINDING_INDEX_BEYOND: {
            int32_t count = variable_map_elements(&target->config, f.code);
            if (count <= 0) {
                report_warning_at(RELCOMP_MSG_CLASS_NOT_ON_MODEL, line, column, operand);
            } else {
                char last[8];
                snprintf(last, sizeof last, "%s%c", operand_code_letters(f.code), index_digit((unsigned)count));
                report_warning_at(RELCOMP_MSG_INDEX_BEYOND_LAST, line, column, operand, last);
            }
            break;
        }
        case FINDING_CONSTANT_CONTACT: report_warning_at(RELCOMP_MSG_CONSTANT_CONTACT, line, column, operand); break;
        case FINDING_INDEX_SPLIT:
            quote(ladder, head, sizeof head, f.start, trim_end(ladder->line_text, f.start, f.split));
            quote(ladder, constant, sizeof constant, f.split, f.end);
            report_warning_at(RELCOMP_MSG_INDEX_SPLIT, line, column, operand, head, constant);
            break;
        case FINDING_NO_CONTACT: report_warning_at(RELCOMP_MSG_NO_CONTACT, line, column, operand); break;
        case FINDING_CONSTANT_FIRST: report_constant_first(ladder, f, line); break;
        case FINDING_NOTHING_TO_CONTINUE: report_warning_at(RELCOMP_MSG_NOTHING_TO_CONTINUE, line, column); break;
        case FINDING_COMPARISON_NOT_CLOSED:
            report_warning_at(RELCOMP_MSG_COMPARISON_NOT_CLOSED, line, column, operand);
            break;
        }
    }
}

// The syntax error of the line just compiled, with its reason where the
// compiler knows it.
static void report_syntax(const ladder_state *ladder, const target_state *target, uint32_t line)
{
    const ladder_finding &f = ladder->syntax;
    char word[QUOTED_TEXT_MAX], head[QUOTED_TEXT_MAX], tail[QUOTED_TEXT_MAX], last[8];
    char reason[4 * QUOTED_TEXT_MAX + 256];
    quote(ladder, word, sizeof word, f.start, f.end);
    reason[0] = 0;
    switch (f.kind) {
    case REASON_UNKNOWN_OPERAND:
        catalogue_format(reason, sizeof reason, RELCOMP_MSG_REASON_UNKNOWN_OPERAND, word);
        break;
    case REASON_UNKNOWN_OPERATOR:
        catalogue_format(reason, sizeof reason, RELCOMP_MSG_REASON_UNKNOWN_OPERATOR, word);
        break;
    case REASON_SIXTH_ELEMENT: catalogue_format(reason, sizeof reason, RELCOMP_MSG_REASON_SIXTH_ELEMENT, word); break;
    case REASON_COIL_INDEX: {
        quote(ladder, head, sizeof head, f.start, f.split);
        quote(ladder, tail, sizeof tail, f.split, f.end);
        int32_t ignored_number = 0;
        int ignored_negation = 0, length = 0;
        char operand[QUOTED_TEXT_MAX];
        snprintf(operand, sizeof operand, "%s", head);
        int code = parse_operand(operand, &length, &ignored_number, &ignored_negation);
        int32_t count = variable_map_elements(&target->config, code);
        snprintf(last, sizeof last, "%s%c", operand_code_letters(code), index_digit((unsigned)(count > 0 ? count : 1)));
        catalogue_format(reason, sizeof reason, RELCOMP_MSG_REASON_COIL_INDEX, word, head, tail, last);
        break;
    }
    case REASON_NEGATED_COMPARISON: catalogue_load(RELCOMP_MSG_REASON_NEGATED_COMPARISON, reason, sizeof reason); break;
    case REASON_AFTER_COIL: catalogue_format(reason, sizeof reason, RELCOMP_MSG_REASON_AFTER_COIL, word); break;
    case REASON_UNCLOSED_BRACKET: catalogue_load(RELCOMP_MSG_REASON_UNCLOSED_BRACKET, reason, sizeof reason); break;
    case REASON_SECOND_COIL: catalogue_format(reason, sizeof reason, RELCOMP_MSG_REASON_SECOND_COIL, word); break;
    default: break;
    }
    uint32_t column = f.kind == REASON_NONE ? 0 : column_of(ladder, f.start);
    report_error_at(RELCOMP_MSG_SYNTAX_ERROR, line, column, reason[0] ? reason : nullptr);
}

// Lists text as "L%u %s" and compiles it.
list_ladder_result ladder_list_line(ladder_state *ladder, listing_state *listing, const target_state *target,
                                    const char *text, uint32_t line)
{
    if (text[0] == '\0')
        return LADDER_LINE_DONE;
    char copy[LINE_BUFFER_SIZE];
    size_t length = strnlen(text, LINE_TEXT_MAX);
    for (size_t i = 0; i < length; ++i)
        copy[i] = (unsigned char)text[i] == LIST_REPLACED_CHARACTER ? ' ' : text[i];
    copy[length] = '\0';
    listing_result listed = listing_printf(listing, -1, "L%u %s", listing->numbered + 1, copy);
    ++listing->numbered;
    if (listed != LISTING_ADDED)
        return LADDER_LINE_STOP;

    ladder->use_line = line;
    ladder->use_ladder_line = listing->numbered;
    switch (ladder_compile_line(ladder, target, text)) {
    case LADDER_COMPILED: report_findings(ladder, target, line); break;
    case LADDER_GRID_FULL: report_system(RELCOMP_MSG_PROGRAM_TOO_LARGE); return LADDER_LINE_STOP;
    case LADDER_TOO_MANY_COMPARISONS: report_error(RELCOMP_MSG_TOO_MANY_COMPARISONS, line, nullptr); break;
    case LADDER_SYNTAX: report_syntax(ladder, target, line); break;
    default: break;
    }
    return LADDER_LINE_DONE;
}

void ladder_start_pass(ladder_state *ladder)
{
    ladder->grid_lines = 0;
    ladder->comparisons_used = 0;
    ladder->lines_in_pass = 0;
    ladder->uses_used = 0;
    memset(ladder->grid, 0, sizeof ladder->grid);
}

void ladder_pad_grid(ladder_state *ladder, const target_state *target)
{
    while (ladder->grid_lines < GRID_LINES) {
        ladder_compile_line(ladder, target, "");
        ++ladder->grid_lines;
    }
}

// --- the program as a whole ------------------------------------------------------

void ladder_use_name(const ladder_use *use, char *name, size_t size)
{
    snprintf(name, size, "%s%c", operand_code_letters(use->element), index_digit(use->index));
}

// The element classes in the order of the relay's element numbering.
int ladder_element_rank(int element)
{
    static const int order[] = {OPERAND_I, OPERAND_Z, OPERAND_M, OPERAND_Q, OPERAND_T,  OPERAND_C, OPERAND_K,
                                OPERAND_V, OPERAND_A, OPERAND_H, OPERAND_W, OPERAND_TX, OPERAND_TL};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i)
        if (order[i] == element)
            return (int)i;
    return (int)(sizeof order / sizeof order[0]);
}

static bool same_element(const ladder_use &a, const ladder_use &b)
{
    return a.element == b.element && a.index == b.index;
}

// The same coil: operand as written, modifier and index.
static bool same_coil(const ladder_use &a, const ladder_use &b)
{
    return a.operand == b.operand && a.index == b.index && a.kind == b.kind && a.reset == b.reset;
}

enum { LINE_LIST_MAX = 128 };  // the other lines a warning names, cut to fit

// A coil driven from more than one ladder line: at every line but the
// first, naming the others.
static void check_coil_lines(const ladder_state *ladder, uint32_t i)
{
    const ladder_use &use = ladder->uses[i];
    bool after_first = false;
    char lines[LINE_LIST_MAX];
    size_t used = 0;
    lines[0] = 0;
    for (uint32_t j = 0; j < ladder->uses_used; ++j) {
        const ladder_use &other = ladder->uses[j];
        if (j == i || !same_coil(use, other) || other.ladder_line == use.ladder_line)
            continue;
        if (other.ladder_line < use.ladder_line)
            after_first = true;
        int n = snprintf(lines + used, sizeof lines - used, "%s%lu", used ? ", " : "", (unsigned long)other.line + 1);
        if (n < 0 || (size_t)n >= sizeof lines - used)
            break;  // the lines named so far stay
        used += (size_t)n;
    }
    if (!after_first)
        return;
    char name[16];
    if (use.kind == USE_COIL) {
        ladder_use_name(&use, name, sizeof name);
        report_warning_at(RELCOMP_MSG_COIL_IN_SEVERAL_LINES, use.line, use.column, name, lines);
    } else {
        snprintf(name, sizeof name, "%s%s%c", use.reset ? "R" : "", operand_code_letters(use.operand),
                 index_digit(use.index));
        report_warning_at(RELCOMP_MSG_TIMER_COUNTER_COIL_IN_SEVERAL_LINES, use.line, use.column, name, lines);
    }
}

// Is there a use of kind of use's element among the first before uses?
static bool element_has(const ladder_state *ladder, const ladder_use &use, int kind, uint32_t before)
{
    for (uint32_t j = 0; j < before; ++j)
        if (same_element(use, ladder->uses[j]) && ladder->uses[j].kind == kind)
            return true;
    return false;
}

void ladder_check_program(const ladder_state *ladder, const target_state *target)
{
    for (uint32_t i = 0; i < ladder->uses_used; ++i) {
        const ladder_use &use = ladder->uses[i];
        char name[16];
        ladder_use_name(&use, name, sizeof name);
        bool first_of_element = true;
        for (uint32_t j = 0; j < i && first_of_element; ++j)
            first_of_element = !same_element(use, ladder->uses[j]);
        if (use.element == OPERAND_T && first_of_element && use.index >= 1 && use.index <= TIMER_COUNT) {
            uint32_t bit = 1u << (use.index - 1);
            if (!(target->time_bases_given & bit))
                report_warning_at(RELCOMP_MSG_TIMER_NO_TIME_BASE, use.line, use.column, name);
            if (!(target->presets_given & bit))
                report_warning_at(RELCOMP_MSG_TIMER_NO_PRESET, use.line, use.column, name);
        }
        if (use.kind == USE_SET && !element_has(ladder, use, USE_SET, i) &&
            !element_has(ladder, use, USE_RESET, ladder->uses_used))
            report_warning_at(RELCOMP_MSG_SET_WITHOUT_RESET, use.line, use.column, name);
        if (use.kind == USE_RESET && !element_has(ladder, use, USE_RESET, i) &&
            !element_has(ladder, use, USE_SET, ladder->uses_used))
            report_warning_at(RELCOMP_MSG_RESET_WITHOUT_SET, use.line, use.column, name);
        if (use.kind == USE_COIL || use.kind == USE_COUNTER)
            check_coil_lines(ladder, i);
    }
}

int ladder_element_class(int code)
{
    return element_class(code);
}
