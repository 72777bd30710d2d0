// Relay operations: identification and layout at connection, RUN and STOP,
// the run state, and the download of a compiled program (_MAIN.BIN, then the
// timer and comparison tables of _MAIN.K).
#pragma once

#include <cstdint>

#include "link/device/program.h"

// Results of connecting, RUN and STOP, and the timer table search.
enum relay_result {
    RELAY_OK = 0,
    RELAY_FAILED = -1,
};

// Results of a download. The files' codes are program.h's, by the same
// values: program_load's code is passed on as it is.
enum download_result {
    DOWNLOAD_OK = 0,
    DOWNLOAD_OPEN_IMAGE = PROGRAM_OPEN_IMAGE,
    DOWNLOAD_READ_MAGIC = PROGRAM_READ_MAGIC,
    DOWNLOAD_BAD_MAGIC = PROGRAM_BAD_MAGIC,
    DOWNLOAD_READ_PAYLOAD = PROGRAM_READ_PAYLOAD,  // also an empty or oversized payload
    DOWNLOAD_WRITE_IMAGE = -6,
    DOWNLOAD_OPEN_SIDE = PROGRAM_OPEN_SIDE,
    DOWNLOAD_READ_TIMER_COUNT = PROGRAM_TIMER_COUNT,  // also more timers than the relay has
    DOWNLOAD_READ_TIMER = PROGRAM_READ_TIMER,
    DOWNLOAD_WRITE_TIMER = -10,
    DOWNLOAD_READ_COMPARE_COUNT = PROGRAM_COMPARE_COUNT,  // also more blocks than the relay has
    DOWNLOAD_READ_OPERATOR = PROGRAM_READ_OPERATOR,
    DOWNLOAD_READ_FIRST_CODE = PROGRAM_READ_FIRST_CODE,
    DOWNLOAD_READ_FIRST_NUMBER = PROGRAM_READ_FIRST_NUMBER,
    DOWNLOAD_READ_SECOND_CODE = PROGRAM_READ_SECOND_CODE,
    DOWNLOAD_READ_SECOND_VALUE = PROGRAM_READ_SECOND_VALUE,
    DOWNLOAD_WRITE_OPERATOR = -18,
    DOWNLOAD_WRITE_FIRST = -19,
    DOWNLOAD_WRITE_SECOND = -20,
    DOWNLOAD_WRITE_CONSTANT = -21,
    // download_program only: the files' checks
    DOWNLOAD_IMAGE_SIZE = PROGRAM_IMAGE_SIZE,
    DOWNLOAD_FORMAT_WORD = PROGRAM_FORMAT_WORD,
    DOWNLOAD_SIDE_SIZE = PROGRAM_SIDE_SIZE,
    DOWNLOAD_READ_IMAGE = PROGRAM_READ_IMAGE,
    DOWNLOAD_READ_SIDE = PROGRAM_READ_SIDE,
    DOWNLOAD_READ_DEBUG = PROGRAM_READ_DEBUG,
    DOWNLOAD_NOT_RECORDED = PROGRAM_NOT_RECORDED,
    DOWNLOAD_BAD_RECORD = PROGRAM_BAD_RECORD,
    DOWNLOAD_STOP_FAILED = -28,    // the relay did not confirm the STOP before the download
    DOWNLOAD_WRITE_TABLES = -29,   // planned: a read or write of the tables' blocks and bytes failed
    DOWNLOAD_VERIFY_LINK = -30,    // planned: a read of the read-back failed
    DOWNLOAD_VERIFY_FAILED = -31,  // planned: the relay holds another byte than was written
    DOWNLOAD_TIME_BASE = PROGRAM_TIME_BASE,
    DOWNLOAD_DEBUG_NUL = PROGRAM_DEBUG_NUL,
    DOWNLOAD_TIMER_SEARCH_FAILED = -36,  // the marker area could not be read: the tables were not written
};

