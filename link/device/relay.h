// Relay operations: identification and layout at connection, RUN and STOP,
// the run state, and where the relay keeps its timer table. The download is
// link/device/download.h, the program check link/device/program_check.h.
#pragma once

#include <cstdint>


// Results of connecting, RUN and STOP, and the timer table search.
enum relay_result {
    RELAY_OK = 0,
    RELAY_FAILED = -1,
};

// Relay memory map.
enum {
    RELAY_COMPARE_FIRST = 0x1A44,   // + 15 j: first operand byte
    RELAY_COMPARE_SECOND = 0x1A46,  // + 15 j: second operand byte
    RELAY_COMPARE_STEP_OPERANDS = 15,
    RELAY_IMAGE_OLD_FIRMWARE = 0x1F00,
    RELAY_IMAGE_NEW_FIRMWARE = 0x2A00,
    RELAY_MARKER_AREA = 0x2F80,  // searched for the timer table marker
    RELAY_MARKER_AREA_LAST = 0x30FF,
    RELAY_MARKER_AREA_BYTES = RELAY_MARKER_AREA_LAST - RELAY_MARKER_AREA + 1,
    RELAY_MARKER_BLOCK = 128,  // the area is read as three whole blocks of the window
    RELAY_TIMER_TABLE_INITIAL = 0x303B,
    RELAY_TIMER_TABLE_ED = 0x3046,
    RELAY_TIMER_TABLE_NEW_FIRMWARE = 0x3398,
    RELAY_TIMER_ENTRY_SIZE = 9,  // +0 preset, +4 time base, +7 the value 1
    RELAY_TIMER_TIME_BASE = 4,
    RELAY_TIMER_ENABLE = 7,
    RELAY_COMPARE_CONSTANT = 0x3120,  // + 6 j
    RELAY_COMPARE_OPERATOR = 0x3122,  // + 6 j
    RELAY_COMPARE_STEP_TABLE = 6,
    RELAY_IDENTIFICATION = 0x6600,
    RELAY_IDENTIFICATION_SIZE = 64,
    RELAY_STATUS = 0x6B00,
    RELAY_STATUS_SIZE = 10,
    RELAY_BIT_IMAGE = 0x6B02,
    RELAY_TIMER_VALUES = 0x6B3A,    // + 4 n
    RELAY_COUNTER_VALUES = 0x6B7C,  // + 2 n
    RELAY_COMMAND = 0x6C00,
    RELAY_COMMAND_RUN = 3,
    RELAY_COMMAND_STOP = 1,

    RELAY_TIMERS_MAX = 16,  // timers and comparison blocks the relay has
    RELAY_COMPARES_MAX = 8,
    RELAY_MODEL_MAX = 24,  // the model name: identification bytes 0 to 22 and a NUL
};

// The relay's layout as identification and downloads leave it.
struct relay_layout {
    unsigned input_count;         // inputs of the base relay (byte 23)
    unsigned extension_inputs;    // 8 for an "SR3" relay
    bool ed_model;                // model letter 'E' or 'D'
    int input_base;               // bit number before input 1
    int z_base, m_base, q_base;   // bit numbers of Z1, M1, Q1
    uint32_t timer_table;         // address of timer entry 1
    uint32_t image_base;          // where the last download put the image
    char model[RELAY_MODEL_MAX];  // the model name the relay gave, "" before an identification
};

const relay_layout *relay_layout_get(void);
// Test hook: the layout and the firmware flag as at program start.
void relay_layout_reset(void);
// The firmware flag of the settings (1: firmware 4 or later), which chooses
// the image and timer table addresses. Set it before relay_connect.
void relay_set_firmware(int flag);
int relay_firmware_flag(void);
// The image and timer table addresses by the firmware flag and the model,
// as a download starts from them.
void relay_choose_addresses(void);

// Reads the identification block, sets the layout from it and chooses the
// timer table address as a download would. RELAY_OK, or RELAY_FAILED when
// the block cannot be read (the layout then stays as it was).
relay_result relay_connect(void);
// Writes the RUN command. RELAY_OK, or RELAY_FAILED on a link failure.
relay_result relay_run(void);
// Writes the STOP command. RELAY_OK, or RELAY_FAILED on a link failure.
relay_result relay_stop(void);
// 1 while the relay runs, 0 when it does not, RELAY_FAILED when the status
// cannot be read.
int relay_run_state(void);

// Reads the marker area (0x2F80 to 0x30FF) as three whole blocks into area
// (RELAY_MARKER_AREA_BYTES); a bad reply is asked for again. False when a
// read still failed.
bool relay_read_marker_area(uint8_t *area);
// Finds the timer table behind the marker the relay lays after an image
// download, with six reads of 64 bytes over the marker area; without a
// marker the address stays. False when the area could not be read: the
// table is then unknown, never taken to be the default.
bool relay_search_timer_table(void);
// Without a download: reads the marker area as a download does after the
// image (reads only) and takes the timer table behind the marker; a relay
// without a marker keeps the table of its model and firmware flag. RELAY_OK,
// or RELAY_FAILED when the area could not be read even with its retries: the
// table is then unknown, and relay_timer_table searches again.
relay_result relay_locate_timer_table(void);
// The marker area as relay_locate_timer_table read it, once: true with the
// bytes in area when it was read since the last take.
bool relay_take_connection_area(uint8_t *area);
// A download found the timer table at table; or could not read the area.
void relay_take_timer_table(uint32_t table);
void relay_lose_timer_table(void);
// The address of timer entry 1 for online access. While the last search of
// the marker area failed, the area is searched again first. RELAY_OK, or
// RELAY_FAILED when it still cannot be read: a timer's fields are then
// neither read nor written, since the default table may be another one.
relay_result relay_timer_table(uint32_t *address);
