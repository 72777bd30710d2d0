// Reading a compiled program back: the program image (_MAIN.BIN) and the
// parameters (_MAIN.K), with the relay's element counts, become the ladder
// lines and target directives of a program text that compiles to the same
// bytes, and a drawing of the grid as the relay holds it. Below both
// programs: it reads bytes the caller has loaded and shows nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    DECODE_IMAGE_BYTES = 1452,  // magic, format word, 120 grid lines of 12 bytes
    DECODE_GRID_LINES = 120,
    DECODE_CONTACTS = 5,  // contact cells of a grid line; cell 6 is the coil
    DECODE_TIMERS = 16,
    DECODE_COMPARISONS_MAX = 8,
    DECODE_PARAMETERS_HEADER = 72,  // timer count, presets, time bases, block count
    DECODE_COMPARISON_RECORD_BYTES = 20,
    DECODE_LINE_TEXT_MAX = 1024,  // characters of a program-text line that relcomp reads whole
    DECODE_MODEL_NAME_MAX = 31,
    DECODE_COUNT_MAX = 999,  // any capacity beyond this is refused as a target
};

// Results. Every refusal fills a decode_fault that says where and what.
enum decode_result {
    DECODE_OK = 0,
    DECODE_IMAGE_SIZE = -1,         // found: the size; expected: DECODE_IMAGE_BYTES
    DECODE_IMAGE_MAGIC = -2,        // found: offset of the first byte that differs
    DECODE_FORMAT_WORD = -3,        // found: the word, first byte low
    DECODE_PARAMETERS_SIZE = -4,    // found: the size; expected: the size its counts give
    DECODE_TIMER_COUNT = -5,        // found: the count; expected: 16
    DECODE_TIME_BASE = -6,          // item: the timer (1..16); found: the code
    DECODE_COMPARISON_COUNT = -7,   // found: the count; expected: at most 8
    DECODE_COMPARISON_RECORD = -8,  // item: the block (1..8); field: DECODE_FIELD_*; found: its value
    DECODE_TARGET = -9,             // field: the count (DECODE_COUNT_*); found: its value; expected: base's
    DECODE_CELL_ADDRESS = -10,      // a contact no operand has: grid line, cell; found: the address
    DECODE_CELL_FLAGS = -11,        // bits no contact cell holds: grid line, cell; found: the two bytes
    DECODE_COIL_ADDRESS = -12,      // a coil no coil operand has: grid line, cell 6; found: the address
    DECODE_SHAPE = -13,             // no ladder line gives these rows or links: grid line, cell; found:
                                    // the cell's two bytes, first byte low (cell 6: the coil)
    DECODE_COMPARISON_PLACE = -14,  // item: a block no V contact or coil of the grid can be, in order
    DECODE_LINE_TOO_LONG = -15,     // grid line: the line's first; found: its length
    DECODE_BUFFER_TOO_SMALL = -16,  // a rendering did not fit (it is cut, and terminated)
};

// Fields of a refused comparison record.
enum decode_record_field {
    DECODE_FIELD_OPERATOR = 1,
    DECODE_FIELD_FIRST_CODE,
    DECODE_FIELD_FIRST_NUMBER,
    DECODE_FIELD_SECOND_CODE,
    DECODE_FIELD_SECOND_NUMBER
};

// Counts of the target, in the order of decode_counts.
enum decode_count_field {
    DECODE_COUNT_INPUTS = 1,
    DECODE_COUNT_ANALOGUE_INPUTS,
    DECODE_COUNT_OUTPUTS,
    DECODE_COUNT_KEYS,
    DECODE_COUNT_CLOCKS,
    DECODE_COUNT_TEXTS,
    DECODE_COUNT_DISPLAY,
    DECODE_COUNT_FAST_COUNTERS,
    DECODE_COUNT_ANALOGUE_COMPARATORS,
    DECODE_COUNT_EXTENSION_INPUTS,
    DECODE_COUNT_EXTENSION_OUTPUTS,
    DECODE_COUNT_MODEL_NAME,    // a name too long or with characters a directive cannot hold
    DECODE_COUNT_ADDRESS_SPACE  // found: the highest contact address, beyond 10 bits
};

// Where and what a refusal found. Numbers are 1-based; 0 where not named.
struct decode_fault {
    uint32_t grid_line;  // 1..120
    uint32_t cell;       // 1..5 contacts, 6 the coil
    uint32_t item;       // a timer or a comparison block
    uint32_t field;      // decode_record_field or decode_count_field
    int64_t found;
    int64_t expected;
};

// The element counts the address map is made from, as a model or the
// relay's identification gives them. Keys count only with a display.
struct decode_counts {
    int32_t inputs;  // digital and analogue
    int32_t analogue_inputs;
    int32_t outputs;
    int32_t keys;
    int32_t clocks;
    int32_t texts;
    int32_t display;  // 0 or 1
    int32_t fast_counters;
    int32_t analogue_comparators;
    int32_t extension_inputs;
    int32_t extension_outputs;
};

