// The live watch over the link's memory reads: the elements' bytes are
// gathered, sorted and merged into ranges, and one pass reads every range
// into a picture of the relay's memory from which the values are taken.
#include "link/device/watch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/operand.h"
#include "link/device/link_frames.h"
#include "link/device/online.h"
#include "link/device/relay.h"

// TIMER_STEP and COUNTER_STEP are the strides of the value arrays at RELAY_TIMER_VALUES and
// RELAY_COUNTER_VALUES. BIT_IMAGE_BYTES bounds the bits check_element accepts. Indexes run from 1
// to INDEX_LAST.
enum {
    MEMORY_SIZE = 0x10000,
    BIT_IMAGE_BYTES = RELAY_TIMER_VALUES - RELAY_BIT_IMAGE,  // up to timer 0's unused word
    KEYS = 4,
    AUXILIARY_RELAYS = 28,
    COUNTERS = 16,
    INDEX_LAST = 31,  // 'V'
    NEEDS_PER_ELEMENT = 3,
    TIMER_STEP = 4,  // bytes between timer values, and between counter values:
    COUNTER_STEP = 2,
    WORD = 2,
    ACTION_CLEAR = 0,
    ACTION_SET = 1,
    ACTION_INVERT = 2,       // as write_relay_variable takes it
    ACTION_BYTE_INVERT = 5,  // as the environment asks for it
    OPERAND_TEXT = 8,
};

struct watch_element {
    int code;
    int32_t index;
};

// A run of bytes one element needs.
struct watch_need {
    uint32_t address;
    uint32_t length;
};

// refreshed is cleared by watch_add, watch_clear and watch_read_element, so failed only counts
// while refreshed is true. timer_table is rewritten by every pass, so values always use the table
// of the last pass.
struct watch_state {
    watch_element list[WATCH_ELEMENTS_MAX];
    int count;
    bool refreshed;  // the picture holds a pass over the list as it is
    bool failed;     // that pass failed
    uint32_t timer_table;
};

static watch_state watch;
// The relay's memory as the last pass read it, at the relay's addresses.
static uint8_t picture[MEMORY_SIZE];

static bool in_window(uint32_t address)
{
    return address >= MEM_WINDOW_FIRST && address <= MEM_WINDOW_LAST;
}

// Whether the relay has element (code, index): WATCH_OK or the reason not.
static watch_result check_element(int code, int32_t index)
{
    // Indexes are checked 1 to 31 before any class limit. For example, with 8 inputs and 4
    // extension inputs, I13 gives WATCH_NOT_ON_RELAY.
    if (code == OPERAND_CONSTANT || !operand_code_letters(code)[0])
        return WATCH_NOT_AN_ELEMENT;
    if (index < 1 || index > INDEX_LAST)
        return WATCH_NOT_ON_RELAY;
    const relay_layout *layout = relay_layout_get();
    switch (code) {
    case OPERAND_I:
        if (static_cast<uint32_t>(index) > layout->input_count + layout->extension_inputs)
            return WATCH_NOT_ON_RELAY;
        break;
    case OPERAND_Z:
        if (index > KEYS)
            return WATCH_NOT_ON_RELAY;
        break;
    case OPERAND_M:
        if (index > AUXILIARY_RELAYS)
            return WATCH_NOT_ON_RELAY;
        break;
    // T and C return here, so only I, Z, M and Q reach the bit-image bound below. Classes not
    // listed pass with WATCH_OK and later read as WATCH_VALUE_NONE.
    case OPERAND_T: return index > RELAY_TIMERS_MAX ? WATCH_NOT_ON_RELAY : WATCH_OK;
    case OPERAND_C: return index > COUNTERS ? WATCH_NOT_ON_RELAY : WATCH_OK;
    default: break;
    }
    if (code == OPERAND_I || code == OPERAND_Z || code == OPERAND_M || code == OPERAND_Q) {
        int bit = online_state_bit(code, index);
        if (bit < 0 || bit >= BIT_IMAGE_BYTES * 8)
            return WATCH_NOT_ON_RELAY;
    }
    return WATCH_OK;
}

