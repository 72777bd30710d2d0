#include "compiler/driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/catalogue.h"
#include "common/compilation_record.h"
#include "common/channel_relcomp.h"
#include "common/message_ids.h"
#include "common/project_layout.h"
#include "common/shell_arguments.h"
#include "common/text.h"
#include "compiler/compiler_limits.h"
#include "compiler/driver/command_line.h"
#include "compiler/driver/compilation.h"
#include "compiler/driver/decompile.h"
#include "compiler/driver/outputs.h"
#include "compiler/driver/passes.h"
#include "compiler/driver/xref.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"
#include "platform/platform.h"

enum { OUTPUT_PIECE = 4096, BANNER_BUFFER = 128, SUMMARY_BUFFER = 256, USAGE_BUFFER = 4096, CAUSE_BUFFER = 256 };

// A path that does not fit is shown up to SHOWN_PATH_MAX characters.
enum { SHOWN_PATH_MAX = 1024 };

// --- command line and paths ---------------------------------------------------

// Composes the path of a file of the project: _MAIN<extension> in the target
// folder, or the symbol file when extension is NULL. false after reporting
// the path whole (as far as it can be shown) and that it is too long: a path
// cut to fit would name another file, which the compiler would then read,
// overwrite or remove.
static bool compose_path(const relcomp_command *command, char *path, size_t size, const char *extension)
{
    // The path as given, whole, when the project path had to be cut.
    const char *project =
        command->project_path_too_long && command->path_given ? command->path_given : command->project_path;
    int length =
        extension ? project_main_path(path, size, project, extension) : project_symbol_path(path, size, project);
    if (!command->project_path_too_long && length >= 0 && (size_t)length < size)
        return true;
    char shown[SHOWN_PATH_MAX + 1];
    if (extension)
        project_main_path(shown, sizeof shown, project, extension);
    else
        project_symbol_path(shown, sizeof shown, project);
    report_system(RELCOMP_MSG_PATH_TOO_LONG, shown, (unsigned)(size - 1));
    return false;
}

// Composes every path of the project, the program text's first. false after
// reporting the first that does not fit.
static bool compose_paths(compilation *c, const relcomp_command *command)
{
    if (!compose_path(command, c->program_path, sizeof c->program_path, PROJECT_EXT_PROGRAM) ||
        !compose_path(command, c->symbol_file_path, sizeof c->symbol_file_path, nullptr) ||
        !compose_path(command, c->image_path, sizeof c->image_path, PROJECT_EXT_IMAGE) ||
        !compose_path(command, c->parameter_path, sizeof c->parameter_path, PROJECT_EXT_PARAMETERS) ||
        !compose_path(command, c->listing_path, sizeof c->listing_path, PROJECT_EXT_LISTING) ||
        !compose_path(command, c->debug_path, sizeof c->debug_path, PROJECT_EXT_DEBUG) ||
        !compose_path(command, c->record_path, sizeof c->record_path, PROJECT_EXT_RECORD))
        return false;
    diagnostics_set_program_path(c->program_path);
    outputs_set_place(OUTPUT_IMAGE, c->image_path);
    outputs_set_place(OUTPUT_PARAMETERS, c->parameter_path);
    outputs_set_place(OUTPUT_DEBUG, c->debug_path);
    outputs_set_place(OUTPUT_LISTING, c->listing_path);
    outputs_set_record_place(c->record_path);
    return true;
}

// --- outputs ----------------------------------------------------------------------

// Writes length bytes of block as output kind, upper-cased when upper is set
// (the definitions text, which itself stays as it is: its lookups read it).
// Failures are reported; a block that cannot be read back is internal error
// "#3" for the definitions text, "#5" for the image and the parameters.
static output_result write_block_output(int kind, int block, uint32_t length, int upper)
{
    if (output_open(kind) != OUTPUT_OK)
        return OUTPUT_FAILED;
    for (uint32_t position = 0; position < length; position += OUTPUT_PIECE) {
        uint8_t piece[OUTPUT_PIECE];
        uint32_t n = length - position < (uint32_t)OUTPUT_PIECE ? length - position : (uint32_t)OUTPUT_PIECE;
        if (block_read(block, piece, position, n) != BLOCK_OK) {
            report_internal(upper ? "#3" : "#5");
            return OUTPUT_FAILED;
        }
        if (upper)
            ascii_upper_bytes(piece, n);
        if (output_write(piece, n) != OUTPUT_OK)
            return OUTPUT_FAILED;
    }
    return output_close();
}

