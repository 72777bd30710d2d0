// Directive and definition lines of both passes: conditional blocks,
// directive dispatch, and the definition lines (#, ##, ###, @) handed to the
// definitions text, the tables, the patterns and the labels.
#pragma once

#include <cstdint>

enum { CONDITIONAL_LEVELS = 4 };

// Upper-cases a to z outside single-quoted stretches, in place.
void normalise_case(char *text);
// 0 when text does not start with '$', else 1 (the line is consumed; errors
// reported). -1 when a timer definition could not be recorded for lack of
// memory (message 1028 reported): the compilation must stop.
int handle_directive(char *text, uint32_t line, int pass);
// 1 the test holds, 0 it fails, -1 incorrect.
int evaluate_if_test(const char *name, const char *value);
// 0 not a definition line, 1 consumed, 2 consumed after an error, 3 the line
// was emptied and is to be stored back (labels), -1 fatal.
int handle_definition_line(char *text, uint32_t line, int pass);
// Conditional state as the driver reads it.
int conditional_level(void);
int conditional_skipping(void);       // the innermost level skips its lines
int conditional_met(void);            // the innermost level's condition held
// Conditional state back to program start.
void directives_reset(void);
