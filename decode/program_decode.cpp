// Reading a compiled program back. The grid's bytes are split into ladder
// lines, and each line's rows into the walk its text takes: column by column,
// each column's elements on consecutive rows (a '+' goes down, a '.' back to
// the main row). A walk is accepted only when encoding it again, link flags,
// continuations and all, gives the very bytes read, so the text written from
// it compiles to them.
#include "decode/program_decode.h"

#include <cstdio>
#include <cstring>

#include "common/operand.h"
#include "common/program_image.h"

namespace {


enum {
    MAGIC_BYTES = PROGRAM_MAGIC_SIZE,
    GRID_OFFSET = 12,
    GRID_LINE_BYTES = 12,
    COIL_BYTE = 10,
    PARAMETER_TIMERS = 16,
    PRESETS_OFFSET = 4,
    TIME_BASES_OFFSET = 36,
    COMPARISON_COUNT_OFFSET = 68,
    TIME_BASE_LAST = 5,
    OPERATOR_LAST = 6
};

enum { COLUMNS = DECODE_CONTACTS, COIL_CELL = 6, INDEX_MAX = 31, ADDRESS_SPACE = 1024 };

// Capacities every relay has, and the addresses each element takes.
enum { AUX_RELAYS = 28, TIMER_ELEMENTS = 16, COUNTERS = 16, COMPARISON_ELEMENTS = 8, BACKLIGHTS = 1 };
enum { AUX_STRIDE = 5, OUTPUT_STRIDE = 5, TIMER_STRIDE = 3, COUNTER_STRIDE = 4, FAST_COUNTER_STRIDE = 3 };
enum { TEXT_STRIDE = 3, BACKLIGHT_BASE = 118 };

// Link flags in the high four bits of a contact's second byte; below them
// the unused bit, the negation and address bits 8-9.
enum : uint8_t {
    LINK_MAIN = 0x30,
    LINK_MAIN_DOWN = 0x70,
    LINK_BRANCH = 0xA0,
    LINK_BRANCH_DOWN = 0xE0,
    LINK_GAP = 0x90,
    LINK_GAP_DOWN = 0xD0,
    LINK_JOINED = 0xC0,  // an unwritten cell that a continuation below joins
    LINK_MASK = 0xF0,
    UNUSED_BIT = 0x08,
    NEGATED_BIT = 0x04,
    ADDRESS_HIGH_MASK = 0x03
};

// Work done before a grid is given up as no rung's: far above what any
// image needs, it only stops a grid built to make the search long.
const long SEARCH_STEPS_MAX = 20000000;

// Ranks of the names an address can have: an element inside its class's
// count before one beyond it, then the smaller index, then the class order.
enum { RANK_BEYOND_COUNT = 64 };

struct address_bases {
    int64_t key, aux, output, timer, counter, fast_counter, comparison, analogue, clock, w, text, text_reset;
};

struct contact_name {
    uint8_t code, index;
    uint8_t rank;  // 0: no operand has this address
};

struct coil_name {
    uint16_t value;
    uint8_t code, index;
    char modifier;
    uint8_t rank;
};
enum { COIL_NAMES_MAX = 19 * INDEX_MAX };

// A cell's two bytes taken apart.
struct raw_cell {
    uint8_t bytes[2];
    uint16_t address;
    uint8_t links;
};

// What a cell of a rung can be, read from its bytes; an unwritten cell of a
// branch row is either a placeholder or an element without address.
enum cell_kind : uint8_t { KIND_ELEMENT, KIND_CONNECTION, KIND_EMPTY, KIND_UNWRITTEN, KIND_IMPOSSIBLE };
// What the compiler's working grid holds in a cell.
enum cell_type { TYPE_EMPTY, TYPE_CONNECTION, TYPE_PLACEHOLDER, TYPE_ELEMENT };

// The walk of one ladder line's text; rows are counted from its first grid line.
struct rung_shape {
    int columns;
    int top[COLUMNS + 2], bottom[COLUMNS + 2];
    bool open_branch, row_after_coil;
};

struct rung_work {
    int first, last_row;
    bool continuation, next_continuation;
    int element_columns;  // columns taken as element columns so far
    uint8_t kind[DECODE_GRID_LINES][COLUMNS + 1];
    int opened[DECODE_GRID_LINES];  // the first column that is not empty; 6: none
    rung_shape shape;
};

// A place in the text where a comparison block can stand.
struct block_slot {
    int line;    // grid line
    int column;  // 1..5 a V contact, COIL_CELL the coil of a line without one
    int index;   // the contact's V index
    int rung;    // the coil's ladder line; -1 a line of the padding
};
enum { SLOTS_MAX = DECODE_GRID_LINES * COLUMNS + DECODE_GRID_LINES + DECODE_GRID_LINES };

// Room for the longest text a ladder line of the grid can have (600 cells of
// at most five characters, eight blocks), so that a line too long for
// relcomp is measured whole.
enum { LINE_WORK_SIZE = 4096 };

struct decode_state {
    decode_counts counts;
    address_bases bases;
    contact_name contacts[ADDRESS_SPACE];
    coil_name coils[COIL_NAMES_MAX];
    int coil_count;
    raw_cell cells[DECODE_GRID_LINES][COLUMNS + 1];
    uint16_t coil_values[DECODE_GRID_LINES];
    int last_used;  // the last grid line with a byte set; padding follows
    rung_work rung;
    uint8_t tried[(COLUMNS + 1) * DECODE_GRID_LINES * DECODE_GRID_LINES];
    int8_t start_state[DECODE_GRID_LINES + 1];  // 0 unknown, 1 decodes, -1 does not
    int start_rows[DECODE_GRID_LINES];
    rung_shape start_shape[DECODE_GRID_LINES];
    long steps;
    // The mismatch a refusal names: met by the ladder line that starts
    // deepest in the grid, then by its reading with the most rows, then the
    // furthest cell that reading reached.
    int mismatch_start, mismatch_rows, mismatch_line, mismatch_cell;
    block_slot slots[SLOTS_MAX];
    // Least cost of blocks 1..k with block k at a slot (k from 1).
    int16_t cost[DECODE_COMPARISONS_MAX + 1][SLOTS_MAX];
    char line_text[LINE_WORK_SIZE];
};

static decode_state work;

// --- little-endian fields and the fault --------------------------------------

uint32_t read_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t read_u16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

decode_result refuse(decode_fault *fault, decode_result code, uint32_t grid_line, uint32_t cell, int64_t found,
                     int64_t expected = 0)
{
    *fault = decode_fault{};
    fault->grid_line = grid_line;
    fault->cell = cell;
    fault->found = found;
    fault->expected = expected;
    return code;
}

// --- the address map -----------------------------------------------------------

int32_t effective_keys(const decode_counts &c)
{
    return c.display ? c.keys : 0;
}

void compute_bases(const decode_counts &c)
{
    address_bases &m = work.bases;
    int64_t inputs = (int64_t)c.inputs + c.extension_inputs;
    int64_t outputs = (int64_t)c.outputs + c.extension_outputs;
    m.key = inputs + 2;
    m.aux = m.key + effective_keys(c);
    m.output = m.aux + (int64_t)AUX_RELAYS * AUX_STRIDE;
    m.timer = m.output + outputs * OUTPUT_STRIDE;
    m.counter = m.timer + (int64_t)TIMER_ELEMENTS * TIMER_STRIDE;
    m.fast_counter = m.counter + (int64_t)COUNTERS * COUNTER_STRIDE;
    m.comparison = m.fast_counter + (int64_t)c.fast_counters * FAST_COUNTER_STRIDE;
    m.analogue = m.comparison + COMPARISON_ELEMENTS;
    m.clock = m.analogue + c.analogue_comparators;
    m.w = m.clock + c.clocks;
    m.text = m.w + 1;
    m.text_reset = m.text + c.texts;
}

// Elements of the operand's class on the target.
int64_t element_count(int code)
{
    const decode_counts &c = work.counts;
    switch (code) {
    case OPERAND_I: return (int64_t)c.inputs + c.extension_inputs;
    case OPERAND_Z: return effective_keys(c);
    case OPERAND_M: return AUX_RELAYS;
    case OPERAND_Q: return (int64_t)c.outputs + c.extension_outputs;
    case OPERAND_T: return TIMER_ELEMENTS;
    case OPERAND_C:
    case OPERAND_CC:
    case OPERAND_DC:
    case OPERAND_RC: return COUNTERS;
    case OPERAND_K:
    case OPERAND_TK:
    case OPERAND_RK: return c.fast_counters;
    case OPERAND_V: return COMPARISON_ELEMENTS;
    case OPERAND_A: return c.analogue_comparators;
    case OPERAND_H: return c.clocks;
    case OPERAND_W: return 1;
    case OPERAND_TX:
    case OPERAND_RX: return c.texts;
    case OPERAND_TL: return BACKLIGHTS;
    default: return 0;
    }
}

const int contact_classes[] = {OPERAND_I, OPERAND_Z, OPERAND_M, OPERAND_Q, OPERAND_T, OPERAND_C,
                               OPERAND_K, OPERAND_V, OPERAND_A, OPERAND_H, OPERAND_W};

int64_t contact_address(int code, int64_t f)
{
    const address_bases &m = work.bases;
    switch (code) {
    case OPERAND_I: return 1 + f;
    case OPERAND_Z: return m.key + f - 1;
    case OPERAND_M: return m.aux + AUX_STRIDE * (f - 1);
    case OPERAND_Q: return m.output + OUTPUT_STRIDE * (f - 1);
    case OPERAND_T: return m.timer + TIMER_STRIDE * (f - 1);
    case OPERAND_C: return m.counter + COUNTER_STRIDE * (f - 1);
    case OPERAND_K: return m.fast_counter + f - 1;
    case OPERAND_V: return m.comparison + f - 1;
    case OPERAND_A: return m.analogue + f - 1;
    case OPERAND_H: return m.clock + f - 1;
    case OPERAND_W: return m.w + f - 1;
    default: return -1;
    }
}

struct coil_form {
    int code;
    char modifier;
};
const coil_form coil_forms[] = {
    {OPERAND_Q, 0},   {OPERAND_Q, 'I'}, {OPERAND_Q, 'S'}, {OPERAND_Q, 'R'}, {OPERAND_M, 0},  {OPERAND_M, 'I'},
    {OPERAND_M, 'S'}, {OPERAND_M, 'R'}, {OPERAND_T, 0},   {OPERAND_T, 'R'}, {OPERAND_CC, 0}, {OPERAND_DC, 0},
    {OPERAND_RC, 0},  {OPERAND_TK, 0},  {OPERAND_RK, 0},  {OPERAND_TX, 0},  {OPERAND_RX, 0}, {OPERAND_TL, 0},
};

int64_t coil_address(int code, char modifier, int64_t f)
{
    const address_bases &m = work.bases;
    int64_t step = 0;
    switch (modifier) {
    case 'I': step = 1; break;
    case 'S': step = 2; break;
    case 'R': step = code == OPERAND_T ? 1 : 3; break;
    default: break;
    }
    switch (code) {
    case OPERAND_Q: return m.output + OUTPUT_STRIDE * (f - 1) + 1 + step;
    case OPERAND_M: return m.aux + AUX_STRIDE * (f - 1) + 1 + step;
    case OPERAND_T: return m.timer + TIMER_STRIDE * (f - 1) + 1 + step;
    case OPERAND_CC: return m.counter + COUNTER_STRIDE * (f - 1) + 1;
    case OPERAND_DC: return m.counter + COUNTER_STRIDE * (f - 1) + 2;
    case OPERAND_RC: return m.counter + COUNTER_STRIDE * (f - 1) + 3;
    case OPERAND_TK: return m.fast_counter + FAST_COUNTER_STRIDE * (f - 1) + 1;
    case OPERAND_RK: return m.fast_counter + FAST_COUNTER_STRIDE * (f - 1) + 2;
    case OPERAND_TX: return m.text + TEXT_STRIDE * (f - 1);
    case OPERAND_RX: return m.text_reset + TEXT_STRIDE * (f - 1);
    case OPERAND_TL: return BACKLIGHT_BASE + f;
    default: return -1;
    }
}

uint8_t name_rank(int code, int index)
{
    int rank = index + (index > element_count(code) ? RANK_BEYOND_COUNT : 0);
    return (uint8_t)(rank + 1);
}

// Every name each contact and coil address has on the target. false when a
// contact address does not fit the cell's ten bits.
bool build_names(int64_t *highest)
{
    memset(work.contacts, 0, sizeof work.contacts);
    *highest = 0;
    for (int code : contact_classes) {
        for (int f = 1; f <= INDEX_MAX; f++) {
            int64_t address = contact_address(code, f);
            if (address > *highest)
                *highest = address;
            if (address < 2 || address >= ADDRESS_SPACE)
                continue;
            contact_name &name = work.contacts[address];
            uint8_t rank = name_rank(code, f);
            if (name.rank == 0 || rank < name.rank)
                name = {(uint8_t)code, (uint8_t)f, rank};
        }
    }
    if (*highest >= ADDRESS_SPACE)
        return false;
    work.coil_count = 0;
    for (const coil_form &form : coil_forms) {
        for (int f = 1; f <= INDEX_MAX; f++) {
            int64_t address = coil_address(form.code, form.modifier, f);
            if (address <= 0 || address > UINT16_MAX)
                continue;
            work.coils[work.coil_count++] = {(uint16_t)address, (uint8_t)form.code, (uint8_t)f, form.modifier,
                                             name_rank(form.code, f)};
        }
    }
    return true;
}

const coil_name *find_coil(uint16_t value)
{
    const coil_name *best = nullptr;
    for (int i = 0; i < work.coil_count; i++)
        if (work.coils[i].value == value && (!best || work.coils[i].rank < best->rank))
            best = &work.coils[i];
    return best;
}

// --- the target and the parameters ---------------------------------------------

const int32_t decode_counts::*const count_fields[] = {
    &decode_counts::inputs,
    &decode_counts::analogue_inputs,
    &decode_counts::outputs,
    &decode_counts::keys,
    &decode_counts::clocks,
    &decode_counts::texts,
    &decode_counts::display,
    &decode_counts::fast_counters,
    &decode_counts::analogue_comparators,
    &decode_counts::extension_inputs,
    &decode_counts::extension_outputs,
};
enum { COUNT_FIELDS = 11, FIRST_MODEL_ONLY_FIELD = DECODE_COUNT_DISPLAY };

bool is_name_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

decode_result check_target(const decode_target *target, decode_fault *fault)
{
    if (target->model) {
        size_t length = strnlen(target->model, DECODE_MODEL_NAME_MAX + 1);
        bool fits = length > 0 && length <= DECODE_MODEL_NAME_MAX;
        for (size_t i = 0; fits && i < length; i++)
            fits = is_name_character(target->model[i]);
        if (!fits) {
            refuse(fault, DECODE_TARGET, 0, 0, (int64_t)length);
            fault->field = DECODE_COUNT_MODEL_NAME;
            return DECODE_TARGET;
        }
    }
    for (int i = 0; i < COUNT_FIELDS; i++) {
        int32_t base = target->base.*count_fields[i], value = target->counts.*count_fields[i];
        int32_t limit = i + 1 == DECODE_COUNT_DISPLAY ? 1 : DECODE_COUNT_MAX;
        bool bad = value < 0 || value > limit || base < 0 || base > limit;
        // No directive sets these: the model must give them.
        if (i + 1 >= FIRST_MODEL_ONLY_FIELD && value != base)
            bad = true;
        if (bad) {
            refuse(fault, DECODE_TARGET, 0, 0, value, base);
            fault->field = (uint32_t)(i + 1);
            return DECODE_TARGET;
        }
    }
    return DECODE_OK;
}

bool is_operand_code(int32_t code)
{
    return code >= 0 && code <= UINT8_MAX && operand_code_letters(code)[0] != '\0';
}

decode_result read_parameters(const uint8_t *bytes, size_t length, decoded_program *program, decode_fault *fault)
{
    if (!bytes || length < DECODE_PARAMETERS_HEADER)
        return refuse(fault, DECODE_PARAMETERS_SIZE, 0, 0, (int64_t)(bytes ? length : 0), DECODE_PARAMETERS_HEADER);
    uint32_t timers = read_u32(bytes);
    if (timers != PARAMETER_TIMERS)
        return refuse(fault, DECODE_TIMER_COUNT, 0, 0, timers, PARAMETER_TIMERS);
    for (size_t i = 0; i < DECODE_TIMERS; i++) {
        program->timers[i].preset = read_u16(bytes + PRESETS_OFFSET + 2 * i);
        program->timers[i].time_base = read_u16(bytes + TIME_BASES_OFFSET + 2 * i);
        if (program->timers[i].time_base > TIME_BASE_LAST) {
            refuse(fault, DECODE_TIME_BASE, 0, 0, program->timers[i].time_base);
            fault->item = (uint32_t)(i + 1);
            return DECODE_TIME_BASE;
        }
    }
    uint32_t count = read_u32(bytes + COMPARISON_COUNT_OFFSET);
    if (count > DECODE_COMPARISONS_MAX)
        return refuse(fault, DECODE_COMPARISON_COUNT, 0, 0, count, DECODE_COMPARISONS_MAX);
    size_t expected = DECODE_PARAMETERS_HEADER + (size_t)count * DECODE_COMPARISON_RECORD_BYTES;
    if (length != expected)
        return refuse(fault, DECODE_PARAMETERS_SIZE, 0, 0, (int64_t)length, (int64_t)expected);
    program->comparison_count = count;
    for (size_t i = 0; i < count; i++) {
        const uint8_t *record = bytes + DECODE_PARAMETERS_HEADER + i * DECODE_COMPARISON_RECORD_BYTES;
        int32_t fields[5];
        for (size_t f = 0; f < 5; f++)
            fields[f] = (int32_t)read_u32(record + 4 * f);
        int bad = 0;
        if (fields[0] < 1 || fields[0] > OPERATOR_LAST)
            bad = DECODE_FIELD_OPERATOR;
        for (int side = 0; side < 2 && !bad; side++) {
            int32_t code = fields[1 + 2 * side], number = fields[2 + 2 * side];
            if (code == OPERAND_CONSTANT)
                continue;
            if (!is_operand_code(code))
                bad = DECODE_FIELD_FIRST_CODE + 2 * side;
            else if (number < 1 || number > INDEX_MAX)
                bad = DECODE_FIELD_FIRST_NUMBER + 2 * side;
        }
        if (bad) {
            refuse(fault, DECODE_COMPARISON_RECORD, 0, 0, fields[bad - 1]);
            fault->item = (uint32_t)(i + 1);
            fault->field = (uint32_t)bad;
            return DECODE_COMPARISON_RECORD;
        }
        program->comparisons[i] = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    }
    return DECODE_OK;
}

// --- the cells one by one --------------------------------------------------------

bool links_in(uint8_t links, const uint8_t *allowed, int n)
{
    for (int i = 0; i < n; i++)
        if (links == allowed[i])
            return true;
    return false;
}

// Takes the grid apart and refuses a cell that no rung of any shape holds.
decode_result read_cells(const uint8_t *grid, decode_fault *fault)
{
    static const uint8_t written[] = {LINK_MAIN, LINK_MAIN_DOWN, LINK_BRANCH, LINK_BRANCH_DOWN};
    static const uint8_t unwritten_contact[] = {0, LINK_GAP, LINK_GAP_DOWN};
    static const uint8_t unwritten_last[] = {0, LINK_BRANCH, LINK_BRANCH_DOWN, LINK_JOINED};
    work.last_used = -1;
    for (int line = 0; line < DECODE_GRID_LINES; line++) {
        const uint8_t *bytes = grid + (size_t)line * GRID_LINE_BYTES;
        for (int i = 0; i < GRID_LINE_BYTES; i++)
            if (bytes[i])
                work.last_used = line;
        for (int column = 1; column <= COLUMNS; column++) {
            raw_cell &cell = work.cells[line][column];
            cell.bytes[0] = bytes[2 * (size_t)(column - 1)];
            cell.bytes[1] = bytes[2 * (size_t)(column - 1) + 1];
            cell.address = (uint16_t)(cell.bytes[0] | (cell.bytes[1] & ADDRESS_HIGH_MASK) << 8);
            cell.links = cell.bytes[1] & LINK_MASK;
            bool negated = cell.bytes[1] & NEGATED_BIT;
            bool fits;
            if (cell.address >= 2)
                fits = links_in(cell.links, written, 4);
            else if (cell.address == 1)
                fits = !negated && links_in(cell.links, written, 4);
            else if (column < COLUMNS)
                fits = !negated && links_in(cell.links, unwritten_contact, 3);
            else
                fits = !negated && links_in(cell.links, unwritten_last, 4);
            if ((cell.bytes[1] & UNUSED_BIT) || !fits)
                return refuse(fault, DECODE_CELL_FLAGS, (uint32_t)line + 1, (uint32_t)column, read_u16(cell.bytes));
            if (cell.address >= 2 && work.contacts[cell.address].rank == 0)
                return refuse(fault, DECODE_CELL_ADDRESS, (uint32_t)line + 1, (uint32_t)column, cell.address);
        }
        work.coil_values[line] = read_u16(bytes + COIL_BYTE);
        if (work.coil_values[line] && !find_coil(work.coil_values[line]))
            return refuse(fault, DECODE_COIL_ADDRESS, (uint32_t)line + 1, COIL_CELL, work.coil_values[line]);
    }
    return DECODE_OK;
}

bool continues_above(int line)
{
    uint8_t links = work.cells[line][COLUMNS].links;
    return links == LINK_BRANCH || links == LINK_BRANCH_DOWN;
}

// --- one rung: its walk, checked by encoding it again -------------------------------

void note_mismatch(int line, int cell)
{
    const rung_work &r = work.rung;
    int mine[] = {r.first, r.last_row, line, cell};
    int *noted[] = {&work.mismatch_start, &work.mismatch_rows, &work.mismatch_line, &work.mismatch_cell};
    for (int i = 0; i < 4; i++) {
        if (mine[i] < *noted[i])
            return;
        if (mine[i] > *noted[i])
            break;
    }
    for (int i = 0; i < 4; i++)
        *noted[i] = mine[i];
}

cell_type type_at(int column, int row)
{
    const rung_work &r = work.rung;
    if (row > r.last_row)
        return TYPE_EMPTY;  // the compiler's working rows below the rung are clear
    if (column <= r.element_columns && r.shape.top[column] <= row && row <= r.shape.bottom[column])
        return TYPE_ELEMENT;
    if (row == 0)
        return TYPE_CONNECTION;
    return column >= r.opened[row] ? TYPE_PLACEHOLDER : TYPE_EMPTY;
}

uint8_t link_flags(int column, int row)
{
    int last = work.rung.last_row;
    if (row == 0) {
        bool down = last > 0 && (type_at(column, 1) == TYPE_ELEMENT ||
                                 (column < COLUMNS && type_at(column + 1, 1) == TYPE_ELEMENT));
        return down ? LINK_MAIN_DOWN : LINK_MAIN;
    }
    if (column < COLUMNS && type_at(column, row) == TYPE_EMPTY)
        return type_at(column + 1, row + 1) == TYPE_EMPTY ? LINK_GAP : LINK_GAP_DOWN;
    return last > row && type_at(column, row + 1) == TYPE_ELEMENT ? LINK_BRANCH_DOWN : LINK_BRANCH;
}

// A continuation below adds the down link to the last cell of each row.
uint8_t joined(uint8_t byte)
{
    uint8_t links = byte & LINK_MASK, rest = byte & ~LINK_MASK;
    if (links == 0)
        return LINK_JOINED | rest;
    if (links == LINK_MAIN)
        return LINK_MAIN_DOWN | rest;
    if (links == LINK_BRANCH)
        return LINK_BRANCH_DOWN | rest;
    return byte;
}

bool cell_encodes(int column, int row)
{
    const rung_work &r = work.rung;
    const raw_cell &raw = work.cells[r.first + row][column];
    uint8_t expected[2] = {0, 0};
    switch (type_at(column, row)) {
    case TYPE_EMPTY: expected[1] = link_flags(column, row); break;
    case TYPE_CONNECTION:
        expected[0] = 1;
        expected[1] = link_flags(column, row);
        break;
    case TYPE_PLACEHOLDER: break;
    case TYPE_ELEMENT:
        // An element without a contact address is not written at all.
        if (raw.address >= 2) {
            expected[0] = raw.bytes[0];
            expected[1] = (uint8_t)((raw.bytes[1] & (ADDRESS_HIGH_MASK | NEGATED_BIT)) | link_flags(column, row));
        }
        break;
    }
    if (column == COLUMNS) {
        if (row == 0 && r.continuation)
            expected[1] = (uint8_t)(LINK_BRANCH | (expected[1] & ~LINK_MASK));
        if (r.next_continuation)
            expected[1] = joined(expected[1]);
    }
    return expected[0] == raw.bytes[0] && expected[1] == raw.bytes[1];
}

bool column_encodes(int column)
{
    const rung_work &r = work.rung;
    work.steps += r.last_row + 1;
    for (int row = 0; row <= r.last_row; row++) {
        if (!cell_encodes(column, row)) {
            note_mismatch(r.first + row, column);
            return false;
        }
    }
    return true;
}

// The walk ends after element_columns columns: the rows it opened, the coil
// and the cells right of the last column must be what the bytes say.
bool finish_rung(int columns)
{
    rung_work &r = work.rung;
    rung_shape &s = r.shape;
    r.element_columns = columns;
    s.columns = columns;
    // A '+' after the last contact goes down one row: it must when that row
    // is opened at this column, and may when the row is open already.
    int bottom = columns >= 1 ? s.bottom[columns] : 0;
    bool may_open = columns >= 1 && bottom + 1 <= r.last_row && r.opened[bottom + 1] <= columns;
    s.open_branch = may_open && r.opened[bottom + 1] == columns;
    for (int row = 1; row <= r.last_row; row++) {
        if (r.opened[row] > columns && r.opened[row] <= COLUMNS) {
            note_mismatch(r.first + row, r.opened[row]);
            return false;
        }
    }
    // A last row with no contact is opened by a '+' after the coil, one row
    // below the one the walk ended on; only a coil element has a '+' after
    // it, and a continuation is none.
    s.row_after_coil = r.last_row >= 1 && r.opened[r.last_row] == COIL_CELL;
    if (s.row_after_coil && !s.open_branch && may_open && bottom + 2 == r.last_row)
        s.open_branch = true;
    if (s.row_after_coil && (r.continuation || bottom + (s.open_branch ? 1 : 0) + 1 != r.last_row)) {
        note_mismatch(r.first + r.last_row, COIL_CELL);
        return false;
    }
    for (int column = columns >= 1 ? columns : 1; column <= COLUMNS; column++)
        if (!column_encodes(column))
            return false;
    return true;
}

uint8_t *tried_entry(int column, int top, int bottom)
{
    int rows = work.rung.last_row + 1;
    return &work.tried[(column * rows + top) * rows + bottom];
}

// Column column of the walk: the walk ends before it, or its elements stand
// on rows top..bottom. Where the bytes leave the choice, the walk with the
// fewest elements is taken. previous_bottom is the last row of the column
// before; must_stop when that column left a '+' open.
bool choose_column(int column, int previous_bottom, bool must_stop)
{
    rung_work &r = work.rung;
    if (work.steps > SEARCH_STEPS_MAX)
        return false;
    if (finish_rung(column - 1))
        return true;
    if (column <= COLUMNS && !must_stop) {
        // Row 0 holds an element of every column that starts there; a column
        // that goes on in series on a branch row leaves row 0 a connection.
        int top = 0;
        bool possible = true;
        if (r.kind[0][column] == KIND_CONNECTION) {
            top = previous_bottom;
            possible = column > 1 && previous_bottom > 0 && r.kind[top][column] != KIND_EMPTY;
        }
        int run_end = top, lowest = top, opened_here = 0;
        for (int row = 1; possible && row <= r.last_row; row++) {
            if (r.opened[row] == column) {
                if (row <= top)
                    possible = false;
                opened_here = row;
            }
            if (row > top && row == run_end + 1 && r.kind[row][column] != KIND_EMPTY)
                run_end = row;
            if (r.kind[row][column] == KIND_ELEMENT) {
                if (row < top || row > run_end)
                    possible = false;
                lowest = row;
            }
        }
        int from = lowest > opened_here - 1 ? lowest : opened_here - 1;
        for (int bottom = from; possible && bottom <= run_end; bottom++) {
            r.shape.top[column] = top;
            r.shape.bottom[column] = bottom;
            r.element_columns = column;
            if (column >= 2 && !column_encodes(column - 1))
                continue;
            uint8_t *tried = tried_entry(column, top, bottom);
            if (*tried)
                continue;
            if (choose_column(column + 1, bottom, opened_here == bottom + 1))
                return true;
            *tried = 1;
        }
    }
    return false;
}

// Can grid lines first..first+last_row be one ladder line? Its walk is left
// in work.rung.shape.
bool decode_rung(int first, int last_row)
{
    rung_work &r = work.rung;
    r.first = first;
    r.last_row = last_row;
    r.continuation = continues_above(first);
    int next = first + last_row + 1;
    r.next_continuation = next < DECODE_GRID_LINES && next <= work.last_used && continues_above(next);
    if (r.continuation && work.coil_values[first]) {
        note_mismatch(first, COIL_CELL);
        return false;
    }
    // A continuation below leaves its link on the last cell of every row,
    // and nothing else does on an unwritten cell: checked here at once, the
    // search need not find it out under every choice of the other columns.
    for (int row = 0; row <= last_row; row++) {
        uint8_t links = work.cells[first + row][COLUMNS].links;
        bool joined_below = links == LINK_MAIN_DOWN || links == LINK_BRANCH_DOWN || links == LINK_JOINED;
        if (r.next_continuation ? !joined_below : links == LINK_JOINED) {
            note_mismatch(first + row, COLUMNS);
            return false;
        }
    }
    for (int row = 0; row <= last_row; row++) {
        int line = first + row;
        if (row > 0 && work.coil_values[line]) {
            note_mismatch(line, COIL_CELL);
            return false;
        }
        r.opened[row] = COIL_CELL;
        for (int column = 1; column <= COLUMNS; column++) {
            const raw_cell &cell = work.cells[line][column];
            uint8_t kind;
            if (cell.address >= 2)
                kind = KIND_ELEMENT;
            else if (cell.address == 1)
                kind = row == 0 ? KIND_CONNECTION : KIND_IMPOSSIBLE;  // no connection below row 0
            else if (row == 0 || cell.links == 0 || cell.links == LINK_JOINED)
                kind = KIND_UNWRITTEN;
            else
                kind = KIND_EMPTY;
            if (kind == KIND_IMPOSSIBLE) {
                note_mismatch(line, column);
                return false;
            }
            r.kind[row][column] = kind;
            if (row > 0 && kind != KIND_EMPTY && r.opened[row] == COIL_CELL)
                r.opened[row] = column;
            // A branch row is empty up to the column that opened it, and
            // holds elements or placeholders from there on.
            if (row > 0 && kind == KIND_EMPTY && r.opened[row] < column) {
                note_mismatch(line, column);
                return false;
            }
        }
        if (row > 0 && r.opened[row] == COIL_CELL && row != last_row) {
            note_mismatch(line, 1);
            return false;
        }
    }
    int rows = last_row + 1;
    memset(work.tried, 0, (size_t)(COLUMNS + 1) * rows * rows);
    r.shape = rung_shape{};
    r.element_columns = 0;
    return choose_column(1, 0, false);
}

// --- the ladder lines of the grid ------------------------------------------------------

// The first contact cell whose links no main row has, 0 when there is none.
int not_main_row(int line)
{
    for (int column = 1; column < COLUMNS; column++) {
        uint8_t links = work.cells[line][column].links;
        if (links != LINK_MAIN && links != LINK_MAIN_DOWN && !(links == 0 && work.cells[line][column].address == 0))
            return column;
    }
    return 0;
}

// A line with a coil or the links of a main row starts a ladder line.
bool may_continue_rung(int line)
{
    if (work.coil_values[line])
        return false;
    for (int column = 1; column <= COLUMNS; column++) {
        uint8_t links = work.cells[line][column].links;
        if (links == LINK_MAIN || links == LINK_MAIN_DOWN)
            return false;
    }
    return true;
}

bool decode_from(int line);

bool try_rung(int line, int last_row)
{
    if (!decode_rung(line, last_row))
        return false;
    work.start_rows[line] = last_row;
    work.start_shape[line] = work.rung.shape;
    return decode_from(line + last_row + 1);
}

// Can the grid from line on be read as ladder lines and the padding? Rows
// that could belong to the line above are tried with it first, but never
// into the padding when the line can end before it.
bool decode_from(int line)
{
    if (line > work.last_used)
        return true;
    int8_t &state = work.start_state[line];
    if (state)
        return state > 0;
    state = -1;
    int column = not_main_row(line);
    if (column) {
        work.rung.first = line;
        work.rung.last_row = 0;
        note_mismatch(line, column);
        return false;
    }
    int most = 0;
    while (line + most + 1 < DECODE_GRID_LINES && may_continue_rung(line + most + 1))
        most++;
    int within = work.last_used - line < most ? work.last_used - line : most;
    for (int rows = within; rows >= 0; rows--)
        if (try_rung(line, rows)) {
            state = 1;
            return true;
        }
    for (int rows = within + 1; rows <= most; rows++)
        if (try_rung(line, rows)) {
            state = 1;
            return true;
        }
    return false;
}

// --- comparison blocks ----------------------------------------------------------------

// The places a block can take, in the order the text meets them: the V
// contacts of each line, then its coil when it has none; after the last line,
// lines of the padding, each a line of five constants with the block as coil.
int collect_slots(const decoded_program *program)
{
    int n = 0, end = 0;
    for (uint32_t i = 0; i < program->line_count; i++) {
        const decode_line &l = program->lines[i];
        for (int column = 1; column <= l.columns; column++) {
            for (int row = l.top[column]; row <= l.bottom[column]; row++) {
                const decode_cell &cell = program->grid[l.first + row].contacts[column - 1];
                if (cell.kind == DECODE_CELL_ELEMENT && cell.code == OPERAND_V && !cell.negated &&
                    cell.index <= program->comparison_count)
                    work.slots[n++] = {l.first + row, column, cell.index, (int)i};
            }
        }
        if (!l.continuation && program->grid[l.first].coil.address == 0)
            work.slots[n++] = {l.first, COIL_CELL, 0, (int)i};
        end = l.first + l.rows;
    }
    for (int line = end; line < DECODE_GRID_LINES; line++)
        work.slots[n++] = {line, COIL_CELL, 0, -1};
    return n;
}

enum { COST_CONTACT = 0, COST_COIL = 1, COST_PADDING = 2, COST_NONE = INT16_MAX };

// What writing block in slot costs: a V contact is the block's own place, a
// coil without address one that drives nothing, a padding line one more line.
int slot_cost(const block_slot &slot, int block)
{
    if (slot.column != COIL_CELL)
        return slot.index == block ? COST_CONTACT : COST_NONE;
    return slot.rung >= 0 ? COST_COIL : COST_PADDING;
}

// The blocks in text order at the places of least cost; where costs are
// equal, the earlier place.
decode_result place_blocks(decoded_program *program, decode_fault *fault)
{
    int count = (int)program->comparison_count;
    if (count == 0)
        return DECODE_OK;
    int slots = collect_slots(program);
    for (int block = 1; block <= count; block++) {
        int before = block == 1 ? 0 : COST_NONE;  // least cost of the blocks before, up to the slot
        for (int s = 0; s < slots; s++) {
            int cost = slot_cost(work.slots[s], block);
            work.cost[block][s] = (int16_t)(cost == COST_NONE || before == COST_NONE ? COST_NONE : before + cost);
            if (block > 1 && work.cost[block - 1][s] < before)
                before = work.cost[block - 1][s];
        }
    }
    // From the last block back, each at the earliest slot of least cost
    // before the block after it.
    int chosen[DECODE_COMPARISONS_MAX + 1];
    int limit = slots;
    for (int block = count; block >= 1; block--) {
        int best = -1;
        for (int s = 0; s < limit; s++)
            if (work.cost[block][s] != COST_NONE && (best < 0 || work.cost[block][s] < work.cost[block][best]))
                best = s;
        if (best < 0) {
            refuse(fault, DECODE_COMPARISON_PLACE, 0, 0, block);
            fault->item = (uint32_t)block;
            return DECODE_COMPARISON_PLACE;
        }
        chosen[block] = best;
        limit = best;
    }
    // Padding lines are all alike: the ones taken follow the last line in a row.
    uint32_t lines = program->line_count;
    int padding_line = lines ? program->lines[lines - 1].first + program->lines[lines - 1].rows : 0;
    for (int block = 1; block <= count; block++) {
        const block_slot &slot = work.slots[chosen[block]];
        if (slot.column != COIL_CELL) {
            program->grid[slot.line].contacts[slot.column - 1].block = (uint8_t)block;
        } else if (slot.rung >= 0) {
            program->lines[slot.rung].coil_block = (uint8_t)block;
        } else {
            decode_line &l = program->lines[program->line_count++];
            l = decode_line{};
            l.first = (uint16_t)padding_line++;
            l.rows = 1;
            l.columns = COLUMNS;
            l.coil_block = (uint8_t)block;
        }
    }
    return DECODE_OK;
}

// --- texts ------------------------------------------------------------------------------

struct text_out {
    char *out;
    size_t size;
    size_t used;
    bool cut;
};

void put(text_out *t, const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (t->used + 1 >= t->size) {
            t->cut = true;
            return;
        }
        t->out[t->used++] = s[i];
    }
    t->out[t->used] = '\0';
}

