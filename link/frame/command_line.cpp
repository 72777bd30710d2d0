/*
 * Parses the module's start options into a rellink_options, either from a line of double-quoted
 * arguments or from a shell argv, and the options must first be zeroed by command_line_defaults.
 * The quoted path splits the line into command_argument slices that point into the line, then
 * read_options takes each slash option in turn. The argv path first sorts out shell-style
 * arguments (help, version, --upload, --ports, --probe, a lone folder), then collects the slash
 * ones as slices of the argv strings for the same read_options. In both paths a later option
 * overwrites an earlier one, and a missing project path is an error.
 */
#include "link/frame/command_line.h"

#include <cstring>

#include "common/shell_arguments.h"
#include "common/text.h"

// Zeroes every field, so texts are empty, instances are 0 and flags are off. read_options writes
// only the fields its options name and treats an empty project_path as missing, so options must
// start from here.
void command_line_defaults(rellink_options *options)
{
    memset(options, 0, sizeof *options);
}

// The slices point into line and are not copies, so line must outlive them. Example: the line "/A"
// "/B" gives /A (length 2), then /B. Once capacity slices are taken, the rest of the line is not
// looked at, including any quote without its pair.
int command_line_split(const char *line, command_argument *arguments, int capacity)
{
    int count = 0;
    // A null line reads as empty, and the count is 0.
    const char *p = line ? line : "";
    while (*p && count < capacity) {
        if (*p != '"') {
            p++;  // text outside quotes has no effect
            continue;
        }
        const char *start = p + 1;
        const char *end = strchr(start, '"');
        if (!end)
            return COMMAND_LINE_ERROR;
        arguments[count].text = start;
        arguments[count].length = (size_t)(end - start);
        count++;
        p = end + 1;
        // The separating blank is skipped unseen; the line's end is not.
        if (*p)
            p++;
    }
    return count;
}

// Does the argument (after its slash) begin with prefix? Then *value is the rest.
static bool option_prefix(const command_argument *argument, const char *prefix, command_argument *value)
{
    // The match is case-sensitive, so /projectpath= does not match PROJECTPATH=. The value may be
    // empty: PROJECTNAME= gives a zero-length value.
    size_t length = strlen(prefix);
    if (argument->length < length || memcmp(argument->text, prefix, length) != 0)
        return false;
    value->text = argument->text + length;
    value->length = argument->length - length;
    return true;
}

// Only the whole name matches, so SETUP=1 or SETUPX is not SETUP.
static bool option_exact(const command_argument *argument, const char *name)
{
    return argument->length == strlen(name) && memcmp(argument->text, name, argument->length) == 0;
}

// A window handle in hexadecimal, "0x" allowed; false for anything else or
// a value wider than a handle.
static bool parse_hex(const command_argument *value, plat_window *out)
{
    const char *p = value->text;
    size_t n = value->length;
    if (n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        n -= 2;
    }
    // A bare 0x or an empty value has no digits and is refused.
    if (n == 0)
        return false;
    plat_window result = 0;
    for (size_t i = 0; i < n; i++) {
        int digit = hex_digit_value(p[i]);
        // The check comes before the shift, because a result above UINTPTR_MAX >> 4 would lose its
        // top bits when shifted by four. Leading zeros never trip it, since result stays 0.
        // Example: 0x1A gives 1, then 26.
        if (digit == NOT_A_HEX_DIGIT || result > (UINTPTR_MAX >> 4))
            return false;
        result = (result << 4) | (plat_window)digit;
    }
    *out = result;
    return true;
}

// An unsigned decimal number of 32 bits; false for anything else.
static bool parse_decimal(const command_argument *value, uint32_t *out)
{
    if (value->length == 0)
        return false;
    uint64_t result = 0;
    for (size_t i = 0; i < value->length; i++) {
        char c = value->text[i];
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (uint64_t)(c - '0');
        // The check runs after each digit, so the 64-bit sum never exceeds UINT32_MAX * 10 + 9 and
        // cannot wrap. 4294967295 is taken; 4294967296 is refused.
        if (result > UINT32_MAX)
            return false;
    }
    *out = (uint32_t)result;
    return true;
}

static void copy_text(char *buffer, size_t size, const command_argument *value)
{
    // Cuts to size - 1 characters so that the terminator fits. Paths and upload folders are
    // length-checked before they get here, so only a project name can be cut.
    size_t length = value->length < size - 1 ? value->length : size - 1;
    memcpy(buffer, value->text, length);
    buffer[length] = 0;
}

