// relcomp's command line: the environment's options /PROJECTPATH= and
// /MESSAGEHANDLE=, and where a shell starts the program also the project
// folder alone, -h, --help, --version, --, and the options of the reports.
// --decompile, --draw and --model, which the environment never passes, are
// read on both.
#pragma once

#include "compiler/compiler_limits.h"
#include "compiler/report/diagnostics.h"
#include "platform/platform.h"

// What the command line asks for.
enum relcomp_command_result {
    COMMAND_COMPILE = 0,
    COMMAND_HELP = 1,
    COMMAND_VERSION = 2,
    COMMAND_DECOMPILE = 3,        // --decompile FOLDER: the compiled program's text
    COMMAND_DRAW = 4,             // --draw FOLDER: its grid drawn
    COMMAND_UNKNOWN_OPTION = -1,  // offending names the option
    COMMAND_TWO_FOLDERS = -2,     // folder and offending name the two folders
    // Only where a shell starts the program:
    COMMAND_NO_FOLDER = -3,     // no project folder: it would be the root's
    COMMAND_PROGRAM_TEXT = -4,  // path_given names a program text, not a folder
    COMMAND_NO_VALUE = -5,      // offending names an option given without its value
    COMMAND_MODEL_ALONE = -6    // --model without --decompile or --draw
};

struct relcomp_command {
    plat_window host;  // MESSAGEHANDLE, when host_given
    int host_given;
    char project_path[PATH_TEXT_MAX + 1];
    int project_path_too_long;  // the path did not fit and is cut
    const char *path_given;     // the project path whole, as given, or NULL
    const char *folder;         // the argument that gave the project folder, or NULL
    const char *offending;      // the argument the reading stopped at, or NULL
    // COMMAND_PROGRAM_TEXT: the characters of path_given that name its
    // project folder (before BIN/ZUZOV2/_MAIN.ZL2), or -1 when the program
    // text lies elsewhere.
    int program_text_folder;
    int read_back;      // COMMAND_DECOMPILE or COMMAND_DRAW, or 0 to compile
    const char *model;  // --model's name, or NULL
    // The shell's options of the reports: --diagnostics=FORM,
    // --warnings-as-errors, --xref.
    int diagnostics_given;
    diagnostics_form diagnostics;
    int warnings_as_errors;
    int xref;
};

// Reads argv[1] on into command. With shell set, the shell's forms are taken
// too, and the project folder must be given (and not as the path of its
// program text); without it an argument without a leading slash is ignored.
// Returns one of the codes above; an option given twice keeps its later value.
relcomp_command_result command_line_read(int argc, char **argv, int shell, relcomp_command *command);
