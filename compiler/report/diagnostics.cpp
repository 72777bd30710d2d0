#include "compiler/report/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_relcomp.h"
#include "common/message_ids.h"
#include "compiler/compiler_limits.h"

enum {
    TEXT_BUFFER = 2048,
    FORMAT_BUFFER = 1024,
    LABEL_BUFFER = 64,
    REFERENCE_SKIP = 12,  // "SearchError=" before the reference's "("
    // A line of the GNU or JSON form: the path and the text, each of which the
    // JSON form may escape to six characters a byte, and what frames them.
    EDITOR_LINE_BUFFER = 6 * (PATH_TEXT_MAX + 2 * TEXT_BUFFER) + 256,
    EDITOR_TAIL_RESERVE = 16  // room kept for the end of a JSON object
};

struct diagnostics_state {
    uint32_t errors;
    uint32_t warnings;
    char program_path[PATH_TEXT_MAX + 1];
    char source_reference[SOURCE_REFERENCE_MAX + 1];
    int reference_in_force;
    diagnostics_form form;
    int colour;
    int warnings_as_errors;
};

// Terminal colours of the GNU form, as compilers on Linux mark their lines.
static const char COLOUR_LOCATION[] = "\033[1m";
static const char COLOUR_ERROR_LABEL[] = "\033[1;31m";
static const char COLOUR_WARNING_LABEL[] = "\033[1;35m";
static const char COLOUR_RESET[] = "\033[0m";

static diagnostics_state report;

static void send_line(const char *text, uint32_t colour)
{
    char line[TEXT_BUFFER];
    snprintf(line, sizeof line, "%s", text);
    host_send_text(line, colour);
    char line_end[] = "\r\n";
    host_send_text(line_end, colour);
}

void print_text(const char *text)
{
    send_line(text, COLOUR_PLAIN);
}

static void print_number(unsigned number)
{
    char text[TEXT_BUFFER];
    catalogue_load(number, text, sizeof text);
    print_text(text);
}

void print_message(relcomp_message id)
{
    print_number(id);
}

void print_message(common_message id)
{
    print_number(id);
}

void print_summary(const char *text)
{
    send_line(text, COLOUR_SUMMARY);
}

// The catalogue's numbers are plain unsigned: the public forms below take
// the generated identifiers and hand their numbers on.
static void system_message(unsigned number, ...)
{
    char format[FORMAT_BUFFER];
    char text[TEXT_BUFFER];
    catalogue_load(number, format, sizeof format);
    va_list values;
    va_start(values, number);
    vsnprintf(text, sizeof text, format, values);
    va_end(values);
    host_send_error(text);
}

void report_system(relcomp_message id)
{
    system_message(id);
}

void report_system(relcomp_message id, const char *name, unsigned number)
{
    system_message(id, name, number);
}

void report_system(relcomp_message id, const char *name, const char *cause)
{
    system_message(id, name, cause);
}

void report_system(common_message id)
{
    system_message(id);
}

void report_system(common_message id, const char *name)
{
    system_message(id, name);
}

void report_internal(const char *code)
{
    report_system(MSG_INTERNAL_ERROR, code);
}

// Composes "(l=...,p=...) : <label> : <text>" (or the source reference's
// form), cut to ERROR_LINE_MAX characters, and sends it as one line.
static void send_located_line(unsigned label_number, const char *text, uint32_t line, const char *path, uint32_t colour)
{
    char label[LABEL_BUFFER];
    catalogue_load(label_number, label, sizeof label);
    char composed[TEXT_BUFFER];
    if (report.reference_in_force) {
        const char *reference = report.source_reference;
        size_t length = strlen(reference);
        reference += length > (size_t)REFERENCE_SKIP ? (size_t)REFERENCE_SKIP : length;
        snprintf(composed, sizeof composed, "%s) : %s : %s", reference, label, text);
    } else {
        snprintf(composed, sizeof composed, "(l=%5.5lu,p=%s) : %s : %s", (unsigned long)line + 1,
                 path ? path : report.program_path, label, text);
    }
    composed[ERROR_LINE_MAX] = 0;
    strcat(composed, "\r\n");
    host_send_text(composed, colour);
}

