// The listing (_MAIN.LAP): the ladder lines of the second pass, each with its
// number, and the code origin the program text names; a line store of its own.
#pragma once

#include <cstdint>

#include "compiler/storage/line_store.h"

enum { LISTING_TEXT_MAX = 1023 };

struct listing_state {
    line_store store;   // made by line_store_load, freed by listing_reset
    uint32_t numbered;  // ladder lines given their number so far; the next is numbered + 1
};

// position -1 appends a line, -2 joins to the last line (appends when the
// listing is empty), 0 or more inserts there.
enum listing_result {
    LISTING_ADDED = 0,
    LISTING_NO_MEMORY = -1  // MSG_NO_MEMORY reported
};
listing_result listing_printf(listing_state *listing, int position, const char *format, ...);
listing_result listing_text(listing_state *listing, int position, const char *text);
// Appends RELCOMP_MSG_CODE_ORIGIN with name.
listing_result listing_code_origin(listing_state *listing, const char *name);
// Frees the listing: no store, no line numbered.
void listing_reset(listing_state *listing);