void put_text(text_out *t, const char *s)
{
    put(t, s, strlen(s));
}

void putf(text_out *t, const char *format, long value)
{
    char number[32];
    int n = snprintf(number, sizeof number, format, value);
    put(t, number, n > 0 ? (size_t)n : 0);
}

void finish_text(text_out *t)
{
    if (t->size > 0)
        t->out[t->used < t->size ? t->used : t->size - 1] = '\0';
}

// An operand as the parser reads it back: T with index K or L would read as
// TK or TL, C with index C as CC, so a blank keeps the index apart.
void put_operand(text_out *t, int code, int index)
{
    char digit = index_digit((unsigned)index);
    put_text(t, operand_code_letters(code));
    if ((code == OPERAND_T && (digit == 'K' || digit == 'L')) || (code == OPERAND_C && digit == 'C'))
        put(t, " ", 1);
    put(t, &digit, 1);
}

const char *const operator_texts[] = {"", ">", ">=", "=", "<>", "<=", "<"};
const char *const time_base_texts[] = {"", "10MS", "100MS", "M:S", "H:M", "H"};

void put_comparison_operand(text_out *t, int32_t code, int32_t number)
{
    if (code == OPERAND_CONSTANT)
        putf(t, "%ld", number);
    else
        put_operand(t, code, number);
}

