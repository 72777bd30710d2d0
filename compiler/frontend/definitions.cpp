// Conditional blocks, directive dispatch, definitions and the definitions
// text.
//
// The definitions text is searched as plain bytes (a key may be found inside
// another definition's value). Every key the compiler searches has the form
// "#NAME=" with no other '#' or '=' in it; such a key occurs at position p
// exactly when the text from the '#' at p up to the first '=' after it equals
// the key. Those stretches are kept in a hash index as definitions are
// appended, so a lookup costs the length of its key instead of the length of
// the text; any other key falls back to the plain search.
#include "compiler/frontend/definitions.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "compiler/codegen/tables.h"
#include "compiler/compiler_limits.h"
#include "compiler/driver/diagnostics.h"
#include "compiler/frontend/target.h"
#include "compiler/storage/block_store.h"

enum {
    MESSAGE_DEFINED_TWICE = 1041,
    MESSAGE_EQUALS_MISSING = 1043,
    MESSAGE_DIRECTIVE_INCORRECT = 1048,
    MESSAGE_IF_EQUALS_MISSING = 1049,
    MESSAGE_IF_TEST_INCORRECT = 1050,
    MESSAGE_IF_TOO_DEEP = 1051,
    MESSAGE_ENDIF_WITHOUT_IF = 1052,
    MESSAGE_NO_MEMORY = 1028
};

static const char LINE_END[] = "\r\n";
enum { LINE_END_LENGTH = 2 };

// --- conditional blocks -----------------------------------------------------

static int level;
static int condition_met[CONDITIONAL_LEVELS + 1];
static int skipping[CONDITIONAL_LEVELS + 1];

// --- definitions text and its index ------------------------------------------

static int text_block = -1;
static uint32_t text_length;
static uint32_t text_capacity;

// Index of the "#...=" stretches of the text: open addressing with linear
// probing, each slot naming the first occurrence of one stretch by position
// and length in the text itself (length 0: free slot).
struct key_slot {
    uint64_t hash;
    uint32_t position;
    uint32_t length;
};
enum { INDEX_FIRST_SLOTS = 4096 };    // a power of two; kept at most half full
static key_slot *key_slots;
static size_t key_slot_count;
static uint32_t key_count;
// Position of the last '#' not yet followed by '=', or -1.
static int64_t open_key_start = -1;
// Cleared when the index could not follow the text (memory short): every
// lookup then takes the plain search.
static int index_complete = 1;

void normalise_case(char *text)
{
    int quoted = 0;
    for (char *c = text; *c != '\0'; c++) {
        if (*c == '\'')
            quoted = !quoted;
        else if (!quoted && *c >= 'a' && *c <= 'z')
            *c = (char)(*c - 'a' + 'A');
    }
}

int evaluate_if_test(const char *name, const char *value)
{
    // This system knows no test: every $IF is incorrect.
    return -1;
}

// "$IF name=value": four levels at most.
static void open_conditional(const char *text, uint32_t line)
{
    if (level == CONDITIONAL_LEVELS) {
        report_error(MESSAGE_IF_TOO_DEEP, line, NULL);
        return;
    }
    level++;
    condition_met[level] = 0;
    skipping[level] = 0;

    const char *name = text + 4;
    const char *equals = strchr(name, '=');
    if (equals == NULL) {
        report_error(MESSAGE_IF_EQUALS_MISSING, line, NULL);
        return;
    }
    char name_text[LINE_BUFFER_SIZE];
    size_t name_length = (size_t)(equals - name);
    if (name_length > LINE_TEXT_MAX)
        name_length = LINE_TEXT_MAX;
    memcpy(name_text, name, name_length);
    name_text[name_length] = '\0';
    int result = evaluate_if_test(name_text, equals + 1);

    if (level >= 2 && skipping[level - 1]) {
        skipping[level] = 1;
        return;
    }
    if (result == 1)
        condition_met[level] = 1;
    else if (result == 0)
        skipping[level] = 1;
    else
        report_error(MESSAGE_IF_TEST_INCORRECT, line, NULL);
}

static void close_conditional(uint32_t line)
{
    if (condition_met[level] || skipping[level]) {
        condition_met[level] = 0;
        skipping[level] = 0;
        level--;
        return;
    }
    report_error(MESSAGE_ENDIF_WITHOUT_IF, line, NULL);
}