static uint32_t timer_entry(uint32_t table, int32_t index)
{
    // Entries are numbered from 1. T1 is at the table itself and T3 at table + 2 ×
    // RELAY_TIMER_ENTRY_SIZE.
    return table + RELAY_TIMER_ENTRY_SIZE * static_cast<uint32_t>(index - 1);
}

// The bytes an element's value is made of; how many runs.
static int needs_of(const watch_element *e, uint32_t table, watch_need *needs)
{
    switch (e->code) {
    case OPERAND_I:
    case OPERAND_Z:
    case OPERAND_M:
    case OPERAND_Q:
        // A bit class needs only the byte holding its bit. For example, bit 10 needs the byte at
        // RELAY_BIT_IMAGE + 1.
        needs[0] = {RELAY_BIT_IMAGE + static_cast<uint32_t>(online_state_bit(e->code, e->index)) / 8, 1};
        return 1;
    // Counters are indexed without subtracting 1. C1 is the word at RELAY_COUNTER_VALUES + 2.
    case OPERAND_C: needs[0] = {RELAY_COUNTER_VALUES + COUNTER_STEP * static_cast<uint32_t>(e->index), WORD}; return 1;
    case OPERAND_T:
        // A timer needs three words: the current value, the preset at the start of its table
        // entry, and the time base in the same entry.
        needs[0] = {RELAY_TIMER_VALUES + TIMER_STEP * static_cast<uint32_t>(e->index), WORD};
        needs[1] = {timer_entry(table, e->index), WORD};
        needs[2] = {timer_entry(table, e->index) + RELAY_TIMER_TIME_BASE, WORD};
        return 3;
    // Classes without a value add no runs, so they cost no exchange.
    default: return 0;
    }
}

static bool has_timer(const watch_element *list, int count)
{
    for (int i = 0; i < count; i++)
        if (list[i].code == OPERAND_T)
            return true;
    return false;
}

// Bytes a read of range [first, end) takes: counted in words inside the
// block window, in bytes elsewhere.
static unsigned count_of(uint32_t first, uint32_t end)
{
    // Inside the window the count is in words, rounded up. For example, 0x100 to 0x105 gives (5 +
    // 1) / 2 = 3 words, covering 6 bytes.
    return in_window(first) ? (end - first + 1) / 2 : end - first;
}

static uint32_t bytes_of(const watch_range *r)
{
    return in_window(r->address) ? WORD * r->count : r->count;
}

// The ranges that cover what list needs: sorted runs, merged while the gap
// is short and the read's count still fits its byte. How many, at most size.
static int plan(const watch_element *list, int count, uint32_t table, watch_range *ranges, size_t size)
{
    // Static storage sized for the largest list, three runs for each of WATCH_ELEMENTS_MAX
    // elements.
    static watch_need needs[NEEDS_PER_ELEMENT * WATCH_ELEMENTS_MAX];
    int total = 0;
    for (int i = 0; i < count; i++)
        total += needs_of(&list[i], table, needs + total);
    std::sort(needs, needs + total, [](const watch_need &a, const watch_need &b) { return a.address < b.address; });
    size_t made = 0;
    uint32_t first = 0, end = 0;
    for (int i = 0; i < total; i++) {
        uint32_t a = needs[i].address;
        uint32_t b = a + needs[i].length;
        if (made > 0) {
            uint32_t new_end = std::max(end, b);
            // A merged range must lie wholly inside or wholly outside the window, because the unit
            // of its count differs between the two.
            bool same_area = in_window(a) == in_window(first) && in_window(new_end - 1) == in_window(first);
            // For example, a byte at 0x10 and two bytes at 0x30 outside the window merge, since
            // 0x30 <= 0x11 + 32. The range then ends at 0x32 with a count of 34 bytes.
            if (same_area && a <= end + WATCH_GAP_MAX && count_of(first, new_end) <= WATCH_READ_COUNT_MAX) {
                end = new_end;
                // The open range grows in place. The count is recomputed from its first address so
                // the unit stays right.
                ranges[made - 1].count = count_of(first, end);
                continue;
            }
        }
        // Once size ranges are made, the remaining needs are not planned and go unread.
        if (made >= size)
            break;
        first = a;
        end = b;
        ranges[made++] = {first, count_of(first, end)};
    }
    return static_cast<int>(made);
}

