// The symbol file and the symbol references. |NAME| is looked up as the key _NAME_ in the project's
// symbol file; _NAME_ is replaced by the program's own definition #NAME=value
// or by the next operand of an assignment pattern.
//
// The symbol text never changes after it is loaded, so the first lookup
// builds an index over it: for every line that can answer a lookup, the part
// of the line before its last ':' (its head), sorted, with a range-minimum
// tree over the line starts. A key answers from the earliest line whose head
// begins with the key, which is exactly the first line the plain search
// would take.
#include "compiler/frontend/symbols.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/message_ids.h"
#include "common/text.h"
#include "compiler/compiler_limits.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/tables.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"

enum {
    SYMBOL_KEY_MAX = LINE_TEXT_MAX + 2,  // '_' + the longest name between bars + '_'
    DEFINITION_KEY_MAX = SYMBOL_NAME_MAX + 2,
    // Replacements in one line before it counts as a definition that refers
    // to itself; far above what any line of 1024 characters needs.
    REPLACEMENTS_PER_LINE_MAX = 1024
};

// --- symbol file ------------------------------------------------------------

enum { HEAD_PREFIX_BYTES = 8 };

// Lookups compare the prefix first and reach into the text only past it,
// which keeps most steps of a search in the index itself.
struct symbol_head {
    uint64_t prefix;  // the first bytes, most significant first, 0 past the end
    uint32_t start;   // offset of the line in the symbol text
    uint32_t length;  // characters before the line's last ':'
};

static void remember_symbol_path(symbols_state *symbols, const char *path)
{
    snprintf(symbols->path, sizeof symbols->path, "%s", path);
}

symbol_file_result load_symbol_file(symbols_state *symbols, const char *path, plat_file_result *cause)
{
    plat_file_result unused;
    if (!cause)
        cause = &unused;
    *cause = PLAT_FILE_OK;
    if (symbols->text)
        return SYMBOL_FILE_ALREADY_LOADED;
    remember_symbol_path(symbols, path);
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
    symbols->text = bytes;
    symbols->length = (uint32_t)length;
    return SYMBOL_FILE_LOADED;
}

static int is_line_end(char c)
{
    return c == '\r' || c == '\n';
}

// Size of the searchable symbol text: up to the added CR LF, or a NUL byte.
static uint32_t searchable_size(const char *text, uint32_t length)
{
    uint32_t size = length + 2;
    const void *nul = memchr(text, 0, size);
    return nul != NULL ? (uint32_t)((const char *)nul - text) : size;
}

// The value of a line whose key ends at from: after the first ':' of the
// rest of the line, up to ';' or the line's end, without blanks and tabs at
// either end, at most SYMBOL_VALUE_MAX characters. false when the line holds
// no ':' after the key or never ends.
static bool take_value(const char *text, uint32_t size, uint32_t from, char *value)
{
    uint32_t colon = from;
    while (colon < size && text[colon] != ':' && !is_line_end(text[colon]))
        colon++;
    if (colon >= size || text[colon] != ':')
        return false;
    uint32_t begin = colon + 1;
    uint32_t end = begin;
    while (end < size && text[end] != ';' && !is_line_end(text[end]))
        end++;
    uint32_t line_end = end;
    while (line_end < size && !is_line_end(text[line_end]))
        line_end++;
    if (line_end >= size)
        return false;
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        begin++;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        end--;
    uint32_t length = end - begin;
    if (length > SYMBOL_VALUE_MAX)
        length = SYMBOL_VALUE_MAX;
    memcpy(value, text + begin, length);
    value[length] = 0;
    return true;
}

// The lookup as a scan: every line start in order, the first whose line
// begins with the key and holds a ':' after it answers.
static symbol_lookup_result plain_lookup(const char *text, uint32_t size, const char *key, uint32_t key_length,
                                         char *value)
{
    uint32_t start = 0;
    while (start < size) {
        if (size - start >= key_length && memcmp(text + start, key, key_length) == 0 &&
            take_value(text, size, start + key_length, value))
            return SYMBOL_FOUND;
        const char *lf = (const char *)memchr(text + start, '\n', size - start);
        if (lf == NULL)
            break;
        start = (uint32_t)(lf - text) + 1;
    }
    return SYMBOL_NOT_FOUND;
}

static void drop_index(symbol_index *index)
{
    free(index->heads);
    free(index->start_tree);
    *index = symbol_index{};
}

// The first HEAD_PREFIX_BYTES of bytes packed for comparing as one number.
// The text holds no NUL, so the padding sorts a shorter text first.
static uint64_t pack_prefix(const char *bytes, uint32_t length)
{
    uint64_t packed = 0;
    for (uint32_t i = 0; i < HEAD_PREFIX_BYTES; i++)
        packed = packed << 8 | (i < length ? (unsigned char)bytes[i] : 0u);
    return packed;
}