// Every line of the listing, each followed by CR LF.
static output_result write_listing_output(listing_state *listing)
{
    if (output_open(OUTPUT_LISTING) != OUTPUT_OK)
        return OUTPUT_FAILED;
    for (uint32_t i = 0; i < listing->store.line_count; i++) {
        const char *text = line_store_line(&listing->store, i);
        if ((text != nullptr && output_write(text, strlen(text)) != OUTPUT_OK) || output_write("\r\n", 2) != OUTPUT_OK)
            return OUTPUT_FAILED;
    }
    return output_close();
}

// The outputs of this compilation, in new files (failures reported).
static output_result write_output_files(compilation *c)
{
    if (write_block_output(OUTPUT_IMAGE, c->image.block, c->image.length, 0) != OUTPUT_OK)
        return OUTPUT_FAILED;
    if (c->parameters.length > 0 &&
        write_block_output(OUTPUT_PARAMETERS, c->parameters.block, c->parameters.length, 0) != OUTPUT_OK)
        return OUTPUT_FAILED;
    if (c->definitions.text_length > 0 &&
        write_block_output(OUTPUT_DEBUG, c->definitions.text_block, c->definitions.text_length, 1) != OUTPUT_OK)
        return OUTPUT_FAILED;
    return write_listing_output(&c->listing);
}

static void report_summary(void)
{
    char summary[SUMMARY_BUFFER];
    catalogue_format(summary, sizeof summary, MSG_SUMMARY, (unsigned)error_count(), (unsigned)warning_count());
    print_summary(summary);
}

// After errors every output is removed: when one stays, the run cannot say
// that they are gone (EXIT_FATAL instead of EXIT_ERRORS). Without errors the
// outputs are written beside their places and put in place together, and an
// output not written this time is removed; after a failure the earlier
// outputs stay.
static output_result write_outputs_locked(compilation *c)
{
    if (error_count() != 0) {
        output_result removed = outputs_remove();
        report_summary();
        return removed;
    }
    if (image_finish(&c->image, &c->parameters, &c->ladder, &c->target) != IMAGE_OK)
        return OUTPUT_FAILED;
    outputs_set_target(c->target.model_name, c->target.config.firmware_level);
    if (write_output_files(c) != OUTPUT_OK) {
        outputs_discard();
        return OUTPUT_FAILED;
    }
    if (outputs_commit() != OUTPUT_OK)
        return OUTPUT_FAILED;
    report_summary();
    return OUTPUT_OK;
}

// The whole output step holds the folder's lock: a second compilation of the
// project waits, so that the folder never holds the files of two of them.
static output_result write_outputs(compilation *c)
{
    if (outputs_lock() != OUTPUT_OK)
        return OUTPUT_FAILED;
    output_result result = write_outputs_locked(c);
    outputs_unlock();
    return result;
}

// --- start and end ----------------------------------------------------------------

static void print_banner(void)
{
    char banner[BANNER_BUFFER];
    catalogue_format(banner, sizeof banner, RELCOMP_MSG_BANNER, (unsigned)VERSION_MAJOR, (unsigned)VERSION_MINOR);
    print_text(banner);
}

// The project folder of a program text's path given in its place, as the
// shell would take it: without the separators that end it ("." for none
// left), after "--" when it would read as an option.
static void suggest_folder(char *buffer, size_t size, const char *path, int length)
{
    while (length > 1 && path[length - 1] == PLAT_PATH_SEPARATOR)
        length--;
    char folder[SHOWN_PATH_MAX + 1];
    if (length == 0)
        snprintf(folder, sizeof folder, ".");
    else
        snprintf(folder, sizeof folder, "%.*s", length, path);
    snprintf(buffer, size, "%s%s", shell_argument_kind(folder) == SHELL_FOLDER ? "" : "-- ", folder);
}

