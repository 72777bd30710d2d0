// The definitions text: #NAME=value lines ended by CR LF, written as
// _MAIN.DBG, and the lookups of the symbol references in it.
#pragma once

#include <cstdint>

enum {
    DEFINITIONS_GROWTH = 65536      // the text's first capacity and its unit of growth
};

// Appends "#NAME=value" and CR LF. 0 appended, 1 refused as a duplicate
// (message 1041 reported), -1 out of memory (message 1028 reported).
int add_definition(const char *text, uint32_t line);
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
