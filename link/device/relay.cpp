// Relay operations over the link's memory reads and writes: identification
// and layout, RUN and STOP, and where the relay keeps its timer table.
#include "link/device/relay.h"

#include <cstring>

#include "link/device/download_plan.h"
#include "link/device/link_frames.h"

enum {
    MARKER_READ = 64,        // bytes kept per read of the marker area
    MARKER_READ_COUNT = 64,  // the count each of those reads asks for
    MARKER_AREA_SIZE = RELAY_MARKER_AREA_LAST - RELAY_MARKER_AREA + 1,
    MARKER_READ_ATTEMPTS = 4,  // a bad reply to a marker area read is asked again, as a lost one is
    MARKER_BLOCK_WORDS = 64,   // a block read in the window counts words
    IDENT_INPUT_COUNT = 23,
    IDENT_MODEL_LETTER = 3,
    IDENT_BUFFER = 256,
    SR3_EXTENSION_INPUTS = 8,
    Z_VARIABLES = 4,
    M_VARIABLES = 28,
    BITS_PER_VARIABLE = 5,
};

static const char SR3_PREFIX[] = "SR3";

static const relay_layout INITIAL_LAYOUT = {
    8, 0, false, 1, 0, 0, 0, RELAY_TIMER_TABLE_INITIAL, RELAY_IMAGE_OLD_FIRMWARE, ""};
// What a run sets up; relay_layout_reset returns it to its start values.
struct relay_state {
    relay_layout layout;
    bool layout_computed;
    int firmware_flag;
    // The last search of the marker area could not read it: the table is not
    // known, and the default would be another program's table.
    bool timer_table_unknown;
    uint8_t connection_area[RELAY_MARKER_AREA_BYTES];  // the marker area as relay_locate_timer_table read it
    bool connection_area_fresh;
};

static const relay_state RELAY_START = {INITIAL_LAYOUT, false, 0, false, {}, false};
static relay_state relay = RELAY_START;

static void compute_layout(void)
{
    relay_layout *l = &relay.layout;
    l->input_base = 1;
    l->z_base = l->input_base + (int)l->input_count + (int)l->extension_inputs + 1;
    l->m_base = l->z_base + Z_VARIABLES;
    l->q_base = l->m_base + M_VARIABLES * BITS_PER_VARIABLE;
    relay.layout_computed = true;
}

const relay_layout *relay_layout_get(void)
{
    if (!relay.layout_computed)
        compute_layout();
    return &relay.layout;
}

void relay_layout_reset(void)
{
    relay = RELAY_START;
}

void relay_set_firmware(int flag)
{
    relay.firmware_flag = flag ? 1 : 0;
}

// The image and timer table addresses by the firmware flag and the model.
void relay_choose_addresses(void)
{
    relay.layout.image_base = relay.firmware_flag ? RELAY_IMAGE_NEW_FIRMWARE : RELAY_IMAGE_OLD_FIRMWARE;
    if (relay.firmware_flag)
        relay.layout.timer_table = RELAY_TIMER_TABLE_NEW_FIRMWARE;
    else if (relay.layout.ed_model)
        relay.layout.timer_table = RELAY_TIMER_TABLE_ED;
}

relay_result relay_connect(void)
{
    uint8_t ident[IDENT_BUFFER];
    if (mem_read(RELAY_IDENTIFICATION, RELAY_IDENTIFICATION_SIZE, ident, sizeof ident) != MEM_OK)
        return RELAY_FAILED;
    if (memcmp(ident, SR3_PREFIX, strlen(SR3_PREFIX)) == 0)
        relay.layout.extension_inputs = SR3_EXTENSION_INPUTS;
    if (ident[IDENT_MODEL_LETTER] == 'E' || ident[IDENT_MODEL_LETTER] == 'D')
        relay.layout.ed_model = true;
    relay.layout.input_count = ident[IDENT_INPUT_COUNT];
    // The name runs from byte 0 to its NUL, before the input count; a byte
    // that is no printable ASCII ends it, so a strange reply shows as text.
    size_t n = 0;
    while (n < RELAY_MODEL_MAX - 1 && n < IDENT_INPUT_COUNT && ident[n] >= 0x20 && ident[n] < 0x7F) {
        relay.layout.model[n] = (char)ident[n];
        n++;
    }
    relay.layout.model[n] = 0;
    compute_layout();
    // A run without a download uses the table where a download would put it.
    relay_choose_addresses();
    return RELAY_OK;
}

