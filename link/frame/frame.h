// The dialogue module's run: the start-up steps from the command line to the
// executor service.
#pragma once

// Runs the module over a quoted command line (Windows) or the shell's
// arguments (Linux: line NULL). Never returns: every way ends the process.
[[noreturn]] void rellink_start(const char *line, int argc, const char *const *argv);
