// Sizes shared by the compiler's steps.
#pragma once

enum {
    LINE_TEXT_MAX = 1024,  // characters of a program-text line
    LINE_BUFFER_SIZE = LINE_TEXT_MAX + 1,
    PATH_TEXT_MAX = 287,  // characters of a composed file path
    SYMBOL_PATH_MAX = 259,
    SOURCE_REFERENCE_MAX = 511
};

// The largest inputs read (docs/files.md): far above any relay program's
// text (120 grid lines and their definitions) or any project's symbols, and
// far below what would take the memory of the machine.
const unsigned long PROGRAM_TEXT_FILE_MAX = 64ul << 20;  // _MAIN.ZL2, bytes
const unsigned long SYMBOL_FILE_MAX = 64ul << 20;        // _MAIN.SYM, bytes
