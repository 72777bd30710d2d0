// Text line store: a text held as numbered lines over two blocks of the block
// store. Loaded lines stay in the text block; a replaced or inserted line is
// an owned copy. Also holds the symbol text (the whole of _MAIN.SYM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

struct line_store {
    char magic[2];        // "TX" while the store exists
    int32_t text_block;   // loaded bytes, -1 when none
    int32_t index_block;  // one 32-bit entry per line, -1 when none
    uint32_t line_count;
    uint32_t capacity;  // entries the index block has room for
};

enum {
    LINE_STORE_GROWTH = 10000,  // index entries added at a time
    LISTING_TEXT_MAX = 1023
};

// Sources for line_store_load: a text in memory (a file read whole), or none.
enum { LINE_SOURCE_TEXT = 0, LINE_SOURCE_NEW = -1, LINE_SOURCE_EMPTY = -2 };

// Results of line_store_load: the memory shortages are NO_INDEX_BLOCK,
// NO_TEXT_BLOCK (also a text too long for the store's offsets) and
// INDEX_CANNOT_GROW.
enum line_store_load_result {
    LINE_STORE_LOADED = 0,
    LINE_STORE_CLAIM_HELD = -1,  // a load or a dump is under way
    LINE_STORE_NO_INDEX_BLOCK = -2,
    LINE_STORE_NO_TEXT_BLOCK = -4,
    LINE_STORE_INDEX_CANNOT_GROW = -8
};

// Loads a store from the length bytes of text (source LINE_SOURCE_TEXT), or
// makes a new one holding one line "nouveau fichier" (LINE_SOURCE_NEW) or no
// line (LINE_SOURCE_EMPTY). A line_store_load_result; a failed load leaves
// both handles -1.
line_store_load_result line_store_load(line_store *store, const char *text, size_t length, int source);
// Text of line index (below the line count), or NULL when the entry cannot be read.
const char *line_store_line(line_store *store, uint32_t index);
enum line_store_replace_result {
    LINE_REPLACED = 0,
    LINE_REPLACE_UNREADABLE = -1,  // the entry cannot be read
    LINE_REPLACE_NO_MEMORY = -2,   // for the copy
    LINE_REPLACE_UNWRITABLE = -3   // the entry cannot be written
};
// Replaces line index with a copy of text. A line_store_replace_result.
line_store_replace_result line_store_replace(line_store *store, uint32_t index, const char *text);
enum line_store_insert_result {
    LINE_INSERTED = 0,
    LINE_INSERT_INDEX_CANNOT_GROW = -1,
    LINE_INSERT_CANNOT_MOVE = -2,  // the entries behind cannot be moved
    LINE_INSERT_NO_MEMORY = -3     // for the copy
};
// Inserts at index (at most the line count). A line_store_insert_result.
line_store_insert_result line_store_insert(line_store *store, uint32_t index, const char *text);
enum line_store_dump_result {
    LINE_STORE_DUMPED = 0,
    LINE_DUMP_NO_FILE = -1,
    LINE_DUMP_CLAIM_HELD = -2,
    LINE_DUMP_SHORT_WRITE = -3
};
// Writes every line followed by CR LF. A line_store_dump_result.
line_store_dump_result line_store_dump(line_store *store, FILE *file);
// Frees the copies and both blocks; the magic becomes 0 0.
void line_store_free(line_store *store);
// 1 while the store's magic reads "TX".
int line_store_exists(const line_store *store);

// Frees the listing, the symbol text and every owned copy left, and returns
// this module to its start (a new compilation). Every other store must have
// been freed before.
void line_store_reset(void);

// The listing: a store of its own that listing_printf and listing_text fill.
line_store *listing_store(void);
// position -1 appends a line, -2 joins to the last line (appends when the
// listing is empty), 0 or more inserts there.
enum listing_result {
    LISTING_ADDED = 0,
    LISTING_NO_MEMORY = -1  // MSG_NO_MEMORY reported
};
listing_result listing_printf(int position, const char *format, ...);
listing_result listing_text(int position, const char *text);

enum symbol_file_result {
    SYMBOL_FILE_LOADED = 0,
    SYMBOL_FILE_MISSING = 1,       // no such file: a project without symbols
    SYMBOL_FILE_CANNOT_OPEN = -1,  // there, but not read: the cause says why
    SYMBOL_FILE_NO_MEMORY = -2,
    SYMBOL_FILE_ALREADY_LOADED = -4
};
// Symbol text: _MAIN.SYM upper-cased, followed by CR LF NUL, read only when
// it is a regular file of at most SYMBOL_FILE_MAX bytes. A
// symbol_file_result; the path is kept in every case but ALREADY_LOADED, and
// *cause (when given) says why a file that is there was not loaded.
symbol_file_result load_symbol_file(const char *path, plat_file_result *cause = nullptr);
enum symbol_text_free_result { SYMBOL_TEXT_FREED = 0, SYMBOL_TEXT_NOT_LOADED = -1 };
symbol_text_free_result free_symbol_text(void);
const char *symbol_text(void);      // NULL when not loaded
uint32_t symbol_text_length(void);  // without the three added bytes
const char *symbol_path(void);