void put_block(text_out *t, const decode_comparison &c)
{
    put(t, "[", 1);
    put_comparison_operand(t, c.first_code, c.first_number);
    put_text(t, operator_texts[c.operator_code]);
    put_comparison_operand(t, c.second_code, c.second_number);
    put(t, "]", 1);
}

// Writes the element of a cell inside a column's rows: a constant stands for
// one that the grid does not hold, set apart from an element before it in
// series (Q1 0, not Q10).
void put_element(text_out *t, const decoded_program *program, const decode_cell &cell, bool in_series)
{
    if (cell.block) {
        put_block(t, program->comparisons[cell.block - 1]);
        return;
    }
    if (cell.kind != DECODE_CELL_ELEMENT) {
        if (in_series)
            put(t, " ", 1);
        put(t, "0", 1);
        return;
    }
    if (cell.negated)
        put(t, "/", 1);
    put_operand(t, cell.code, cell.index);
}

void put_line_text(text_out *t, const decoded_program *program, const decode_line &l)
{
    for (int column = 1; column <= l.columns; column++) {
        bool in_series = column > 1;
        if (column > 1 && l.top[column] == 0 && l.bottom[column - 1] > 0) {
            put(t, ".", 1);
            in_series = false;
        }
        for (int row = l.top[column]; row <= l.bottom[column]; row++) {
            if (row > l.top[column]) {
                put(t, "+", 1);
                in_series = false;
            }
            put_element(t, program, program->grid[l.first + row].contacts[column - 1], in_series);
        }
    }
    if (l.open_branch)
        put(t, "+", 1);
    const decode_coil &coil = program->grid[l.first].coil;
    if (l.continuation) {
        put_text(t, "=+");
    } else if (coil.address) {
        put(t, "=", 1);
        if (coil.modifier)
            put(t, &coil.modifier, 1);
        put_operand(t, coil.code, coil.index);
    } else if (l.coil_block) {
        put(t, "=", 1);
        put_block(t, program->comparisons[l.coil_block - 1]);
    } else if (l.row_after_coil) {
        put_text(t, "=0");  // a coil without address, for the '+' after it
    } else if (l.columns == 0) {
        put(t, "=", 1);
    }
    if (l.row_after_coil)
        put(t, "+", 1);
}

