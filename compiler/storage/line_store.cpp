/*
 * Holds a text as numbered lines, each line being one 32-bit entry in an index block. An entry
 * names either a NUL-ended line inside the loaded text block, or a heap copy kept in a table
 * shared by the whole module. Loading copies the text into the text block, cuts it in place at
 * each line end and records where each line starts. Replace and insert add copies and never touch
 * the loaded bytes. Because the copy table and the load claim are module-wide, line_store_reset
 * may run only after every store has been freed.
 */
#include "compiler/storage/line_store.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/storage/block_store.h"
#include "platform/platform.h"

// An index entry with its top four bits set is an offset into the text block;
// any other entry numbers an owned copy in copy_table. (Copies are not marked
// by their address, which does not fit 32 bits on 64-bit platforms.)
static const uint32_t OFFSET_TAG = 0xF0000000u;
// Keeps 28 bits, so an offset entry can name only text block positions below 2^28; line_store_load
// refuses larger texts.
static const uint32_t OFFSET_MASK = 0x0FFFFFFFu;
static const char NEW_FILE_TEXT[] = "nouveau fichier";

struct line_store_state {
    // A freed slot is set to null and its number goes on free_copies, so a number stays valid
    // until copy_free and may then be handed out again.
    std::vector<char *> copy_table;
    std::vector<uint32_t> free_copies;
    // In this file only line_store_load takes the claim, and every way out of it releases the
    // claim.
    int store_owner = -1;  // -1 free, 1 while a load or a dump runs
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
    // The most recently freed number is reused first.
    if (!lines.free_copies.empty()) {
        entry = lines.free_copies.back();
        lines.free_copies.pop_back();
        lines.copy_table[entry] = copy;
    } else {
        // A number at or above OFFSET_TAG would carry the tag bits and read back as an offset, so
        // the table stops growing there.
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
    // An out-of-range or already freed number does nothing, so freeing a slot twice has no effect.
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

// false while a load holds the store.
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
    // block_resize may return a new handle, so the handle is stored only on success; on failure
    // the old block and capacity stay in use.
    int handle = block_resize(store->index_block, capacity * 4);
    if (handle < 0)
        return false;
    store->index_block = handle;
    store->capacity = capacity;
    return true;
}

// The magic set by the load stays "TX"; only the blocks, handles and line count are cleared.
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

    // Room for LINE_STORE_GROWTH entries, 10000 entries taking 40000 bytes.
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
    // For a 100000-byte file, 100000 + 1027 + 1024 * 1 = 102051 bytes; an empty file needs just
    // the 3 bytes of the appended ending.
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
    // The appended CR LF makes the last line end like the others, and the scan then records one
    // more line at the closing NUL: "a\r\nb" loads as "a", "b" and an empty line.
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
        // Grows while one free entry is still left, so the entry written next is always inside the
        // block.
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
        // Length 0 maps the rest of the text block, and the line ends at the NUL the load wrote.
        return (const char *)block_map(store->text_block, entry & OFFSET_MASK, 0, &mapped);
    }
    return copy_text(entry);
}

int line_store_line_as_loaded(line_store *store, uint32_t index)
{
    uint32_t entry;
    return block_read_entry(store->index_block, &entry, index) == BLOCK_OK && is_offset(entry);
}

line_store_replace_result line_store_replace(line_store *store, uint32_t index, const char *text)
{
    uint32_t old_entry;
    if (block_read_entry(store->index_block, &old_entry, index) != BLOCK_OK)
        return LINE_REPLACE_UNREADABLE;
    int ok;
    // The copy is made before the old one is freed, so a failed copy leaves the line as it was.
    uint32_t entry = copy_make(text, &ok);
    if (!ok)
        return LINE_REPLACE_NO_MEMORY;
    // A loaded line has nothing of its own to free; its bytes stay in the text block.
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
    // Growing first keeps capacity above line_count, so the entry block_open_gap drops at the end
    // of the block is never a used one.
    if (store->line_count + 1 > store->capacity && !index_grow(store))
        return LINE_INSERT_INDEX_CANNOT_GROW;
    int ok;
    uint32_t entry = copy_make(text, &ok);
    if (!ok)
        return LINE_INSERT_NO_MEMORY;
    // An index equal to the line count appends, and no entry has to move.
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

void line_store_free(line_store *store)
{
    // Only the copies of lines below line_count are released here; the text block frees the loaded
    // lines.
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

void line_store_reset(void)
{
    // Slots already freed hold null, and free does nothing on null.
    for (char *copy : lines.copy_table)
        free(copy);
    // Assigning a fresh state empties the table and the free list and releases the claim.
    lines = line_store_state{};
}
