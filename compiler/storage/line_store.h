// Text line store: a text held as numbered lines over two blocks of the block
// store. Loaded lines stay in the text block; a replaced or inserted line is
// an owned copy. Also holds the symbol text (the whole of _MAIN.SYM).
#pragma once

#include <cstdint>
#include <cstdio>

struct line_store {
    char magic[2];        // "TX" while the store exists
    int32_t text_block;   // loaded bytes, -1 when none
    int32_t index_block;  // one 32-bit entry per line, -1 when none
    uint32_t line_count;
    uint32_t capacity;    // entries the index block has room for
};

enum {
    LINE_STORE_GROWTH = 10000,   // index entries added at a time
    LISTING_TEXT_MAX = 1023
};

// Sources for line_store_load besides an open file.
enum { LINE_SOURCE_FILE = 0, LINE_SOURCE_NEW = -1, LINE_SOURCE_EMPTY = -2 };

// Loads a store from file (source LINE_SOURCE_FILE), or makes a new one holding
// one line "nouveau fichier" (LINE_SOURCE_NEW) or no line (LINE_SOURCE_EMPTY).
// 0, or -1 claim held, -2 no index block, -4 no text block, -5 read failed,
// -8 the index could not grow. A failed load leaves both handles -1.
int line_store_load(line_store *store, FILE *file, int source);
// Text of line index (below the line count), or NULL when the entry cannot be read.
const char *line_store_line(line_store *store, uint32_t index);
// 0, -1 entry unreadable, -2 no memory for the copy, -3 entry unwritable.
int line_store_replace(line_store *store, uint32_t index, const char *text);
// Inserts at index (at most the line count). 0, -1 index cannot grow,
// -2 entries cannot be moved, -3 no memory for the copy.
int line_store_insert(line_store *store, uint32_t index, const char *text);
// Writes every line followed by CR LF. 0, -1 no file, -2 claim held, -3 short write.
int line_store_dump(line_store *store, FILE *file);
// Frees the copies and both blocks; the magic becomes 0 0. Returns 0.
int line_store_free(line_store *store);
// 1 while the store's magic reads "TX".
int line_store_exists(const line_store *store);

// The listing: a store of its own that listing_printf and listing_text fill.
line_store *listing_store(void);
// position -1 appends a line, -2 joins to the last line (appends when the
// listing is empty), 0 or more inserts there. 0, or -1 after message 1028.
int listing_printf(int position, const char *format, ...);
int listing_text(int position, const char *text);

// Symbol text: _MAIN.SYM upper-cased, followed by CR LF NUL.
// 0 loaded, 1 no such file, -1 cannot be opened, -2 no memory, -3 read
// failed, -4 already loaded. The path is kept in every case but -4.
int load_symbol_file(const char *path);
// 0, or -1 when nothing is loaded.
int free_symbol_text(void);
const char *symbol_text(void);          // NULL when not loaded
uint32_t symbol_text_length(void);      // without the three added bytes
const char *symbol_path(void);
