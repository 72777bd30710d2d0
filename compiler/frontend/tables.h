// Definition tables (##N:NAME=value), assignment patterns (###NAMES=first:last)
// and labels (@NAME).
#pragma once

#include <cstdint>

#include "compiler/frontend/definitions.h"

enum { PATTERN_MAX = 32, PATTERN_NAMES_MAX = 127, PATTERN_OPERAND_MAX = 63, ASSIGNED_VALUE_MAX = 63 };

// A pattern: the names it gives operands to, in turn from next up to last.
struct tables_pattern {
    char names[PATTERN_NAMES_MAX + 1];   // names separated by '&'
    char next[PATTERN_OPERAND_MAX + 1];  // operand the next assignment gives
    char last[PATTERN_OPERAND_MAX + 1];  // limit; empty once exhausted
};

// The patterns of the program text, in the order met.
struct tables_state {
    tables_pattern patterns[PATTERN_MAX];
    int pattern_count;
};

// Each returns a definition_line_result (definitions.h).
// A table line: LINE_CONSUMED, LINE_CONSUMED_AFTER_ERROR or LINE_FATAL.
definition_line_result tables_handle_line(definitions_state *definitions, const char *text, uint32_t line);
// LINE_CONSUMED or LINE_CONSUMED_AFTER_ERROR.
definition_line_result tables_register_pattern(tables_state *tables, const char *text, uint32_t line);
// Pass 1: defines the label as ladder_lines, the non-empty ladder lines
// before it in the pass, and empties text: LINE_EMPTIED or LINE_FATAL.
// Pass 2: LINE_CONSUMED.
definition_line_result tables_define_label(definitions_state *definitions, char *text, uint32_t line, int pass,
                                           uint32_t ladder_lines);
enum pattern_result { PATTERN_ASSIGNED = 0, PATTERN_NONE_APPLIES = 1, PATTERN_FATAL = -1 };
// Offers an undefined name to the patterns: PATTERN_ASSIGNED and the value
// (buffer of ASSIGNED_VALUE_MAX + 1) when one assigned it and defined the
// name.
pattern_result tables_assign_from_pattern(tables_state *tables, definitions_state *definitions, const char *name,
                                          uint32_t line, char *value);
