// The definitions text: #NAME=value lines ended by CR LF, and its lookups.
//
// The definitions text is searched as plain bytes (a key may be found inside
// another definition's value), and a lookup costs the length of its key, not
// of the text, whatever the names hold:
// - A key "#...=" with no other '=' in it (the key of every definition, and
//   of every reference to a name without '=') occurs at position p exactly
//   when the stretch from the '#' at p up to the first '=' after it equals
//   the key. These stretches are interned as the text grows: a stretch is
//   its first piece (the bytes after its '#' up to the next '#' or '=')
//   followed by the stretch from that next '#', so each one becomes one
//   entry (piece, rest), made or found in the time its piece takes.
// - Any other key (a reference whose name holds '=', or any byte string) is
//   answered by a suffix automaton of the text, built the first time such a
//   key is asked for and kept up with the text from then on.
// When memory is short for either, lookups fall back to the plain search.
#include "compiler/frontend/definitions.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/message_ids.h"
#include "compiler/compiler_limits.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"

static const char LINE_END[] = "\r\n";
enum { LINE_END_LENGTH = 2 };

// --- definitions text and its index ------------------------------------------

// The stretch index. Entry numbers count from 1; rest 0 means the piece
// ends at the '='.
struct stretch_entry {
    uint32_t position;      // the '#' of the stretch's first occurrence
    uint32_t piece_length;  // the piece follows that '#' in the text
    uint32_t rest;
    uint32_t hash;
};
enum { STRETCH_FIRST_SLOTS = 4096 };  // a power of two; kept at most half full

// The suffix automaton, for keys the stretch index cannot answer. Each
// state's edges are a list in automaton_edges (0 ends a list).
enum : uint32_t { NO_STATE = 0xFFFFFFFFu };
struct automaton_state {
    uint32_t length;  // of the longest text the state stands for
    uint32_t link;
    uint32_t first_end;  // where that text first ends in the definitions text
    uint32_t edges;
};
struct automaton_edge {
    uint32_t next;
    uint32_t target;
    uint8_t byte;
};

// Grows an array of count elements to hold one more. false when memory is
// short (the array is left as it was).
template <typename element> static bool make_room(element **array, uint32_t *capacity, uint32_t count, uint32_t first)
{
    if (count < *capacity)
        return true;
    uint64_t wanted = *capacity == 0 ? first : (uint64_t)*capacity * 2;
    if (wanted > UINT32_MAX - 1)
        wanted = UINT32_MAX - 1;
    if (wanted <= count || wanted > SIZE_MAX / sizeof(element))
        return false;
    element *grown = (element *)realloc(*array, (size_t)wanted * sizeof(element));
    if (grown == NULL)
        return false;
    *array = grown;
    *capacity = (uint32_t)wanted;
    return true;
}

// --- the stretch index ---------------------------------------------------------

static uint32_t piece_hash(const uint8_t *bytes, uint32_t length, uint32_t rest)
{
    uint64_t hash = 14695981039346656037ull ^ ((uint64_t)rest * 0x9E3779B97F4A7C15ull);  // FNV-1a
    for (uint32_t i = 0; i < length; i++)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return (uint32_t)(hash ^ (hash >> 32));
}

// The slot of the entry (piece, rest), or the free slot where it belongs.
// text is the definitions text's first byte.
static uint32_t *stretch_probe(definitions_state *defs, const uint8_t *text, const uint8_t *piece, uint32_t length,
                               uint32_t rest, uint32_t hash)
{
    size_t mask = defs->stretch_slot_count - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32_t *slot = &defs->stretch_slots[i];
        if (*slot == 0)
            return slot;
        const stretch_entry *entry = &defs->entries[*slot];
        if (entry->hash == hash && entry->piece_length == length && entry->rest == rest &&
            memcmp(text + entry->position + 1, piece, length) == 0)
            return slot;
    }
}

