#include "compiler/driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_relcomp.h"
#include "common/message_ids.h"
#include "common/project_layout.h"
#include "common/shell_arguments.h"
#include "common/text.h"
#include "compiler/codegen/image.h"
#include "compiler/codegen/ladder.h"
#include "compiler/compiler_limits.h"
#include "compiler/driver/command_line.h"
#include "compiler/driver/outputs.h"
#include "compiler/frontend/definitions.h"
#include "compiler/frontend/directives.h"
#include "compiler/frontend/symbols.h"
#include "compiler/frontend/tables.h"
#include "compiler/frontend/target.h"
#include "compiler/report/diagnostics.h"
#include "compiler/storage/block_store.h"
#include "compiler/storage/line_store.h"
#include "platform/platform.h"

enum { OUTPUT_PIECE = 4096, BANNER_BUFFER = 128, SUMMARY_BUFFER = 256, USAGE_BUFFER = 4096, CAUSE_BUFFER = 256 };

// A path that does not fit is shown up to SHOWN_PATH_MAX characters.
enum { SHOWN_PATH_MAX = 1024 };

static const char REFERENCE_MARK[] = "SearchError=(";

struct driver_state {
    char project_path[PATH_TEXT_MAX + 1];
    char program_path[PATH_TEXT_MAX + 1];
    char symbol_file_path[SYMBOL_PATH_MAX + 1];
    char image_path[PATH_TEXT_MAX + 1];
    char parameter_path[PATH_TEXT_MAX + 1];
    char listing_path[PATH_TEXT_MAX + 1];
    char debug_path[PATH_TEXT_MAX + 1];
    line_store program;
    int project_path_too_long;
    const char *project_path_given;  // whole, when project_path had to be cut
    uint32_t progress_counter;
};

static driver_state run;

// --- command line and paths ---------------------------------------------------

