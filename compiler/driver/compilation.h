// One compilation: everything the passes and the output step read and write,
// from the program text to the grid, in one object that is handed to them.
// What outlives a compilation stays with its module (the block store, the
// reporting's counts, the host channel, the output step's lock).
#pragma once

#include <cstdint>

#include "compiler/codegen/image.h"
#include "compiler/codegen/ladder.h"
#include "compiler/codegen/listing.h"
#include "compiler/compiler_limits.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/directives.h"
#include "compiler/frontend/symbols.h"
#include "compiler/frontend/tables.h"
#include "compiler/frontend/target.h"
#include "compiler/storage/line_store.h"

struct compilation {
    // The project's files.
    char program_path[PATH_TEXT_MAX + 1];
    char symbol_file_path[SYMBOL_PATH_MAX + 1];
    char image_path[PATH_TEXT_MAX + 1];
    char parameter_path[PATH_TEXT_MAX + 1];
    char listing_path[PATH_TEXT_MAX + 1];
    char debug_path[PATH_TEXT_MAX + 1];
    char record_path[PATH_TEXT_MAX + 1];

    line_store program;             // the program text; pass 1 stores back what it resolved
    symbols_state symbols;          // _MAIN.SYM and the index of its lookups
    target_state target;            // model, capacities, timers and the address map
    directives_state directives;    // the $IF levels open
    definitions_state definitions;  // #NAME=value lines: _MAIN.DBG
    tables_state tables;            // the assignment patterns
    ladder_state ladder;            // the grid and the comparison table
    listing_state listing;          // _MAIN.LAP
    image_store image;              // _MAIN.BIN
    image_store parameters;         // _MAIN.K
    uint32_t progress_counter;      // lines visited since the last progress report
};

// A compilation at its start: no file read, the target at program start.
void compilation_start(compilation *c);
// Frees everything the compilation holds and puts it back at its start.
void compilation_release(compilation *c);
