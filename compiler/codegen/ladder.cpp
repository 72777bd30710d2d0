// Ladder line compiler. A line is first parsed into a cell grid of six
// columns (five contacts and the coil) by up to 120 rows (the main row and its
// branch rows), then encoded into grid lines of the relay's program image.
#include "compiler/codegen/ladder.h"

#include <cstring>

#include "common/message_ids.h"
#include "common/operand.h"
#include "compiler/codegen/listing.h"
#include "compiler/compiler_limits.h"
#include "compiler/frontend/pass_counters.h"
#include "compiler/frontend/target.h"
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
    FINDING_NO_CONTACT             // an operand without contact in a contact cell
};

struct finding {
    uint8_t kind;
    uint8_t code;    // FINDING_INDEX_BEYOND: the operand code
    uint16_t start;  // the text concerned in line_text, start to end
    uint16_t end;
    uint16_t split;  // FINDING_INDEX_SPLIT: where the constant starts
};

const uint32_t FINDINGS_MAX = GRID_LINES * CONTACT_COLUMNS + 1 + 2 * COMPARISON_MAX;
struct ladder_state {
    uint8_t grid[GRID_LINES][GRID_LINE_BYTES];
    uint32_t grid_lines;           // grid lines filled in this pass
    uint32_t previous_extra_rows;  // branch rows of the last encoded line
    comparison_entry comparisons[COMPARISON_MAX];
    uint32_t comparisons_used;
    // Working grid of one line, columns 1 to 6 (column 0 unused).
    uint16_t cells[GRID_LINES][COIL_COLUMN + 1];
    finding findings[FINDINGS_MAX];
    uint32_t findings_used;
    // The work copy of the line being compiled; findings point into it.
    char line_text[LINE_BUFFER_SIZE];
};

static ladder_state ladder;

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

void add_finding(int kind, size_t start, size_t end, size_t split = 0, int code = 0)
{
    if (ladder.findings_used >= FINDINGS_MAX)
        return;
    ladder.findings[ladder.findings_used++] = {(uint8_t)kind, (uint8_t)code, (uint16_t)start, (uint16_t)end,
                                               (uint16_t)split};
}

// Elements of the operand's class on the model in force; -1 where no count
// applies (constants, the backlight).
int32_t element_count(int code)
{
    const target_config *config = target_get_config();
    switch (code) {
    case OPERAND_I: return config->input_count + config->extension_input_count;
    case OPERAND_Z: return config->key_count;
    case OPERAND_M: return AUX_RELAY_COUNT;
    case OPERAND_Q: return config->output_count + config->extension_output_count;
    case OPERAND_T: return TIMER_ELEMENT_COUNT;
    case OPERAND_C:
    case OPERAND_CC:
    case OPERAND_DC:
    case OPERAND_RC: return COUNTER_COUNT;
    case OPERAND_K:
    case OPERAND_TK:
    case OPERAND_RK: return config->fast_counter_count;
    case OPERAND_V: return COMPARISON_BLOCK_COUNT;
    case OPERAND_A: return config->analogue_comparator_count;
    case OPERAND_H: return config->clock_count;
    case OPERAND_W: return 1;
    case OPERAND_TX:
    case OPERAND_RX: return config->text_count;
    default: return -1;
    }
}

// An index beyond its class on the model lands on another class's addresses.
void check_index(int code, int32_t index, const char *text, size_t start, size_t end)
{
    int32_t count = element_count(code);
    if (count < 0 || index <= count)
        return;
    if (text[start] == '/')
        start = skip_blanks(text, start + 1);
    add_finding(FINDING_INDEX_BEYOND, start, end, 0, code);
}

// The last operand of the line, for a constant that follows it at once.
struct operand_place {
    size_t start, end;
    bool is_operand;
};

