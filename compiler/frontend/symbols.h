// Symbol references: |NAME| from the project's symbol file, _NAME_ from the
// program's own definitions or an assignment pattern.
#pragma once

#include <cstdint>

enum { SYMBOL_VALUE_MAX = 128, SYMBOL_NAME_MAX = 99 };

// Replaces |NAME| references in text (a buffer of LINE_BUFFER_SIZE), in place.
// A key not in the symbol file: MSG_NOT_IN_SYMBOL_FILE; a value that would make
// the line longer than LINE_TEXT_MAX: MSG_DEFINITION_ERROR with the key. Either stops at that reference.
void resolve_bar_references(char *text, uint32_t line);
enum symbol_lookup_result { SYMBOL_FOUND = 0, SYMBOL_NOT_FOUND = 1 };
// The value (SYMBOL_VALUE_MAX + 1 bytes) when key is found. The key is
// upper-cased; it counts at a line start only, as a prefix of the line, and
// the first line holding a ':' after it answers.
symbol_lookup_result lookup_symbol_file(const char *key, char *value);
enum underscore_result {
    UNDERSCORE_REPLACED = 0,   // at least one reference replaced
    UNDERSCORE_ERROR = 1,      // reported: no closing '_' (MSG_SECOND_UNDERSCORE_MISSING), or a line that
                               // would pass LINE_TEXT_MAX or a definition that keeps
                               // referring to itself (MSG_DEFINITION_ERROR with #NAME)
    UNDERSCORE_UNDEFINED = 3,  // a name not defined (MSG_NOT_DEFINED in pass 2)
    UNDERSCORE_NONE = 4,       // no reference in the line
    UNDERSCORE_FATAL = -1
};
// Replaces _NAME_ references in text (a buffer of LINE_BUFFER_SIZE). An
// underscore_result; after an error the text is as it stood before that
// reference.
underscore_result resolve_underscore_references(char *text, uint32_t line, int pass);
// Drops the index over the symbol text; the next lookup builds it again
// (after the symbol text was freed or loaded anew).
void symbols_reset(void);