// A line of the editors' forms, filled up to its limit and never beyond.
struct editor_line {
    char text[EDITOR_LINE_BUFFER];
    size_t used;
    size_t limit;  // what the content may fill; the tail goes beyond it
};

static void line_add(editor_line *out, const char *piece, size_t limit)
{
    size_t n = strlen(piece);
    if (out->used + n > limit)
        n = limit > out->used ? limit - out->used : 0;
    memcpy(out->text + out->used, piece, n);
    out->used += n;
    out->text[out->used] = 0;
}

// A JSON string's content: quotes, backslashes and control characters
// escaped; other bytes as they are (the console converts them).
static void line_add_json(editor_line *out, const char *text)
{
    for (const char *p = text; *p; p++) {
        unsigned char c = (unsigned char)*p;
        char piece[8];
        if (c == '"' || c == '\\')
            snprintf(piece, sizeof piece, "\\%c", c);
        else if (c < 0x20)
            snprintf(piece, sizeof piece, "\\u%04x", c);
        else
            snprintf(piece, sizeof piece, "%c", c);
        if (out->used + strlen(piece) > out->limit)
            return;  // cut between escapes, never inside one
        line_add(out, piece, out->limit);
    }
}

// One error or warning with what the forms show of it.
struct located_report {
    unsigned number;  // the catalogue text's number, 0 for a text of none
    int warning;
    const char *text;
    const char *reason;  // NULL for none
    uint32_t line;       // index, shown from 1
    uint32_t column;     // 1-based, 0 when not known
    const char *path;
};

// "PATH:LINE:COL: error: TEXT: REASON", or without ":COL" when the column is
// not known.
static void send_gnu_line(const located_report *r)
{
    editor_line out;
    out.used = 0;
    out.limit = sizeof out.text - EDITOR_TAIL_RESERVE;
    out.text[0] = 0;
    char place[64];
    if (r->column)
        snprintf(place, sizeof place, ":%lu:%lu:", (unsigned long)r->line + 1, (unsigned long)r->column);
    else
        snprintf(place, sizeof place, ":%lu:", (unsigned long)r->line + 1);
    if (report.colour)
        line_add(&out, COLOUR_LOCATION, out.limit);
    line_add(&out, r->path, out.limit);
    line_add(&out, place, out.limit);
    if (report.colour) {
        line_add(&out, COLOUR_RESET, out.limit);
        line_add(&out, r->warning ? COLOUR_WARNING_LABEL : COLOUR_ERROR_LABEL, out.limit);
    }
    line_add(&out, r->warning ? " warning:" : " error:", out.limit);
    if (report.colour)
        line_add(&out, COLOUR_RESET, out.limit);
    line_add(&out, " ", out.limit);
    line_add(&out, r->text, out.limit);
    if (r->reason) {
        line_add(&out, ": ", out.limit);
        line_add(&out, r->reason, out.limit);
    }
    line_add(&out, PLAT_CONSOLE_LINE_END, sizeof out.text - 1);
    host_console_diagnostic(out.text);
}

// {"file":..., "line":..., "column":..., "severity":..., "code":..., "message":...}
static void send_json_line(const located_report *r)
{
    editor_line out;
    out.used = 0;
    out.limit = sizeof out.text - EDITOR_TAIL_RESERVE;
    out.text[0] = 0;
    char number[64];
    line_add(&out, "{\"file\":\"", out.limit);
    line_add_json(&out, r->path);
    snprintf(number, sizeof number, "\",\"line\":%lu,\"column\":", (unsigned long)r->line + 1);
    line_add(&out, number, out.limit);
    if (r->column)
        snprintf(number, sizeof number, "%lu", (unsigned long)r->column);
    else
        snprintf(number, sizeof number, "null");
    line_add(&out, number, out.limit);
    line_add(&out, r->warning ? ",\"severity\":\"warning\",\"code\":" : ",\"severity\":\"error\",\"code\":", out.limit);
    if (r->number)
        snprintf(number, sizeof number, "%u", r->number);
    else
        snprintf(number, sizeof number, "null");
    line_add(&out, number, out.limit);
    line_add(&out, ",\"message\":\"", out.limit);
    line_add_json(&out, r->text);
    if (r->reason) {
        line_add_json(&out, ": ");
        line_add_json(&out, r->reason);
    }
    line_add(&out, "\"}" PLAT_CONSOLE_LINE_END, sizeof out.text - 1);
    host_console_diagnostic(out.text);
}