// text is the indexed text.
static bool head_less(const char *text, const symbol_head &a, const symbol_head &b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    uint32_t common = std::min(a.length, b.length);
    if (common > HEAD_PREFIX_BYTES) {
        int order =
            memcmp(text + a.start + HEAD_PREFIX_BYTES, text + b.start + HEAD_PREFIX_BYTES, common - HEAD_PREFIX_BYTES);
        if (order != 0)
            return order < 0;
    }
    if (a.length != b.length)
        return a.length < b.length;
    return a.start < b.start;
}

// Builds the index over text. Without memory the lookups fall back to the
// plain search, which answers the same.
static void build_index(symbol_index *index, const char *text, uint32_t length)
{
    drop_index(index);
    uint32_t size = searchable_size(text, length);
    index->indexed_text = text;
    index->indexed_length = length;
    index->indexed_size = size;

    uint32_t lines = 1;
    for (const char *p = text; (p = (const char *)memchr(p, '\n', size - (uint32_t)(p - text))) != NULL; p++)
        lines++;
    index->heads = static_cast<symbol_head *>(malloc(sizeof(symbol_head) * lines));
    if (index->heads == NULL)
        return;

    uint32_t start = 0;
    while (start < size) {
        uint32_t end = start;
        uint32_t last_colon = UINT32_MAX;
        while (end < size && !is_line_end(text[end])) {
            if (text[end] == ':')
                last_colon = end;
            end++;
        }
        // A line that never ends cannot answer; nor can one without ':'.
        if (end < size && last_colon != UINT32_MAX)
            index->heads[index->head_count++] =
                symbol_head{pack_prefix(text + start, last_colon - start), start, last_colon - start};
        const char *lf = (const char *)memchr(text + end, '\n', size - end);
        if (lf == NULL)
            break;
        start = (uint32_t)(lf - text) + 1;
    }

    std::sort(index->heads, index->heads + index->head_count,
              [text](const symbol_head &a, const symbol_head &b) { return head_less(text, a, b); });

    index->tree_leaves = index->head_count > 0 ? index->head_count : 1;
    index->start_tree = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * 2 * index->tree_leaves));
    if (index->start_tree == NULL) {
        free(index->heads);
        index->heads = NULL;
        index->head_count = 0;
        return;
    }
    for (uint32_t i = 0; i < index->tree_leaves; i++)
        index->start_tree[index->tree_leaves + i] = i < index->head_count ? index->heads[i].start : UINT32_MAX;
    for (uint32_t i = index->tree_leaves - 1; i > 0; i--)
        index->start_tree[i] = std::min(index->start_tree[2 * (size_t)i], index->start_tree[2 * (size_t)i + 1]);
    index->index_usable = 1;
}

// Earliest line start among heads [low, high).
static uint32_t earliest_start(const symbol_index *index, uint32_t low, uint32_t high)
{
    uint32_t best = UINT32_MAX;
    for (low += index->tree_leaves, high += index->tree_leaves; low < high; low /= 2, high /= 2) {
        if (low & 1)
            best = std::min(best, index->start_tree[low++]);
        if (high & 1)
            best = std::min(best, index->start_tree[--high]);
    }
    return best;
}

// Compares a head with the key (key_prefix packed from it) as far as the
// key goes: 0 when the head begins with the key.
static int head_against_key(const symbol_index *index, const symbol_head &head, const char *key, uint32_t key_length,
                            uint64_t key_prefix)
{
    uint32_t common = std::min(head.length, key_length);
    uint64_t mask = common >= HEAD_PREFIX_BYTES ? ~(uint64_t)0
                    : common == 0               ? 0
                                                : ~(uint64_t)0 << (8 * (HEAD_PREFIX_BYTES - common));
    if ((head.prefix & mask) != (key_prefix & mask))
        return (head.prefix & mask) < (key_prefix & mask) ? -1 : 1;
    if (common > HEAD_PREFIX_BYTES) {
        int order = memcmp(index->indexed_text + head.start + HEAD_PREFIX_BYTES, key + HEAD_PREFIX_BYTES,
                           common - HEAD_PREFIX_BYTES);
        if (order != 0)
            return order;
    }
    return head.length < key_length ? -1 : 0;
}