// Composes the path of a file of the project: _MAIN<extension> in the target
// folder, or the symbol file when extension is NULL. false after reporting
// the path whole (as far as it can be shown) and that it is too long: a path
// cut to fit would name another file, which the compiler would then read,
// overwrite or remove.
static bool compose_path(char *path, size_t size, const char *extension)
{
    const char *project =
        run.project_path_too_long && run.project_path_given ? run.project_path_given : run.project_path;
    int length =
        extension ? project_main_path(path, size, project, extension) : project_symbol_path(path, size, project);
    if (!run.project_path_too_long && length >= 0 && (size_t)length < size)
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
static bool compose_paths(void)
{
    if (!compose_path(run.program_path, sizeof run.program_path, PROJECT_EXT_PROGRAM) ||
        !compose_path(run.symbol_file_path, sizeof run.symbol_file_path, nullptr) ||
        !compose_path(run.image_path, sizeof run.image_path, PROJECT_EXT_IMAGE) ||
        !compose_path(run.parameter_path, sizeof run.parameter_path, PROJECT_EXT_PARAMETERS) ||
        !compose_path(run.listing_path, sizeof run.listing_path, PROJECT_EXT_LISTING) ||
        !compose_path(run.debug_path, sizeof run.debug_path, PROJECT_EXT_DEBUG))
        return false;
    diagnostics_set_program_path(run.program_path);
    outputs_set_place(OUTPUT_IMAGE, run.image_path);
    outputs_set_place(OUTPUT_PARAMETERS, run.parameter_path);
    outputs_set_place(OUTPUT_DEBUG, run.debug_path);
    outputs_set_place(OUTPUT_LISTING, run.listing_path);
    return true;
}

// --- line handling ---------------------------------------------------------------

static int is_quote(const char *text, size_t length, size_t position)
{
    return position < length && text[position] == '\'';
}

// Cuts the comment off the work text and takes the line's source reference
// from it. false when the listing header could not be written.
static bool cut_comment(char *work, int pass)
{
    char *semicolon = strchr(work, ';');
    if (!semicolon) {
        diagnostics_set_source_reference(nullptr);
        return true;
    }
    if (pass == 2 && semicolon[1] == ' ') {
        char origin[LINE_BUFFER_SIZE];
        int length = catalogue_load(MSG_CODE_GENERATED_BY, origin, sizeof origin);
        if (length > 0 && strncmp(semicolon + 2, origin, (size_t)length) == 0 &&
            write_code_origin(semicolon + 2 + length - 1) != IMAGE_OK)
            return false;
    }
    char *reference = strstr(semicolon, REFERENCE_MARK);
    diagnostics_set_source_reference(reference);  // cut to its 511 characters there
    *semicolon = 0;
    return true;
}

enum line_route {
    ROUTE_HEADER_FAILED = -1,  // the listing header could not be written
    ROUTE_PREPARE = 0,
    ROUTE_LADDER = 1
};

// Classifies the line by its first three characters, cutting the comment where
// that applies.
static line_route classify(char *work, int pass)
{
    size_t length = strlen(work);
    int q0 = is_quote(work, length, 0), q1 = is_quote(work, length, 1), q2 = is_quote(work, length, 2);
    int cut;
    line_route route;
    if (q0) {
        cut = q2;
        route = (q1 && !q2) ? ROUTE_PREPARE : ROUTE_LADDER;
    } else {
        cut = !q1;
        route = ROUTE_PREPARE;
    }
    if (cut) {
        if (!cut_comment(work, pass))
            return ROUTE_HEADER_FAILED;
    } else {
        diagnostics_set_source_reference(nullptr);
    }
    return route;
}

static void remove_trailing_controls(char *work)
{
    size_t length = strlen(work);
    while (length > 0 && (unsigned char)work[length - 1] <= 0x20)
        work[--length] = 0;
}

static void remove_leading_blanks(char *work)
{
    size_t skip = strspn(work, " \t");
    if (skip)
        memmove(work, work + skip, strlen(work + skip) + 1);
}

// Comment-free preparation shared by both passes. 0 when the line is empty
// afterwards (done), 1 to go on.
static int prepare(char *work, uint32_t line)
{
    resolve_bar_references(work, line);
    if (!work[0])
        return 0;
    remove_trailing_controls(work);
    normalise_case(work);
    remove_leading_blanks(work);
    return 1;
}

// Progress report and stop check every PROGRESS_EVERY_LINES lines visited.
// PASSES_STOPPED when the user asked to stop.
static passes_result progress_and_stop(uint32_t total, uint32_t done)
{
    if (++run.progress_counter < PROGRESS_EVERY_LINES)
        return PASSES_DONE;
    run.progress_counter = 0;
    host_progress(total, done);
    int stop;
    if (host_window()) {
        stop = host_stop_query();
    } else {
        stop = 0;
        if (plat_console_key_waiting())
            stop = plat_console_read_key() == CONSOLE_KEY_ESCAPE;
    }
    if (stop) {
        print_message(MSG_STOPPED_BY_USER);
        return PASSES_STOPPED;
    }
    return PASSES_DONE;
}

// Fetches line i into work, cut to LINE_TEXT_MAX characters. false when it
// cannot be fetched.
static bool fetch_line(uint32_t i, char *work)
{
    const char *text = line_store_line(&run.program, i);
    if (!text)
        return false;
    snprintf(work, LINE_BUFFER_SIZE, "%s", text);
    return true;
}

// --- passes ---------------------------------------------------------------------

static passes_result pass_one(void)
{
    char work[LINE_BUFFER_SIZE];
    recompute_address_map();
    ladder_start_pass();
    for (uint32_t i = 0; i < run.program.line_count; i++) {
        uint32_t n = run.program.line_count;
        if (progress_and_stop(2 * n, i) == PASSES_STOPPED)
            return PASSES_STOPPED;
        if (!fetch_line(i, work)) {
            report_internal("#1");
            return PASSES_FATAL;
        }
        if (!work[0])
            continue;
        line_route route = classify(work, 1);
        if (route == ROUTE_PREPARE) {
            if (!prepare(work, i))
                continue;
            underscore_result symbols = resolve_underscore_references(work, i, 1);
            if (symbols == UNDERSCORE_FATAL)
                return PASSES_FATAL;
            if (symbols == UNDERSCORE_REPLACED && line_store_replace(&run.program, i, work) != LINE_REPLACED) {
                report_internal("#6");
                return PASSES_FATAL;
            }
            directive_line_result directive = handle_directive(work, i, 1);
            if (directive == DIRECTIVE_LINE_NO_MEMORY)
                return PASSES_FATAL;
            if (directive != DIRECTIVE_LINE_NOT)
                continue;
            if (conditional_skipping())
                continue;
            definition_line_result definition = handle_definition_line(work, i, 1);
            if (definition == LINE_FATAL)
                return PASSES_FATAL;
            if (definition == LINE_CONSUMED || definition == LINE_CONSUMED_AFTER_ERROR)
                continue;
            if (definition == LINE_EMPTIED && line_store_replace(&run.program, i, work) != LINE_REPLACED) {
                report_internal("#7");
                return PASSES_FATAL;
            }
        }
        if (conditional_skipping())
            continue;
        if (work[0])
            compile_ladder_line(work);
    }
    if (error_count() != 0)
        return PASSES_DONE;
    if (conditional_level() > 0) {
        report_error(MSG_ENDIF_MISSING, run.program.line_count, nullptr);
        return PASSES_FATAL;
    }
    return PASSES_DONE;
}

static passes_result pass_two(void)
{
    char work[LINE_BUFFER_SIZE];
    ladder_start_pass();
    uint32_t n = run.program.line_count;
    for (uint32_t i = 0; i < run.program.line_count; i++) {
        n = run.program.line_count;
        if (progress_and_stop(2 * n, n + i) == PASSES_STOPPED)
            return PASSES_STOPPED;
        if (!fetch_line(i, work)) {
            report_internal("#2");
            return PASSES_FATAL;
        }
        if (!work[0])
            continue;
        line_route route = classify(work, 2);
        if (route == ROUTE_HEADER_FAILED)
            return PASSES_FATAL;
        if (route == ROUTE_PREPARE) {
            if (!prepare(work, i))
                continue;
            if (!conditional_skipping()) {
                underscore_result symbols = resolve_underscore_references(work, i, 2);
                if (symbols == UNDERSCORE_FATAL)
                    return PASSES_FATAL;
                if (symbols == UNDERSCORE_REPLACED)
                    line_store_replace(&run.program, i, work);  // pass 2 no longer needs it
            }
            directive_line_result directive = handle_directive(work, i, 2);
            if (directive == DIRECTIVE_LINE_NO_MEMORY)
                return PASSES_FATAL;
            if (directive != DIRECTIVE_LINE_NOT)
                continue;
            if (conditional_skipping())
                continue;
            if (handle_definition_line(work, i, 2) == LINE_CONSUMED)
                continue;
        }
        if (conditional_skipping())
            continue;
        if (list_ladder_line(work, i) == LADDER_LINE_STOP)
            return PASSES_FATAL;
    }
    if (conditional_met() || conditional_skipping()) {
        report_error(MSG_ENDIF_MISSING, n, nullptr);
        return PASSES_FATAL;
    }
    host_progress(2 * n, 2 * n);
    return PASSES_DONE;
}

passes_result run_passes(void)
{
    passes_result result = pass_one();
    if (result != PASSES_DONE || error_count() != 0)
        return result;
    return pass_two();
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
static output_result write_listing_output(void)
{
    if (output_open(OUTPUT_LISTING) != OUTPUT_OK)
        return OUTPUT_FAILED;
    line_store *listing = listing_store();
    for (uint32_t i = 0; i < listing->line_count; i++) {
        const char *text = line_store_line(listing, i);
        if ((text != nullptr && output_write(text, strlen(text)) != OUTPUT_OK) || output_write("\r\n", 2) != OUTPUT_OK)
            return OUTPUT_FAILED;
    }
    return output_close();
}

// The outputs of this compilation, in new files (failures reported).
static output_result write_output_files(void)
{
    if (write_block_output(OUTPUT_IMAGE, image_block(), image_length(), 0) != OUTPUT_OK)
        return OUTPUT_FAILED;
    if (parameter_length() > 0 &&
        write_block_output(OUTPUT_PARAMETERS, parameter_block(), parameter_length(), 0) != OUTPUT_OK)
        return OUTPUT_FAILED;
    if (definitions_length() > 0 &&
        write_block_output(OUTPUT_DEBUG, definitions_block(), definitions_length(), 1) != OUTPUT_OK)
        return OUTPUT_FAILED;
    return write_listing_output();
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
output_result write_outputs(void)
{
    if (error_count() != 0) {
        output_result removed = outputs_remove();
        report_summary();
        return removed;
    }
    if (finish_outputs() != IMAGE_OK)
        return OUTPUT_FAILED;
    if (write_output_files() != OUTPUT_OK) {
        outputs_discard();
        return OUTPUT_FAILED;
    }
    if (outputs_commit() != OUTPUT_OK)
        return OUTPUT_FAILED;
    report_summary();
    return OUTPUT_OK;
}

// --- start and end ----------------------------------------------------------------

static void print_banner(void)
{
    char banner[BANNER_BUFFER];
    catalogue_format(banner, sizeof banner, RELCOMP_MSG_BANNER, (unsigned)VERSION_MAJOR, (unsigned)VERSION_MINOR);
    print_text(banner);
}

// Answers a command line that asks for no compilation: the help or the
// version (0), or one line on standard error for one that cannot be taken
// (-3). The environment's command line is answered by the exit code alone.
static relcomp_exit answer_command_line(relcomp_command_result asked, const relcomp_command *command)
{
    char text[USAGE_BUFFER];
    switch (asked) {
    case COMMAND_HELP:
        catalogue_load(RELCOMP_MSG_USAGE, text, sizeof text);
        print_text(text);
        return EXIT_DONE;
    case COMMAND_VERSION:
        print_banner();
        catalogue_format(text, sizeof text, RELCOMP_MSG_BUILT_WITH, shell_build_compiler());
        print_text(text);
        return EXIT_DONE;
    case COMMAND_TWO_FOLDERS:
        catalogue_format(text, sizeof text, RELCOMP_MSG_TWO_FOLDERS, command->folder, command->offending);
        break;
    default: catalogue_format(text, sizeof text, RELCOMP_MSG_UNKNOWN_OPTION, command->offending); break;
    }
    if (PLAT_SHELL_COMMAND_LINE) {
        plat_console_error(text);
        plat_console_error(PLAT_CONSOLE_LINE_END);
    }
    return EXIT_BAD_OPTION;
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

relcomp_exit relcomp_start(int argc, char **argv)
{
    // Whatever an earlier compilation in this process left is released, so
    // that this one starts from the same state as a new process.
    compiler_release();
    plat_raise_thread_priority();
    relcomp_command command;
    relcomp_command_result asked = command_line_read(argc, argv, PLAT_SHELL_COMMAND_LINE, &command);
    if (asked != COMMAND_COMPILE)
        return answer_command_line(asked, &command);
    if (command.host_given)
        host_set_window(command.host);
    snprintf(run.project_path, sizeof run.project_path, "%s", command.project_path);
    run.project_path_too_long = command.project_path_too_long;
    run.project_path_given = command.path_given;

    print_banner();

    if (!compose_paths())
        return EXIT_FATAL;

    // Read whole before anything else is done: only a regular file, opened
    // without waiting, up to its limit.
    char *text = nullptr;
    uint64_t length = 0;
    plat_file_result read = plat_file_read_whole(run.program_path, PROGRAM_TEXT_FILE_MAX, 0, &text, &length);
    if (read != PLAT_FILE_OK) {
        report_unreadable(run.program_path, read, PROGRAM_TEXT_FILE_MAX);
        return EXIT_FATAL;
    }
    line_store_load_result loaded = line_store_load(&run.program, text, (size_t)length, LINE_SOURCE_TEXT);
    free(text);
    switch (loaded) {
    case LINE_STORE_LOADED: break;
    case LINE_STORE_CLAIM_HELD: report_system(MSG_CANNOT_READ_FILE, run.program_path); return EXIT_FATAL;
    case LINE_STORE_NO_INDEX_BLOCK:
    case LINE_STORE_NO_TEXT_BLOCK:
    case LINE_STORE_INDEX_CANNOT_GROW:
    default:  // memory is short
        report_system(MSG_NO_MEMORY);
        return EXIT_FATAL;
    }
    plat_file_result symbol_cause;
    symbol_file_result symbols = load_symbol_file(run.symbol_file_path, &symbol_cause);
    if (symbols != SYMBOL_FILE_LOADED && symbols != SYMBOL_FILE_MISSING) {
        report_unreadable(run.symbol_file_path, symbol_cause, SYMBOL_FILE_MAX);
        return EXIT_FATAL;
    }
    if (line_store_load(listing_store(), nullptr, 0, LINE_SOURCE_EMPTY) != LINE_STORE_LOADED) {
        report_system(MSG_NO_MEMORY);
        return EXIT_FATAL;
    }
    if (write_image_magic() != IMAGE_OK)
        return EXIT_FATAL;

    passes_result passes = run_passes();
    if (passes == PASSES_STOPPED)
        return EXIT_STOPPED;
    if (passes == PASSES_FATAL)
        return EXIT_FATAL;
    if (write_outputs() != OUTPUT_OK)
        return EXIT_FATAL;
    return error_count() != 0 ? EXIT_ERRORS : EXIT_DONE;
}

void compiler_release(void)
{
    if (line_store_exists(&run.program))
        line_store_free(&run.program);
    line_store_reset();  // the listing and the symbol text
    image_free_stores();
    definitions_reset();
    directives_reset();
    symbols_reset();
    target_reset();
    ladder_reset();  // and the pass counters
    tables_reset();
    diagnostics_reset();
    host_channel_reset();
    outputs_reset();
    run = driver_state{};
}

void end_compiler(int code)
{
    compiler_release();
    fflush(stdout);
    exit(code);  // NOLINT(concurrency-mt-unsafe): the compiler runs no other thread
}