int handle_directive(char *text, uint32_t line, int pass)
{
    if (text[0] != '$')
        return 0;
    // $END marks the end of the program but stops nothing: the lines after it
    // are compiled as every earlier compilation of such a text compiled them.
    if (strcmp(text, "$END") == 0)
        return 1;
    if (strcmp(text, "$ENDIF") == 0) {
        close_conditional(line);
        return 1;
    }
    if (strncmp(text, "$IF ", 4) == 0) {
        open_conditional(text, line);
        return 1;
    }
    if (skipping[level])
        return 1;
    int result = handle_target_directive(text, line, pass);
    if (result < 0)
        return -1;
    // Pass 1 ignores what it does not know, so that it is reported once.
    if (result == 0 && pass == 2)
        report_error(MESSAGE_DIRECTIVE_INCORRECT, line, NULL);
    return 1;
}

int handle_definition_line(char *text, uint32_t line, int pass)
{
    if (text[0] == '@')
        return define_label(text, line, pass);
    if (text[0] != '#')
        return 0;
    if (pass != 1)
        return 1;
    if (text[1] == '#') {
        if (text[2] == '#')
            return register_pattern(text, line);
        return handle_table_line(text, line);
    }
    if (strchr(text, '=') == NULL) {
        report_error(MESSAGE_EQUALS_MISSING, line, NULL);
        return 2;
    }
    return add_definition(text, line) < 0 ? -1 : 1;
}

