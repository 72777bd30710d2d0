// The two passes over the program text. The first resolves what the second
// reads: directives, definitions, tables and labels, and the lines whose
// references it replaced, stored back; the second lists and compiles every
// ladder line into the grid and reports what it finds.
#pragma once

#include "compiler/driver/compilation.h"

enum { PROGRESS_EVERY_LINES = 100, CONSOLE_KEY_ESCAPE = 27 };

enum passes_result {
    PASSES_DONE = 0,  // with or without errors
    PASSES_FATAL = -1,
    PASSES_STOPPED = -2
};
// One pass (1 or 2) over c's program text: a passes_result.
passes_result pass_run(compilation *c, int pass);
// Pass 1, then pass 2 when pass 1 ended without errors: a passes_result.
passes_result passes_run(compilation *c);
