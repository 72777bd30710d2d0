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
    REFERENCE_SKIP = 12  // "SearchError=" before the reference's "("
};

struct diagnostics_state {
    uint32_t errors;
    uint32_t warnings;
    char program_path[PATH_TEXT_MAX + 1];
    char source_reference[SOURCE_REFERENCE_MAX + 1];
    int reference_in_force;
};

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

void report_error_text(const char *text, uint32_t line, const char *path)
{
    send_located_line(MSG_ERROR_LABEL, text, line, path, COLOUR_ERROR);
    report.errors++;
}

static void error_number(unsigned number, uint32_t line, const char *path)
{
    char text[TEXT_BUFFER];
    catalogue_load(number, text, sizeof text);
    report_error_text(text, line, path);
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
    report_error_text(text, line, path);
}

void report_error_format(common_message id, uint32_t line, const char *path, ...)
{
    char text[TEXT_BUFFER];
    va_list values;
    va_start(values, path);
    catalogue_vformat(text, sizeof text, id, values);
    va_end(values);
    report_error_text(text, line, path);
}

// A warning is an ordinary text line to the host, never its error report:
// the compilation goes on and its outputs are written as without it.
void report_warning_text(const char *text, uint32_t line, const char *path)
{
    send_located_line(RELCOMP_MSG_WARNING_LABEL, text, line, path, COLOUR_WARNING);
    report.warnings++;
}

void report_warning_format(relcomp_message id, uint32_t line, const char *path, ...)
{
    char text[TEXT_BUFFER];
    va_list values;
    va_start(values, path);
    catalogue_vformat(text, sizeof text, id, values);
    va_end(values);
    report_warning_text(text, line, path);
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
