// Definition tables (##N:NAME=value), assignment patterns (###NAMES=first:last)
// and labels (@NAME).
#pragma once

#include <cstdint>

enum {
    PATTERN_MAX = 32,
    PATTERN_NAMES_MAX = 127,
    PATTERN_OPERAND_MAX = 63,
    ASSIGNED_VALUE_MAX = 63
};

// 1 done, 2 an error was reported, -1 fatal.
int handle_table_line(const char *text, uint32_t line);
// 1 registered, 2 an error was reported.
int register_pattern(const char *text, uint32_t line);
// Pass 1: defines the label, empties text and returns 3 (-1 fatal). Pass 2: 1.
int define_label(char *text, uint32_t line, int pass);
// Offers an undefined name to the patterns. 0 and the value (buffer of
// ASSIGNED_VALUE_MAX + 1) when one assigned it and defined the name; 1 when no
// pattern applies; -1 fatal.
int assign_from_pattern(const char *name, uint32_t line, char *value);
// Pattern table back to empty (tests).
void tables_reset(void);