// Reads the options; an option that cannot be taken ends the reading with
// COMMAND_LINE_UNKNOWN or COMMAND_LINE_BAD_VALUE and *refused pointing at it.
// path_too_long: the project path given before the options (the folder
// alone) did not fit.
static command_line_result read_options(const command_argument *arguments, int count, rellink_options *options,
                                        const command_argument **refused, bool path_too_long)
{
    // MESSAGEHANDLE is parsed into this local and stored in options->host only at the end, so a
    // refused option or a missing path leaves host at its start value.
    plat_window host = 0;
    for (int i = 0; i < count; i++) {
        const command_argument *argument = &arguments[i];
        // Empty arguments and those without a leading slash are skipped.
        if (argument->length == 0 || argument->text[0] != '/')
            continue;
        *refused = argument;
        // *refused already points at this argument, so every early return below names it. name is
        // the argument without its slash.
        command_argument name = {argument->text + 1, argument->length - 1};
        command_argument value;
        uint32_t number;
        if (option_prefix(&name, "MESSAGEHANDLE=", &value)) {
            if (!parse_hex(&value, &host))
                return COMMAND_LINE_BAD_VALUE;
        } else if (option_prefix(&name, "PROJECTPATH=", &value)) {
            // A cut path would name another folder: too long is refused.
            path_too_long = value.length > PROJECT_PATH_MAX;
            // Every /PROJECTPATH= reassigns path_too_long, so the last one decides. It also
            // replaces a too-long state passed in for the lone folder.
            if (path_too_long) {
                options->refused_path = value;
                options->project_path[0] = 0;
            } else {
                copy_text(options->project_path, sizeof options->project_path, &value);
            }
        } else if (option_prefix(&name, "PROJECTNAME=", &value)) {
            copy_text(options->project_name, sizeof options->project_name, &value);
        } else if (option_prefix(&name, "EXECUTORINSTANCE=", &value)) {
            // Instances run from 0 to EXECUTOR_INSTANCES - 1: 3 is taken and 4 is refused, so the
            // uint16_t cast never cuts.
            if (!parse_decimal(&value, &number) || number >= EXECUTOR_INSTANCES)
                return COMMAND_LINE_BAD_VALUE;
            options->executor_instance = (uint16_t)number;
        } else if (option_prefix(&name, "CLIENTINSTANCE=", &value)) {
            // The client instance is limited the same way, to 0 through 15.
            if (!parse_decimal(&value, &number) || number >= CLIENT_INSTANCES)
                return COMMAND_LINE_BAD_VALUE;
            options->client_instance = (uint16_t)number;
        } else if (option_prefix(&name, "CONNECTOPTION=", &value)) {
            // Any 32-bit value is taken; this option has no range of its own.
            if (!parse_decimal(&value, &number))
                return COMMAND_LINE_BAD_VALUE;
            options->connect_option = number;
        } else if (option_prefix(&name, "UPLOAD=", &value)) {
            // A cut folder would be another one.
            if (value.length == 0 || value.length > PROJECT_PATH_MAX)
                return COMMAND_LINE_BAD_VALUE;
            copy_text(options->upload_folder, sizeof options->upload_folder, &value);
        } else if (option_exact(&name, "SETUP")) {
            options->setup = 1;
        } else {
            // Any other slash option ends the reading, including one that differs only in case.
            // Options read before it stay in options.
            return COMMAND_LINE_UNKNOWN;
        }
    }
    *refused = nullptr;
    // A too-long path is not a missing one: project_path was emptied, yet the result is
    // COMMAND_LINE_PATH_TOO_LONG, not COMMAND_LINE_ERROR.
    if (!path_too_long && options->project_path[0] == 0)
        return COMMAND_LINE_ERROR;
    options->host = host;
    return path_too_long ? COMMAND_LINE_PATH_TOO_LONG : COMMAND_LINE_OK;
}

command_line_result command_line_options(const command_argument *arguments, int count, rellink_options *options)
{
    const command_argument *refused;
    // Starts with no too-long path, since a quoted line has no lone folder.
    command_line_result result = read_options(arguments, count, options, &refused, false);
    // The quoted form cannot report a single refused option, so both refusals become a plain parse
    // error and refused is not used.
    return result == COMMAND_LINE_UNKNOWN || result == COMMAND_LINE_BAD_VALUE ? COMMAND_LINE_ERROR : result;
}

command_line_result command_line_parse(const char *line, rellink_options *options)
{
    // At most ARGUMENTS_MAX (15) arguments are split, and any after that are not read.
    command_argument arguments[ARGUMENTS_MAX];
    int count = command_line_split(line, arguments, ARGUMENTS_MAX);
    if (count == COMMAND_LINE_ERROR)
        return COMMAND_LINE_ERROR;
    return command_line_options(arguments, count, options);
}

static bool names_project_path(const char *argument)
{
    static const char option[] = "/PROJECTPATH=";
    // sizeof counts the terminator, so 13 characters are compared. Only the prefix is matched; the
    // value is not checked here.
    return strncmp(argument, option, sizeof option - 1) == 0;
}

static const char UPLOAD_OPTION[] = "--upload";

// --upload FOLDER or --upload=FOLDER; the folder must fit whole.
static command_line_result take_upload(const char *folder, rellink_options *options)
{
    // A missing value (--upload as the last argument) gives length 0 and is refused like an empty
    // one.
    size_t length = folder ? strlen(folder) : 0;
    if (length == 0 || length > PROJECT_PATH_MAX)
        return COMMAND_LINE_BAD_VALUE;
    // length + 1 also copies the terminator. length is at most PROJECT_PATH_MAX, so it fits
    // upload_folder.
    memcpy(options->upload_folder, folder, length + 1);
    return COMMAND_LINE_OK;
}

