#include "compiler/codegen/listing.h"

#include <cstdarg>
#include <cstdio>

#include "common/message_ids.h"
#include "compiler/report/diagnostics.h"

struct listing_state {
    line_store store;
};

static listing_state listing;

line_store *listing_store(void)
{
    return &listing.store;
}

static listing_result listing_add(int position, const char *text)
{
    bool stored;
    if (position == -2 && listing.store.line_count > 0) {
        const char *last = line_store_line(&listing.store, listing.store.line_count - 1);
        if (!last) {
            stored = false;
        } else {
            char joined[LISTING_TEXT_MAX + 1];
            snprintf(joined, sizeof joined, "%s%s", last, text);
            stored = line_store_replace(&listing.store, listing.store.line_count - 1, joined) == LINE_REPLACED;
        }
    } else {
        uint32_t index = position < 0 ? listing.store.line_count : (uint32_t)position;
        if (index > listing.store.line_count)
            index = listing.store.line_count;
        stored = line_store_insert(&listing.store, index, text) == LINE_INSERTED;
    }
    if (!stored) {
        report_system(MSG_NO_MEMORY);
        return LISTING_NO_MEMORY;
    }
    return LISTING_ADDED;
}

listing_result listing_printf(int position, const char *format, ...)
{
    char text[LISTING_TEXT_MAX + 1];
    va_list values;
    va_start(values, format);
    vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return listing_add(position, text);
}

listing_result listing_text(int position, const char *text)
{
    return listing_printf(position, "%s", text);
}

void listing_reset(void)
{
    if (line_store_exists(&listing.store))
        line_store_free(&listing.store);
    listing = listing_state{};
}
