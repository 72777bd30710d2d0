// The project's symbol file (_MAIN.SYM) and the symbol references: |NAME|
// from the symbol file, _NAME_ from the program's own definitions or an
// assignment pattern.
#pragma once

#include <cstdint>

enum { SYMBOL_VALUE_MAX = 128, SYMBOL_NAME_MAX = 99 };

enum symbol_file_result {
    SYMBOL_FILE_LOADED = 0,
    SYMBOL_FILE_MISSING = 1,  // no such file: a project without symbols
    SYMBOL_FILE_CANNOT_OPEN = -1,
    SYMBOL_FILE_NO_MEMORY = -2,
    SYMBOL_FILE_READ_FAILED = -3,
    SYMBOL_FILE_ALREADY_LOADED = -4
};
// Symbol text: _MAIN.SYM upper-cased, followed by CR LF NUL. A
// symbol_file_result; the path is kept in every case but ALREADY_LOADED.
symbol_file_result load_symbol_file(const char *path);
enum symbol_text_free_result { SYMBOL_TEXT_FREED = 0, SYMBOL_TEXT_NOT_LOADED = -1 };
symbol_text_free_result free_symbol_text(void);
const char *symbol_text(void);      // NULL when not loaded
uint32_t symbol_text_length(void);  // without the three added bytes
const char *symbol_path(void);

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
