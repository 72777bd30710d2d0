// The listing (_MAIN.LAP): the ladder lines of the second pass, each with its
// number, and the code origin the program text names; a line store of its own.
#pragma once

#include "compiler/storage/line_store.h"

enum { LISTING_TEXT_MAX = 1023 };

// The listing's store: line_store_load makes it, listing_reset frees it.
line_store *listing_store(void);
// position -1 appends a line, -2 joins to the last line (appends when the
// listing is empty), 0 or more inserts there.
enum listing_result {
    LISTING_ADDED = 0,
    LISTING_NO_MEMORY = -1  // MSG_NO_MEMORY reported
};
listing_result listing_printf(int position, const char *format, ...);
listing_result listing_text(int position, const char *text);
// Frees the listing (a new compilation).
void listing_reset(void);