// The heads that begin with the key: [*low, *high) of the sorted heads.
static void heads_with_key(const symbol_index *index, const char *key, uint32_t key_length, uint32_t *low,
                           uint32_t *high)
{
    uint64_t key_prefix = pack_prefix(key, key_length);
    uint32_t first = 0;
    uint32_t end = index->head_count;
    while (first < end) {
        uint32_t middle = first + (end - first) / 2;
        if (head_against_key(index, index->heads[middle], key, key_length, key_prefix) < 0)
            first = middle + 1;
        else
            end = middle;
    }
    // The range is mostly short: gallop from its start, then halve.
    uint32_t below = first;  // known to begin with the key, or the start
    uint32_t step = 1;
    end = index->head_count;
    while (below + step < index->head_count) {
        if (head_against_key(index, index->heads[below + step], key, key_length, key_prefix) > 0) {
            end = below + step;
            break;
        }
        below += step;
        step *= 2;
    }
    while (below < end) {
        uint32_t middle = below + (end - below) / 2;
        if (head_against_key(index, index->heads[middle], key, key_length, key_prefix) <= 0)
            below = middle + 1;
        else
            end = middle;
    }
    *low = first;
    *high = below;
}

symbol_lookup_result symbols_lookup(symbols_state *symbols, const char *key, char *value)
{
    symbol_index *index = &symbols->index;
    const char *text = symbols->text;
    if (text == NULL)
        return SYMBOL_NOT_FOUND;
    size_t key_length = strlen(key);
    if (key_length > SYMBOL_KEY_MAX)
        return SYMBOL_NOT_FOUND;
    char upper[SYMBOL_KEY_MAX + 1];
    int plain = 0;
    for (size_t i = 0; i <= key_length; i++) {
        char c = key[i];
        upper[i] = ascii_upper(c);
        if (is_line_end(c))
            plain = 1;  // a key across a line end: only the scan can say
    }

    if (text != index->indexed_text || symbols->length != index->indexed_length)
        build_index(index, text, symbols->length);
    uint32_t size = index->indexed_size;
    if (plain || !index->index_usable)
        return plain_lookup(text, size, upper, (uint32_t)key_length, value);

    uint32_t low = 0;
    uint32_t high = 0;
    heads_with_key(index, upper, (uint32_t)key_length, &low, &high);
    if (low >= high)
        return SYMBOL_NOT_FOUND;
    uint32_t start = earliest_start(index, low, high);
    return take_value(text, size, start + (uint32_t)key_length, value) ? SYMBOL_FOUND : SYMBOL_NOT_FOUND;
}

symbol_text_free_result free_symbol_text(symbols_state *symbols)
{
    drop_index(&symbols->index);
    if (!symbols->text)
        return SYMBOL_TEXT_NOT_LOADED;
    free(symbols->text);
    symbols->text = nullptr;
    symbols->length = 0;
    return SYMBOL_TEXT_FREED;
}

void symbols_reset(symbols_state *symbols)
{
    free_symbol_text(symbols);
    *symbols = symbols_state{};
}

// Replaces count characters at position of text by value; the caller has
// made sure the result fits a line.
static void splice(char *text, size_t position, size_t count, const char *value, size_t value_length)
{
    size_t length = strlen(text);
    memmove(text + position + value_length, text + position + count, length - position - count + 1);
    memcpy(text + position, value, value_length);
}

void symbols_resolve_bars(symbols_state *symbols, char *text, uint32_t line)
{
    char *open = strchr(text, '|');
    while (open != NULL) {
        char *close = strchr(open + 1, '|');
        if (close == NULL || close == open + 1)
            return;
        size_t name_length = (size_t)(close - open - 1);
        char key[SYMBOL_KEY_MAX + 1];
        if (name_length > SYMBOL_KEY_MAX - 2)
            name_length = SYMBOL_KEY_MAX - 2;  // not reached: a line is shorter
        key[0] = '_';
        memcpy(key + 1, open + 1, name_length);
        key[name_length + 1] = '_';
        key[name_length + 2] = 0;

        char value[SYMBOL_VALUE_MAX + 1];
        if (symbols_lookup(symbols, key, value) != SYMBOL_FOUND) {
            report_error_format(MSG_NOT_IN_SYMBOL_FILE, line, NULL, key, symbols->path);
            return;
        }
        size_t value_length = strlen(value);
        size_t reference_length = (size_t)(close - open) + 1;
        if (strlen(text) - reference_length + value_length > LINE_TEXT_MAX) {
            report_error_format(MSG_DEFINITION_ERROR, line, NULL, key);
            return;
        }
        size_t position = (size_t)(open - text);
        splice(text, position, reference_length, value, value_length);
        open = strchr(text + position + value_length, '|');
    }
}

// --- definitions and patterns -------------------------------------------------

