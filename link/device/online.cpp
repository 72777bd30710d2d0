// Online variable access over the link's memory reads and writes.
#include "link/device/online.h"

#include <cstdio>
#include <cstring>

#include "common/operand.h"
#include "link/device/link_frames.h"
#include "link/device/relay.h"
#include "platform/platform.h"

enum {
    KEY_SIZE = 32,
    OPERAND_SIZE = ONLINE_VALUE_SIZE,
    BIT_TYPES_END = 3,  // types 0, 1, 2 are bits with a second key form
    RUN_STATE_TYPE = 2,
    RUN_STATE_NUMBER = 11,
    TIMER_TYPE = 3,
    TIMER_PRESET_TYPE = 8,
    COUNTER_TYPE = 4,
    WORD_TYPE = 5,
    ED_BIT_SHIFT = 10,  // M and Q bits lie 10 lower on 'E' and 'D' models
    BITS_PER_VARIABLE = 5,
    SELECT_TRUE_WHEN_SET = 1,
    SELECTOR_LAST = 3,
    ACTION_INVERT = 2,
    ACTION_BYTE_INVERT = 5,
    W4_ASKS_RUNNING = 0x100,  // run-state bit: 0x00FF means "runs" (else "stopped")
    W4_SECOND_FORM = 0x001,   // bit reads look for the #B... key first
    NO_STATE_BIT = -1,
};

// Timer presets in milliseconds to a time base and a count in its units.
static const struct {
    uint32_t highest_ms;
    uint16_t code;
    uint32_t unit_ms;
} TIME_BASES[] = {
    {99990u, 1, 10u}, {999900u, 2, 100u}, {5999000u, 3, 1000u}, {359940000u, 4, 60000u}, {0xFFFFFFFFu, 5, 3600000u},
};
// Milliseconds per unit of time-base codes 1 to 5.
static const uint32_t UNIT_MS[] = {0, 10u, 100u, 1000u, 60000u, 3600000u};

// The frame's loaded debug text: kept over resets.
static const char *definitions_text;

// A run's own; online_reset starts it anew.
struct online_state {
    char lookup_buffer[ONLINE_VALUE_SIZE];
    bool lookup_cut;  // the value found was longer than the buffer
    int run_state_result;
    uint32_t run_state_tick;
    bool run_state_polled;
};

static online_state online;

void online_set_debug_text(const char *text)
{
    definitions_text = text;
}

static const char *type_name(int type)
{
    static const char *const letters[] = {"I", "O", "B", "T", "C", "M", "F", "L", "T"};
    static const char *const constants[] = {"TCONSIMS", "TCONSIS", "TCONSIM", "TCONSIH", "TCONSID"};
    static const char *const counts[] = {"TCOMPTMS", "TCOMPTS", "TCOMPTM", "TCOMPTH", "TCOMPTD"};
    if (type >= 0 && type <= 8)
        return letters[type];
    switch (type) {
    case 128: return "TCONSI";
    case 129: return "TCOMPT";
    case 130: return "TEMPO";
    case 131: return "TPRED";
    case 132: return "TTB";
    default: break;
    }
    if (type >= 144 && type <= 148)
        return constants[type - 144];
    if (type >= 160 && type <= 164)
        return counts[type - 160];
    return nullptr;
}

// "#NAME<number>=" in the given form; false when there is no such key.
static bool make_key(int type, unsigned number, int form, char *key, size_t size)
{
    const char *name = type_name(type);
    if (!name)
        return false;
    const char *prefix = "";
    if (form == ONLINE_FORM_SECOND) {
        if (type == 131 || type == 132)
            return false;
        if (type < BIT_TYPES_END)
            prefix = "B";
    }
    snprintf(key, size, "#%s%s%u=", prefix, name, number);
    return true;
}

// The text after a key standing at the start of a line, or NULL.
static const char *find_key(const char *key)
{
    if (!definitions_text)
        return nullptr;
    size_t key_length = strlen(key);
    for (const char *at = strstr(definitions_text, key); at; at = strstr(at + 1, key))
        if (at == definitions_text || at[-1] == '\n')
            return at + key_length;
    return nullptr;
}