// The help, with the options only a shell's command line takes after it.
static void load_usage(char *text, size_t size)
{
    int length = catalogue_load(RELCOMP_MSG_USAGE, text, (int)size);
    if (PLAT_SHELL_COMMAND_LINE && length >= 0 && (size_t)length + 1 < size) {
        text[length] = '\n';
        catalogue_load(RELCOMP_MSG_USAGE_LINUX_OPTIONS, text + length + 1, (int)(size - (size_t)length - 1));
    }
}

// Answers a command line that asks for no compilation: the help or the
// version (0), or one line on standard error for one that cannot be taken
// (-3), the help there when no project folder is given. The environment's
// command line is answered by the exit code alone.
static relcomp_exit answer_command_line(relcomp_command_result asked, const relcomp_command *command)
{
    char text[USAGE_BUFFER];
    char folder[SHOWN_PATH_MAX + 4];
    switch (asked) {
    case COMMAND_HELP:
        // Each part on its own: the report's lines are cut at their buffer.
        catalogue_load(RELCOMP_MSG_USAGE, text, sizeof text);
        print_text(text);
        if (PLAT_SHELL_COMMAND_LINE) {
            catalogue_load(RELCOMP_MSG_USAGE_LINUX_OPTIONS, text, sizeof text);
            print_text(text);
        }
        return EXIT_DONE;
    case COMMAND_VERSION:
        print_banner();
        catalogue_format(text, sizeof text, RELCOMP_MSG_BUILT_WITH, shell_build_compiler());
        print_text(text);
        return EXIT_DONE;
    case COMMAND_TWO_FOLDERS:
        catalogue_format(text, sizeof text, RELCOMP_MSG_TWO_FOLDERS, command->folder, command->offending);
        break;
    case COMMAND_NO_FOLDER: load_usage(text, sizeof text); break;
    case COMMAND_NO_VALUE:
        catalogue_format(text, sizeof text, RELCOMP_MSG_OPTION_NEEDS_VALUE, command->offending);
        break;
    case COMMAND_MODEL_ALONE: catalogue_load(RELCOMP_MSG_MODEL_ALONE, text, sizeof text); break;
    case COMMAND_PROGRAM_TEXT:
        if (command->program_text_folder < 0) {
            catalogue_format(text, sizeof text, RELCOMP_MSG_PROGRAM_TEXT_ELSEWHERE, command->path_given);
            break;
        }
        suggest_folder(folder, sizeof folder, command->path_given, command->program_text_folder);
        catalogue_format(text, sizeof text, RELCOMP_MSG_PROGRAM_TEXT_GIVEN, command->path_given, folder);
        break;
    default: catalogue_format(text, sizeof text, RELCOMP_MSG_UNKNOWN_OPTION, command->offending); break;
    }
    if (PLAT_SHELL_COMMAND_LINE) {
        plat_console_error(text);
        plat_console_error(PLAT_CONSOLE_LINE_END);
    }
    return EXIT_BAD_OPTION;
}

// A shell's console shows errors and warnings as editors read them unless
// told otherwise; the environment's window keeps its own form.
static void configure_reports(const relcomp_command *command)
{
    if (PLAT_SHELL_COMMAND_LINE && !host_window()) {
        diagnostics_form form = command->diagnostics_given ? command->diagnostics : DIAGNOSTICS_GNU;
        const char *no_colour = getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe): no other thread yet
        int colour = form == DIAGNOSTICS_GNU && plat_console_error_is_terminal() && !(no_colour && no_colour[0]);
        diagnostics_set_form(form, colour);
    }
    diagnostics_set_warnings_as_errors(command->warnings_as_errors);
}

// An input that cannot be read: its path and the cause (limit for one too
// large), or insufficient memory.
static void report_unreadable(const char *path, plat_file_result cause, unsigned long limit)
{
    if (cause == PLAT_FILE_NO_MEMORY) {
        report_system(MSG_NO_MEMORY);
        return;
    }
    char text[CAUSE_BUFFER];
    file_cause_text(cause, limit, text, sizeof text);
    report_system(RELCOMP_MSG_CANNOT_READ_INPUT, path, text);
}

