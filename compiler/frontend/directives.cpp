// Directive and definition lines of both passes: conditional blocks ($IF,
// $ENDIF), directive dispatch, and definition lines handed to the
// definitions text, the tables, the patterns and the labels.
#include "compiler/frontend/directives.h"

#include <cstring>

#include "common/message_ids.h"
#include "common/text.h"
#include "compiler/compiler_limits.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/tables.h"
#include "compiler/frontend/target.h"
#include "compiler/report/diagnostics.h"

// A quote mark only flips the quoted state and is kept as written, so "ab'cd'ef" becomes
// "AB'cd'EF"; after an odd quote the rest of the line stays as written.
void normalise_case(char *text)
{
    int quoted = 0;
    for (char *c = text; *c != '\0'; c++) {
        if (*c == '\'')
            quoted = !quoted;
        else if (!quoted)
            *c = ascii_upper(*c);
    }
}

// Both arguments are ignored, so open_conditional reports MSG_IF_TEST_INCORRECT for each $IF it
// evaluates outside a skipped level.
if_test_result evaluate_if_test(const char *name, const char *value)
{
    // This system knows no test: every $IF is incorrect.
    return IF_TEST_INCORRECT;
}

// "$IF name=value": four levels at most.
static void open_conditional(directives_state *conditionals, const char *text, uint32_t line)
{
    // A refused $IF opens no level: level stays at CONDITIONAL_LEVELS, the highest index the flag
    // arrays hold.
    if (conditionals->level == CONDITIONAL_LEVELS) {
        report_error(MSG_IF_TOO_DEEP, line, NULL);
        return;
    }
    // The level is opened before the text is checked, so an $IF without '=' still leaves an open
    // level with both flags clear.
    conditionals->level++;
    conditionals->condition_met[conditionals->level] = 0;
    conditionals->skipping[conditionals->level] = 0;

    // Skips the "$IF " that directives_handle matched.
    const char *name = text + 4;
    const char *equals = strchr(name, '=');
    if (equals == NULL) {
        report_error(MSG_IF_EQUALS_MISSING, line, NULL);
        return;
    }
    char name_text[LINE_BUFFER_SIZE];
    size_t name_length = (size_t)(equals - name);
    if (name_length > LINE_TEXT_MAX)
        name_length = LINE_TEXT_MAX;
    memcpy(name_text, name, name_length);
    name_text[name_length] = '\0';
    // The test runs even inside a skipped block; its result and any report are then dropped by the
    // check below.
    if_test_result result = evaluate_if_test(name_text, equals + 1);

    // Inside a skipping level the new level skips too, whatever the test says; level 1 does not
    // look at level 0.
    if (conditionals->level >= 2 && conditionals->skipping[conditionals->level - 1]) {
        conditionals->skipping[conditionals->level] = 1;
        return;
    }
    if (result == IF_TEST_HOLDS)
        conditionals->condition_met[conditionals->level] = 1;
    else if (result == IF_TEST_FAILS)
        conditionals->skipping[conditionals->level] = 1;
    else
        report_error(MSG_IF_TEST_INCORRECT, line, NULL);
}

static void close_conditional(directives_state *conditionals, uint32_t line)
{
    // A level closes only when one of its flags is set; otherwise MSG_ENDIF_WITHOUT_IF is reported
    // and the level stays open.
    if (conditionals->condition_met[conditionals->level] || conditionals->skipping[conditionals->level]) {
        conditionals->condition_met[conditionals->level] = 0;
        conditionals->skipping[conditionals->level] = 0;
        conditionals->level--;
        return;
    }
    report_error(MSG_ENDIF_WITHOUT_IF, line, NULL);
}

directive_line_result directives_handle(directives_state *conditionals, target_state *target,
                                        definitions_state *definitions, char *text, uint32_t line, int pass)
{
    if (text[0] != '$')
        return DIRECTIVE_LINE_NOT;
    // $END marks the end of the program but stops nothing: the lines after it
    // are compiled as every earlier compilation of such a text compiled them.
    if (strcmp(text, "$END") == 0)
        return DIRECTIVE_LINE_CONSUMED;
    // $ENDIF and $IF are handled before the skip test, so nesting is still counted inside a
    // skipped block.
    if (strcmp(text, "$ENDIF") == 0) {
        close_conditional(conditionals, line);
        return DIRECTIVE_LINE_CONSUMED;
    }
    if (strncmp(text, "$IF ", 4) == 0) {
        open_conditional(conditionals, text, line);
        return DIRECTIVE_LINE_CONSUMED;
    }
    // Any other directive in a skipped block is consumed without a report.
    if (conditionals->skipping[conditionals->level])
        return DIRECTIVE_LINE_CONSUMED;
    target_directive_result result = target_directive(target, definitions, text, line, pass);
    if (result == TARGET_NO_MEMORY)
        return DIRECTIVE_LINE_NO_MEMORY;
    // Pass 1 ignores what it does not know, so that it is reported once.
    if (result == TARGET_NOT_DIRECTIVE && pass == 2)
        report_error(MSG_DIRECTIVE_INCORRECT, line, NULL);
    return DIRECTIVE_LINE_CONSUMED;
}

definition_line_result directives_definition_line(definitions_state *definitions, tables_state *tables, char *text,
                                                  uint32_t line, int pass, uint32_t ladder_lines)
{
    // Labels are checked before the pass filter, so both passes hand them on with their pass and
    // ladder_lines.
    if (text[0] == '@')
        return tables_define_label(definitions, text, line, pass, ladder_lines);
    if (text[0] != '#')
        return LINE_NOT_DEFINITION;
    // Pass 2 consumes definition lines without work: pass 1 has already recorded them.
    if (pass != 1)
        return LINE_CONSUMED;
    // "##" lines go to tables_handle_line, "###" lines to tables_register_pattern.
    if (text[1] == '#') {
        if (text[2] == '#')
            return tables_register_pattern(tables, text, line);
        return tables_handle_line(definitions, text, line);
    }
    if (strchr(text, '=') == NULL) {
        report_error(MSG_EQUALS_MISSING, line, NULL);
        return LINE_CONSUMED_AFTER_ERROR;
    }
    // DEFINITION_DUPLICATE also counts as consumed; definitions_add has already reported it.
    return definitions_add(definitions, text, line) == DEFINITION_NO_MEMORY ? LINE_FATAL : LINE_CONSUMED;
}

// These three read only the innermost open level.
int conditional_level(const directives_state *conditionals)
{
    return conditionals->level;
}

int conditional_skipping(const directives_state *conditionals)
{
    return conditionals->skipping[conditionals->level];
}

int conditional_met(const directives_state *conditionals)
{
    return conditionals->condition_met[conditionals->level];
}