// The value's length: up to the first LF, or the first CR when the rest
// holds no LF, at most ONLINE_VALUE_SIZE - 1 characters.
static size_t value_length(const char *rest)
{
    const char *line_feed = strchr(rest, '\n');
    const char *end = line_feed ? line_feed : strchr(rest, '\r');
    size_t length = end ? (size_t)(end - rest) : strlen(rest);
    if (line_feed && length > 0 && rest[length - 1] == '\r')
        online.lookup_cut = length - 1 > ONLINE_VALUE_SIZE - 1;
    else
        online.lookup_cut = length > ONLINE_VALUE_SIZE - 1;
    if (length > ONLINE_VALUE_SIZE - 1)
        length = ONLINE_VALUE_SIZE - 1;
    // A text loaded with its CR LF: the CR belongs to the line end.
    else if (line_feed && length > 0 && rest[length - 1] == '\r')
        length--;
    return length;
}

// Copies the value of one key form into lookup_buffer; false when the
// debug text has no such key.
static bool lookup(int type, unsigned number, int form)
{
    char key[KEY_SIZE];
    if (!make_key(type, number, form, key, sizeof key))
        return false;
    const char *rest = find_key(key);
    if (!rest)
        return false;
    size_t length = value_length(rest);
    memcpy(online.lookup_buffer, rest, length);
    online.lookup_buffer[length] = '\0';
    return true;
}

const char *name_lookup_form(int type, unsigned number, int form)
{
    return lookup(type, number, form) ? online.lookup_buffer : nullptr;
}

const char *name_lookup(int type, unsigned number, char mode)
{
    int first = mode == 'W' ? ONLINE_FORM_SECOND : ONLINE_FORM_FIRST;
    int second = mode == 'W' ? ONLINE_FORM_FIRST : ONLINE_FORM_SECOND;
    if (lookup(type, number, first))
        return online.lookup_buffer;
    if (type >= 0 && type < BIT_TYPES_END && lookup(type, number, second))
        return online.lookup_buffer;
    return nullptr;
}

// Parses a copy of the operand text (the parser upper-cases in place): the
// operand code, or ONLINE_BAD_ENTRY unless the text is one operand, blanks
// aside (C12 is no counter C1).
static int parse(const char *operand, int32_t *index)
{
    char text[OPERAND_SIZE];
    snprintf(text, sizeof text, "%s", operand ? operand : "");
    int length = 0;
    int negated = 0;
    int code = parse_operand(text, &length, index, &negated);
    if (code == OPERAND_NONE)
        return ONLINE_BAD_ENTRY;
    for (const char *rest = text + length; *rest; rest++)
        if (*rest != ' ' && *rest != '\t')
            return ONLINE_BAD_ENTRY;
    return code;
}

int online_state_bit(int code, int32_t index)
{
    const relay_layout *layout = relay_layout_get();
    int shift = layout->ed_model ? ED_BIT_SHIFT : 0;
    int bit;
    switch (code) {
    case OPERAND_I: bit = layout->input_base + index; break;
    case OPERAND_Z: bit = layout->z_base + index - 1; break;
    case OPERAND_M: bit = layout->m_base + BITS_PER_VARIABLE * (index - 1) - shift; break;
    case OPERAND_Q: bit = layout->q_base + BITS_PER_VARIABLE * (index - 1) - shift; break;
    default: return NO_STATE_BIT;
    }
    return bit >= 0 ? bit : NO_STATE_BIT;
}

static mem_result read_word(uint32_t address, uint32_t *value)
{
    uint8_t bytes[2];
    mem_result read = mem_read(address, sizeof bytes, bytes, sizeof bytes);
    if (read == MEM_OK)
        *value = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8;
    return read;
}

