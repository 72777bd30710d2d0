// Target directives ($CPU, $FIRMWARE=, capacities, timer presets and time
// bases), the relay model table and the address map derived from the
// configuration.
#include "compiler/frontend/target.h"

#include <cstdio>
#include <cstring>

#include "common/message_ids.h"
#include "common/text.h"
#include "compiler/frontend/definitions.h"
#include "compiler/report/diagnostics.h"

// What a model with a display or a clock has.
enum { DISPLAY_KEY_COUNT = 4, DISPLAY_TEXT_COUNT = 16, CLOCK_COUNT_WITH_CLOCK = 8 };

// Addresses each element of a class takes.
enum { AUX_STRIDE = 5, OUTPUT_STRIDE = 5, TIMER_STRIDE = 3, COUNTER_STRIDE = 4, FAST_COUNTER_STRIDE = 3 };

// Room for a timer definition such as "#TPRED15=4294967295".
enum { TIMER_DEFINITION_SIZE = 40 };

// The configuration at program start equals the rows SR2B201B and SR2B201FU.
static const target_config default_config = {
    12,  // input count
    0,   // analogue input count
    8,   // output count
    4,   // key count
    8,   // clock count
    16,  // text count
    1,   // display flag
    0,   // fast counter count
    0,   // analogue comparator count
    0,   // extension input count
    0,   // extension output count
    1    // firmware level
};

// Time-base texts, code = position + 1.
static const char *const time_base_names[] = {"10MS", "100MS", "M:S", "H:M", "H"};
enum { TIME_BASE_NAME_COUNT = 5 };

// The character at index of text, or '\0' when the text ends before it.
static char char_at(const char *text, size_t index)
{
    size_t length = strnlen(text, index + 1);
    return length > index ? text[index] : '\0';
}

// Decimal conversion as the C library's atoi reads it (leading blanks, one
// sign, digits), saturated to the 32-bit range instead of overflowing.
static int32_t read_decimal(const char *text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    int negative = 0;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        text++;
    }
    int64_t value = 0;
    const int64_t limit = negative ? (int64_t)INT32_MAX + 1 : INT32_MAX;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text - '0');
        if (value > limit)
            value = limit;
        text++;
    }
    return (int32_t)(negative ? -value : value);
}

// Timer index character: '1'..'9' give 1..9, 'A'..'G' (either case) 10..16;
// 0 for any other character.
static int timer_index(char c)
{
    if (c >= '1' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'G')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'g')
        return c - 'a' + 10;
    return 0;
}

static int equal_ignoring_case(const char *a, const char *b)
{
    for (;; a++, b++) {
        char ca = ascii_upper(*a), cb = ascii_upper(*b);
        if (ca != cb)
            return 0;
        if (ca == '\0')
            return 1;
    }
}

// Takes the model of the table that name spells; false when none does.
bool target_select_model(target_state *target, const char *name)
{
    for (const model_row &row : model_table) {
        if (!equal_ignoring_case(name, row.name))
            continue;
        target->config.input_count = row.digital_inputs + row.analogue_inputs;
        target->config.analogue_input_count = row.analogue_inputs;
        target->config.output_count = row.outputs;
        target->config.display = row.display;
        target->config.key_count = row.display ? DISPLAY_KEY_COUNT : 0;
        target->config.text_count = row.display ? DISPLAY_TEXT_COUNT : 0;
        target->config.clock_count = row.clock ? CLOCK_COUNT_WITH_CLOCK : 0;
        target->config.fast_counter_count = row.fast_counters;
        target->config.analogue_comparator_count = row.analogue_comparators;
        target->config.extension_input_count = row.extension_inputs;
        target->config.extension_output_count = row.extension_outputs;
        target->model_name = row.name;
        target_recompute_map(target);
        return true;
    }
    return false;
}

enum { MODEL_NAME_SHOWN = 40 };  // a name of no model is quoted up to here

// A $CPU= of a name that is no model leaves the configuration as it was:
// the program is then compiled for another relay than its author meant.
static void choose_model(target_state *target, const char *name, uint32_t line)
{
    if (target_select_model(target, name))
        return;
    char shown[MODEL_NAME_SHOWN + 1];
    snprintf(shown, sizeof shown, "%s", name);
    if (target->model_name)
        report_warning_format(RELCOMP_MSG_UNKNOWN_MODEL, line, NULL, shown, target->model_name);
    else
        report_warning_format(RELCOMP_MSG_UNKNOWN_MODEL_DEFAULT, line, NULL, shown);
}

