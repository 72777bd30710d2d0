// The project's symbol file (_MAIN.SYM) and the symbol references: |NAME|
// from the symbol file, _NAME_ from the program's own definitions or an
// assignment pattern.
#pragma once

#include <cstdint>

#include "compiler/compiler_limits.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/tables.h"
#include "platform/platform.h"

enum { SYMBOL_VALUE_MAX = 128, SYMBOL_NAME_MAX = 99 };

struct symbol_head;
// The index over the symbol text that the first lookup builds (this module's
// own fields).
struct symbol_index {
    const char *indexed_text;  // the text the index describes, NULL when none
    uint32_t indexed_length;   // its length then
    uint32_t indexed_size;     // its searchable size
    int index_usable;          // 0: answer by the plain search
    symbol_head *heads;        // sorted by their bytes
    uint32_t head_count;
    uint32_t *start_tree;  // minimum start over ranges of heads
    uint32_t tree_leaves;
};

// The project's symbol file and the index of its lookups.
struct symbols_state {
    char *text;                      // _MAIN.SYM upper-cased, CR LF NUL added; NULL while none is loaded
    uint32_t length;                 // without the three added bytes
    char path[SYMBOL_PATH_MAX + 1];  // the file's path, as load_symbol_file last kept it
    symbol_index index;
};

enum symbol_file_result {
    SYMBOL_FILE_LOADED = 0,
    SYMBOL_FILE_MISSING = 1,       // no such file: a project without symbols
    SYMBOL_FILE_CANNOT_OPEN = -1,  // there, but not read: the cause says why
    SYMBOL_FILE_NO_MEMORY = -2,
    SYMBOL_FILE_ALREADY_LOADED = -4
};
// Loads the symbol text: _MAIN.SYM upper-cased, followed by CR LF NUL, read
// only when it is a regular file of at most SYMBOL_FILE_MAX bytes. A
// symbol_file_result; the path is kept in every case but ALREADY_LOADED, and
// *cause (when given) says why a file that is there was not loaded.
symbol_file_result load_symbol_file(symbols_state *symbols, const char *path, plat_file_result *cause = nullptr);
enum symbol_text_free_result { SYMBOL_TEXT_FREED = 0, SYMBOL_TEXT_NOT_LOADED = -1 };
// Frees the symbol text and drops the index over it.
symbol_text_free_result free_symbol_text(symbols_state *symbols);
// No symbol file: the text, its index and the path are gone.
void symbols_reset(symbols_state *symbols);

// Replaces |NAME| references in text (a buffer of LINE_BUFFER_SIZE), in place.
// A key not in the symbol file: MSG_NOT_IN_SYMBOL_FILE; a value that would make
// the line longer than LINE_TEXT_MAX: MSG_DEFINITION_ERROR with the key. Either stops at that reference.
void symbols_resolve_bars(symbols_state *symbols, char *text, uint32_t line);
enum symbol_lookup_result { SYMBOL_FOUND = 0, SYMBOL_NOT_FOUND = 1 };
// The value (SYMBOL_VALUE_MAX + 1 bytes) when key is found. The key is
// upper-cased; it counts at a line start only, as a prefix of the line, and
// the first line holding a ':' after it answers. The first lookup of a text
// builds the index over it.
symbol_lookup_result symbols_lookup(symbols_state *symbols, const char *key, char *value);
enum underscore_result {
    UNDERSCORE_REPLACED = 0,   // at least one reference replaced
    UNDERSCORE_ERROR = 1,      // reported: no closing '_' (MSG_SECOND_UNDERSCORE_MISSING), or a line that
                               // would pass LINE_TEXT_MAX or a definition that keeps
                               // referring to itself (MSG_DEFINITION_ERROR with #NAME)
    UNDERSCORE_UNDEFINED = 3,  // a name not defined (MSG_NOT_DEFINED in pass 2)
    UNDERSCORE_NONE = 4,       // no reference in the line
    UNDERSCORE_FATAL = -1
};
// Replaces _NAME_ references in text (a buffer of LINE_BUFFER_SIZE) by their
// definitions, or by the patterns' next operands (which defines them). An
// underscore_result; after an error the text is as it stood before that
// reference.
underscore_result symbols_resolve_underscores(definitions_state *definitions, tables_state *tables, char *text,
                                              uint32_t line, int pass);
