// Symbol references: |NAME| from the project's symbol file, _NAME_ from the
// program's own definitions or an assignment pattern.
#pragma once

#include <cstdint>

enum {
    SYMBOL_VALUE_MAX = 128,
    SYMBOL_NAME_MAX = 99
};

// Replaces |NAME| references in text (a buffer of LINE_BUFFER_SIZE), in place.
void resolve_bar_references(char *text, uint32_t line);
// 0 and the value (SYMBOL_VALUE_MAX + 1 bytes) when key is found, else non-zero.
int lookup_symbol_file(const char *key, char *value);
// Replaces _NAME_ references in text (a buffer of LINE_BUFFER_SIZE). 0 at
// least one replaced, 4 none in the line, 1 no closing '_', 3 a name not
// defined, -1 fatal; a line that would overflow or never stop is an error.
int resolve_underscore_references(char *text, uint32_t line, int pass);
