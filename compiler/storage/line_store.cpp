#include "compiler/storage/line_store.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/message_ids.h"
#include "common/text.h"
#include "compiler/compiler_limits.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"
#include "platform/platform.h"

// An index entry with its top four bits set is an offset into the text block;
// any other entry numbers an owned copy in copy_table. (Copies are not marked
// by their address, which does not fit 32 bits on 64-bit platforms.)
static const uint32_t OFFSET_TAG = 0xF0000000u;
static const uint32_t OFFSET_MASK = 0x0FFFFFFFu;
static const char NEW_FILE_TEXT[] = "nouveau fichier";

struct line_store_state {
    std::vector<char *> copy_table;
    std::vector<uint32_t> free_copies;
    int store_owner = -1;  // -1 free, 1 while a load or a dump runs
    line_store listing;
    char *symbol_bytes;
    uint32_t symbol_length;
    char symbol_file_path[SYMBOL_PATH_MAX + 1];
};

static line_store_state lines;

static int is_offset(uint32_t entry)
{
    return (entry & OFFSET_TAG) == OFFSET_TAG;
}

// Makes an owned copy of text; the entry that names it, or 0 with ok = 0.
static uint32_t copy_make(const char *text, int *ok)
{
    size_t length = strlen(text);
    char *copy = (char *)malloc(length + 1);
    *ok = 0;
    if (!copy)
        return 0;
    memcpy(copy, text, length + 1);
    uint32_t entry;
    if (!lines.free_copies.empty()) {
        entry = lines.free_copies.back();
        lines.free_copies.pop_back();
        lines.copy_table[entry] = copy;
    } else {
        if (lines.copy_table.size() >= OFFSET_TAG) {
            free(copy);
            return 0;
        }
        entry = (uint32_t)lines.copy_table.size();
        lines.copy_table.push_back(copy);
    }
    *ok = 1;
    return entry;
}

static void copy_free(uint32_t entry)
{
    if (entry < lines.copy_table.size() && lines.copy_table[entry]) {
        free(lines.copy_table[entry]);
        lines.copy_table[entry] = nullptr;
        lines.free_copies.push_back(entry);
    }
}

static const char *copy_text(uint32_t entry)
{
    return entry < lines.copy_table.size() ? lines.copy_table[entry] : nullptr;
}

// false while a load or a dump holds the store.
static bool store_claim(void)
{
    if (lines.store_owner != -1)
        return false;
    lines.store_owner = 1;
    return true;
}

static void store_release(void)
{
    lines.store_owner = -1;
}

// Grows the index by LINE_STORE_GROWTH entries; false leaves the store unchanged.
static bool index_grow(line_store *store)
{
    uint32_t capacity = store->capacity + LINE_STORE_GROWTH;
    int handle = block_resize(store->index_block, capacity * 4);
    if (handle < 0)
        return false;
    store->index_block = handle;
    store->capacity = capacity;
    return true;
}

static line_store_load_result load_fail(line_store *store, line_store_load_result code)
{
    if (store->text_block >= 0)
        block_free(store->text_block);
    if (store->index_block >= 0)
        block_free(store->index_block);
    store->text_block = -1;
    store->index_block = -1;
    store->line_count = 0;
    store_release();
    return code;
}

