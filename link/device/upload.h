// Reading the program back from the relay, with reads only: the image where
// a download puts it, the timer fields at the relay's table and the
// comparison entries, made into the files relcomp writes (_MAIN.BIN,
// _MAIN.K) and read back into a program text. Nothing here writes a file or
// shows anything: the frame does.
//
// What the relay keeps of a comparison block is less than _MAIN.K holds:
// the operator, one byte per operand (2 x number + 0x3E, or 0x60 with a
// 16-bit constant) and no operand codes and no block count. The codes and
// the count are taken from a program that the relay's entries match (the
// project's); without one, a block's operands are read as counters or
// constants and the count is the highest V contact of the grid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/program_decode.h"
#include "link/device/program.h"

enum {
    UPLOAD_IMAGE_BYTES = 1442,  // format word and 120 grid lines, as the relay holds them
    UPLOAD_IMAGE_FILE_BYTES = PROGRAM_MAGIC_SIZE + UPLOAD_IMAGE_BYTES,
    UPLOAD_PARAMETERS_MAX = PROGRAM_SIDE_MAX,
    UPLOAD_TIMERS = 16,
    UPLOAD_COMPARISONS = 8,
};

// One comparison entry as the relay holds it.
struct held_comparison {
    uint8_t op;         // 1 ">" to 6 "<" for a block a download wrote
    uint8_t first;      // operand byte of the first operand
    uint8_t second;     // operand byte of the second operand, 0x60 for a constant
    uint16_t constant;  // the constant, 0 for an operand
};

// The relay's program memory, as read.
struct relay_held_program {
    uint32_t image_base, timer_table;
    uint8_t image[UPLOAD_IMAGE_BYTES];
    uint16_t presets[UPLOAD_TIMERS];
    uint8_t time_bases[UPLOAD_TIMERS];
    held_comparison comparisons[UPLOAD_COMPARISONS];
};

enum upload_result {
    UPLOAD_OK = 0,
    UPLOAD_LINK_FAILED = -1,    // a read failed after its retries
    UPLOAD_TABLE_UNKNOWN = -2,  // the marker area could not be read: the timer table is unknown
};

// The reading's progress, 0 to 100 (NULL: none).
typedef void (*upload_progress)(unsigned percentage);

// Reads the relay's program where a download of the firmware flag's setting
// puts it: the image, the timer fields at the relay's timer table (as
// relay_timer_table gives it: locate it first after a connection) and the
// eight comparison entries. Reads only. UPLOAD_OK or the failure.
upload_result relay_read_held(relay_held_program *held, upload_progress progress);
// The same just after the marker area was read into area
// (RELAY_MARKER_AREA_BYTES): its blocks are taken from there.
upload_result relay_read_held_after(relay_held_program *held, const uint8_t *area, upload_progress progress);

// The files and the text made from a held program.
struct upload_files {
    uint8_t image_file[UPLOAD_IMAGE_FILE_BYTES];  // _MAIN.BIN: magic and image
    uint8_t parameters[UPLOAD_PARAMETERS_MAX];    // _MAIN.K
    size_t parameters_length;
    bool codes_guessed;     // a block's operand code is not the donor's: read as a counter
    decode_result decoded;  // DECODE_OK: program holds the program read back
    decode_fault fault;     // otherwise why not
    decoded_program program;
};

// The element counts of the model named (the compiler's default without a
// name); false for a name the model table does not have.
bool upload_model_counts(const char *model, decode_counts *counts, const char **spelling);

// The bytes of _MAIN.K for a loaded program (its tables as loaded).
size_t upload_parameters_of(const relay_program *program, uint8_t *out);

// Makes the files of held and reads them back for the model named (NULL:
// the compiler's default). donor (NULL: none) lends the operand codes and
// the block count the relay does not keep, where its blocks are the ones
// the relay holds. files is large (about 140 KB): keep it out of the stack.
void upload_compose(const relay_held_program *held, const relay_program *donor, const char *model, upload_files *files);