// Reads every range into the picture; WATCH_LINK_FAILED at the first failure.
static watch_result pass(const watch_element *list, int count, unsigned *exchanges)
{
    static watch_range ranges[WATCH_RANGES_MAX];
    uint32_t table = 0;
    // The timer table is only looked up when a timer is listed. Otherwise the table stays 0 and no
    // exchange is spent on it.
    if (has_timer(list, count) && relay_timer_table(&table) != RELAY_OK)
        return WATCH_LINK_FAILED;
    watch.timer_table = table;
    int made = plan(list, count, table, ranges, WATCH_RANGES_MAX);
    for (int i = 0; i < made; i++) {
        uint32_t length = bytes_of(&ranges[i]);
        // A range that would run past the picture is reported as a link failure before it is read.
        if (ranges[i].address + length > MEMORY_SIZE)
            return WATCH_LINK_FAILED;
        // Counted before the read, so a failed read is included in *exchanges.
        if (exchanges)
            ++*exchanges;
        if (mem_read(ranges[i].address, ranges[i].count, picture + ranges[i].address, length) != MEM_OK)
            return WATCH_LINK_FAILED;
    }
    return WATCH_OK;
}

static unsigned picture_word(uint32_t address)
{
    // Low byte first.
    return picture[address] | static_cast<unsigned>(picture[address + 1]) << 8;
}

static void value_from_picture(const watch_element *e, watch_value *v)
{
    *v = watch_value{WATCH_VALUE_NONE, 0, 0, 0};
    switch (e->code) {
    case OPERAND_I:
    case OPERAND_Z:
    case OPERAND_M:
    case OPERAND_Q: {
        int bit = online_state_bit(e->code, e->index);
        v->kind = WATCH_VALUE_BIT;
        v->value = static_cast<uint16_t>(picture[RELAY_BIT_IMAGE + bit / 8] >> (bit % 8) & 1);
        break;
    }
    case OPERAND_C:
        v->kind = WATCH_VALUE_COUNT;
        v->value = static_cast<uint16_t>(picture_word(RELAY_COUNTER_VALUES + COUNTER_STEP * e->index));
        break;
    case OPERAND_T: {
        uint32_t entry = timer_entry(watch.timer_table, e->index);
        v->kind = WATCH_VALUE_TIMER;
        v->value = static_cast<uint16_t>(picture_word(RELAY_TIMER_VALUES + TIMER_STEP * e->index));
        v->preset = static_cast<uint16_t>(picture_word(entry));
        v->time_base = static_cast<uint16_t>(picture_word(entry + RELAY_TIMER_TIME_BASE));
        break;
    }
    default: break;
    }
}

void watch_clear(void)
{
    // failed is left as it is. Because refreshed is false, watch_value_of answers
    // WATCH_NOT_REFRESHED before it looks at failed.
    watch.count = 0;
    watch.refreshed = false;
}

int watch_add(int code, int32_t index)
{
    watch_result checked = check_element(code, index);
    if (checked != WATCH_OK)
        return checked;
    if (watch.count >= WATCH_ELEMENTS_MAX)
        return WATCH_FULL;
    watch.list[watch.count] = {code, index};
    watch.refreshed = false;
    // The slot is the count before the increment. Errors are the negative watch_result values, so
    // the sign tells a slot from a failure.
    return watch.count++;
}

int watch_count(void)
{
    return watch.count;
}

watch_result watch_refresh(unsigned *exchanges)
{
    watch_result result = pass(watch.list, watch.count, exchanges);
    // Set even when the pass fails, so watch_value_of reports WATCH_LINK_FAILED rather than
    // WATCH_NOT_REFRESHED.
    watch.refreshed = true;
    watch.failed = result != WATCH_OK;
    return result;
}

