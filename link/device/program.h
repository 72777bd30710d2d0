// The program a download sends: the image of _MAIN.BIN and the timer and
// comparison tables of _MAIN.K, loaded and checked whole before the relay is
// touched, so that nothing is read from a file while the relay is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/compilation_record.h"
#include "common/program_image.h"
#include "platform/platform.h"

enum {
    PROGRAM_IMAGE_FILE_SIZE = 1452,  // magic, format word, 120 grid lines of 12 bytes
    PROGRAM_PAYLOAD_MAX = 4096,      // far above the 1442 bytes relcomp writes
    PROGRAM_TIMERS = 16,             // timer entries and comparison blocks of the relay
    PROGRAM_COMPARES_MAX = 8,
    PROGRAM_SIDE_HEADER = 72,     // timer count, presets, time bases, block count
    PROGRAM_COMPARE_RECORD = 20,  // five 32-bit fields
    PROGRAM_SIDE_MAX = PROGRAM_SIDE_HEADER + PROGRAM_COMPARES_MAX * PROGRAM_COMPARE_RECORD,
    PROGRAM_TIME_BASES = 36,     // offset of the time bases in _MAIN.K
    PROGRAM_TIME_BASE_MAX = 5,   // relcomp writes 0 (none) to 5 (H)
    PROGRAM_FILE_MAX = 1 << 16,  // bytes of _MAIN.BIN or _MAIN.K read at most: 45 times the largest
};

// The largest _MAIN.DBG read, in bytes: the definitions of a program text of
// relcomp's largest (PROGRAM_TEXT_FILE_MAX) cannot be longer.
const unsigned long PROGRAM_DEBUG_FILE_MAX = 64ul << 20;

// Results of program_load; each names what went wrong, and the fault record
// says with which file and which figures.
enum program_result {
    PROGRAM_OK = 0,
    PROGRAM_OPEN_IMAGE = -1,
    PROGRAM_READ_MAGIC = -2,  // shorter than the magic
    PROGRAM_BAD_MAGIC = -3,
    PROGRAM_READ_PAYLOAD = -5,  // unreadable, empty or larger than a program area
    PROGRAM_OPEN_SIDE = -7,
    PROGRAM_TIMER_COUNT = -8,  // count missing, or more (checked: other) than 16
    PROGRAM_READ_TIMER = -9,
    PROGRAM_COMPARE_COUNT = -11,  // count missing, or more than 8
    PROGRAM_READ_OPERATOR = -12,
    PROGRAM_READ_FIRST_CODE = -14,
    PROGRAM_READ_FIRST_NUMBER = -15,
    PROGRAM_READ_SECOND_CODE = -16,
    PROGRAM_READ_SECOND_VALUE = -17,
    // Only when the files must be exactly what relcomp writes:
    PROGRAM_IMAGE_SIZE = -22,    // not 1452 bytes
    PROGRAM_FORMAT_WORD = -23,   // a format word relcomp never writes
    PROGRAM_SIDE_SIZE = -24,     // not 72 + 20 x the block count bytes
    PROGRAM_READ_IMAGE = -25,    // the image file cannot be read
    PROGRAM_READ_SIDE = -26,     // the side file cannot be read
    PROGRAM_READ_DEBUG = -27,    // _MAIN.DBG cannot be read (the fault's cause says why)
    PROGRAM_TIME_BASE = -32,     // a timer's time base relcomp never writes
    PROGRAM_DEBUG_NUL = -33,     // _MAIN.DBG holds a NUL byte: no definitions text
    PROGRAM_NOT_RECORDED = -34,  // not the file the compilation's record names: two compilations' files
    PROGRAM_BAD_RECORD = -35,    // _MAIN.REC is not a record that relcomp writes
};

// How strictly program_load takes the files.
enum program_check {
    PROGRAM_AS_GIVEN = 0,     // any image of 1 to 4096 bytes, up to 16 timers, no size check
    PROGRAM_AS_COMPILED = 1,  // exactly the files relcomp writes
};

enum program_file {
    PROGRAM_FILE_IMAGE,
    PROGRAM_FILE_SIDE,
    PROGRAM_FILE_DEBUG,
    PROGRAM_FILE_LISTING,
    PROGRAM_FILE_RECORD
};

// What a refused file is and what was found in it.
struct program_fault {
    program_file file;
    unsigned long found;     // size, count, first format byte, timer, offset, as the code says
    unsigned long expected;  // size or count expected; second format byte; time base; the size limit
    plat_file_result cause;  // why the file could not be read whole, PLAT_FILE_OK when it was
};

struct program_compare {
    uint32_t op, first_code, first_number, second_code, second_value;
};

struct relay_program {
    uint8_t image[PROGRAM_PAYLOAD_MAX];  // the image file after its magic
    size_t image_length;
    bool has_tables;  // a side file was given
    uint32_t timer_count;
    uint16_t presets[PROGRAM_TIMERS];
    uint16_t time_bases[PROGRAM_TIMERS];
    uint32_t compare_count;
    program_compare compares[PROGRAM_COMPARES_MAX];
};

// Loads image_path and side_path (NULL: a program without tables) into
// program. 0, or a PROGRAM_ code with *fault telling the file and figures.
program_result program_load(const char *image_path, const char *side_path, program_check check, relay_program *program,
                            program_fault *fault);
// The debug text at path, read whole into *text (a new NUL-terminated
// buffer, released with free) of *length bytes: PROGRAM_OK; PROGRAM_READ_DEBUG
// with the fault's cause when it cannot be read (also PLAT_FILE_MISSING),
// PROGRAM_DEBUG_NUL with the NUL's offset when it is no text.
program_result program_read_debug(const char *path, char **text, size_t *length, program_fault *fault);
// The debug text at path: PROGRAM_OK when it is missing (a program without
// definitions) or a text that can be read whole; otherwise the refusal of
// program_read_debug.
program_result program_check_debug(const char *path, program_fault *fault);

// Results of program_check_record besides PROGRAM_OK and its refusals.
enum { PROGRAM_NO_RECORD = 1 };  // outputs of a relcomp that wrote no record
// Compares the project's outputs with the record of the compilation that
// wrote them (_MAIN.REC). PROGRAM_OK when they are its files, with the
// record in *record when record is not NULL; PROGRAM_NO_RECORD when the
// folder has no record; PROGRAM_NOT_RECORDED with *fault naming the first
// file that is not the record's, or PROGRAM_BAD_RECORD, when they cannot be
// taken as one compilation's.
int program_check_record(const char *project_path, program_fault *fault, compilation_record *record);
// The record's refusal of the project's outputs as a program_result:
// PROGRAM_OK when they are one compilation's or carry no record.
program_result program_record_refusal(const char *project_path, program_fault *fault);
// The extension (".BIN", ...) of a program file.
const char *program_file_extension(program_file file);
