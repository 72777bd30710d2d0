// Directive and definition lines of both passes: conditional blocks,
// directive dispatch, and the definition lines (#, ##, ###, @) handed to the
// definitions text, the tables, the patterns and the labels.
#pragma once

#include <cstdint>

#include "compiler/frontend/definitions.h"

enum { CONDITIONAL_LEVELS = 4 };

// Upper-cases a to z outside single-quoted stretches, in place.
void normalise_case(char *text);
enum directive_line_result {
    DIRECTIVE_LINE_NOT = 0,        // text does not start with '$'
    DIRECTIVE_LINE_CONSUMED = 1,   // errors reported
    DIRECTIVE_LINE_NO_MEMORY = -1  // a timer definition was not recorded (MSG_NO_MEMORY reported)
};
// Handles a '$' line. A directive_line_result; after NO_MEMORY the
// compilation must stop.
directive_line_result handle_directive(char *text, uint32_t line, int pass);
enum if_test_result { IF_TEST_HOLDS = 1, IF_TEST_FAILS = 0, IF_TEST_INCORRECT = -1 };
// The test of "$IF name=value": an if_test_result.
if_test_result evaluate_if_test(const char *name, const char *value);
// A definition_line_result (definitions.h).
definition_line_result handle_definition_line(char *text, uint32_t line, int pass);
// Conditional state as the driver reads it.
int conditional_level(void);
int conditional_skipping(void);  // the innermost level skips its lines
int conditional_met(void);       // the innermost level's condition held
// Conditional state back to program start.
void directives_reset(void);