void check_contact(int code, int32_t index, const char *text, size_t start, size_t end, const operand_place *previous)
{
    if (code == OPERAND_CONSTANT) {
        if (previous->is_operand && previous->end == start)
            add_finding(FINDING_INDEX_SPLIT, previous->start, end, start);
        else
            add_finding(FINDING_CONSTANT_CONTACT, start, end);
    } else if (contact_address(code, index) < 0) {
        add_finding(FINDING_NO_CONTACT, start, end);
    } else {
        check_index(code, index, text, start, end);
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
void check_coil(const char *text, size_t start, size_t end, size_t operand_start, size_t operand_end)
{
    uint16_t value = ladder.cells[0][COIL_COLUMN];
    if (value == CELL_EMPTY) {
        add_finding(FINDING_NO_COIL, 0, 0);
        return;
    }
    int type = value >> 8;
    if (type == TYPE_CONTINUATION)
        return;  // it drives the coil of the line before
    int code = type & ~TYPE_MODIFIERS;
    int32_t index = value & 0xFF;
    if (coil_address(code, coil_modifier(type), index) < 0)
        add_finding(FINDING_COIL_WITHOUT_ADDRESS, start, end);
    else if (code != OPERAND_TL && operand_start != NO_POSITION)
        check_index(code, index, text, operand_start, operand_end);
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
uint16_t cell_at(int column, uint32_t row)
{
    return row < GRID_LINES ? ladder.cells[row][column] : CELL_EMPTY;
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

// Parses "[a op b]" from just after the '['. LADDER_COMPILED with the V
// element in *element, or the fault.
ladder_compile_result parse_comparison(char *text, size_t *pos, uint16_t *element)
{
    int length = 0, ignored_negation = 0;
    int32_t first_number = 0, second_number = 0;
    size_t first_start = skip_blanks(text, *pos);
    int first = parse_operand(text + *pos, &length, &first_number, &ignored_negation);
    if (first < 0)
        return LADDER_SYNTAX;
    *pos += length;
    size_t first_end = trim_end(text, first_start, *pos);
    int op = match_operator(text + *pos, &length);
    if (op == 0)
        return LADDER_SYNTAX;
    *pos += length;
    size_t second_start = skip_blanks(text, *pos), second_end = second_start;
    int second = parse_operand(text + *pos, &length, &second_number, &ignored_negation);
    if (second >= 0) {
        *pos += length;
        second_end = trim_end(text, second_start, *pos);
        if (text[*pos] == ']')
            ++*pos;
    }
    if (ladder.comparisons_used >= COMPARISON_MAX)
        return LADDER_TOO_MANY_COMPARISONS;
    if (second < 0)
        return LADDER_SYNTAX;
    check_index(first, first_number, text, first_start, first_end);
    check_index(second, second_number, text, second_start, second_end);
    ladder.comparisons[ladder.comparisons_used] = {op, first, first_number, second, second_number};
    ++ladder.comparisons_used;
    *element = element_value(OPERAND_V, (int32_t)ladder.comparisons_used);
    return LADDER_COMPILED;
}

void clear_cells(void)
{
    memset(ladder.cells, 0, sizeof ladder.cells);
    for (int column = 1; column <= CONTACT_COLUMNS; ++column)
        ladder.cells[0][column] = CELL_CONNECTION;
}

// Phase 1: the text into the cell grid. LADDER_COMPILED with the last branch
// row in *last_row, or the fault.
ladder_compile_result parse_line(char *text, uint32_t *last_row)
{
    clear_cells();
    int column = 1;
    uint32_t row = 0, last = 0;
    size_t pos = 0;
    // The coil's text with its modifier, and its operand alone.
    size_t coil_start = NO_POSITION, coil_end = NO_POSITION;
    size_t coil_operand_start = NO_POSITION, coil_operand_end = NO_POSITION;
    operand_place previous = {0, 0, false};
    for (;;) {
        while (text[pos] == ' ')
            ++pos;
        if (text[pos] == '\0')
            break;
        // Right of the coil there is no cell: refuse rather than drop it.
        if (column == PAST_COIL && text[pos] != '=')
            return LADDER_SYNTAX;

        bool has_element = true;
        uint16_t element = 0;
        int negated = 0;
        int code = OPERAND_V;
        int32_t number = 0;
        size_t element_start = skip_blanks(text, pos), element_end = element_start;
        if (text[pos] == '[') {
            ++pos;
            ladder_compile_result result = parse_comparison(text, &pos, &element);
            if (result != LADDER_COMPILED)
                return result;
            element_end = pos;
        } else {
            int length = 0;
            code = parse_operand(text + pos, &length, &number, &negated);
            if (code < 0) {
                if (text[pos] != '=')
                    return LADDER_SYNTAX;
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
                if (ladder.cells[0][COIL_COLUMN] & ~COIL_I)
                    return LADDER_SYNTAX;
                ladder.cells[0][COIL_COLUMN] |= element;
                column = PAST_COIL;
                if (coil_start == NO_POSITION)
                    coil_start = element_start;
                coil_end = element_end;
                coil_operand_start = element_start;
                coil_operand_end = element_end;
            } else {
                ladder.cells[row][column] = (uint16_t)(element | (negated ? CELL_NEGATED : 0));
                ++column;
                if (text[element_start] != '[')
                    check_contact(code, number, text, element_start, element_end, &previous);
            }
            previous = {element_start, element_end, text[element_start] != '[' && code != OPERAND_CONSTANT};
        }

        char next = text[pos];
        if (next == '+') {
            ++pos;
            --column;
            ++row;
            if (ladder.grid_lines + row + 1 > GRID_LINES)
                return LADDER_GRID_FULL;
            // A shorter branch after '.' must not drop the rows of a longer one.
            if (row > last)
                last = row;
            for (int c = column; c <= COIL_COLUMN; ++c)
                ladder.cells[row][c] = CELL_PLACEHOLDER;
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
            if (modifies && ladder.cells[0][COIL_COLUMN] != 0)
                return LADDER_SYNTAX;
            if (modifier == '+') {
                ladder.cells[0][COIL_COLUMN] = CELL_CONTINUATION;
                ++pos;
            } else if (modifier == 'I') {
                ladder.cells[0][COIL_COLUMN] |= COIL_I;
                ++pos;
            } else if (modifier == 'S') {
                ladder.cells[0][COIL_COLUMN] |= COIL_S;
                ++pos;
            } else if (modifier == 'R' && after != 'C' && after != 'X' && after != 'K') {
                // RC, RX and RK are coil operands, not a reset of C, X or K.
                ladder.cells[0][COIL_COLUMN] |= COIL_R;
                ++pos;
            }
            if (modifies)
                coil_end = pos;
        }
    }
    check_coil(text, coil_start, coil_end, coil_operand_start, coil_operand_end);
    *last_row = last;
    return LADDER_COMPILED;
}

uint8_t link_flags(uint32_t row, int column, uint32_t last)
{
    if (row == 0) {
        bool down = last > 0 && (is_element(cell_at(column, 1)) || (column <= 4 && is_element(cell_at(column + 1, 1))));
        return down ? LINK_MAIN_DOWN : LINK_MAIN;
    }
    if (column <= 4 && cell_at(column, row) == CELL_EMPTY)
        return cell_at(column + 1, row + 1) == CELL_EMPTY ? LINK_GAP : LINK_GAP_DOWN;
    return last > row && is_element(cell_at(column, row + 1)) ? LINK_BRANCH_DOWN : LINK_BRANCH;
}

void encode_contact(uint8_t *bytes, uint16_t value, uint8_t flags)
{
    int type = value >> 8;
    if (type == TYPE_EMPTY) {
        bytes[0] = 0;
        bytes[1] = flags;
    } else if (type == TYPE_CONNECTION) {
        bytes[0] = 1;
        bytes[1] = flags;
    } else if (type != TYPE_PLACEHOLDER && type != TYPE_CONTINUATION) {
        int32_t address = contact_address(type & ~TYPE_NEGATED, value & 0xFF);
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

void encode_coil(uint32_t row)
{
    uint8_t *line = ladder.grid[ladder.grid_lines + row];
    uint16_t value = ladder.cells[row][COIL_COLUMN];
    int type = value >> 8;
    if (type == TYPE_CONTINUATION) {
        for (uint32_t k = 0; k <= ladder.previous_extra_rows; ++k) {
            int64_t earlier = (int64_t)ladder.grid_lines + row - 1 - k;
            if (earlier < 0)
                break;
            mark_join(&ladder.grid[earlier][JOIN_BYTE]);
        }
        line[JOIN_BYTE] = (uint8_t)(LINK_BRANCH | (line[JOIN_BYTE] & ~LINK_MASK));
        return;
    }
    if (type == TYPE_EMPTY || type == TYPE_PLACEHOLDER || type == TYPE_CONNECTION)
        return;
    int32_t address = coil_address(type & ~TYPE_MODIFIERS, coil_modifier(type), value & 0xFF);
    if (address < 0)
        return;
    line[COIL_BYTE] = (uint8_t)(address & 0xFF);
    line[COIL_BYTE + 1] = (uint8_t)((address >> 8) & 0xFF);
}

// Phase 2: rows 0 to last into grid lines from the grid line count on.
void encode_rows(uint32_t last)
{
    for (uint32_t row = 0; row <= last; ++row)
        memset(ladder.grid[ladder.grid_lines + row], 0, GRID_LINE_BYTES);
    for (uint32_t row = 0; row <= last; ++row) {
        uint8_t *line = ladder.grid[ladder.grid_lines + row];
        for (int column = 1; column <= CONTACT_COLUMNS; ++column)
            encode_contact(line + (size_t)(column - 1) * 2, ladder.cells[row][column], link_flags(row, column, last));
        encode_coil(row);
    }
    ladder.previous_extra_rows = last;
    ladder.grid_lines += last + 1;
}

}  // namespace

// Element address of an operand in a contact cell, -1 when it has none.
int32_t contact_address(int code, int32_t index)
{
    const address_map *map = target_address_map();
    switch (code) {
    case OPERAND_I: return map->input + index;
    case OPERAND_Z: return map->key + index - 1;
    case OPERAND_M: return map->aux + 5 * (index - 1);
    case OPERAND_Q: return map->output + 5 * (index - 1);
    case OPERAND_T: return map->timer + 3 * (index - 1);
    case OPERAND_C: return map->counter + 4 * (index - 1);
    case OPERAND_K: return map->fast_counter + index - 1;
    case OPERAND_V: return map->comparison + index - 1;
    case OPERAND_A: return map->analogue_comparator + index - 1;
    case OPERAND_H: return map->clock + index - 1;
    case OPERAND_W: return map->w + index - 1;
    default: return -1;
    }
}

// Element address of a coil with its modifier (0, 'I', 'S', 'R'), -1 when
// the combination has none.
int32_t coil_address(int code, int modifier, int32_t index)
{
    const address_map *map = target_address_map();
    const int32_t backlight_base = 118;
    int32_t base;
    switch (code) {
    case OPERAND_Q:
    case OPERAND_M:
        base = (code == OPERAND_Q ? map->output : map->aux) + 5 * (index - 1);
        switch (modifier) {
        case 0: return base + 1;
        case 'I': return base + 2;
        case 'S': return base + 3;
        case 'R': return base + 4;
        }
        return -1;
    case OPERAND_T:
        base = map->timer + 3 * (index - 1);
        if (modifier == 0)
            return base + 1;
        if (modifier == 'R')
            return base + 2;
        return -1;
    default: break;
    }
    if (modifier != 0)
        return -1;
    switch (code) {
    case OPERAND_CC: return map->counter + 4 * (index - 1) + 1;
    case OPERAND_DC: return map->counter + 4 * (index - 1) + 2;
    case OPERAND_RC: return map->counter + 4 * (index - 1) + 3;
    case OPERAND_TK: return map->fast_counter + 3 * (index - 1) + 1;
    case OPERAND_RK: return map->fast_counter + 3 * (index - 1) + 2;
    case OPERAND_TX: return map->text + 3 * (index - 1);
    case OPERAND_RX: return map->text_reset + 3 * (index - 1);
    case OPERAND_TL: return backlight_base + index;
    default: return -1;
    }
}

// Compiles text into the grid at the grid line count; on failure nothing is
// encoded.
ladder_compile_result compile_ladder_line(const char *text)
{
    char *work = ladder.line_text;
    ladder.findings_used = 0;
    size_t start = 0;
    while (text[start] == ' ')
        ++start;
    if (text[start] == '\0') {
        if (ladder.grid_lines < GRID_LINES)
            memset(ladder.grid[ladder.grid_lines], 0, GRID_LINE_BYTES);
        return LADDER_COMPILED;
    }
    pass_count_ladder_line();
    if (ladder.grid_lines >= GRID_LINES)
        return LADDER_GRID_FULL;

    // parse_operand upper-cases what it reads: work on a copy, cut to fit.
    size_t length = strnlen(text + start, LINE_TEXT_MAX);
    memcpy(work, text + start, length);
    work[length] = '\0';

    uint32_t last = 0;
    ladder_compile_result result = parse_line(work, &last);
    if (result != LADDER_COMPILED)
        return result;
    encode_rows(last);
    return LADDER_COMPILED;
}

// The text of a finding, start to end, cut to fit.
static void quote(char *out, size_t size, size_t start, size_t end)
{
    snprintf(out, size, "%.*s", (int)(end - start), ladder.line_text + start);
}

// Warnings of the line just compiled, in the order met.
static void report_findings(uint32_t line)
{
    for (uint32_t i = 0; i < ladder.findings_used; ++i) {
        const finding &f = ladder.findings[i];
        char operand[QUOTED_TEXT_MAX], head[QUOTED_TEXT_MAX], constant[QUOTED_TEXT_MAX];
        quote(operand, sizeof operand, f.start, f.end);
        switch (f.kind) {
        case FINDING_COIL_WITHOUT_ADDRESS:
            report_warning_format(RELCOMP_MSG_COIL_WITHOUT_ADDRESS, line, nullptr, operand);
            break;
        case FINDING_NO_COIL: report_warning_format(RELCOMP_MSG_NO_COIL, line, nullptr); break;
        case FINDING_INDEX_BEYOND: {
            int32_t count = element_count(f.code);
            if (count <= 0) {
                report_warning_format(RELCOMP_MSG_CLASS_NOT_ON_MODEL, line, nullptr, operand);
            } else {
                char last[8];
                snprintf(last, sizeof last, "%s%c", operand_code_letters(f.code), index_digit((unsigned)count));
                report_warning_format(RELCOMP_MSG_INDEX_BEYOND_LAST, line, nullptr, operand, last);
            }
            break;
        }
        case FINDING_CONSTANT_CONTACT:
            report_warning_format(RELCOMP_MSG_CONSTANT_CONTACT, line, nullptr, operand);
            break;
        case FINDING_INDEX_SPLIT:
            quote(head, sizeof head, f.start, trim_end(ladder.line_text, f.start, f.split));
            quote(constant, sizeof constant, f.split, f.end);
            report_warning_format(RELCOMP_MSG_INDEX_SPLIT, line, nullptr, operand, head, constant);
            break;
        case FINDING_NO_CONTACT: report_warning_format(RELCOMP_MSG_NO_CONTACT, line, nullptr, operand); break;
        }
    }
}

// Lists text as "L%u %s" and compiles it.
list_ladder_result list_ladder_line(const char *text, uint32_t line)
{
    if (text[0] == '\0')
        return LADDER_LINE_DONE;
    char copy[LINE_BUFFER_SIZE];
    size_t length = strnlen(text, LINE_TEXT_MAX);
    for (size_t i = 0; i < length; ++i)
        copy[i] = (unsigned char)text[i] == LIST_REPLACED_CHARACTER ? ' ' : text[i];
    copy[length] = '\0';
    listing_result listed = listing_printf(-1, "L%u %s", listing_counter() + 1, copy);
    pass_count_listed_line();
    if (listed != LISTING_ADDED)
        return LADDER_LINE_STOP;

    switch (compile_ladder_line(text)) {
    case LADDER_COMPILED: report_findings(line); break;
    case LADDER_GRID_FULL: report_system(RELCOMP_MSG_PROGRAM_TOO_LARGE); return LADDER_LINE_STOP;
    case LADDER_TOO_MANY_COMPARISONS: report_error(RELCOMP_MSG_TOO_MANY_COMPARISONS, line, nullptr); break;
    case LADDER_SYNTAX: report_error(RELCOMP_MSG_SYNTAX_ERROR, line, nullptr); break;
    default: break;
    }
    return LADDER_LINE_DONE;
}

void ladder_start_pass(void)
{
    ladder.grid_lines = 0;
    ladder.comparisons_used = 0;
    pass_counters_start_pass();
    memset(ladder.grid, 0, sizeof ladder.grid);
}

void ladder_pad_grid(void)
{
    while (ladder.grid_lines < GRID_LINES) {
        compile_ladder_line("");
        ++ladder.grid_lines;
    }
}

uint32_t grid_line_count(void)
{
    return ladder.grid_lines;
}
const uint8_t *grid_image(void)
{
    return &ladder.grid[0][0];
}
uint32_t comparison_count(void)
{
    return ladder.comparisons_used;
}
const comparison_entry *comparison_table(void)
{
    return ladder.comparisons;
}

void ladder_reset(void)
{
    ladder = ladder_state{};
    pass_counters_reset();
}