// $NI=, $NIW=, $NO=, $NZ=, $NH=, $NTXT=: the value must start with a digit.
static void set_capacity(target_state *target, int32_t *field, const char *value, uint32_t line)
{
    if (!(*value >= '0' && *value <= '9')) {
        report_error(RELCOMP_MSG_DIRECTIVE_SYNTAX, line, NULL);
        return;
    }
    *field = read_decimal(value);
    target_recompute_map(target);
}

// $TPRED: index at the 8th character, then blanks, one skipped character
// (the '=') and the preset.
static target_directive_result set_timer_preset(target_state *target, definitions_state *definitions, const char *text,
                                                uint32_t line)
{
    if (char_at(text, 6) == '\0' || char_at(text, 7) == '\0') {
        report_error(RELCOMP_MSG_DIRECTIVE_ERROR, line, NULL);
        return TARGET_DIRECTIVE_HANDLED;
    }
    int index = timer_index(text[7]);
    if (index == 0) {
        report_error(RELCOMP_MSG_DIRECTIVE_SYNTAX, line, NULL);
        return TARGET_DIRECTIVE_HANDLED;
    }
    const char *value = text + 8;
    while (*value == ' ')
        value++;
    if (*value != '\0')
        value++;
    int32_t preset = read_decimal(value);
    target->presets[index - 1] = (uint16_t)preset;
    target->presets_given |= 1u << (index - 1);

    char definition[TIMER_DEFINITION_SIZE];
    snprintf(definition, sizeof definition, "#TPRED%u=%u", (unsigned)(index - 1), (unsigned)(uint32_t)preset);
    return definitions_add(definitions, definition, line) == DEFINITION_NO_MEMORY ? TARGET_NO_MEMORY
                                                                                  : TARGET_DIRECTIVE_HANDLED;
}

// $TTB: index at the 6th character, blanks, '=', blanks, a time-base name.
static target_directive_result set_timer_time_base(target_state *target, definitions_state *definitions,
                                                   const char *text, uint32_t line)
{
    int index = char_at(text, 4) == '\0' ? 0 : timer_index(text[5]);
    if (index == 0) {
        report_error(RELCOMP_MSG_DIRECTIVE_SYNTAX, line, NULL);
        return TARGET_DIRECTIVE_HANDLED;
    }
    const char *value = text + 6;
    while (*value == ' ')
        value++;
    if (*value != '=') {
        report_error(RELCOMP_MSG_DIRECTIVE_SYNTAX, line, NULL);
        return TARGET_DIRECTIVE_HANDLED;
    }
    value++;
    while (*value == ' ')
        value++;
    int code = 0;
    for (int i = 0; i < TIME_BASE_NAME_COUNT; i++) {
        if (strcmp(value, time_base_names[i]) == 0) {
            code = i + 1;
            break;
        }
    }
    if (code == 0) {
        report_error(RELCOMP_MSG_DIRECTIVE_ERROR, line, NULL);
        return TARGET_DIRECTIVE_HANDLED;
    }

    char definition[TIMER_DEFINITION_SIZE];
    snprintf(definition, sizeof definition, "#TTB%u=%d", (unsigned)(index - 1), code);
    if (definitions_add(definitions, definition, line) == DEFINITION_NO_MEMORY)
        return TARGET_NO_MEMORY;
    // A second $TTB for the same timer was refused as a definition above,
    // but the table still takes the new code.
    target->time_bases[index - 1] = (uint16_t)code;
    target->time_bases_given |= 1u << (index - 1);
    return TARGET_DIRECTIVE_HANDLED;
}

enum directive_kind {
    DIRECTIVE_NONE,
    DIRECTIVE_CPU,
    DIRECTIVE_FIRMWARE,
    DIRECTIVE_INPUTS,
    DIRECTIVE_ANALOGUE_INPUTS,
    DIRECTIVE_OUTPUTS,
    DIRECTIVE_KEYS,
    DIRECTIVE_CLOCKS,
    DIRECTIVE_TEXTS,
    DIRECTIVE_TIMER_PRESET,
    DIRECTIVE_TIMER_TIME_BASE
};

struct directive_prefix {
    const char *prefix;  // compared over its whole length, case-sensitively
    size_t value_start;  // index of the value's first character
    directive_kind kind;
};