// Doubles the slot table. false when memory is short (the table is left as it was).
static bool grow_stretch_slots(definitions_state *defs)
{
    size_t count = defs->stretch_slot_count == 0 ? (size_t)STRETCH_FIRST_SLOTS : defs->stretch_slot_count * 2;
    uint32_t *fresh = (uint32_t *)calloc(count, sizeof(uint32_t));
    if (fresh == NULL)
        return false;
    for (uint32_t e = 1; e <= defs->entry_count; e++) {
        size_t i = defs->entries[e].hash & (count - 1);
        while (fresh[i] != 0)
            i = (i + 1) & (count - 1);
        fresh[i] = e;
    }
    free(defs->stretch_slots);
    defs->stretch_slots = fresh;
    defs->stretch_slot_count = count;
    return true;
}

// The entry of the stretch whose '#' is at mark, with the piece of length
// bytes after it and the given rest: found, or made with this occurrence as
// its first. 0 when memory is short.
static uint32_t intern_stretch(definitions_state *defs, const uint8_t *text, uint32_t mark, uint32_t length,
                               uint32_t rest)
{
    if (((size_t)defs->entry_count + 2) * 2 > defs->stretch_slot_count && !grow_stretch_slots(defs))
        return 0;
    if (!make_room(&defs->entries, &defs->entry_capacity, defs->entry_count + 1, 1024))
        return 0;
    const uint8_t *piece = text + mark + 1;
    uint32_t hash = piece_hash(piece, length, rest);
    uint32_t *slot = stretch_probe(defs, text, piece, length, rest, hash);
    if (*slot != 0)
        return *slot;
    defs->entry_count++;
    defs->entries[defs->entry_count] = stretch_entry{mark, length, rest, hash};
    *slot = defs->entry_count;
    return defs->entry_count;
}

// Interns the stretches that the '=' at equals completes, from the last '#'
// before it to the first.
static void complete_stretches(definitions_state *defs, const uint8_t *text, uint32_t equals)
{
    uint32_t rest = 0;
    uint32_t end = equals;
    for (uint32_t k = defs->open_mark_count; k-- > 0;) {
        uint32_t mark = defs->open_marks[k];
        rest = intern_stretch(defs, text, mark, end - mark - 1, rest);
        if (rest == 0) {
            defs->index_complete = 0;
            return;
        }
        end = mark;
    }
    defs->open_mark_count = 0;
}

// Follows the text through the length bytes just written at position.
static void index_appended(definitions_state *defs, uint32_t position, uint32_t length)
{
    if (!defs->index_complete)
        return;
    uint32_t mapped = 0;
    const uint8_t *text = block_map(defs->text_block, 0, position + length, &mapped);
    if (text == NULL || mapped < position + length) {
        defs->index_complete = 0;
        return;
    }
    for (uint32_t i = position; i < position + length && defs->index_complete; i++) {
        if (text[i] == '#') {
            if (!make_room(&defs->open_marks, &defs->open_mark_capacity, defs->open_mark_count, 64)) {
                defs->index_complete = 0;
                return;
            }
            defs->open_marks[defs->open_mark_count++] = i;
        } else if (text[i] == '=') {
            complete_stretches(defs, text, i);
        }
    }
}

// A key "#...=" with no other '=' is a stretch.
static int stretch_form(const char *key, size_t length)
{
    if (length < 2 || key[0] != '#' || key[length - 1] != '=')
        return 0;
    return memchr(key, '=', length - 1) == NULL;
}

// First position of the stretch key, or -1. Walks the key's pieces from the
// last to the first.
static int64_t find_stretch(definitions_state *defs, const uint8_t *text, const char *key, size_t length)
{
    const uint8_t *bytes = (const uint8_t *)key;
    uint32_t rest = 0;
    size_t end = length - 1;
    for (size_t k = end; k-- > 0;) {
        if (bytes[k] != '#')
            continue;
        const uint8_t *piece = bytes + k + 1;
        uint32_t piece_length = (uint32_t)(end - k - 1);
        rest = *stretch_probe(defs, text, piece, piece_length, rest, piece_hash(piece, piece_length, rest));
        if (rest == 0)
            return -1;
        end = k;
    }
    return defs->entries[rest].position;
}

// --- the suffix automaton -----------------------------------------------------

static void automaton_free(definitions_state *defs)
{
    free(defs->automaton_states);
    free(defs->automaton_edges);
    defs->automaton_states = NULL;
    defs->automaton_edges = NULL;
    defs->automaton_state_count = defs->automaton_state_capacity = 0;
    defs->automaton_edge_count = defs->automaton_edge_capacity = 0;
    defs->automaton_last = 0;
    defs->automaton_taken = 0;
}

