#include "compiler/driver/passes.h"

#include <cstdio>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_relcomp.h"
#include "common/message_ids.h"
#include "common/text.h"
#include "compiler/report/diagnostics.h"
#include "platform/platform.h"

static const char REFERENCE_MARK[] = "SearchError=(";

// --- line handling ---------------------------------------------------------------

static int is_quote(const char *text, size_t length, size_t position)
{
    return position < length && text[position] == '\'';
}

// Cuts the comment off the work text and takes the line's source reference
// from it; the second pass lists the code origin a comment names. false when
// the listing could not take it.
static bool cut_comment(compilation *c, char *work, int pass)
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
            listing_code_origin(&c->listing, semicolon + 2 + length - 1) != LISTING_ADDED)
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
static line_route classify(compilation *c, char *work, int pass)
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
        if (!cut_comment(c, work, pass))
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
static int prepare(compilation *c, char *work, uint32_t line)
{
    symbols_resolve_bars(&c->symbols, work, line);
    if (!work[0])
        return 0;
    remove_trailing_controls(work);
    normalise_case(work);
    remove_leading_blanks(work);
    return 1;
}

// Progress report and stop check every PROGRESS_EVERY_LINES lines visited.
// PASSES_STOPPED when the user asked to stop.
static passes_result progress_and_stop(compilation *c, uint32_t total, uint32_t done)
{
    if (++c->progress_counter < PROGRESS_EVERY_LINES)
        return PASSES_DONE;
    c->progress_counter = 0;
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
static bool fetch_line(compilation *c, uint32_t i, char *work)
{
    const char *text = line_store_line(&c->program, i);
    if (!text)
        return false;
    snprintf(work, LINE_BUFFER_SIZE, "%s", text);
    return true;
}

// --- passes ---------------------------------------------------------------------

enum line_step {
    STEP_NEXT_LINE = 0,  // the line is done with
    STEP_LADDER = 1,     // the line goes on to the ladder step
    STEP_FATAL = -1
};

// The references, directives and definitions of a line that is not a ladder
// line by its quotes.
static line_step prepare_step(compilation *c, char *work, uint32_t i, int pass)
{
    if (!prepare(c, work, i))
        return STEP_NEXT_LINE;
    // The second pass replaces _NAME_ references only in the lines it
    // compiles; the first stores the line back resolved, for the second. The
    // second no longer needs the line and goes on whatever became of it.
    if (pass == 1 || !conditional_skipping(&c->directives)) {
        underscore_result symbols = symbols_resolve_underscores(&c->definitions, &c->tables, work, i, pass);
        if (symbols == UNDERSCORE_FATAL)
            return STEP_FATAL;
        if (symbols == UNDERSCORE_REPLACED && line_store_replace(&c->program, i, work) != LINE_REPLACED && pass == 1) {
            report_internal("#6");
            return STEP_FATAL;
        }
    }
    directive_line_result directive = directives_handle(&c->directives, &c->target, &c->definitions, work, i, pass);
    if (directive == DIRECTIVE_LINE_NO_MEMORY)
        return STEP_FATAL;
    if (directive != DIRECTIVE_LINE_NOT || conditional_skipping(&c->directives))
        return STEP_NEXT_LINE;
    // Definitions are made in the first pass and passed by in the second, so
    // the results other than LINE_CONSUMED come from the first only.
    definition_line_result definition =
        directives_definition_line(&c->definitions, &c->tables, work, i, pass, c->ladder.lines_in_pass);
    if (definition == LINE_FATAL)
        return STEP_FATAL;
    if (definition == LINE_CONSUMED || definition == LINE_CONSUMED_AFTER_ERROR)
        return STEP_NEXT_LINE;
    // A label's line is stored back empty: the second pass skips it.
    if (definition == LINE_EMPTIED && line_store_replace(&c->program, i, work) != LINE_REPLACED) {
        report_internal("#7");
        return STEP_FATAL;
    }
    return STEP_LADDER;
}

// Where the ladder text work begins in line i as the file holds it: the
// blanks before it, or -1 when the line was rewritten (names replaced) so
// that its columns are no longer the file's.
static int32_t ladder_column_base(compilation *c, uint32_t i, const char *work)
{
    const char *loaded = line_store_line(&c->program, i);
    if (!loaded || !line_store_line_as_loaded(&c->program, i))
        return -1;
    size_t blanks = strspn(loaded, " \t");
    size_t length = strlen(work);
    if (strlen(loaded + blanks) < length)
        return -1;
    for (size_t k = 0; k < length; k++)
        if (ascii_upper(loaded[blanks + k]) != ascii_upper(work[k]))
            return -1;
    return (int32_t)blanks;
}

// Line i of the pass. PASSES_DONE to go on with the next line.
static passes_result pass_line(compilation *c, int pass, uint32_t i, char *work)
{
    if (!fetch_line(c, i, work)) {
        report_internal(pass == 1 ? "#1" : "#2");
        return PASSES_FATAL;
    }
    if (!work[0])
        return PASSES_DONE;
    line_route route = classify(c, work, pass);
    if (route == ROUTE_HEADER_FAILED)
        return PASSES_FATAL;
    if (route == ROUTE_PREPARE) {
        line_step step = prepare_step(c, work, i, pass);
        if (step == STEP_FATAL)
            return PASSES_FATAL;
        if (step == STEP_NEXT_LINE)
            return PASSES_DONE;
    }
    if (conditional_skipping(&c->directives))
        return PASSES_DONE;
    // The first pass compiles a ladder line only to count it (a label takes
    // the count); the grid it leaves is not used. The second lists it too and
    // reports its errors and warnings.
    if (pass == 1) {
        if (work[0])
            ladder_compile_line(&c->ladder, &c->target, work);
        return PASSES_DONE;
    }
    c->ladder.column_base = ladder_column_base(c, i, work);
    if (ladder_list_line(&c->ladder, &c->listing, &c->target, work, i) == LADDER_LINE_STOP)
        return PASSES_FATAL;
    return PASSES_DONE;
}

// What the pass's end checks: a $IF left open.
static passes_result pass_end(compilation *c, int pass)
{
    uint32_t n = c->program.line_count;
    if (pass == 1) {
        // After errors the second pass does not run: the errors are the report.
        if (error_count() != 0)
            return PASSES_DONE;
        if (conditional_level(&c->directives) > 0) {
            report_error(MSG_ENDIF_MISSING, n, nullptr);
            return PASSES_FATAL;
        }
        return PASSES_DONE;
    }
    if (conditional_met(&c->directives) || conditional_skipping(&c->directives)) {
        report_error(MSG_ENDIF_MISSING, n, nullptr);
        return PASSES_FATAL;
    }
    ladder_check_program(&c->ladder, &c->target);
    host_progress(2 * n, 2 * n);
    return PASSES_DONE;
}

passes_result pass_run(compilation *c, int pass)
{
    char work[LINE_BUFFER_SIZE];
    ladder_start_pass(&c->ladder);
    for (uint32_t i = 0; i < c->program.line_count; i++) {
        // Each pass is half of the progress: the first from 0, the second from n.
        uint32_t n = c->program.line_count;
        if (progress_and_stop(c, 2 * n, pass == 1 ? i : n + i) == PASSES_STOPPED)
            return PASSES_STOPPED;
        passes_result line = pass_line(c, pass, i, work);
        if (line != PASSES_DONE)
            return line;
    }
    return pass_end(c, pass);
}

passes_result passes_run(compilation *c)
{
    passes_result result = pass_run(c, 1);
    if (result != PASSES_DONE || error_count() != 0)
        return result;
    return pass_run(c, 2);
}
