// The program check: whether the relay holds the project's program, with
// reads only. The result names what differs or why nothing was compared; the
// frame turns it into its note.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/device/download.h"

// The details of a check's result.
struct check_outcome {
    uint32_t difference;     // CHECK_DIFFERENT: the first differing address
    program_result refusal;  // CHECK_FILE_REFUSED: why
    program_fault fault;     // and which file, with its figures
};

// Compares the relay's program with the project's _MAIN.BIN and _MAIN.K,
// checked as a download checks them, with reads only: the image at the base
// of the firmware flag, the timer fields at the table a download would find,
// the comparison bytes and words. The marker area read by
// relay_locate_timer_table just before is used once instead of read again.
// CHECK_SAME, or another CHECK_ code with its details in *outcome.
check_result relay_check_program(const char *project_path, check_outcome *outcome);
