#include "compiler/driver/command_line.h"

#include <cstdio>
#include <cstring>

#include "common/project_layout.h"
#include "common/shell_arguments.h"

static const char OPTION_HANDLE[] = "MESSAGEHANDLE=";
static const char OPTION_PROJECT[] = "PROJECTPATH=";

static void take_folder(relcomp_command *command, const char *argument, const char *path)
{
    command->folder = argument;
    command->path_given = path;
    command->project_path_too_long = strlen(path) > PATH_TEXT_MAX;
    snprintf(command->project_path, sizeof command->project_path, "%s", path);
}

// One of the environment's options (argument begins with a slash).
// folder_alone: the project folder was given alone before.
static relcomp_command_result read_option(relcomp_command *command, const char *argument, int folder_alone)
{
    const char *option = argument + 1;
    if (strncmp(option, OPTION_HANDLE, sizeof OPTION_HANDLE - 1) == 0) {
        unsigned long long handle;
        if (sscanf(option + sizeof OPTION_HANDLE - 1, "%llx", &handle) == 1) {
            command->host = (plat_window)handle;
            command->host_given = 1;
        }
        return COMMAND_COMPILE;
    }
    if (strncmp(option, OPTION_PROJECT, sizeof OPTION_PROJECT - 1) == 0) {
        // Given twice, the option keeps its later value, as the environment
        // relies on; beside the folder alone it names a second folder.
        if (folder_alone)
            return COMMAND_TWO_FOLDERS;
        take_folder(command, argument, option + sizeof OPTION_PROJECT - 1);
        return COMMAND_COMPILE;
    }
    return COMMAND_UNKNOWN_OPTION;
}

// --decompile, --draw and --model, with the value in the same argument after
// '=' or as the next one. 0 when argument is none of them; 1 when taken, *at
// then at its last argument; a negative relcomp_command_result otherwise.
static int read_back_option(relcomp_command *command, int argc, char **argv, int *at)
{
    static const char *const names[] = {"--decompile", "--draw", "--model"};
    const char *argument = argv[*at];
    for (int kind = 0; kind < 3; kind++) {
        size_t length = strlen(names[kind]);
        if (strncmp(argument, names[kind], length) != 0 || (argument[length] != '\0' && argument[length] != '='))
            continue;
        const char *value = argument[length] == '=' ? argument + length + 1 : nullptr;
        if (!value && *at + 1 < argc)
            value = argv[++*at];
        if (!value || !value[0]) {
            command->offending = names[kind];
            return COMMAND_NO_VALUE;
        }
        command->offending = value;
        if (kind == 2) {
            command->model = value;
        } else {
            if (command->folder)
                return COMMAND_TWO_FOLDERS;
            take_folder(command, value, value);
            command->read_back = kind == 0 ? COMMAND_DECOMPILE : COMMAND_DRAW;
        }
        return 1;
    }
    return 0;
}

// One of the shell's options of the reports; COMMAND_UNKNOWN_OPTION for any
// other argument beginning with '-'.
static relcomp_command_result read_report_option(relcomp_command *command, const char *argument)
{
    static const struct {
        const char *text;
        diagnostics_form form;
    } forms[] = {{"--diagnostics=gnu", DIAGNOSTICS_GNU},
                 {"--diagnostics=classic", DIAGNOSTICS_CLASSIC},
                 {"--diagnostics=json", DIAGNOSTICS_JSON}};
    for (const auto &form : forms) {
        if (strcmp(argument, form.text) == 0) {
            command->diagnostics_given = 1;
            command->diagnostics = form.form;
            return COMMAND_COMPILE;
        }
    }
    if (strcmp(argument, "--warnings-as-errors") == 0)
        command->warnings_as_errors = 1;
    else if (strcmp(argument, "--xref") == 0)
        command->xref = 1;
    else
        return COMMAND_UNKNOWN_OPTION;
    return COMMAND_COMPILE;
}

// The kind of an argument on the environment's command line: only options
// count there.
static int environment_argument_kind(const char *argument)
{
    return argument[0] == '/' ? SHELL_SLASH_OPTION : -1;
}

// Does path name a program text (_MAIN.ZL2) where a project folder is
// wanted? Then the length of its project folder's part, or -1 when it is not
// in a project's place; NOT_A_PROGRAM_TEXT otherwise.
enum { NOT_A_PROGRAM_TEXT = -2 };
static int program_text_folder(const char *path)
{
    char tail[32];  // "/BIN/ZUZOV2/_MAIN.ZL2"
    int tail_length = project_main_path(tail, sizeof tail, "", PROJECT_EXT_PROGRAM);
    const char *name = strrchr(tail, PLAT_PATH_SEPARATOR) + 1;
    const char *last = strrchr(path, PLAT_PATH_SEPARATOR);
    last = last ? last + 1 : path;
    if (strcmp(last, name) != 0)
        return NOT_A_PROGRAM_TEXT;
    size_t length = strlen(path);
    if (strcmp(path, tail + 1) == 0)
        return 0;  // relative, from within the project folder
    if (length == (size_t)tail_length && strcmp(path, tail) == 0)
        return 1;  // the root's, its separator
    if (length > (size_t)tail_length && strcmp(path + length - tail_length, tail) == 0)
        return (int)(length - tail_length);
    return -1;
}

relcomp_command_result command_line_read(int argc, char **argv, int shell, relcomp_command *command)
{
    memset(command, 0, sizeof *command);
    int options_ended = 0;
    int folder_alone = 0;
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        command->offending = argument;
        int read_back = options_ended ? 0 : read_back_option(command, argc, argv, &i);
        if (read_back < 0)
            return (relcomp_command_result)read_back;
        if (read_back > 0) {
            folder_alone = folder_alone || command->read_back;
            continue;
        }
        int kind;
        if (!shell)
            kind = environment_argument_kind(argument);
        else
            kind = options_ended ? SHELL_FOLDER : shell_argument_kind(argument);
        relcomp_command_result result = COMMAND_COMPILE;
        switch (kind) {
        case SHELL_SLASH_OPTION: result = read_option(command, argument, folder_alone); break;
        case SHELL_HELP: return COMMAND_HELP;
        case SHELL_VERSION: return COMMAND_VERSION;
        case SHELL_END_OF_OPTIONS: options_ended = 1; break;
        case SHELL_UNKNOWN_OPTION: result = read_report_option(command, argument); break;
        case SHELL_FOLDER:
            if (command->folder)
                return COMMAND_TWO_FOLDERS;
            take_folder(command, argument, argument);
            folder_alone = 1;
            break;
        default: break;  // not an option of the environment's command line: ignored
        }
        if (result != COMMAND_COMPILE)
            return result;
    }
    command->offending = nullptr;
    if (command->read_back)
        return (relcomp_command_result)command->read_back;
    if (command->model)
        return COMMAND_MODEL_ALONE;
    if (shell && (!command->path_given || !command->path_given[0]))
        return COMMAND_NO_FOLDER;
    if (shell) {
        command->program_text_folder = program_text_folder(command->path_given);
        if (command->program_text_folder != NOT_A_PROGRAM_TEXT)
            return COMMAND_PROGRAM_TEXT;
    }
    return COMMAND_COMPILE;
}