static relay_result write_command(unsigned command)
{
    uint8_t word[2] = {(uint8_t)command, (uint8_t)(command >> 8)};
    return mem_write(RELAY_COMMAND, sizeof word, word) != MEM_OK ? RELAY_FAILED : RELAY_OK;
}

relay_result relay_run(void)
{
    return write_command(RELAY_COMMAND_RUN);
}

relay_result relay_stop(void)
{
    return write_command(RELAY_COMMAND_STOP);
}

int relay_run_state(void)
{
    uint8_t status[RELAY_STATUS_SIZE];
    if (mem_read(RELAY_STATUS, RELAY_STATUS_SIZE, status, sizeof status) != MEM_OK)
        return RELAY_FAILED;
    return status[0] & 1;
}

// --- the marker area and the timer table ---------------------------------------------------

// One read of the marker area: a bad reply is asked for again, as a
// missing one already was inside the exchange.
static bool read_marker_block(uint32_t address, unsigned count, uint8_t *bytes, size_t length)
{
    for (int attempt = 0; attempt < MARKER_READ_ATTEMPTS; attempt++) {
        mem_result read = mem_read(address, count, bytes, length);
        if (read == MEM_OK)
            return true;
        if (read == LINK_FAILED)
            return false;
    }
    return false;
}

// Reads the marker area as three whole blocks; false when a read failed.
bool relay_read_marker_area(uint8_t *area)
{
    for (unsigned b = 0; b < RELAY_MARKER_AREA_BYTES / RELAY_MARKER_BLOCK; b++)
        if (!read_marker_block(RELAY_MARKER_AREA + RELAY_MARKER_BLOCK * b, MARKER_BLOCK_WORDS,
                               area + (size_t)RELAY_MARKER_BLOCK * b, RELAY_MARKER_BLOCK))
            return false;
    return true;
}

// Finds the timer table behind the marker the relay lays after an image
// download, with six reads of 64 bytes over the marker area; without a
// marker the address stays. False when the area could not be read: the
// table is then unknown, never taken to be the default.
bool relay_search_timer_table(void)
{
    uint8_t area[MARKER_AREA_SIZE];
    for (unsigned offset = 0; offset < sizeof area; offset += MARKER_READ)
        if (!read_marker_block(RELAY_MARKER_AREA + offset, MARKER_READ_COUNT, area + offset, MARKER_READ)) {
            relay.timer_table_unknown = true;
            return false;
        }
    bool found;
    relay.layout.timer_table = plan_find_timer_table(area, relay.layout.timer_table, &found);
    relay.timer_table_unknown = false;
    return true;
}

relay_result relay_locate_timer_table(void)
{
    relay.connection_area_fresh = false;
    if (!relay_read_marker_area(relay.connection_area)) {
        relay.timer_table_unknown = true;
        return RELAY_FAILED;
    }
    relay.timer_table_unknown = false;
    relay.connection_area_fresh = true;
    bool found;
    uint32_t table = plan_find_timer_table(relay.connection_area, relay.layout.timer_table, &found);
    if (found)
        relay.layout.timer_table = table;
    return RELAY_OK;
}

relay_result relay_timer_table(uint32_t *address)
{
    if (relay.timer_table_unknown && relay_locate_timer_table() != RELAY_OK)
        return RELAY_FAILED;
    *address = relay.layout.timer_table;
    return RELAY_OK;
}


bool relay_take_connection_area(uint8_t *area)
{
    bool fresh = relay.connection_area_fresh;
    relay.connection_area_fresh = false;
    if (fresh)
        memcpy(area, relay.connection_area, sizeof relay.connection_area);
    return fresh;
}

void relay_take_timer_table(uint32_t table)
{
    relay.layout.timer_table = table;
    relay.timer_table_unknown = false;
}

void relay_lose_timer_table(void)
{
    relay.timer_table_unknown = true;
}

int relay_firmware_flag(void)
{
    return relay.firmware_flag;
}
