// The compiler's spine: command line, project paths, the two passes over the
// program text, the outputs and the exit code.
#pragma once

#include <cstdint>

#include "compiler/driver/outputs.h"

// Process exit codes.
enum relcomp_exit {
    EXIT_DONE = 0,
    EXIT_ERRORS = -2,  // errors were reported; the outputs were removed
    EXIT_STOPPED = 1,  // the user stopped the compilation
    EXIT_FATAL = -1,
    EXIT_BAD_OPTION = -3
};

enum { PROGRESS_EVERY_LINES = 100, CONSOLE_KEY_ESCAPE = 27, VERSION_MAJOR = 8, VERSION_MINOR = 6 };

// Runs one whole compilation with the given command line and returns the exit
// code; the stores stay allocated until compiler_release.
relcomp_exit relcomp_start(int argc, char **argv);
enum passes_result {
    PASSES_DONE = 0,  // with or without errors
    PASSES_FATAL = -1,
    PASSES_STOPPED = -2
};
// Pass 1 and pass 2: a passes_result.
passes_result run_passes(void);
// Writes the outputs (or removes them after errors) and reports the summary.
output_result write_outputs(void);
// Frees every store the compilation holds and resets every module (each to
// its state struct's start values), so that another compilation can run in
// the same process (tests, benchmarks); relcomp_start begins with it.
void compiler_release(void);
// Frees every store and ends the process with code. Never returns.
[[noreturn]] void end_compiler(int code);
