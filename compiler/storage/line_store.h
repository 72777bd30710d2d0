// Text line store: a text held as numbered lines over two blocks of the block
// store. Loaded lines stay in the text block; a replaced or inserted line is
// an owned copy.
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
    LINE_STORE_GROWTH = 10000  // index entries added at a time
};

// Sources for line_store_load: a text in memory (a file read whole), or none.
enum { LINE_SOURCE_TEXT = 0, LINE_SOURCE_NEW = -1, LINE_SOURCE_EMPTY = -2 };

// Results of line_store_load: the memory shortages are NO_INDEX_BLOCK,
// NO_TEXT_BLOCK (also a text too long for the store's offsets) and
// INDEX_CANNOT_GROW.
enum line_store_load_result {
    LINE_STORE_LOADED = 0,
    LINE_STORE_CLAIM_HELD = -1,  // a load is under way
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
// 1 while line index holds the text it was loaded with (never replaced).
int line_store_line_as_loaded(line_store *store, uint32_t index);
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
// Frees the copies and both blocks; the magic becomes 0 0.
void line_store_free(line_store *store);
// 1 while the store's magic reads "TX".
int line_store_exists(const line_store *store);

// Frees every owned copy left and returns this module to its start (a new
// compilation). Every store must have been freed before.
void line_store_reset(void);
