// Directive and definition lines of both passes: conditional blocks,
// directive dispatch, and the definition lines (#, ##, ###, @) handed to the
// definitions text, the tables, the patterns and the labels.
#pragma once

#include <cstdint>

#include "compiler/frontend/definitions.h"
#include "compiler/frontend/tables.h"
#include "compiler/frontend/target.h"

enum { CONDITIONAL_LEVELS = 4 };

// The $IF levels open at the line reached; level 0 is the program itself.
struct directives_state {
    int level;
    int condition_met[CONDITIONAL_LEVELS + 1];
    int skipping[CONDITIONAL_LEVELS + 1];
};

// Upper-cases a to z outside single-quoted stretches, in place.
void normalise_case(char *text);
enum directive_line_result {
    DIRECTIVE_LINE_NOT = 0,        // text does not start with '$'
    DIRECTIVE_LINE_CONSUMED = 1,   // errors reported
    DIRECTIVE_LINE_NO_MEMORY = -1  // a timer definition was not recorded (MSG_NO_MEMORY reported)
};
// Handles a '$' line: the conditionals here, the others in the target. A
// directive_line_result; after NO_MEMORY the compilation must stop.
directive_line_result directives_handle(directives_state *conditionals, target_state *target,
                                        definitions_state *definitions, char *text, uint32_t line, int pass);
enum if_test_result { IF_TEST_HOLDS = 1, IF_TEST_FAILS = 0, IF_TEST_INCORRECT = -1 };
// The test of "$IF name=value": an if_test_result.
if_test_result evaluate_if_test(const char *name, const char *value);
// A definition line (#, ##, ###, @), made in pass 1 only; a label takes
// ladder_lines, the non-empty ladder lines met before it. A
// definition_line_result (definitions.h).
definition_line_result directives_definition_line(definitions_state *definitions, tables_state *tables, char *text,
                                                  uint32_t line, int pass, uint32_t ladder_lines);
// Conditional state as the passes read it.
int conditional_level(const directives_state *conditionals);
int conditional_skipping(const directives_state *conditionals);  // the innermost level skips its lines
int conditional_met(const directives_state *conditionals);       // the innermost level's condition held
