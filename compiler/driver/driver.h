// The compiler's spine: command line, project paths, the inputs read into a
// compilation, the passes over it, the outputs and the exit code.
#pragma once


// Process exit codes.
enum relcomp_exit {
    EXIT_DONE = 0,
    EXIT_ERRORS = -2,  // errors were reported; the outputs were removed
    EXIT_STOPPED = 1,  // the user stopped the compilation
    EXIT_FATAL = -1,
    EXIT_BAD_OPTION = -3
};

enum { VERSION_MAJOR = 8, VERSION_MINOR = 6 };

// Runs one whole compilation with the given command line and returns the exit
// code. The compilation's state (compilation.h) lives for this call only.
relcomp_exit relcomp_start(int argc, char **argv);
// Resets what outlives a compilation (the reporting's counts, the host
// channel, the output step, the line store's copies) to its state struct's
// start values, so that another compilation can run in the same process
// (tests, benchmarks); relcomp_start begins with it.
void compiler_release(void);
// Resets those and ends the process with code. Never returns.
[[noreturn]] void end_compiler(int code);