static uint64_t key_hash(const uint8_t *bytes, uint32_t length)
{
    uint64_t hash = 14695981039346656037ull;      // FNV-1a
    for (uint32_t i = 0; i < length; i++)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The slot holding the stretch (hash, bytes, length), or the free slot where
// it belongs. text is the definitions text's first byte.
static key_slot *probe(const uint8_t *text, uint64_t hash, const uint8_t *bytes, uint32_t length)
{
    size_t mask = key_slot_count - 1;
    for (size_t i = (size_t)hash & mask;; i = (i + 1) & mask) {
        key_slot *slot = &key_slots[i];
        if (slot->length == 0)
            return slot;
        if (slot->hash == hash && slot->length == length && memcmp(text + slot->position, bytes, length) == 0)
            return slot;
    }
}

// Doubles the index. -1 when memory is short (the index is left as it was).
static int grow_index(void)
{
    size_t slots = key_slot_count == 0 ? (size_t)INDEX_FIRST_SLOTS : key_slot_count * 2;
    key_slot *fresh = (key_slot *)calloc(slots, sizeof(key_slot));
    if (fresh == NULL)
        return -1;
    for (size_t k = 0; k < key_slot_count; k++) {
        if (key_slots[k].length == 0)
            continue;
        size_t i = (size_t)key_slots[k].hash & (slots - 1);
        while (fresh[i].length != 0)
            i = (i + 1) & (slots - 1);
        fresh[i] = key_slots[k];
    }
    free(key_slots);
    key_slots = fresh;
    key_slot_count = slots;
    return 0;
}

// Records the stretch at position unless an earlier occurrence is indexed.
static void index_key(const uint8_t *text, uint32_t position, uint32_t length)
{
    if ((size_t)(key_count + 1) * 2 > key_slot_count && grow_index() != 0) {
        index_complete = 0;
        return;
    }
    const uint8_t *bytes = text + position;
    uint64_t hash = key_hash(bytes, length);
    key_slot *slot = probe(text, hash, bytes, length);
    if (slot->length != 0)
        return;
    *slot = key_slot{hash, position, length};
    key_count++;
}

// Indexes the "#...=" stretches completed by the length bytes just written
// at position.
static void index_appended(uint32_t position, uint32_t length)
{
    uint32_t mapped = 0;
    const uint8_t *text = block_map(text_block, 0, position + length, &mapped);
    if (text == NULL || mapped < position + length) {
        index_complete = 0;
        return;
    }
    for (uint32_t i = position; i < position + length; i++) {
        if (text[i] == '#') {
            // An earlier '#' still open now has a '#' before its '=': no
            // key of the indexed form starts there.
            open_key_start = i;
        } else if (text[i] == '=' && open_key_start >= 0) {
            index_key(text, (uint32_t)open_key_start, i + 1 - (uint32_t)open_key_start);
            open_key_start = -1;
        }
    }
}

// A key of the form "#...=" with no other '#' or '=' can be answered by the
// index.
static int indexed_form(const char *key, size_t length)
{
    if (length < 2 || key[0] != '#' || key[length - 1] != '=')
        return 0;
    for (size_t i = 1; i + 1 < length; i++) {
        if (key[i] == '#' || key[i] == '=')
            return 0;
    }
    return 1;
}

static int64_t find_key(const char *key, size_t length)
{
    if (text_block < 0)
        return -1;
    uint32_t mapped = 0;
    const uint8_t *text = text_length > 0 ? block_map(text_block, 0, text_length, &mapped) : NULL;
    if (text == NULL || mapped < text_length)
        return -1;
    if (!index_complete || key_slot_count == 0 || !indexed_form(key, length) || length > text_length) {
        std::string_view haystack((const char *)text, text_length);
        size_t found = haystack.find(std::string_view(key, length));
        return found == std::string_view::npos ? -1 : (int64_t)found;
    }
    const uint8_t *bytes = (const uint8_t *)key;
    key_slot *slot = probe(text, key_hash(bytes, (uint32_t)length), bytes, (uint32_t)length);
    return slot->length == 0 ? -1 : (int64_t)slot->position;
}

int64_t find_definition(const char *text)
{
    return find_key(text, strlen(text));
}

static int out_of_memory(void)
{
    report_system(MESSAGE_NO_MEMORY);
    return -1;
}

int add_definition(const char *text, uint32_t line)
{
    size_t length = strlen(text);
    if (text_block < 0) {
        int handle = block_alloc(DEFINITIONS_GROWTH);
        if (handle < 0)
            return out_of_memory();
        text_block = handle;
        text_capacity = DEFINITIONS_GROWTH;
        text_length = 0;
    } else {
        const char *equals = strchr(text, '=');
        size_t key_length = equals != NULL ? (size_t)(equals - text) + 1 : length;
        if (find_key(text, key_length) >= 0) {
            char key[LINE_BUFFER_SIZE];
            size_t shown = key_length < (size_t)LINE_TEXT_MAX ? key_length : (size_t)LINE_TEXT_MAX;
            memcpy(key, text, shown);
            key[shown] = '\0';
            report_error_format(line, NULL, MESSAGE_DEFINED_TWICE, key);
            return 1;
        }
    }

    // The text always keeps at least one free byte behind its contents. It
    // grows by whole steps, by half its capacity at least, so that a long
    // program is not copied over and over; when memory is short for that,
    // by just the steps needed.
    uint64_t needed = (uint64_t)text_length + length + LINE_END_LENGTH;
    if (needed >= text_capacity) {
        uint64_t least = text_capacity;
        while (needed >= least)
            least += DEFINITIONS_GROWTH;
        uint64_t ample = text_capacity + (text_capacity / 2 + DEFINITIONS_GROWTH - 1) / DEFINITIONS_GROWTH * DEFINITIONS_GROWTH;
        if (ample < least)
            ample = least;
        if (least > UINT32_MAX)
            return out_of_memory();
        int handle = ample <= UINT32_MAX ? block_resize(text_block, (uint32_t)ample) : -1;
        if (handle >= 0) {
            text_capacity = (uint32_t)ample;
        } else {
            handle = block_resize(text_block, (uint32_t)least);
            if (handle < 0)
                return out_of_memory();
            text_capacity = (uint32_t)least;
        }
        text_block = handle;
    }

    if (block_write(text_block, text, text_length, (uint32_t)length) < 0 ||
        block_write(text_block, LINE_END, text_length + (uint32_t)length, LINE_END_LENGTH) < 0)
        return out_of_memory();
    index_appended(text_length, (uint32_t)length + LINE_END_LENGTH);
    text_length += (uint32_t)length + LINE_END_LENGTH;
    return 0;
}

int conditional_level(void)
{
    return level;
}

int conditional_skipping(void)
{
    return skipping[level];
}

int conditional_met(void)
{
    return condition_met[level];
}

int definitions_block(void)
{
    return text_block;
}

uint32_t definitions_length(void)
{
    return text_length;
}

void definitions_reset(void)
{
    if (text_block >= 0)
        block_free(text_block);
    text_block = -1;
    text_length = 0;
    text_capacity = 0;
    free(key_slots);
    key_slots = NULL;
    key_slot_count = 0;
    key_count = 0;
    open_key_start = -1;
    index_complete = 1;
    level = 0;
    memset(condition_met, 0, sizeof condition_met);
    memset(skipping, 0, sizeof skipping);
}
