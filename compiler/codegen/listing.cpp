/*
 * Keeps the listing's lines in its line store. listing_printf formats into a buffer of
 * LISTING_TEXT_MAX characters and passes the text to listing_add, which appends it, inserts it at
 * a position, or joins it to the last line. listing_text and listing_code_origin both go through
 * listing_printf. Any store failure reports MSG_NO_MEMORY and gives LISTING_NO_MEMORY.
 * listing_reset frees the store and zeroes the state.
 */
#include "compiler/codegen/listing.h"

#include <cstdarg>
#include <cstdio>

#include "common/catalogue.h"
#include "common/message_ids.h"
#include "compiler/report/diagnostics.h"

static listing_result listing_add(listing_state *listing, int position, const char *text)
{
    bool stored;
    // Joining needs a last line; with -2 on an empty store the else branch appends at index 0.
    if (position == -2 && listing->store.line_count > 0) {
        const char *last = line_store_line(&listing->store, listing->store.line_count - 1);
        if (!last) {
            stored = false;
        } else {
            char joined[LISTING_TEXT_MAX + 1];
            // The joined line is cut at LISTING_TEXT_MAX characters, as is a formatted one.
            snprintf(joined, sizeof joined, "%s%s", last, text);
            stored = line_store_replace(&listing->store, listing->store.line_count - 1, joined) == LINE_REPLACED;
        }
    } else {
        // Any negative position reaching here appends. A position past the end is clamped to an
        // append, e.g. position 9 with 3 lines inserts at 3.
        uint32_t index = position < 0 ? listing->store.line_count : (uint32_t)position;
        if (index > listing->store.line_count)
            index = listing->store.line_count;
        stored = line_store_insert(&listing->store, index, text) == LINE_INSERTED;
    }
    if (!stored) {
        report_system(MSG_NO_MEMORY);
        return LISTING_NO_MEMORY;
    }
    return LISTING_ADDED;
}

listing_result listing_printf(listing_state *listing, int position, const char *format, ...)
{
    char text[LISTING_TEXT_MAX + 1];
    va_list values;
    va_start(values, format);
    vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return listing_add(listing, position, text);
}

listing_result listing_text(listing_state *listing, int position, const char *text)
{
    // Passing text as an argument of "%s" keeps a '%' in it from being read as a conversion.
    return listing_printf(listing, position, "%s", text);
}

listing_result listing_code_origin(listing_state *listing, const char *name)
{
    char text[LISTING_TEXT_MAX + 1];
    catalogue_format(text, sizeof text, RELCOMP_MSG_CODE_ORIGIN, name);
    return listing_text(listing, -1, text);
}

void listing_reset(listing_state *listing)
{
    // Only an existing store is freed; zeroing the state afterwards also sets numbered back to 0.
    if (line_store_exists(&listing->store))
        line_store_free(&listing->store);
    *listing = listing_state{};
}
