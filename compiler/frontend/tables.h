// Definition tables (##N:NAME=value), assignment patterns (###NAMES=first:last)
// and labels (@NAME).
#pragma once

#include <cstdint>

#include "compiler/frontend/definitions.h"

enum { PATTERN_MAX = 32, PATTERN_NAMES_MAX = 127, PATTERN_OPERAND_MAX = 63, ASSIGNED_VALUE_MAX = 63 };

// Each returns a definition_line_result (definitions.h).
// LINE_CONSUMED, LINE_CONSUMED_AFTER_ERROR or LINE_FATAL.
definition_line_result handle_table_line(const char *text, uint32_t line);
// LINE_CONSUMED or LINE_CONSUMED_AFTER_ERROR.
definition_line_result register_pattern(const char *text, uint32_t line);
// Pass 1: defines the label and empties text: LINE_EMPTIED or LINE_FATAL.
// Pass 2: LINE_CONSUMED.
definition_line_result define_label(char *text, uint32_t line, int pass);
enum pattern_result { PATTERN_ASSIGNED = 0, PATTERN_NONE_APPLIES = 1, PATTERN_FATAL = -1 };
// Offers an undefined name to the patterns: PATTERN_ASSIGNED and the value
// (buffer of ASSIGNED_VALUE_MAX + 1) when one assigned it and defined the
// name.
pattern_result assign_from_pattern(const char *name, uint32_t line, char *value);
// Pattern table back to empty (tests).
void tables_reset(void);
