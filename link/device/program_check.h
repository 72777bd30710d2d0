// The program check: whether the relay holds the project's program, with
// reads only. The result names what differs or why nothing was compared; the
// frame turns it into its note.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/program_decode.h"
#include "link/device/download.h"

// What the first difference is, as the program text would name it.
enum check_difference {
    CHECK_AT_ADDRESS = 0,  // the programs could not be read back: only the address is known
    CHECK_COMPARISON,      // comparison block `item`: relay_text and project_text
    CHECK_LADDER_LINE,     // ladder line `item`: relay_text and project_text
    CHECK_LINE_COUNT,      // relay_value and project_value ladder lines
    CHECK_PRESET,          // timer `item`'s preset: relay_value and project_value
    CHECK_TIME_BASE,       // timer `item`'s time base code (0 none, 1 10MS ... 5 H)
};

enum { CHECK_TEXT_MAX = 160 };  // characters of a line shown; a longer one ends in "..."

// The details of a check's result.
struct check_outcome {
    uint32_t difference;     // CHECK_DIFFERENT: the first differing address
    program_result refusal;  // CHECK_FILE_REFUSED: why
    program_fault fault;     // and which file, with its figures
    // CHECK_DIFFERENT: the first difference by what the texts hold.
    check_difference named;
    uint32_t item;
    uint32_t relay_value, project_value;
    char relay_text[CHECK_TEXT_MAX + 1];
    char project_text[CHECK_TEXT_MAX + 1];
};

// Compares the relay's program with the project's _MAIN.BIN and _MAIN.K,
// checked as a download checks them, with reads only: the image at the base
// of the firmware flag, the timer fields at the table a download would find,
// the comparison bytes and words. The marker area read by
// relay_locate_timer_table just before is used once instead of read again.
// CHECK_SAME, or another CHECK_ code with its details in *outcome.
// With CHECK_DIFFERENT, the relay's program is read as an upload reads it
// and both are read back into their texts, so that the outcome names the
// first comparison block, ladder line or timer that differs.
check_result relay_check_program(const char *project_path, check_outcome *outcome);

// The first difference between two programs read back (relay's first),
// comparison blocks first, then ladder lines, their count and the timers,
// into outcome's named fields; false when they hold the same.
bool check_name_difference(const decoded_program *relay, const decoded_program *project, check_outcome *outcome);