// Results of relay_check_program.
enum check_result {
    CHECK_SAME = 0,
    CHECK_DIFFERENT = 1,      // the first difference's address comes with it
    CHECK_NOT_COMPILED = -1,  // the project has no _MAIN.BIN
    CHECK_FILE_REFUSED = -2,  // _MAIN.BIN or _MAIN.K is not what relcomp writes
    CHECK_LINK_FAILED = -3,   // a read failed after its retries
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
    RELAY_IMAGE_PAYLOAD_MAX = PROGRAM_PAYLOAD_MAX,
};

// The relay's layout as identification and downloads leave it.
struct relay_layout {
    unsigned input_count;        // inputs of the base relay (byte 23)
    unsigned extension_inputs;   // 8 for an "SR3" relay
    bool ed_model;               // model letter 'E' or 'D'
    int input_base;              // bit number before input 1
    int z_base, m_base, q_base;  // bit numbers of Z1, M1, Q1
    uint32_t timer_table;        // address of timer entry 1
    uint32_t image_base;         // where the last download put the image
};

const relay_layout *relay_layout_get(void);
// Test hook: the layout, firmware flag and progress callback as at program start.
void relay_layout_reset(void);
// The firmware flag of the settings (1: firmware 4 or later), which chooses
// the image and timer table addresses. Set it before relay_connect.
void relay_set_firmware(int flag);
// 1 (the default): downloads go the planned way, read back and compared;
// 0: the exact request sequence, without the read-back.
void relay_set_fast_download(int flag);
// The percentage callback of downloads (NULL: none).
void relay_set_progress_callback(void (*callback)(unsigned percentage));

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
// Downloads image_path (and the timer and comparison tables of side_path,
// when not NULL), taken as given: the files are loaded whole first, so that a
// file that cannot be used is refused before anything is sent.
// DOWNLOAD_OK, or DOWNLOAD_OPEN_IMAGE to DOWNLOAD_WRITE_CONSTANT.
download_result download_image(const char *image_path, const char *side_path);
// Sends a loaded program: the image, then, when it has them, the timer and
// comparison tables; the planned way reads everything back. DOWNLOAD_OK, or
// the code of a relay write or of the read-back.
download_result download_send(const relay_program *program);
// After DOWNLOAD_VERIFY_FAILED: the first address found different, the
// byte the relay holds there and the byte written.
void download_verify_failure(uint32_t *address, uint8_t *held, uint8_t *expected);
// The whole download of the project's _MAIN.BIN and _MAIN.K with status,
// progress and messages through the frame's operations (link_ui.h). The
// files (and _MAIN.DBG, when there is one) must be exactly what relcomp
// writes and the relay must confirm its STOP before anything is written.
// Returns DOWNLOAD_OK; after a failure it shows the message and ends the
// module with -1 (or, without an end routine, returns the download's code).
download_result download_program(const char *project_path);
// Without a download: reads the marker area as a download does after the
// image (reads only) and takes the timer table behind the marker; a relay
// without a marker keeps the table of its model and firmware flag. RELAY_OK,
// or RELAY_FAILED when the area could not be read even with its retries: the
// table is then unknown, and relay_timer_table searches again.
relay_result relay_locate_timer_table(void);
// The address of timer entry 1 for online access. While the last search of
// the marker area failed, the area is searched again first. RELAY_OK, or
// RELAY_FAILED when it still cannot be read: a timer's fields are then
// neither read nor written, since the default table may be another one.
relay_result relay_timer_table(uint32_t *address);
// Compares the relay's program with the project's _MAIN.BIN and _MAIN.K,
// checked as a download checks them, with reads only: the image at the base
// of the firmware flag, the timer fields at the table a download would find,
// the comparison bytes and words. The marker area read by
// relay_locate_timer_table just before is used once instead of read again.
// CHECK_SAME, or another CHECK_ code with the note to show in note
// (*difference: the first differing address, for CHECK_DIFFERENT).
check_result relay_check_program(const char *project_path, uint32_t *difference, char *note, size_t size);
// The message number shown for a download code of a relay write.
unsigned download_message(int code);
// The text for a refused program file: format `message` ("... the file %s
// %s.") filled with path and the reason for code and fault.
void program_refusal_text(unsigned message, program_result code, const program_fault *fault, const char *path,
                          char *text, int size);