decode_result write_line_texts(decoded_program *program, decode_fault *fault)
{
    program->text_used = 0;
    for (uint32_t i = 0; i < program->line_count; i++) {
        decode_line &l = program->lines[i];
        char *line = work.line_text;
        text_out t = {line, sizeof work.line_text, 0, false};
        line[0] = '\0';
        put_line_text(&t, program, l);
        if (t.cut || t.used > DECODE_LINE_TEXT_MAX)
            return refuse(fault, DECODE_LINE_TOO_LONG, (uint32_t)l.first + 1, 0, (int64_t)t.used, DECODE_LINE_TEXT_MAX);
        l.text = program->text_used;
        l.text_length = (uint16_t)t.used;
        memcpy(program->text + program->text_used, line, t.used + 1);
        program->text_used += (uint32_t)t.used + 1;
    }
    return DECODE_OK;
}

// --- the program as the caller sees it ----------------------------------------------------

void fill_grid(decoded_program *program)
{
    for (int line = 0; line < DECODE_GRID_LINES; line++) {
        decode_grid_line &g = program->grid[line];
        for (int column = 1; column <= COLUMNS; column++) {
            const raw_cell &raw = work.cells[line][column];
            decode_cell &cell = g.contacts[column - 1];
            cell = decode_cell{};
            cell.links = raw.links;
            cell.address = raw.address;
            if (raw.address >= 2) {
                cell.kind = DECODE_CELL_ELEMENT;
                cell.negated = (raw.bytes[1] & NEGATED_BIT) ? 1 : 0;
                cell.code = work.contacts[raw.address].code;
                cell.index = work.contacts[raw.address].index;
            } else if (raw.address == 1) {
                cell.kind = DECODE_CELL_CONNECTION;
            } else {
                cell.kind = DECODE_CELL_NOTHING;
            }
        }
        g.coil = decode_coil{};
        if (work.coil_values[line]) {
            const coil_name *name = find_coil(work.coil_values[line]);
            g.coil = {work.coil_values[line], name->code, name->index, name->modifier};
        }
    }
}

