// Sizes shared by the compiler's steps.
#pragma once

enum {
    LINE_TEXT_MAX = 1024,  // characters of a program-text line
    LINE_BUFFER_SIZE = LINE_TEXT_MAX + 1,
    PATH_TEXT_MAX = 287,  // characters of a composed file path
    SYMBOL_PATH_MAX = 259,
    SOURCE_REFERENCE_MAX = 511
};