line_store_load_result line_store_load(line_store *store, const char *text_bytes, size_t file_length, int source)
{
    if (!store_claim())
        return LINE_STORE_CLAIM_HELD;
    store->magic[0] = 'T';
    store->magic[1] = 'X';
    store->line_count = 0;
    store->text_block = -1;
    store->index_block = -1;
    store->capacity = LINE_STORE_GROWTH;

    int handle = block_alloc(store->capacity * 4);
    if (handle < 0)
        return load_fail(store, LINE_STORE_NO_INDEX_BLOCK);
    store->index_block = handle;

    if (source == LINE_SOURCE_NEW || source == LINE_SOURCE_EMPTY) {
        if (source == LINE_SOURCE_NEW) {
            int ok;
            uint32_t entry = copy_make(NEW_FILE_TEXT, &ok);
            if (!ok || block_write_entry(store->index_block, entry, 0) != BLOCK_OK)
                return load_fail(store, LINE_STORE_NO_INDEX_BLOCK);
            store->line_count = 1;
        }
        store_release();
        return LINE_STORE_LOADED;
    }

    // Offsets must stay below 2^28 with room for the added CR LF NUL.
    uint64_t length = file_length;
    uint64_t text_size = length == 0 ? 3 : length + 1027 + 1024 * (length / 65536);
    if (text_size > OFFSET_MASK)
        return load_fail(store, LINE_STORE_NO_TEXT_BLOCK);
    handle = block_alloc((uint32_t)text_size);
    if (handle < 0)
        return load_fail(store, LINE_STORE_NO_TEXT_BLOCK);
    store->text_block = handle;
    if (length > 0)
        block_write(store->text_block, text_bytes, 0, (uint32_t)length);
    static const uint8_t ending[3] = {'\r', '\n', 0};
    block_write(store->text_block, ending, (uint32_t)length, 3);

    block_write_entry(store->index_block, OFFSET_TAG | 0, 0);
    store->line_count = 1;

    uint8_t *text = block_pointer(store->text_block);
    uint32_t text_end = (uint32_t)strlen((const char *)text);  // the scan stops at the first NUL
    uint8_t *cursor = text;
    while ((cursor = (uint8_t *)memchr(cursor, '\n', text_end - (cursor - text))) != nullptr) {
        uint32_t p = (uint32_t)(cursor - text);
        // A CR LF pair ends the line at the CR; a bare LF ends it itself, so a
        // file with Linux line ends keeps every character.
        if (p > 0 && text[p - 1] == '\r')
            text[p - 1] = 0;
        else
            text[p] = 0;
        if (store->line_count + 1 == store->capacity && !index_grow(store))
            return load_fail(store, LINE_STORE_INDEX_CANNOT_GROW);
        block_write_entry(store->index_block, OFFSET_TAG | (p + 1), store->line_count);
        store->line_count++;
        cursor++;
    }
    store_release();
    return LINE_STORE_LOADED;
}

const char *line_store_line(line_store *store, uint32_t index)
{
    uint32_t entry;
    if (block_read_entry(store->index_block, &entry, index) != BLOCK_OK)
        return nullptr;
    if (is_offset(entry)) {
        uint32_t mapped;
        return (const char *)block_map(store->text_block, entry & OFFSET_MASK, 0, &mapped);
    }
    return copy_text(entry);
}

line_store_replace_result line_store_replace(line_store *store, uint32_t index, const char *text)
{
    uint32_t old_entry;
    if (block_read_entry(store->index_block, &old_entry, index) != BLOCK_OK)
        return LINE_REPLACE_UNREADABLE;
    int ok;
    uint32_t entry = copy_make(text, &ok);
    if (!ok)
        return LINE_REPLACE_NO_MEMORY;
    if (!is_offset(old_entry))
        copy_free(old_entry);
    if (block_write_entry(store->index_block, entry, index) != BLOCK_OK) {
        copy_free(entry);
        return LINE_REPLACE_UNWRITABLE;
    }
    return LINE_REPLACED;
}

line_store_insert_result line_store_insert(line_store *store, uint32_t index, const char *text)
{
    if (store->line_count + 1 > store->capacity && !index_grow(store))
        return LINE_INSERT_INDEX_CANNOT_GROW;
    int ok;
    uint32_t entry = copy_make(text, &ok);
    if (!ok)
        return LINE_INSERT_NO_MEMORY;
    if (index < store->line_count && block_open_gap(store->index_block, index * 4, 4) != BLOCK_OK) {
        copy_free(entry);
        return LINE_INSERT_CANNOT_MOVE;
    }
    if (block_write_entry(store->index_block, entry, index) != BLOCK_OK) {
        copy_free(entry);
        return LINE_INSERT_CANNOT_MOVE;
    }
    store->line_count++;
    return LINE_INSERTED;
}