void fill_lines(decoded_program *program)
{
    program->line_count = 0;
    for (int line = 0; line <= work.last_used;) {
        const rung_shape &s = work.start_shape[line];
        decode_line &l = program->lines[program->line_count++];
        l = decode_line{};
        l.first = (uint16_t)line;
        l.rows = (uint16_t)(work.start_rows[line] + 1);
        l.continuation = continues_above(line) ? 1 : 0;
        l.columns = (uint8_t)s.columns;
        for (int column = 1; column <= COLUMNS; column++) {
            l.top[column] = (uint8_t)s.top[column];
            l.bottom[column] = (uint8_t)s.bottom[column];
        }
        l.open_branch = s.open_branch;
        l.row_after_coil = s.row_after_coil;
        // Cells of a branch row before the column that opened it are empty.
        for (int row = 1; row < l.rows; row++)
            for (int column = 1; column <= COLUMNS; column++) {
                decode_cell &cell = program->grid[line + row].contacts[column - 1];
                if (cell.kind == DECODE_CELL_NOTHING && cell.links != 0 && cell.links != LINK_JOINED)
                    cell.kind = DECODE_CELL_EMPTY;
            }
        line += l.rows;
    }
}

}  // namespace

decode_result decode_program(const uint8_t *image, size_t image_length, const uint8_t *parameters,
                             size_t parameters_length, const decode_target *target, decoded_program *program,
                             decode_fault *fault)
{
    decode_fault ignored;
    if (!fault)
        fault = &ignored;
    *fault = decode_fault{};
    *program = decoded_program{};
    if (!image || image_length != DECODE_IMAGE_BYTES)
        return refuse(fault, DECODE_IMAGE_SIZE, 0, 0, (int64_t)(image ? image_length : 0), DECODE_IMAGE_BYTES);
    for (int i = 0; i < MAGIC_BYTES; i++)
        if (image[i] != program_magic[i])
            return refuse(fault, DECODE_IMAGE_MAGIC, 0, 0, i);
    if (image[MAGIC_BYTES] != PROGRAM_FORMAT_WORD_FIRST ||
        (image[MAGIC_BYTES + 1] != PROGRAM_FORMAT_WORD_OLD && image[MAGIC_BYTES + 1] != PROGRAM_FORMAT_WORD_NEW))
        return refuse(fault, DECODE_FORMAT_WORD, 0, 0, read_u16(image + MAGIC_BYTES));
    program->new_format = image[MAGIC_BYTES + 1] == PROGRAM_FORMAT_WORD_NEW;

    decode_result result = read_parameters(parameters, parameters_length, program, fault);
    if (result != DECODE_OK)
        return result;
    if (!target)
        return refuse(fault, DECODE_TARGET, 0, 0, 0);
    result = check_target(target, fault);
    if (result != DECODE_OK)
        return result;
    if (target->model)
        snprintf(program->model, sizeof program->model, "%s", target->model);
    program->base = target->base;
    program->counts = target->counts;
    work.counts = target->counts;
    compute_bases(work.counts);
    int64_t highest = 0;
    if (!build_names(&highest)) {
        refuse(fault, DECODE_TARGET, 0, 0, highest, ADDRESS_SPACE - 1);
        fault->field = DECODE_COUNT_ADDRESS_SPACE;
        return DECODE_TARGET;
    }

    result = read_cells(image + GRID_OFFSET, fault);
    if (result != DECODE_OK)
        return result;
    memset(work.start_state, 0, sizeof work.start_state);
    work.steps = 0;
    work.mismatch_start = work.mismatch_rows = work.mismatch_line = work.mismatch_cell = -1;
    if (!decode_from(0)) {
        int line = work.mismatch_line >= 0 ? work.mismatch_line : 0;
        int cell = work.mismatch_cell >= 1 ? work.mismatch_cell : 1;
        uint32_t found = cell == COIL_CELL ? work.coil_values[line] : read_u16(work.cells[line][cell].bytes);
        return refuse(fault, DECODE_SHAPE, (uint32_t)line + 1, (uint32_t)cell, found);
    }
    fill_grid(program);
    fill_lines(program);
    result = place_blocks(program, fault);
    if (result != DECODE_OK)
        return result;
    return write_line_texts(program, fault);
}