static uint32_t *edge_to(definitions_state *defs, uint32_t state, uint8_t byte)
{
    for (uint32_t e = defs->automaton_states[state].edges; e != 0; e = defs->automaton_edges[e].next)
        if (defs->automaton_edges[e].byte == byte)
            return &defs->automaton_edges[e].target;
    return NULL;
}

static bool add_edge(definitions_state *defs, uint32_t state, uint8_t byte, uint32_t target)
{
    if (!make_room(&defs->automaton_edges, &defs->automaton_edge_capacity, defs->automaton_edge_count + 1, 4096))
        return false;
    uint32_t e = ++defs->automaton_edge_count;
    defs->automaton_edges[e] = automaton_edge{defs->automaton_states[state].edges, target, byte};
    defs->automaton_states[state].edges = e;
    return true;
}

static int64_t new_state(definitions_state *defs, uint32_t length, uint32_t link, uint32_t first_end)
{
    if (!make_room(&defs->automaton_states, &defs->automaton_state_capacity, defs->automaton_state_count, 4096))
        return -1;
    defs->automaton_states[defs->automaton_state_count] = automaton_state{length, link, first_end, 0};
    return defs->automaton_state_count++;
}

// Takes in the byte at position: the usual online construction, each state
// remembering where its text first ends. false when memory is short.
static bool automaton_extend(definitions_state *defs, uint8_t byte, uint32_t position)
{
    int64_t made = new_state(defs, defs->automaton_states[defs->automaton_last].length + 1, NO_STATE, position);
    if (made < 0)
        return false;
    uint32_t current = (uint32_t)made;
    uint32_t p = defs->automaton_last;
    while (p != NO_STATE && edge_to(defs, p, byte) == NULL) {
        if (!add_edge(defs, p, byte, current))
            return false;
        p = defs->automaton_states[p].link;
    }
    if (p == NO_STATE) {
        defs->automaton_states[current].link = 0;
    } else {
        uint32_t q = *edge_to(defs, p, byte);
        if (defs->automaton_states[p].length + 1 == defs->automaton_states[q].length) {
            defs->automaton_states[current].link = q;
        } else {
            made = new_state(defs, defs->automaton_states[p].length + 1, defs->automaton_states[q].link,
                             defs->automaton_states[q].first_end);
            if (made < 0)
                return false;
            uint32_t clone = (uint32_t)made;
            for (uint32_t e = defs->automaton_states[q].edges; e != 0; e = defs->automaton_edges[e].next)
                if (!add_edge(defs, clone, defs->automaton_edges[e].byte, defs->automaton_edges[e].target))
                    return false;
            for (; p != NO_STATE; p = defs->automaton_states[p].link) {
                uint32_t *target = edge_to(defs, p, byte);
                if (*target != q)
                    break;
                *target = clone;
            }
            defs->automaton_states[q].link = clone;
            defs->automaton_states[current].link = clone;
        }
    }
    defs->automaton_last = current;
    return true;
}

// Takes in the text written since the last lookup. false when memory is
// short (the automaton is then given up for the rest of the run).
static bool automaton_follow(definitions_state *defs, const uint8_t *text)
{
    if (defs->automaton_failed)
        return false;
    if (defs->automaton_state_count == 0 && new_state(defs, 0, NO_STATE, 0) < 0) {
        defs->automaton_failed = 1;
        automaton_free(defs);
        return false;
    }
    for (; defs->automaton_taken < defs->text_length; defs->automaton_taken++) {
        if (!automaton_extend(defs, text[defs->automaton_taken], defs->automaton_taken)) {
            defs->automaton_failed = 1;
            automaton_free(defs);
            return false;
        }
    }
    return true;
}

// First position of key in the text, or -1 (the automaton must follow the text).
static int64_t find_in_automaton(definitions_state *defs, const char *key, size_t length)
{
    uint32_t state = 0;
    for (size_t i = 0; i < length; i++) {
        uint32_t *target = edge_to(defs, state, (uint8_t)key[i]);
        if (target == NULL)
            return -1;
        state = *target;
    }
    return (int64_t)defs->automaton_states[state].first_end + 1 - (int64_t)length;
}