// Compiles the project the command line names into c: reads its files, runs
// the passes and writes the outputs. The exit code.
static relcomp_exit compile(compilation *c, const relcomp_command *command)
{
    if (!compose_paths(c, command))
        return EXIT_FATAL;

    // Read whole before anything else is done: only a regular file, opened
    // without waiting, up to its limit.
    char *text = nullptr;
    uint64_t length = 0;
    plat_file_result read = plat_file_read_whole(c->program_path, PROGRAM_TEXT_FILE_MAX, 0, &text, &length);
    if (read != PLAT_FILE_OK) {
        report_unreadable(c->program_path, read, PROGRAM_TEXT_FILE_MAX);
        return EXIT_FATAL;
    }
    line_store_load_result loaded = line_store_load(&c->program, text, (size_t)length, LINE_SOURCE_TEXT);
    free(text);
    switch (loaded) {
    case LINE_STORE_LOADED: break;
    case LINE_STORE_CLAIM_HELD: report_system(MSG_CANNOT_READ_FILE, c->program_path); return EXIT_FATAL;
    case LINE_STORE_NO_INDEX_BLOCK:
    case LINE_STORE_NO_TEXT_BLOCK:
    case LINE_STORE_INDEX_CANNOT_GROW:
    default:  // memory is short
        report_system(MSG_NO_MEMORY);
        return EXIT_FATAL;
    }
    plat_file_result symbol_cause;
    symbol_file_result symbols = load_symbol_file(&c->symbols, c->symbol_file_path, &symbol_cause);
    if (symbols != SYMBOL_FILE_LOADED && symbols != SYMBOL_FILE_MISSING) {
        report_unreadable(c->symbol_file_path, symbol_cause, SYMBOL_FILE_MAX);
        return EXIT_FATAL;
    }
    if (line_store_load(&c->listing.store, nullptr, 0, LINE_SOURCE_EMPTY) != LINE_STORE_LOADED) {
        report_system(MSG_NO_MEMORY);
        return EXIT_FATAL;
    }
    if (image_write_magic(&c->image) != IMAGE_OK)
        return EXIT_FATAL;

    passes_result passes = passes_run(c);
    if (passes == PASSES_STOPPED)
        return EXIT_STOPPED;
    if (passes == PASSES_FATAL)
        return EXIT_FATAL;
    // The cross-reference leaves the outputs as they are.
    if (command->xref) {
        if (xref_print(c) != XREF_PRINTED) {
            report_system(MSG_NO_MEMORY);
            return EXIT_FATAL;
        }
        return error_count() != 0 ? EXIT_ERRORS : EXIT_DONE;
    }
    if (write_outputs(c) != OUTPUT_OK)
        return EXIT_FATAL;
    return error_count() != 0 ? EXIT_ERRORS : EXIT_DONE;
}

relcomp_exit relcomp_start(int argc, char **argv)
{
    // Whatever an earlier compilation in this process left is released, so
    // that this one starts from the same state as a new process.
    compiler_release();
    plat_raise_thread_priority();
    relcomp_command command;
    relcomp_command_result asked = command_line_read(argc, argv, PLAT_SHELL_COMMAND_LINE, &command);
    if (asked == COMMAND_DECOMPILE || asked == COMMAND_DRAW) {
        decompile_form form = asked == COMMAND_DRAW ? DECOMPILE_DRAWING : DECOMPILE_TEXT;
        return decompile_folder(command.path_given, command.model, form) == DECOMPILE_DONE ? EXIT_DONE : EXIT_FATAL;
    }
    if (asked != COMMAND_COMPILE)
        return answer_command_line(asked, &command);
    if (command.host_given)
        host_set_window(command.host);
    configure_reports(&command);

    // The cross-reference is a table for other programs to read: nothing
    // else goes to standard output.
    if (!command.xref)
        print_banner();

    compilation c;
    compilation_start(&c);
    relcomp_exit code = compile(&c, &command);
    outputs_reset();  // its places are paths of the compilation
    compilation_release(&c);
    return code;
}

void compiler_release(void)
{
    line_store_reset();
    diagnostics_reset();
    host_channel_reset();
    outputs_reset();
}

void end_compiler(int code)
{
    compiler_release();
    fflush(stdout);
    exit(code);  // NOLINT(concurrency-mt-unsafe): the compiler runs no other thread
}