// The port listing's options; false for any other argument.
static bool port_listing_option(const char *argument, rellink_options *options)
{
    if (strcmp(argument, "--ports") == 0)
        options->list_ports = 1;
    else if (strcmp(argument, "--probe") == 0)
        options->probe_ports = 1;
    else
        return false;
    return true;
}

command_line_result command_line_parse_argv(int argc, const char *const *argv, rellink_options *options)
{
    command_argument arguments[ARGUMENTS_MAX];
    int count = 0;
    const char *folder = nullptr;          // the folder alone
    const char *project_option = nullptr;  // the last /PROJECTPATH=
    bool options_ended = false;
    // Starts at 1, skipping the program name in argv[0].
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        const size_t upload_length = sizeof UPLOAD_OPTION - 1;
        // The test of the character after the name rejects longer words such as --uploads. After
        // --, this branch is skipped, so --upload then counts as a folder.
        if (!options_ended && strncmp(argument, UPLOAD_OPTION, upload_length) == 0 &&
            (argument[upload_length] == 0 || argument[upload_length] == '=')) {
            // This local folder is the upload's value and shadows the project folder declared
            // above. Without =, the next argument is consumed whatever it looks like: --upload
            // --ports takes --ports as the folder.
            const char *folder = argument[upload_length] == '=' ? argument + upload_length + 1
                                 : i + 1 < argc                 ? argv[++i]
                                                                : nullptr;
            if (take_upload(folder, options) != COMMAND_LINE_OK) {
                options->refused_argument = argument;
                return COMMAND_LINE_BAD_VALUE;
            }
            continue;
        }
        // After --, every argument is a folder, so a second one ends in COMMAND_LINE_TWO_FOLDERS.
        shell_argument kind = options_ended ? SHELL_FOLDER : shell_argument_kind(argument);
        switch (kind) {
        // Help and version return at once, before any later argument is seen and before a folder
        // is required.
        case SHELL_HELP: return COMMAND_LINE_HELP;
        case SHELL_VERSION: return COMMAND_LINE_VERSION;
        case SHELL_END_OF_OPTIONS: options_ended = true; continue;
        case SHELL_UNKNOWN_OPTION:
            if (port_listing_option(argument, options))
                continue;
            options->refused_argument = argument;
            return COMMAND_LINE_UNKNOWN;
        case SHELL_FOLDER:
            // first_folder names whichever came first: the lone folder or a /PROJECTPATH= seen
            // earlier.
            if (folder || project_option) {
                options->first_folder = folder ? folder : project_option;
                options->refused_argument = argument;
                return COMMAND_LINE_TWO_FOLDERS;
            }
            folder = argument;
            continue;
        // Slash options and any other kind fall through to be collected.
        default: break;
        }
        // A /PROJECTPATH= after a lone folder is also two folders. Several /PROJECTPATH= options
        // are allowed; project_option keeps the last, and read_options takes the last as well.
        if (names_project_path(argument)) {
            if (folder) {
                options->first_folder = folder;
                options->refused_argument = argument;
                return COMMAND_LINE_TWO_FOLDERS;
            }
            project_option = argument;
        }
        // Arguments past ARGUMENTS_MAX are dropped without notice, although each was already
        // checked above for folders and /PROJECTPATH=.
        if (count < ARGUMENTS_MAX) {
            arguments[count].text = argument;
            arguments[count].length = strlen(argument);
            count++;
        }
    }
    // The folder alone is taken as /PROJECTPATH= would take it.
    command_argument value = {folder, folder ? strlen(folder) : 0};
    // The folder is stored before read_options runs, so read_options sees a project path. No
    // /PROJECTPATH= can also be present, since that would already have returned two folders. When
    // too long, the folder is kept whole in refused_path and project_path stays empty.
    bool folder_too_long = value.length > PROJECT_PATH_MAX;
    if (folder_too_long)
        options->refused_path = value;
    else if (folder)
        copy_text(options->project_path, sizeof options->project_path, &value);
    const command_argument *refused;
    // folder_too_long makes read_options answer COMMAND_LINE_PATH_TOO_LONG, not ERROR, for the
    // empty project_path.
    command_line_result result = read_options(arguments, count, options, &refused, folder_too_long);
    if (refused)
        options->refused_argument = refused->text;  // an argv string: whole and ended
    else if (result == COMMAND_LINE_PATH_TOO_LONG)
        options->refused_argument = folder_too_long ? folder : project_option;
    // This check comes after reading, so it takes precedence over whatever read_options returned,
    // errors included.
    if (options->probe_ports && !options->list_ports)
        return COMMAND_LINE_PROBE_ALONE;
    // The listing needs no folder; one given names the project's settings.
    if (options->list_ports && (result == COMMAND_LINE_OK || result == COMMAND_LINE_ERROR))
        return COMMAND_LINE_PORTS;
    // A refused option, a bad value or a too-long path is still returned when --ports is given.
    return result;
}