const char *decode_line_text(const decoded_program *program, uint32_t number)
{
    if (number < 1 || number > program->line_count)
        return nullptr;
    return program->text + program->lines[number - 1].text;
}

int32_t decode_program_text(const decoded_program *program, const char *line_end, char *out, size_t size)
{
    text_out t = {out, size, 0, size == 0};
    if (size > 0)
        out[0] = '\0';
    if (program->model[0]) {
        put_text(&t, "$CPU=");
        put_text(&t, program->model);
        put_text(&t, line_end);
    }
    if (program->new_format) {
        put_text(&t, "$FIRMWARE=4");
        put_text(&t, line_end);
    }
    static const char *const capacity_directives[] = {"$NI=", "$NIW=", "$NO=", "$NZ=", "$NH=", "$NTXT="};
    for (int i = 0; i < 6; i++) {
        int32_t value = program->counts.*count_fields[i], base = program->base.*count_fields[i];
        if (i + 1 == DECODE_COUNT_KEYS && !program->counts.display)
            continue;  // keys count only with a display
        if (value == base)
            continue;
        put_text(&t, capacity_directives[i]);
        putf(&t, "%ld", value);
        put_text(&t, line_end);
    }
    for (int i = 0; i < DECODE_TIMERS; i++) {
        const decode_timer &timer = program->timers[i];
        char index = (char)(i < 9 ? '1' + i : 'A' + i - 9);
        if (timer.preset || timer.time_base) {
            put_text(&t, "$TPRED ");
            put(&t, &index, 1);
            putf(&t, "=%ld", timer.preset);
            put_text(&t, line_end);
        }
        if (timer.time_base) {
            put_text(&t, "$TTB ");
            put(&t, &index, 1);
            put(&t, "=", 1);
            put_text(&t, time_base_texts[timer.time_base]);
            put_text(&t, line_end);
        }
    }
    for (uint32_t i = 0; i < program->line_count; i++) {
        put_text(&t, program->text + program->lines[i].text);
        put_text(&t, line_end);
    }
    finish_text(&t);
    return t.cut ? DECODE_BUFFER_TOO_SMALL : (int32_t)t.used;
}