static int64_t find_key(definitions_state *defs, const char *key, size_t length)
{
    if (defs->text_block < 0)
        return -1;
    uint32_t mapped = 0;
    const uint8_t *text = defs->text_length > 0 ? block_map(defs->text_block, 0, defs->text_length, &mapped) : NULL;
    if (text == NULL || mapped < defs->text_length)
        return -1;
    if (length > defs->text_length)
        return -1;
    if (defs->index_complete && stretch_form(key, length)) {
        if (defs->entry_count == 0)
            return -1;
        return find_stretch(defs, text, key, length);
    }
    if (length > 0 && automaton_follow(defs, text))
        return find_in_automaton(defs, key, length);
    std::string_view haystack(reinterpret_cast<const char *>(text), defs->text_length);
    size_t found = haystack.find(std::string_view(key, length));
    return found == std::string_view::npos ? -1 : (int64_t)found;
}

int64_t definitions_find(definitions_state *defs, const char *text)
{
    return find_key(defs, text, strlen(text));
}

static add_definition_result out_of_memory(void)
{
    report_system(MSG_NO_MEMORY);
    return DEFINITION_NO_MEMORY;
}

add_definition_result definitions_add(definitions_state *defs, const char *text, uint32_t line)
{
    size_t length = strlen(text);
    if (defs->text_block < 0) {
        int handle = block_alloc(DEFINITIONS_GROWTH);
        if (handle < 0)
            return out_of_memory();
        defs->text_block = handle;
        defs->text_capacity = DEFINITIONS_GROWTH;
        defs->text_length = 0;
    } else {
        const char *equals = strchr(text, '=');
        size_t key_length = equals != NULL ? (size_t)(equals - text) + 1 : length;
        if (find_key(defs, text, key_length) >= 0) {
            char key[LINE_BUFFER_SIZE];
            size_t shown = key_length < (size_t)LINE_TEXT_MAX ? key_length : (size_t)LINE_TEXT_MAX;
            memcpy(key, text, shown);
            key[shown] = '\0';
            report_error_format(MSG_DEFINED_TWICE, line, NULL, key);
            return DEFINITION_DUPLICATE;
        }
    }

    // The text always keeps at least one free byte behind its contents. It
    // grows by whole steps, by half its capacity at least, so that a long
    // program is not copied over and over; when memory is short for that,
    // by just the steps needed.
    uint64_t needed = (uint64_t)defs->text_length + length + LINE_END_LENGTH;
    if (needed >= defs->text_capacity) {
        uint64_t least = defs->text_capacity;
        while (needed >= least)
            least += DEFINITIONS_GROWTH;
        uint64_t ample = defs->text_capacity +
                         (defs->text_capacity / 2 + DEFINITIONS_GROWTH - 1) / DEFINITIONS_GROWTH * DEFINITIONS_GROWTH;
        if (ample < least)
            ample = least;
        if (least > UINT32_MAX)
            return out_of_memory();
        int handle = ample <= UINT32_MAX ? block_resize(defs->text_block, (uint32_t)ample) : -1;
        if (handle >= 0) {
            defs->text_capacity = (uint32_t)ample;
        } else {
            handle = block_resize(defs->text_block, (uint32_t)least);
            if (handle < 0)
                return out_of_memory();
            defs->text_capacity = (uint32_t)least;
        }
        defs->text_block = handle;
    }

    if (block_write(defs->text_block, text, defs->text_length, (uint32_t)length) != BLOCK_OK ||
        block_write(defs->text_block, LINE_END, defs->text_length + (uint32_t)length, LINE_END_LENGTH) != BLOCK_OK)
        return out_of_memory();
    index_appended(defs, defs->text_length, (uint32_t)length + LINE_END_LENGTH);
    defs->text_length += (uint32_t)length + LINE_END_LENGTH;
    return DEFINITION_ADDED;
}

void definitions_reset(definitions_state *defs)
{
    if (defs->text_block >= 0)
        block_free(defs->text_block);
    free(defs->entries);
    free(defs->stretch_slots);
    free(defs->open_marks);
    automaton_free(defs);
    *defs = definitions_state{};
}