// Sends the report in the form in force and counts it. A warning becomes an
// error when warnings count as errors.
static void send_located(located_report *r)
{
    if (r->warning && report.warnings_as_errors)
        r->warning = 0;
    if (!r->path)
        r->path = report.program_path;
    if (host_window() || report.form == DIAGNOSTICS_CLASSIC) {
        if (r->warning)
            send_located_line(RELCOMP_MSG_WARNING_LABEL, r->text, r->line, r->path, COLOUR_WARNING);
        else
            send_located_line(MSG_ERROR_LABEL, r->text, r->line, r->path, COLOUR_ERROR);
    } else if (report.form == DIAGNOSTICS_JSON) {
        send_json_line(r);
    } else {
        send_gnu_line(r);
    }
    if (r->warning)
        report.warnings++;
    else
        report.errors++;
}

static void send_error(unsigned number, const char *text, uint32_t line, const char *path)
{
    located_report r = {number, 0, text, nullptr, line, 0, path};
    send_located(&r);
}

void report_error_text(const char *text, uint32_t line, const char *path)
{
    send_error(0, text, line, path);
}

static void error_number(unsigned number, uint32_t line, const char *path)
{
    char text[TEXT_BUFFER];
    catalogue_load(number, text, sizeof text);
    send_error(number, text, line, path);
}

void report_error(relcomp_message id, uint32_t line, const char *path)
{
    error_number(id, line, path);
}

void report_error(common_message id, uint32_t line, const char *path)
{
    error_number(id, line, path);
}

void report_error_format(relcomp_message id, uint32_t line, const char *path, ...)
{
    char text[TEXT_BUFFER];
    va_list values;
    va_start(values, path);
    catalogue_vformat(text, sizeof text, id, values);
    va_end(values);
    send_error(id, text, line, path);
}

void report_error_format(common_message id, uint32_t line, const char *path, ...)
{
    char text[TEXT_BUFFER];
    va_list values;
    va_start(values, path);
    catalogue_vformat(text, sizeof text, id, values);
    va_end(values);
    send_error(id, text, line, path);
}

void report_error_at(relcomp_message id, uint32_t line, uint32_t column, const char *reason)
{
    char text[TEXT_BUFFER];
    catalogue_load(id, text, sizeof text);
    located_report r = {id, 0, text, reason, line, column, nullptr};
    send_located(&r);
}

// A warning is an ordinary text line to the host, never its error report:
// the compilation goes on and its outputs are written as without it.
void report_warning_text(const char *text, uint32_t line, const char *path)
{
    located_report r = {0, 1, text, nullptr, line, 0, path};
    send_located(&r);
}

void report_warning_format(relcomp_message id, uint32_t line, const char *path, ...)
{
    char text[TEXT_BUFFER];
    va_list values;
    va_start(values, path);
    catalogue_vformat(text, sizeof text, id, values);
    va_end(values);
    located_report r = {id, 1, text, nullptr, line, 0, path};
    send_located(&r);
}

void report_warning_at(relcomp_message id, uint32_t line, uint32_t column, ...)
{
    char text[TEXT_BUFFER];
    va_list values;
    va_start(values, column);
    catalogue_vformat(text, sizeof text, id, values);
    va_end(values);
    located_report r = {id, 1, text, nullptr, line, column, nullptr};
    send_located(&r);
}

void diagnostics_set_form(diagnostics_form form, int colour)
{
    report.form = form;
    report.colour = colour;
}

void diagnostics_set_warnings_as_errors(int on)
{
    report.warnings_as_errors = on;
}

uint32_t error_count(void)
{
    return report.errors;
}

uint32_t warning_count(void)
{
    return report.warnings;
}

void diagnostics_set_program_path(const char *path)
{
    snprintf(report.program_path, sizeof report.program_path, "%s", path ? path : "");
}

void diagnostics_set_source_reference(const char *reference)
{
    report.reference_in_force = reference != nullptr;
    snprintf(report.source_reference, sizeof report.source_reference, "%s", reference ? reference : "");
}

void diagnostics_reset(void)
{
    report = diagnostics_state{};
}
