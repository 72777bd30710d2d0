// The definitions text: #NAME=value lines ended by CR LF, written as
// _MAIN.DBG, and the lookups of the symbol references in it.
#pragma once

#include <cstdint>

enum {
    DEFINITIONS_GROWTH = 65536  // the text's first capacity and its unit of growth
};

enum add_definition_result {
    DEFINITION_ADDED = 0,
    DEFINITION_DUPLICATE = 1,  // refused (MSG_DEFINED_TWICE reported)
    DEFINITION_NO_MEMORY = -1  // MSG_NO_MEMORY reported: the compilation stops
};

// What a definition line (#, ##, ###, @) came to, for the directives and the
// tables that handle one.
enum definition_line_result {
    LINE_NOT_DEFINITION = 0,
    LINE_CONSUMED = 1,
    LINE_CONSUMED_AFTER_ERROR = 2,
    LINE_EMPTIED = 3,  // to be stored back empty (labels)
    LINE_FATAL = -1
};

// Appends "#NAME=value" and CR LF. An add_definition_result.
add_definition_result add_definition(const char *text, uint32_t line);
// Position of the first occurrence of text anywhere in the definitions text
// (not only at line starts), or -1. Keys "#NAME=" are answered from an index
// kept by add_definition: the block must not be written by anyone else while
// lookups go on (the upper-casing for _MAIN.DBG comes after the last one).
int64_t find_definition(const char *text);

// The definitions text's block (-1 while there is none) and used length.
int definitions_block(void);
uint32_t definitions_length(void);
// Frees the definitions text and its index.
void definitions_reset(void);