static mem_result write_word(uint32_t address, uint32_t value)
{
    uint8_t bytes[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    return mem_write(address, sizeof bytes, bytes);
}

// The address of timer index's entry; false when the relay's timer table is
// not known (its search could not read the marker area).
static bool timer_entry(int32_t index, uint32_t *entry)
{
    uint32_t table;
    if (relay_timer_table(&table) != RELAY_OK)
        return false;
    *entry = table + RELAY_TIMER_ENTRY_SIZE * (uint32_t)(index - 1);
    return true;
}

int read_relay_variable(const char *operand, int32_t *value)
{
    int32_t index = 0;
    int code = parse(operand, &index);
    if (code == ONLINE_BAD_ENTRY)
        return ONLINE_BAD_ENTRY;
    uint32_t word;
    switch (code) {
    case OPERAND_I:
    case OPERAND_Z:
    case OPERAND_M:
    case OPERAND_Q: {
        int bit = online_state_bit(code, index);
        if (bit == NO_STATE_BIT)
            return ONLINE_BAD_OPERAND;
        uint8_t bytes[2];
        if (mem_read(RELAY_BIT_IMAGE + (uint32_t)bit / 8, sizeof bytes, bytes, sizeof bytes) != MEM_OK)
            return ONLINE_LINK_FAILED;
        *value = (bytes[0] >> (bit % 8)) & 1;
        return ONLINE_OK;
    }
    case OPERAND_C:
        if (read_word(RELAY_COUNTER_VALUES + 2 * (uint32_t)index, &word) != MEM_OK)
            return ONLINE_LINK_FAILED;
        *value = (int32_t)word;
        return ONLINE_OK;
    case OPERAND_T: {
        uint32_t current, preset, time_base, entry;
        if (!timer_entry(index, &entry) || read_word(RELAY_TIMER_VALUES + 4 * (uint32_t)index, &current) != MEM_OK ||
            read_word(entry, &preset) != MEM_OK || read_word(entry + RELAY_TIMER_TIME_BASE, &time_base) != MEM_OK)
            return ONLINE_LINK_FAILED;
        *value = (int32_t)(preset << 16 | current);
        return (int)time_base;
    }
    default:
        *value = -1;  // no relay access: all bits set
        return ONLINE_OK;
    }
}

online_result write_relay_variable(const char *operand, int32_t value)
{
    int32_t index = 0;
    int code = parse(operand, &index);
    if (code == ONLINE_BAD_ENTRY)
        return ONLINE_BAD_ENTRY;
    switch (code) {
    case OPERAND_M:
    case OPERAND_Q: {
        int bit = online_state_bit(code, index);
        if (bit == NO_STATE_BIT)
            return ONLINE_BAD_OPERAND;
        uint32_t address = RELAY_BIT_IMAGE + (uint32_t)bit / 8;
        uint8_t bytes[2];
        if (mem_read(address, sizeof bytes, bytes, sizeof bytes) != MEM_OK)
            return ONLINE_LINK_FAILED;
        uint8_t mask = (uint8_t)(1u << (bit % 8));
        if (value == ACTION_INVERT)
            bytes[0] ^= mask;
        else if (value != 0)
            bytes[0] |= mask;
        else
            bytes[0] &= (uint8_t)~mask;
        if (mem_write(address, sizeof bytes, bytes) != MEM_OK)
            return ONLINE_WRITE_BACK_FAILED;
        return ONLINE_OK;
    }
    case OPERAND_C:
        return write_word(RELAY_COUNTER_VALUES + 2 * (uint32_t)index, (uint32_t)value) == MEM_OK ? ONLINE_OK
                                                                                                 : ONLINE_LINK_FAILED;
    case OPERAND_T: {
        uint32_t entry;
        if (!timer_entry(index, &entry) || write_word(entry, (uint32_t)value & 0xFFFF) != MEM_OK ||
            write_word(entry + RELAY_TIMER_TIME_BASE, (uint32_t)value >> 16) != MEM_OK)
            return ONLINE_LINK_FAILED;
        return ONLINE_OK;
    }
    default: return ONLINE_BAD_OPERAND;
    }
}

int32_t online_timer_setting(uint32_t milliseconds)
{
    size_t row = 0;
    while (milliseconds > TIME_BASES[row].highest_ms)
        row++;
    return static_cast<int32_t>(static_cast<uint32_t>(TIME_BASES[row].code) << 16 |
                                (milliseconds / TIME_BASES[row].unit_ms));
}

void online_reset(void)
{
    online = online_state{};
}

// The relay's RUN bit, polled at most once per RUN_STATE_POLL_MS.
static int run_state(void)
{
    uint32_t now = plat_tick_count();
    if (!online.run_state_polled || now - online.run_state_tick > RUN_STATE_POLL_MS) {
        online.run_state_result = relay_run_state();
        online.run_state_tick = now;
        online.run_state_polled = true;
    }
    return online.run_state_result;
}

static uint16_t flag(bool condition)
{
    return condition ? ONLINE_STATUS_TRUE : ONLINE_STATUS_FALSE;
}

void host_read_request(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4)
{
    int type = *w1 & 0xFF;
    unsigned number = *w2;
    if (type == RUN_STATE_TYPE && number == RUN_STATE_NUMBER) {
        int running = run_state();
        if (running == RELAY_FAILED)
            *w1 = ONLINE_STATUS_FAILED;
        else if (*w4 & W4_ASKS_RUNNING)
            *w1 = flag(running != 0);
        else
            *w1 = flag(running == 0);
        return;
    }
    char mode = (*w4 & W4_SECOND_FORM) && type < BIT_TYPES_END ? 'W' : 'R';
    const char *operand = name_lookup(type, number, mode);
    if (!operand) {
        *w1 = ONLINE_STATUS_NO_KEY;
        return;
    }
    int32_t value = 0;
    // A value cut to fit is no operand: the relay is not asked.
    int status = online.lookup_cut ? ONLINE_BAD_ENTRY : read_relay_variable(operand, &value);
    if (type < BIT_TYPES_END) {
        if (status != ONLINE_OK) {
            *w1 = ONLINE_STATUS_FAILED;
            return;
        }
        unsigned selector = *w4 >> 8;
        if (selector == SELECT_TRUE_WHEN_SET)
            *w1 = flag(value != 0);
        else if (selector <= SELECTOR_LAST)
            *w1 = flag(value != 1);
        *w3 = 0;
    } else if (type == TIMER_TYPE || type == TIMER_PRESET_TYPE) {
        if (status < 0) {
            *w1 = ONLINE_STATUS_FAILED;
            return;
        }
        uint32_t preset = (uint32_t)value >> 16;
        uint32_t current = (uint32_t)value & 0xFFFF;
        if (status >= 1 && status <= 5) {
            preset *= UNIT_MS[status];
            current *= UNIT_MS[status];
        }
        unsigned selector = *w4 >> 8;
        if (selector == SELECT_TRUE_WHEN_SET)
            *w1 = flag(current == preset);
        else if (selector <= SELECTOR_LAST)
            *w1 = flag(current != preset);
        uint32_t result = type == TIMER_TYPE ? preset - current : preset;
        *w3 = (uint16_t)result;
        *w4 = (uint16_t)(result >> 16);
        if (type == TIMER_PRESET_TYPE)
            *w1 = 0;
    } else {
        if (status != ONLINE_OK) {
            *w1 = ONLINE_STATUS_FAILED;
            return;
        }
        uint32_t unsigned_value = (uint32_t)value;
        uint32_t compared = *w3;
        switch (*w4 & 0xFF) {
        case 0: *w1 = flag(unsigned_value != compared); break;
        case 1: *w1 = flag(unsigned_value == compared); break;
        case 2: *w1 = flag(unsigned_value >= compared); break;
        case 3: *w1 = flag(unsigned_value <= compared); break;
        default: break;
        }
        *w3 = (uint16_t)unsigned_value;
    }
}

void host_write_request(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4)
{
    int type = *w3 & 0xFF;
    unsigned number = *w2;
    const char *operand = name_lookup(type, number, 'W');
    if (!operand) {
        *w1 = ONLINE_STATUS_NO_KEY;
        return;
    }
    int32_t value;
    if (type == TIMER_TYPE) {
        uint32_t ms = (uint32_t)(*w3 >> 8) << 24 | (uint32_t)(*w1 & 0xFF) << 16 | *w4;
        value = online_timer_setting(ms);
    } else if (type == COUNTER_TYPE || type == WORD_TYPE) {
        value = *w4;
    } else {
        unsigned action = *w3 >> 8;
        value = action == 0 ? 0 : action == ACTION_BYTE_INVERT ? ACTION_INVERT : 1;
    }
    online_result status = online.lookup_cut ? ONLINE_BAD_ENTRY : write_relay_variable(operand, value);
    *w1 = status != ONLINE_OK ? ONLINE_STATUS_FAILED : 0;
}
