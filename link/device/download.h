// The download of a compiled program into the relay: the project's files
// checked whole, the relay stopped, the image and the tables written (the
// exact sequence, or the planned way with its read-back), and the comparison
// of the relay's memory with a program. What happened comes back as a named
// result with its details; progress goes to one callback. Nothing here shows
// anything: the frame turns the results into messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/device/program.h"
#include "link/device/relay.h"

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
    DOWNLOAD_OTHER_MODEL = -37,          // compiled for another model than the relay's: nothing sent
    DOWNLOAD_READ_HELD = -38,            // a read of what the relay holds failed before the update: nothing written
    // A new code goes below the last: the download fuzz target takes the
    // last as the lowest a download gives.
};

// Where a download stands, with its percentage.
// An update reads what the relay holds first (DOWNLOAD_PHASE_COMPARE), then
// writes (DOWNLOAD_PHASE_IMAGE) and reads back.
enum download_phase { DOWNLOAD_PHASE_IMAGE, DOWNLOAD_PHASE_TABLES, DOWNLOAD_PHASE_CHECK, DOWNLOAD_PHASE_COMPARE };
typedef void (*download_progress)(unsigned percentage, download_phase phase);

// Which program text changed after the compilation whose outputs are downloaded.
enum download_stale { DOWNLOAD_TEXT_CURRENT = 0, DOWNLOAD_PROGRAM_TEXT_NEWER, DOWNLOAD_SYMBOLS_NEWER };

// The details of a download's result.
struct download_outcome {
    program_result refusal;                // PROGRAM_OK, or why a file was refused (nothing sent)
    program_fault fault;                   // the refused file and its figures
    uint32_t verify_address;               // DOWNLOAD_VERIFY_FAILED: the first address found different,
    uint8_t verify_held, verify_expected;  // the byte the relay holds and the byte written
    bool stop_unconfirmed;                 // DOWNLOAD_OK, but the STOP after it was not confirmed
    bool unchanged;                        // DOWNLOAD_OK: the relay held the program; nothing written, no STOP
    // What the files were checked against before the relay was stopped. The
    // models are filled whenever both are known.
    bool model_unknown;                    // the record names no model (no $CPU=), or the relay none
    bool model_differs;                    // DOWNLOAD_OTHER_MODEL, or sent as the check is off
    char program_model[RECORD_MODEL_MAX];  // the model the program was compiled for
    char relay_model[RELAY_MODEL_MAX];     // the model the relay gave
    bool firmware_differs;                 // the image's format word is not the firmware setting's
    bool image_new_firmware;               // the image's format word is firmware 4's
    download_stale stale;                  // a text newer than _MAIN.BIN
};

// Results of relay_check_program.
enum check_result {
    CHECK_SAME = 0,
    CHECK_DIFFERENT = 1,      // the first difference's address comes with it
    CHECK_NOT_COMPILED = -1,  // the project has no _MAIN.BIN
    CHECK_FILE_REFUSED = -2,  // _MAIN.BIN or _MAIN.K is not what relcomp writes
    CHECK_LINK_FAILED = -3,   // a read failed after its retries
};

// The start values: the planned way, no progress callback.
void download_reset(void);
// 1 (the default): downloads go the planned way, read back and compared,
// and download_project writes only what the relay does not hold yet;
// 0: the exact request sequence, without the read-back.
void relay_set_fast_download(int flag);
// 1 (the default): a program compiled for another model than the relay's is
// refused; 0: it is sent, and the outcome says the models differ.
void relay_set_model_check(int flag);
// The progress callback of downloads (NULL: none).
void relay_set_progress_callback(download_progress callback);
// Downloads image_path (and the timer and comparison tables of side_path,
// when not NULL), taken as given: the files are loaded whole first, so that a
// file that cannot be used is refused before anything is sent.
// DOWNLOAD_OK, or DOWNLOAD_OPEN_IMAGE to DOWNLOAD_WRITE_CONSTANT.
download_result download_image(const char *image_path, const char *side_path);
// Sends a loaded program: the image, then, when it has them, the timer and
// comparison tables; the planned way reads everything back. DOWNLOAD_OK, or
// the code of a relay write or of the read-back.
download_result download_send(const relay_program *program);
// The update: reads what the relay holds where program goes (the program
// check's reads), then writes only the blocks and bytes that differ and
// reads back only those; the memory it leaves is the exact sequence's.
// *unchanged when the relay held the program already: nothing written.
// Sends no STOP. DOWNLOAD_OK, DOWNLOAD_READ_HELD (a read failed, the marker
// area's included: nothing written, the timer table unknown), or the code
// of a write or of the read-back.
download_result download_send_changes(const relay_program *program, bool *unchanged);
// After DOWNLOAD_VERIFY_FAILED: the first address found different, the
// byte the relay holds there and the byte written.
void download_verify_failure(uint32_t *address, uint8_t *held, uint8_t *expected);
// The whole download of the project's _MAIN.BIN and _MAIN.K. The files (and
// _MAIN.DBG, when there is one) must be exactly what relcomp writes, one
// compilation's as its record names them, compiled for the model the relay
// gave at relay_connect (unless the model check is off), and the relay must
// confirm its STOP before anything is written. The planned way sends only
// what differs (download_send_changes) and stops the relay only when
// something does: outcome->unchanged says it held the program already.
// DOWNLOAD_OK or the failure,
// with the details in *outcome; the outcome also says when the model could
// not be compared, when the image's firmware level is not the setting's and
// when the program text is newer than the image.
download_result download_project(const char *project_path, download_outcome *outcome);
// Compares the relay's memory with program as a download would leave it at
// base with the default table `table`, reads only; area holds the marker area
// when area_known, else it is read into it. CHECK_SAME, CHECK_DIFFERENT with
// *difference, or CHECK_LINK_FAILED.
check_result download_compare(const relay_program *program, uint32_t base, uint32_t table, uint8_t *area,
                              bool area_known, uint32_t *difference);