watch_result watch_value_of(int slot, watch_value *value)
{
    if (slot < 0 || slot >= watch.count)
        return WATCH_NO_SUCH_SLOT;
    if (!watch.refreshed)
        return WATCH_NOT_REFRESHED;
    if (watch.failed)
        return WATCH_LINK_FAILED;
    value_from_picture(&watch.list[slot], value);
    return WATCH_OK;
}

watch_result watch_read_element(int code, int32_t index, watch_value *value)
{
    watch_result checked = check_element(code, index);
    if (checked != WATCH_OK)
        return checked;
    watch_element one = {code, index};
    // The pass leaves newer bytes in the list's picture: the list's values
    // would no longer be one refresh's.
    watch.refreshed = false;
    // This pass also replaces watch.timer_table with the table found for this one element.
    watch_result result = pass(&one, 1, nullptr);
    if (result == WATCH_OK)
        value_from_picture(&one, value);
    return result;
}

watch_result watch_write_element(int code, int32_t index, uint32_t value)
{
    watch_result checked = check_element(code, index);
    if (checked != WATCH_OK)
        return checked;
    int32_t setting;
    switch (code) {
    case OPERAND_M:
    case OPERAND_Q:
        // Only 5 maps to invert. 0 clears, and every other value, 2 included, sets.
        setting = value == ACTION_CLEAR ? ACTION_CLEAR : value == ACTION_BYTE_INVERT ? ACTION_INVERT : ACTION_SET;
        break;
    case OPERAND_C: setting = static_cast<int32_t>(value & 0xFFFF); break;
    // The value is taken as milliseconds and converted by online_timer_setting.
    case OPERAND_T: setting = online_timer_setting(value); break;
    default: return WATCH_READ_ONLY;
    }
    char operand[OPERAND_TEXT];
    // The operand text is the class letters followed by the index's digit, as write_relay_variable
    // takes it.
    snprintf(operand, sizeof operand, "%s%c", operand_code_letters(code), index_digit(static_cast<unsigned>(index)));
    online_result written = write_relay_variable(operand, setting);
    if (written == ONLINE_OK)
        return WATCH_OK;
    // Link and write-back failures become WATCH_LINK_FAILED. Any other refusal is reported as
    // WATCH_READ_ONLY.
    return written == ONLINE_LINK_FAILED || written == ONLINE_WRITE_BACK_FAILED ? WATCH_LINK_FAILED : WATCH_READ_ONLY;
}

int watch_plan(watch_range *ranges, size_t size)
{
    uint32_t table = 0;
    if (has_timer(watch.list, watch.count) && relay_timer_table(&table) != RELAY_OK)
        return WATCH_LINK_FAILED;
    // Returns WATCH_LINK_FAILED, a negative value, when the table lookup fails, or else the number
    // of ranges.
    return plan(watch.list, watch.count, table, ranges, size);
}

// --- the request kind's words ----------------------------------------------------------

static uint16_t status_of(int result)
{
    switch (result) {
    case WATCH_OK: return WATCH_STATUS_DONE;
    case WATCH_LINK_FAILED: return WATCH_STATUS_FAILED;
    case WATCH_NOT_ON_RELAY:
    case WATCH_NOT_AN_ELEMENT: return WATCH_STATUS_NOT_ON_RELAY;
    case WATCH_FULL: return WATCH_STATUS_FULL;
    case WATCH_READ_ONLY: return WATCH_STATUS_READ_ONLY;
    // WATCH_NO_SUCH_SLOT and WATCH_NOT_REFRESHED both fall here as WATCH_STATUS_NO_SLOT.
    default: return WATCH_STATUS_NO_SLOT;
    }
}