// In the order of recognition: the first match decides. "$CPU" takes its value
// one character after the prefix, whatever that character is.
static const directive_prefix directive_prefixes[] = {
    {"$CPU", 5, DIRECTIVE_CPU},
    {"$FIRMWARE=", 10, DIRECTIVE_FIRMWARE},
    {"$NI=", 4, DIRECTIVE_INPUTS},
    {"$NIW=", 5, DIRECTIVE_ANALOGUE_INPUTS},
    {"$NO=", 4, DIRECTIVE_OUTPUTS},
    {"$NZ=", 4, DIRECTIVE_KEYS},
    {"$NH=", 4, DIRECTIVE_CLOCKS},
    {"$NTXT=", 6, DIRECTIVE_TEXTS},
    {"$TPRED", 6, DIRECTIVE_TIMER_PRESET},
    {"$TTB", 4, DIRECTIVE_TIMER_TIME_BASE},
};

target_directive_result target_directive(target_state *target, definitions_state *definitions, const char *text,
                                         uint32_t line, int pass)
{
    const directive_prefix *match = NULL;
    for (const directive_prefix &candidate : directive_prefixes) {
        if (strncmp(text, candidate.prefix, strlen(candidate.prefix)) == 0) {
            match = &candidate;
            break;
        }
    }
    if (match == NULL)
        return TARGET_NOT_DIRECTIVE;
    if (pass != 1)
        return TARGET_DIRECTIVE_HANDLED;

    // A line that ends before its value start has an empty value.
    size_t length = strnlen(text, match->value_start);
    const char *value = text + (length < match->value_start ? length : match->value_start);

    switch (match->kind) {
    case DIRECTIVE_CPU: choose_model(target, value, line); return TARGET_DIRECTIVE_HANDLED;
    case DIRECTIVE_FIRMWARE: target->config.firmware_level = read_decimal(value); return TARGET_DIRECTIVE_HANDLED;
    case DIRECTIVE_INPUTS:
        set_capacity(target, &target->config.input_count, value, line);
        return TARGET_DIRECTIVE_HANDLED;
    case DIRECTIVE_ANALOGUE_INPUTS:
        set_capacity(target, &target->config.analogue_input_count, value, line);
        return TARGET_DIRECTIVE_HANDLED;
    case DIRECTIVE_OUTPUTS:
        set_capacity(target, &target->config.output_count, value, line);
        return TARGET_DIRECTIVE_HANDLED;
    case DIRECTIVE_KEYS: set_capacity(target, &target->config.key_count, value, line); return TARGET_DIRECTIVE_HANDLED;
    case DIRECTIVE_CLOCKS:
        set_capacity(target, &target->config.clock_count, value, line);
        return TARGET_DIRECTIVE_HANDLED;
    case DIRECTIVE_TEXTS:
        set_capacity(target, &target->config.text_count, value, line);
        return TARGET_DIRECTIVE_HANDLED;
    case DIRECTIVE_TIMER_PRESET: return set_timer_preset(target, definitions, text, line);
    case DIRECTIVE_TIMER_TIME_BASE: return set_timer_time_base(target, definitions, text, line);
    case DIRECTIVE_NONE: break;
    }
    return TARGET_NOT_DIRECTIVE;
}

// Base + count * stride in 32-bit unsigned arithmetic: capacities are not
// range-checked, and a huge one must wrap rather than overflow.
static int32_t after(int32_t base, int32_t count, int32_t stride)
{
    return (int32_t)((uint32_t)base + (uint32_t)count * (uint32_t)stride);
}

void target_recompute_map(target_state *target)
{
    if (target->config.display == 0)
        target->config.key_count = 0;
    int32_t inputs = after(target->config.input_count, target->config.extension_input_count, 1);
    int32_t outputs = after(target->config.output_count, target->config.extension_output_count, 1);
    target->map.input = 1;
    target->map.key = after(inputs, 2, 1);
    target->map.aux = after(target->map.key, target->config.key_count, 1);
    target->map.output = after(target->map.aux, AUX_RELAY_COUNT, AUX_STRIDE);
    target->map.timer = after(target->map.output, outputs, OUTPUT_STRIDE);
    target->map.counter = after(target->map.timer, TIMER_ELEMENT_COUNT, TIMER_STRIDE);
    target->map.fast_counter = after(target->map.counter, COUNTER_COUNT, COUNTER_STRIDE);
    target->map.comparison = after(target->map.fast_counter, target->config.fast_counter_count, FAST_COUNTER_STRIDE);
    target->map.analogue_comparator = after(target->map.comparison, COMPARISON_BLOCK_COUNT, 1);
    target->map.clock = after(target->map.analogue_comparator, target->config.analogue_comparator_count, 1);
    target->map.w = after(target->map.clock, target->config.clock_count, 1);
    target->map.text = after(target->map.w, 1, 1);
    target->map.text_reset = after(target->map.text, target->config.text_count, 1);
}

void target_reset(target_state *target)
{
    *target = target_state{};
    target->config = default_config;
    target_recompute_map(target);
}