// The target of the program: base is what the model named by model gives
// (or, with model NULL, what the compiler takes without $CPU=); counts are
// what the program was compiled with. Counts that differ from base become
// capacity directives; those that no directive sets must be equal.
struct decode_target {
    const char *model;
    decode_counts base;
    decode_counts counts;
};

enum decode_cell_kind {
    DECODE_CELL_NOTHING = 0,  // no element the relay runs: a branch's unused cell, a constant
    DECODE_CELL_EMPTY,        // an empty cell of a branch row, with its link flags
    DECODE_CELL_CONNECTION,   // a plain connection
    DECODE_CELL_ELEMENT       // an element with its address
};

enum {
    DECODE_LINK_DOWN = 0x40,  // a vertical link from the cell's right edge to the row below
};

// One cell as the grid holds it.
struct decode_cell {
    uint8_t kind;     // decode_cell_kind
    uint8_t negated;  // 1 for /I1
    uint8_t links;    // the link flags (high four bits of the second byte)
    uint8_t code;     // DECODE_CELL_ELEMENT: the operand code (common/operand.h)
    uint8_t index;    // and its index, 1..31
    uint8_t block;    // the comparison block (1..8) the text writes in its place, 0 for none
    uint16_t address;
};

struct decode_coil {
    uint16_t address;  // 0: none
    uint8_t code;      // with an address: the operand code
    uint8_t index;
    char modifier;  // 0, 'I', 'S' or 'R'
};

struct decode_grid_line {
    decode_cell contacts[DECODE_CONTACTS];
    decode_coil coil;
};

// A ladder line: its grid lines and the way its text walks them. Columns
// are 1..5 (top[0] and bottom[0] unused); a column's elements stand on rows
// top..bottom of the line, counted from its first grid line.
struct decode_line {
    uint16_t first;        // its first grid line, 0-based
    uint16_t rows;         // grid lines it takes
    uint8_t continuation;  // "=+": joins the line before at its coil
    uint8_t columns;       // contact columns with elements, 0..5
    uint8_t top[DECODE_CONTACTS + 1], bottom[DECODE_CONTACTS + 1];
    uint8_t open_branch;     // a '+' after the last contact: a row opened without an element
    uint8_t row_after_coil;  // a '+' after the coil opens the last row
    uint8_t coil_block;      // the comparison block (1..8) written as the coil, 0 for none
    uint32_t text;           // offset of its compact text in decoded_program.text
    uint16_t text_length;
};

struct decode_comparison {
    int32_t operator_code;  // 1 ">", 2 ">=", 3 "=", 4 "<>", 5 "<=", 6 "<"
    int32_t first_code, first_number, second_code, second_number;
};

struct decode_timer {
    uint16_t preset;
    uint16_t time_base;  // 0 unset, 1 "10MS", 2 "100MS", 3 "M:S", 4 "H:M", 5 "H"
};

// The whole program read back. Large (about 130 KB): allocate it once.
struct decoded_program {
    char model[DECODE_MODEL_NAME_MAX + 1];  // "" without $CPU=
    decode_counts base, counts;
    uint8_t new_format;  // the format word of firmware 4 and above
    decode_timer timers[DECODE_TIMERS];
    uint32_t comparison_count;
    decode_comparison comparisons[DECODE_COMPARISONS_MAX];
    decode_grid_line grid[DECODE_GRID_LINES];
    uint32_t line_count;
    decode_line lines[DECODE_GRID_LINES];
    uint32_t text_used;
    char text[DECODE_GRID_LINES * (DECODE_LINE_TEXT_MAX + 1)];
};

// Reads the image and the parameters (the bytes of _MAIN.BIN, magic
// included, and of _MAIN.K) for target into program. DECODE_OK, or the
// refusal with fault (which may be NULL) filled; program then holds nothing
// to use. One reading at a time: the search works in the module's state.
decode_result decode_program(const uint8_t *image, size_t image_length, const uint8_t *parameters,
                             size_t parameters_length, const decode_target *target, decoded_program *program,
                             decode_fault *fault);

// The compact text of ladder line number (1-based), or NULL beyond the program.
const char *decode_line_text(const decoded_program *program, uint32_t number);

// Writes the program text: target directives, then the ladder lines, each
// line ended by line_end ("\r\n" for a program text file). Returns the
// length, or DECODE_BUFFER_TOO_SMALL with out cut and terminated.
int32_t decode_program_text(const decoded_program *program, const char *line_end, char *out, size_t size);

// Draws every ladder line as the grid holds it, in plain ASCII: "L<n> text",
// then each row with its five contact cells and the coil, and between rows
// the vertical links. Returns the length, or DECODE_BUFFER_TOO_SMALL with out
// cut and terminated.
int32_t decode_draw(const decoded_program *program, const char *line_end, char *out, size_t size);
