// The dialogue module's command line: quoted options beginning with a slash,
// as the environment writes them, or the arguments the shell has already
// split (Linux).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum {
    ARGUMENTS_MAX = 15,      // arguments taken; later ones are ignored
    PROJECT_PATH_MAX = 259,  // characters of the project path
    PROJECT_NAME_MAX = 259,  // characters of the project name (cut to fit)
    EXECUTOR_INSTANCES = 4,
    CLIENT_INSTANCES = 16
};

enum command_line_result {
    COMMAND_LINE_OK = 0,
    COMMAND_LINE_ERROR = -1,  // parse error: the module runs standalone
    // The project path does not fit (a cut one would name another folder):
    // the rest of the line is read as without it; refused_path holds it.
    COMMAND_LINE_PATH_TOO_LONG = -4,
    // Only from the shell's arguments:
    COMMAND_LINE_HELP = 1,          // -h or --help
    COMMAND_LINE_VERSION = 2,       // --version
    COMMAND_LINE_UNKNOWN = -2,      // an option that the module does not know (or in another case)
    COMMAND_LINE_TWO_FOLDERS = -3,  // the folder alone twice, or with /PROJECTPATH=
    COMMAND_LINE_BAD_VALUE = -5,    // a value that its option does not take
    COMMAND_LINE_PORTS = 3,         // --ports (with --probe): list the serial devices
    COMMAND_LINE_PROBE_ALONE = -6   // --probe without --ports
};

// One argument: a stretch of the command line or of an argv string.
struct command_argument {
    const char *text;
    size_t length;
};

// The options, at their start values before parsing.
struct rellink_options {
    plat_window host;  // MESSAGEHANDLE once the parse succeeded, else 0
    char project_path[PROJECT_PATH_MAX + 1];
    char project_name[PROJECT_NAME_MAX + 1];
    uint16_t executor_instance;
    uint16_t client_instance;
    uint32_t connect_option;
    int setup;
    // UPLOAD: the folder the relay's program is read into ("" for none).
    char upload_folder[PROJECT_PATH_MAX + 1];
    int list_ports;   // --ports
    int probe_ports;  // --probe
    // The arguments a refused shell command line names: the one refused and,
    // for two folders, the one that gave the first.
    const char *refused_argument;
    const char *first_folder;
    // The project path that is too long (COMMAND_LINE_PATH_TOO_LONG), whole.
    command_argument refused_path;
};

// Start values of every option: standalone, empty project, instance 0.
void command_line_defaults(rellink_options *options);

// Splits a command line: only text between a pair of double quotes becomes an
// argument, the character after a closing quote is skipped, at most capacity
// arguments are taken. Returns the count, or COMMAND_LINE_ERROR when an
// opening quote has no closing one (no argument counts then).
int command_line_split(const char *line, command_argument *arguments, int capacity);

// Reads the options from split arguments into options. On a parse error the
// options read so far stay, the rest is ignored, the host stays 0 and
// COMMAND_LINE_ERROR is returned; otherwise COMMAND_LINE_OK with the host set,
// or COMMAND_LINE_PATH_TOO_LONG with the host set and the path empty.
command_line_result command_line_options(const command_argument *arguments, int count, rellink_options *options);

// Both steps over a quoted command line (Windows).
command_line_result command_line_parse(const char *line, rellink_options *options);
// The options from the arguments the shell passed (argv[1] on): each option
// as one argument of the quoted form with its quotes already removed, the
// project folder also alone (after -- whatever it looks like), --upload
// FOLDER (or --upload=FOLDER) for /UPLOAD=FOLDER, and -h, --help, --version,
// --ports and --probe (the folder is then not needed). Returns any code above: an option that cannot be taken
// is refused (refused_argument names it), not a parse error that would drop
// the options after it; COMMAND_LINE_ERROR only when no folder is given.
command_line_result command_line_parse_argv(int argc, const char *const *argv, rellink_options *options);