line_store_dump_result line_store_dump(line_store *store, FILE *file)
{
    if (!file)
        return LINE_DUMP_NO_FILE;
    if (!store_claim())
        return LINE_DUMP_CLAIM_HELD;
    for (uint32_t i = 0; i < store->line_count; i++) {
        const char *text = line_store_line(store, i);
        size_t length = text ? strlen(text) : 0;
        if ((length && fwrite(text, 1, length, file) != length) || fwrite("\r\n", 1, 2, file) != 2) {
            store_release();
            return LINE_DUMP_SHORT_WRITE;
        }
    }
    if (fflush(file) != 0) {
        store_release();
        return LINE_DUMP_SHORT_WRITE;
    }
    store_release();
    return LINE_STORE_DUMPED;
}

void line_store_free(line_store *store)
{
    for (uint32_t i = 0; i < store->line_count; i++) {
        uint32_t entry;
        if (block_read_entry(store->index_block, &entry, i) == BLOCK_OK && !is_offset(entry))
            copy_free(entry);
    }
    if (store->text_block >= 0)
        block_free(store->text_block);
    if (store->index_block >= 0)
        block_free(store->index_block);
    store->text_block = -1;
    store->index_block = -1;
    store->line_count = 0;
    store->magic[0] = 0;
    store->magic[1] = 0;
}

int line_store_exists(const line_store *store)
{
    return store->magic[0] == 'T' && store->magic[1] == 'X';
}

line_store *listing_store(void)
{
    return &lines.listing;
}

static listing_result listing_add(int position, const char *text)
{
    bool stored;
    if (position == -2 && lines.listing.line_count > 0) {
        const char *last = line_store_line(&lines.listing, lines.listing.line_count - 1);
        if (!last) {
            stored = false;
        } else {
            char joined[LISTING_TEXT_MAX + 1];
            snprintf(joined, sizeof joined, "%s%s", last, text);
            stored = line_store_replace(&lines.listing, lines.listing.line_count - 1, joined) == LINE_REPLACED;
        }
    } else {
        uint32_t index = position < 0 ? lines.listing.line_count : (uint32_t)position;
        if (index > lines.listing.line_count)
            index = lines.listing.line_count;
        stored = line_store_insert(&lines.listing, index, text) == LINE_INSERTED;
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

static void remember_symbol_path(const char *path)
{
    snprintf(lines.symbol_file_path, sizeof lines.symbol_file_path, "%s", path);
}

symbol_file_result load_symbol_file(const char *path, plat_file_result *cause)
{
    plat_file_result unused;
    if (!cause)
        cause = &unused;
    *cause = PLAT_FILE_OK;
    if (lines.symbol_bytes)
        return SYMBOL_FILE_ALREADY_LOADED;
    remember_symbol_path(path);
    // Read only, and only a regular file: the compiler never writes the
    // symbol file, and a pipe or a device in its place would never end.
    char *bytes = nullptr;
    uint64_t length = 0;
    *cause = plat_file_read_whole(path, SYMBOL_FILE_MAX, 3, &bytes, &length);
    if (*cause == PLAT_FILE_MISSING)
        return SYMBOL_FILE_MISSING;
    if (*cause == PLAT_FILE_NO_MEMORY)
        return SYMBOL_FILE_NO_MEMORY;
    if (*cause != PLAT_FILE_OK)
        return SYMBOL_FILE_CANNOT_OPEN;
    bytes[length] = '\r';
    bytes[length + 1] = '\n';
    bytes[length + 2] = 0;
    ascii_upper_bytes(bytes, (size_t)length);
    lines.symbol_bytes = bytes;
    lines.symbol_length = (uint32_t)length;
    return SYMBOL_FILE_LOADED;
}

symbol_text_free_result free_symbol_text(void)
{
    if (!lines.symbol_bytes)
        return SYMBOL_TEXT_NOT_LOADED;
    free(lines.symbol_bytes);
    lines.symbol_bytes = nullptr;
    lines.symbol_length = 0;
    return SYMBOL_TEXT_FREED;
}

const char *symbol_text(void)
{
    return lines.symbol_bytes;
}

uint32_t symbol_text_length(void)
{
    return lines.symbol_length;
}

const char *symbol_path(void)
{
    return lines.symbol_file_path;
}

void line_store_reset(void)
{
    if (line_store_exists(&lines.listing))
        line_store_free(&lines.listing);
    free_symbol_text();
    for (char *copy : lines.copy_table)
        free(copy);
    lines = line_store_state{};
}
