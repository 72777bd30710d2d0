#include "compiler/driver/xref.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/operand.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"

enum {
    NAME_TEXT_MAX = 64,     // a definition's name or value is taken up to here
    NAMES_BUFFER = 512,     // the names of one element, cut to fit
    XREF_LINE_BUFFER = 768  // one line of the listing
};

// A definition whose value is an element: its name in the definitions text.
struct element_name {
    uint8_t element, index;
    uint32_t name_start, name_length;
};

// The use's word: the coil operand as written for timers and counters.
static void use_word(const ladder_use *use, char *word, size_t size)
{
    static const char *const words[] = {"contact", "negated", "coil", "set", "reset", "impulse", "compare"};
    if (use->kind == USE_COUNTER)
        snprintf(word, size, "%s%s", use->reset ? "R" : "", operand_code_letters(use->operand));
    else
        snprintf(word, size, "%s", use->kind < sizeof words / sizeof words[0] ? words[use->kind] : "");
}

// Reads the definitions text whole; NULL (and *length 0) when there is none
// or it cannot be read.
static char *read_definitions(const definitions_state *definitions, uint32_t *length)
{
    *length = 0;
    if (definitions->text_block < 0 || definitions->text_length == 0)
        return nullptr;
    char *text = static_cast<char *>(malloc((size_t)definitions->text_length + 1));
    if (!text)
        return nullptr;
    if (block_read(definitions->text_block, text, 0, definitions->text_length) != BLOCK_OK) {
        free(text);
        return nullptr;
    }
    text[definitions->text_length] = 0;
    *length = definitions->text_length;
    return text;
}

// The definitions "#NAME=VALUE" whose whole value is one element.
static uint32_t find_element_names(const char *text, uint32_t length, element_name *names, uint32_t capacity)
{
    uint32_t found = 0;
    for (uint32_t at = 0; at < length && found < capacity;) {
        uint32_t end = at;
        while (end < length && text[end] != '\r' && text[end] != '\n')
            end++;
        const char *equals = static_cast<const char *>(memchr(text + at, '=', end - at));
        if (text[at] == '#' && equals) {
            uint32_t name_start = at + 1;
            uint32_t name_length = (uint32_t)(equals - text) - name_start;
            char value[NAME_TEXT_MAX + 1];
            snprintf(value, sizeof value, "%.*s", (int)(end - (uint32_t)(equals + 1 - text)), equals + 1);
            int consumed = 0, negated = 0;
            int32_t index = 0;
            int code = parse_operand(value, &consumed, &index, &negated);
            bool whole = code >= 0 && code != OPERAND_CONSTANT && !negated && value[consumed] == 0;
            if (whole && name_length > 0 && name_length <= NAME_TEXT_MAX)
                names[found++] = {(uint8_t)code, (uint8_t)index, name_start, name_length};
        }
        at = end;
        while (at < length && (text[at] == '\r' || text[at] == '\n'))
            at++;
    }
    return found;
}

// A name of CC1 names the counter C1, as the ladder files its uses.
static bool names_element(const element_name &name, const ladder_use &use)
{
    return name.index == use.index && ladder_element_class(name.element) == use.element;
}

// Lines of the definitions text: room enough for every name in it.
static uint32_t count_lines(const char *text, uint32_t length)
{
    uint32_t lines = 1;
    for (uint32_t i = 0; i < length; i++)
        lines += text[i] == '\n';
    return lines;
}

xref_result xref_print(compilation *c)
{
    const ladder_state *ladder = &c->ladder;
    uint32_t order[LADDER_USES_MAX];
    for (uint32_t i = 0; i < ladder->uses_used; i++)
        order[i] = i;
    std::sort(order, order + ladder->uses_used, [ladder](uint32_t a, uint32_t b) {
        const ladder_use &x = ladder->uses[a], &y = ladder->uses[b];
        int rx = ladder_element_rank(x.element), ry = ladder_element_rank(y.element);
        if (rx != ry)
            return rx < ry;
        if (x.index != y.index)
            return x.index < y.index;
        if (x.ladder_line != y.ladder_line)
            return x.ladder_line < y.ladder_line;
        return a < b;
    });

    uint32_t text_length = 0;
    char *text = read_definitions(&c->definitions, &text_length);
    if (c->definitions.text_length > 0 && !text)
        return XREF_NO_MEMORY;
    uint32_t name_count = 0;
    element_name *names = nullptr;
    if (text) {
        uint32_t capacity = count_lines(text, text_length);
        names = static_cast<element_name *>(malloc(capacity * sizeof *names));
        if (!names) {
            free(text);
            return XREF_NO_MEMORY;
        }
        name_count = find_element_names(text, text_length, names, capacity);
    }

    for (uint32_t k = 0; k < ladder->uses_used; k++) {
        const ladder_use &use = ladder->uses[order[k]];
        char element[16], word[16], listed[NAMES_BUFFER], line[XREF_LINE_BUFFER];
        ladder_use_name(&use, element, sizeof element);
        use_word(&use, word, sizeof word);
        size_t used = 0;
        listed[0] = 0;
        for (uint32_t n = 0; n < name_count; n++) {
            if (!names_element(names[n], use))
                continue;
            int added = snprintf(listed + used, sizeof listed - used, "%s%.*s", used ? "," : "",
                                 (int)names[n].name_length, text + names[n].name_start);
            if (added < 0 || (size_t)added >= sizeof listed - used) {
                listed[used] = 0;  // the names that fit stay
                break;
            }
            used += (size_t)added;
        }
        snprintf(line, sizeof line, "%s\t%s\t%lu\t%lu\t%s", element, word, (unsigned long)use.ladder_line,
                 (unsigned long)use.line + 1, listed);
        print_text(line);
    }
    free(names);
    free(text);
    return XREF_PRINTED;
}