// --- the drawing -----------------------------------------------------------------------

namespace {

enum { CELL_WIDTH = 7, DRAW_ROW_MAX = 2 + COLUMNS * (CELL_WIDTH + 1) + 16 };

bool wired(const decode_cell &cell)
{
    return cell.kind == DECODE_CELL_ELEMENT || cell.kind == DECODE_CELL_CONNECTION;
}

bool links_down(const decode_cell &cell)
{
    return (cell.links & DECODE_LINK_DOWN) != 0;
}

// Ends a drawn row: without its trailing blanks, then the line end.
void put_row(text_out *t, char *row, size_t length, const char *line_end)
{
    while (length > 0 && row[length - 1] == ' ')
        length--;
    put(t, row, length);
    put_text(t, line_end);
}

void draw_grid_line(text_out *t, const decoded_program *program, int line, bool main_row, const char *line_end)
{
    const decode_grid_line &g = program->grid[line];
    const decode_grid_line *above = line > 0 ? &program->grid[line - 1] : nullptr;
    char row[DRAW_ROW_MAX + 1];
    text_out r = {row, sizeof row, 0, false};
    row[0] = '\0';
    put_text(&r, " |");
    for (int column = 0; column < COLUMNS; column++) {
        const decode_cell &cell = g.contacts[column];
        char content[CELL_WIDTH + 1];
        memset(content, cell.kind == DECODE_CELL_CONNECTION ? '-' : ' ', CELL_WIDTH);
        content[CELL_WIDTH] = '\0';
        if (cell.kind == DECODE_CELL_ELEMENT) {
            char name[CELL_WIDTH + 1];
            text_out n = {name, sizeof name, 0, false};
            name[0] = '\0';
            if (cell.negated)
                put(&n, "/", 1);
            put_operand(&n, cell.code, cell.index);
            memset(content, '-', CELL_WIDTH);
            memcpy(content + 2, name, n.used < CELL_WIDTH - 2 ? n.used : CELL_WIDTH - 2);
        }
        put(&r, content, CELL_WIDTH);
        bool next_wired = column + 1 < COLUMNS ? wired(g.contacts[column + 1]) : main_row && g.coil.address != 0;
        char junction = ' ';
        if (links_down(cell) || (above && links_down(above->contacts[column])))
            junction = '+';
        else if (wired(cell) && next_wired)
            junction = '-';
        put(&r, &junction, 1);
    }
    if (main_row && g.coil.address) {
        put_text(&r, "--(");
        if (g.coil.modifier)
            put(&r, &g.coil.modifier, 1);
        put_operand(&r, g.coil.code, g.coil.index);
        put(&r, ")", 1);
    }
    put_row(t, row, r.used, line_end);
}

// The vertical links under a grid line; false when it has none.
bool draw_links(text_out *t, const decoded_program *program, int line, bool always, const char *line_end)
{
    char row[DRAW_ROW_MAX + 1];
    size_t length = 0;
    bool any = false;
    row[length++] = ' ';
    row[length++] = '|';
    for (int column = 0; column < COLUMNS; column++) {
        memset(row + length, ' ', CELL_WIDTH);
        length += CELL_WIDTH;
        bool down = links_down(program->grid[line].contacts[column]);
        any = any || down;
        row[length++] = down ? '|' : ' ';
    }
    if (any || always)
        put_row(t, row, length, line_end);
    return any;
}

}  // namespace

int32_t decode_draw(const decoded_program *program, const char *line_end, char *out, size_t size)
{
    text_out t = {out, size, 0, size == 0};
    if (size > 0)
        out[0] = '\0';
    for (uint32_t i = 0; i < program->line_count; i++) {
        const decode_line &l = program->lines[i];
        putf(&t, "L%ld ", (long)i + 1);
        put_text(&t, program->text + l.text);
        put_text(&t, line_end);
        for (int row = 0; row < l.rows; row++) {
            draw_grid_line(&t, program, l.first + row, row == 0, line_end);
            draw_links(&t, program, l.first + row, row + 1 < l.rows, line_end);
        }
    }
    finish_text(&t);
    return t.cut ? DECODE_BUFFER_TOO_SMALL : (int32_t)t.used;
}
