// Conditional blocks, directive dispatch, definitions and the definitions
// text (#NAME=value lines ended by CR LF, written as _MAIN.DBG).
#pragma once

#include <cstdint>

enum {
    CONDITIONAL_LEVELS = 4,
    DEFINITIONS_GROWTH = 65536      // the text's first capacity and its unit of growth
};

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
// Appends "#NAME=value" and CR LF. 0 appended, 1 refused as a duplicate
// (message 1041 reported), -1 out of memory (message 1028 reported).
int add_definition(const char *text, uint32_t line);
// Position of the first occurrence of text anywhere in the definitions text
// (not only at line starts), or -1. Keys "#NAME=" are answered from an index
// kept by add_definition: the block must not be written by anyone else while
// lookups go on (the upper-casing for _MAIN.DBG comes after the last one).
int64_t find_definition(const char *text);

// Conditional state as the driver reads it.
int conditional_level(void);
int conditional_skipping(void);       // the innermost level skips its lines
int conditional_met(void);            // the innermost level's condition held

// The definitions text's block (-1 while there is none) and used length.
int definitions_block(void);
uint32_t definitions_length(void);
// Frees the definitions text and resets every state of this module.
void definitions_reset(void);