// The element a _MAIN.DBG entry names, blanks aside; false when it names none.
static bool entry_element(const char *entry, watch_element *e)
{
    char text[ONLINE_VALUE_SIZE];
    // The entry is copied into a bounded buffer, so an entry longer than ONLINE_VALUE_SIZE − 1 is
    // cut short there.
    snprintf(text, sizeof text, "%s", entry);
    int length = 0, negated = 0;
    int32_t index = 0;
    int code = parse_operand(text, &length, &index, &negated);
    if (code == OPERAND_NONE || code == OPERAND_CONSTANT)
        return false;
    // Only spaces and tabs may follow the operand. Any other trailing text rejects the entry.
    for (const char *rest = text + length; *rest; rest++)
        if (*rest != ' ' && *rest != '\t')
            return false;
    *e = {code, index};
    return true;
}

static void answer_value(watch_result result, const watch_value *v, uint16_t *w)
{
    // On failure only w[0] changes, and the other words go back as the request sent them.
    if (result != WATCH_OK) {
        w[0] = status_of(result);
        return;
    }
    if (v->kind == WATCH_VALUE_NONE) {
        w[0] = WATCH_STATUS_NO_VALUE;
        return;
    }
    w[0] = WATCH_STATUS_DONE;
    w[1] = v->value;
    w[2] = v->preset;
    w[3] = v->time_base;
}

void host_watch_request(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4)
{
    uint16_t w[4] = {*w1, *w2, *w3, *w4};
    // w2 carries the class in its high byte and the index in its low byte. For example, 0x0503
    // gives code 5 and index 3.
    int code = w[1] >> 8;
    int32_t index = w[1] & 0xFF;
    watch_value value = {};
    switch (w[0] & 0xFF) {
    case WATCH_CLEAR:
        watch_clear();
        w[0] = WATCH_STATUS_DONE;
        break;
    case WATCH_ADD_ELEMENT: {
        int slot = watch_add(code, index);
        // A slot of 0 or more maps to WATCH_STATUS_DONE. A negative slot is a watch_result and
        // maps to its own status.
        w[0] = status_of(slot < 0 ? slot : WATCH_OK);
        if (slot >= 0)
            w[1] = static_cast<uint16_t>(slot);
        break;
    }
    case WATCH_ADD_VARIABLE: {
        const char *entry = name_lookup(w[2] & 0xFF, w[1], 'R');
        watch_element e;
        if (!entry) {
            w[0] = WATCH_STATUS_NO_KEY;
            break;
        }
        if (!entry_element(entry, &e)) {
            w[0] = WATCH_STATUS_BAD_ENTRY;
            break;
        }
        int slot = watch_add(e.code, e.index);
        w[0] = status_of(slot < 0 ? slot : WATCH_OK);
        if (slot >= 0) {
            w[1] = static_cast<uint16_t>(slot);
            // The element is returned as code << 8 | index, the same packing as WATCH_ADD_ELEMENT
            // takes in w2.
            w[2] = static_cast<uint16_t>(e.code << 8 | e.index);
        }
        break;
    }
    case WATCH_REFRESH: {
        unsigned exchanges = 0;
        w[0] = status_of(watch_refresh(&exchanges));
        w[1] = static_cast<uint16_t>(exchanges);
        w[2] = static_cast<uint16_t>(watch.count);
        break;
    }
    // Here w2 is taken as a slot, not as a packed element.
    case WATCH_VALUE: answer_value(watch_value_of(w[1], &value), &value, w); break;
    // Reading one element clears refreshed, so the next WATCH_VALUE answers WATCH_STATUS_NO_SLOT
    // until another refresh.
    case WATCH_READ: answer_value(watch_read_element(code, index, &value), &value, w); break;
    case WATCH_WRITE:
        // w3 gives the low 16 bits of the value and w4 the high 16 bits.
        w[0] = status_of(watch_write_element(code, index, w[2] | static_cast<uint32_t>(w[3]) << 16));
        break;
    // All four words are written back after every sub-code, unchanged ones included.
    default: w[0] = WATCH_STATUS_UNSUPPORTED; break;
    }
    *w1 = w[0];
    *w2 = w[1];
    *w3 = w[2];
    *w4 = w[3];
}
