// Ladder line compiler: rungs of contacts in series and parallel ending in one
// coil, compiled into the relay's grid of 120 lines of five contacts and a
// coil; comparison blocks become V elements and comparison table entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/codegen/listing.h"
#include "compiler/compiler_limits.h"
#include "compiler/frontend/target.h"

enum { GRID_LINES = 120, GRID_LINE_BYTES = 12, GRID_IMAGE_BYTES = GRID_LINES * GRID_LINE_BYTES, COMPARISON_MAX = 8 };

enum ladder_compile_result {
    LADDER_COMPILED = 0,
    LADDER_SYNTAX = -1,
    LADDER_TOO_MANY_COMPARISONS = -100,
    LADDER_GRID_FULL = -1000
};

struct comparison_entry {
    int32_t operator_code;  // 1 ">", 2 ">=", 3 "=", 4 "<>", 5 "<=", 6 "<"
    int32_t first_code, first_number, second_code, second_number;
};

// A mistake of the line compiled last that compiles all the same but cannot
// be meant; the second pass reports it as a warning once the line compiled.
struct ladder_finding {
    uint8_t kind;
    uint8_t code;    // an index beyond its class: the operand code
    uint16_t start;  // the text concerned in line_text, start to end
    uint16_t end;
    uint16_t split;  // a constant right after an operand: where the constant starts
};

enum {
    LADDER_CELL_COLUMNS = 7,  // columns 1 to 5 the contacts, 6 the coil; 0 unused
    // A finding for every contact cell, the coil and up to three for every
    // comparison block (its operands, its order, its closing bracket).
    LADDER_FINDINGS_MAX = GRID_LINES * 5 + 1 + 4 * COMPARISON_MAX,
    // Every element a program's grid can hold, and the operands of its
    // comparison blocks.
    LADDER_USES_MAX = GRID_LINES * 8 + 2 * COMPARISON_MAX
};

// What a ladder line does with an element.
enum ladder_use_kind {
    USE_CONTACT = 0,
    USE_NEGATED = 1,
    USE_COIL = 2,  // a plain coil of an output, an auxiliary relay, a text, the backlight
    USE_SET = 3,
    USE_RESET = 4,
    USE_IMPULSE = 5,
    USE_COMPARE = 6,  // an operand of a comparison block
    USE_COUNTER = 7   // a timer's or counter's coil: its operand as written (T, RT, CC, DC, RC, TK, RK)
};

// One use of an element in a ladder line that compiled in the second pass.
struct ladder_use {
    uint8_t element;  // the operand code of the element's class: C for CC, DC and RC
    uint8_t index;
    uint8_t kind;          // a ladder_use_kind
    uint8_t operand;       // the operand code as written
    uint8_t reset;         // USE_COUNTER: written with the R modifier (RT)
    uint16_t column;       // 1-based in the program text's line, 0 when not known
    uint32_t line;         // the program text's line index
    uint32_t ladder_line;  // the ladder line's listing number
};

// The grid and the comparison table of the pass, and the work of the line
// being compiled.
struct ladder_state {
    uint8_t grid[GRID_LINES][GRID_LINE_BYTES];  // the grid lines of the program image
    uint32_t grid_lines;                        // grid lines filled in this pass
    uint32_t previous_extra_rows;               // branch rows of the last encoded line
    comparison_entry comparisons[COMPARISON_MAX];
    uint32_t comparisons_used;
    uint32_t lines_in_pass;  // non-empty ladder lines met in this pass (labels take it)
    // Working grid of one line.
    uint16_t cells[GRID_LINES][LADDER_CELL_COLUMNS];
    ladder_finding findings[LADDER_FINDINGS_MAX];
    uint32_t findings_used;
    // The work copy of the line being compiled; findings point into it.
    char line_text[LINE_BUFFER_SIZE];
    // Why the line compiled last is a syntax error (kind 0: not said).
    ladder_finding syntax;
    // Where line_text begins in the program text's line: the column of its
    // first character less one, or -1 when the line was rewritten (names
    // replaced) and columns are not known. The second pass sets it.
    int32_t column_base;
    uint32_t text_start;  // blanks skipped before line_text
    // The uses of the second pass, and the line being compiled.
    ladder_use uses[LADDER_USES_MAX];
    uint32_t uses_used;
    uint32_t use_line, use_ladder_line;
};

// Compiles one ladder line at the grid line count, with the target's address
// map. An empty text clears the grid line at the count without raising it.
ladder_compile_result ladder_compile_line(ladder_state *ladder, const target_state *target, const char *text);
enum list_ladder_result {
    LADDER_LINE_DONE = 0,  // errors in the line are reported: go on
    LADDER_LINE_STOP = -1  // the listing cannot take it or the grid is full (reported)
};
// The second pass's ladder step: lists the line as "L%u %s" and compiles it,
// reporting errors and warnings at line. A list_ladder_result.
list_ladder_result ladder_list_line(ladder_state *ladder, listing_state *listing, const target_state *target,
                                    const char *text, uint32_t line);
// Start of a pass: grid line count, comparison count and the ladder lines of
// the pass to 0, the grid empty.
void ladder_start_pass(ladder_state *ladder);
// Fills the grid with empty lines up to GRID_LINES (end of compilation).
void ladder_pad_grid(ladder_state *ladder, const target_state *target);
// The second pass's end: warnings for what only the whole program shows
// (a coil driven from several lines, a set without reset, a timer without
// its time base or preset), at the lines where they stand.
void ladder_check_program(const ladder_state *ladder, const target_state *target);
// The relay's name of use's element ("C1" for CC1) into name (size bytes,
// cut to fit), and the rank of its class in the model's element order.
void ladder_use_name(const ladder_use *use, char *name, size_t size);
int ladder_element_rank(int element);
// The element class of an operand code: C for CC, DC and RC, K for TK and
// RK, TX for RX, the code itself for the others.
int ladder_element_class(int code);
