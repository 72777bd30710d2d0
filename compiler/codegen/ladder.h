// Ladder line compiler: rungs of contacts in series and parallel ending in one
// coil, compiled into the relay's grid of 120 lines of five contacts and a
// coil; comparison blocks become V elements and comparison table entries.
#pragma once

#include <cstdint>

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

// Compiles one ladder line at the grid line count. An empty text clears the
// grid line at the count without raising it.
ladder_compile_result compile_ladder_line(const char *text);
enum list_ladder_result {
    LADDER_LINE_DONE = 0,  // errors in the line are reported: go on
    LADDER_LINE_STOP = -1  // the listing cannot take it or the grid is full (reported)
};
// The second pass's ladder step: lists the line as "L%u %s" and compiles it,
// reporting errors at line. A list_ladder_result.
list_ladder_result list_ladder_line(const char *text, uint32_t line);
// Start of a pass: grid line count, comparison count and the ladder lines
// of the pass (pass_counters.h) to 0.
void ladder_start_pass(void);
// Fills the grid with empty lines up to GRID_LINES (end of compilation).
void ladder_pad_grid(void);

uint32_t grid_line_count(void);
const uint8_t *grid_image(void);  // GRID_IMAGE_BYTES
uint32_t comparison_count(void);
const comparison_entry *comparison_table(void);

// Addresses of the variable map with the current address map; -1 when the
// operand has none in that position. modifier: 0, 'I', 'S' or 'R'.
int32_t contact_address(int code, int32_t index);
int32_t coil_address(int code, int modifier, int32_t index);
// Every state of this module and the pass counters back to program start.
void ladder_reset(void);