enum definition_value_result {
    DEFINITION_VALUE_FOUND = 1,
    DEFINITION_VALUE_NONE = 0,
    DEFINITION_VALUE_TOO_LONG = -1  // it cannot fit a line
};

// The value of the definition key (#NAME=).
static definition_value_result definition_value(definitions_state *definitions, const char *key, char *value,
                                                size_t *value_length)
{
    int block = definitions->text_block;
    if (block < 0)
        return DEFINITION_VALUE_NONE;
    int64_t found = definitions_find(definitions, key);
    if (found < 0)
        return DEFINITION_VALUE_NONE;
    // The value follows the first '=' of the occurrence, which matched the key.
    uint64_t start = (uint64_t)found + (uint64_t)(strchr(key + 1, '=') - key) + 1;
    uint32_t total = definitions->text_length;
    if (start > total)
        return DEFINITION_VALUE_NONE;
    uint32_t available = total - (uint32_t)start;
    uint32_t wanted = available < (uint32_t)LINE_BUFFER_SIZE ? available : (uint32_t)LINE_BUFFER_SIZE;
    if (block_read(block, value, (uint32_t)start, wanted) != BLOCK_OK)
        return DEFINITION_VALUE_NONE;
    const char *cr = (const char *)memchr(value, '\r', wanted);
    const char *nul = (const char *)memchr(value, 0, wanted);
    if (nul != NULL && (cr == NULL || nul < cr))
        cr = nul;
    if (cr == NULL) {
        if (wanted == LINE_BUFFER_SIZE)
            return DEFINITION_VALUE_TOO_LONG;
        cr = value + wanted;
    }
    *value_length = (size_t)(cr - value);
    value[*value_length] = 0;
    return DEFINITION_VALUE_FOUND;
}

// Collapses every run of underscores into one.
static void collapse_underscores(char *text)
{
    char *out = text;
    for (const char *in = text; *in != 0; in++)
        if (!(*in == '_' && out > text && out[-1] == '_'))
            *out++ = *in;
    *out = 0;
}

underscore_result symbols_resolve_underscores(definitions_state *definitions, tables_state *tables, char *text,
                                              uint32_t line, int pass)
{
    int replaced = 0;
    int replacements = 0;
    size_t from = 0;
    for (;;) {
        char *open = strchr(text + from, '_');
        if (open == NULL)
            break;
        if (open[1] == '_') {  // a pair is no reference
            from = (size_t)(open - text) + 2;
            continue;
        }
        char *close = strchr(open + 1, '_');
        if (close == NULL) {
            report_error(MSG_SECOND_UNDERSCORE_MISSING, line, NULL);
            return UNDERSCORE_ERROR;
        }
        size_t name_length = (size_t)(close - open - 1);
        if (name_length > SYMBOL_NAME_MAX)
            name_length = SYMBOL_NAME_MAX;
        char key[DEFINITION_KEY_MAX + 1];  // #NAME=
        key[0] = '#';
        memcpy(key + 1, open + 1, name_length);
        key[name_length + 1] = '=';
        key[name_length + 2] = 0;
        char *name = key + 1;

        char value[LINE_BUFFER_SIZE + 1];
        size_t value_length = 0;
        definition_value_result found = definition_value(definitions, key, value, &value_length);
        if (found == DEFINITION_VALUE_NONE) {
            key[name_length + 1] = 0;
            pattern_result assigned = tables_assign_from_pattern(tables, definitions, name, line, value);
            if (assigned == PATTERN_FATAL)
                return UNDERSCORE_FATAL;
            if (assigned == PATTERN_ASSIGNED) {
                found = DEFINITION_VALUE_FOUND;
                value_length = strlen(value);
            }
        }
        key[name_length + 1] = 0;  // from here key reads #NAME
        if (found == DEFINITION_VALUE_NONE) {
            if (pass == 2)
                report_error_format(MSG_NOT_DEFINED, line, NULL, key);
            return UNDERSCORE_UNDEFINED;
        }

        size_t reference_length = (size_t)(close - open) + 1;
        if (found == DEFINITION_VALUE_TOO_LONG || ++replacements > REPLACEMENTS_PER_LINE_MAX ||
            strlen(text) - reference_length + value_length > LINE_TEXT_MAX) {
            report_error_format(MSG_DEFINITION_ERROR, line, NULL, key);
            return UNDERSCORE_ERROR;
        }
        splice(text, (size_t)(open - text), reference_length, value, value_length);
        replaced = 1;
        from = 0;  // the value may hold references of its own
    }
    if (pass == 2)
        collapse_underscores(text);
    return replaced ? UNDERSCORE_REPLACED : UNDERSCORE_NONE;
}
