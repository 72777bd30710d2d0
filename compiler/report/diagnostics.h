// Diagnostics of the compiler: plain lines, summary lines, system messages,
// internal errors and errors with their line position. Every text reaches the
// environment's window or the console through the host channel; on a shell's
// console the errors and warnings can take the forms editors read instead.
#pragma once

#include <cstdint>

#include "common/message_ids.h"

enum {
    COLOUR_PLAIN = 0x000000,
    COLOUR_ERROR = 0x000080,
    COLOUR_SUMMARY = 0x008000,
    COLOUR_WARNING = 0x008080,  // olive (the host takes 0x00BBGGRR)
    ERROR_LINE_MAX = 253        // an error line is cut here before CR LF
};

// Every text is named by its generated identifier: the compiler's own
// (relcomp_message) or one it shares with the link (common_message).

// A plain line: the text, then CR LF, both in the plain colour.
void print_text(const char *text);
// print_text of the catalogue text id.
void print_message(relcomp_message id);
void print_message(common_message id);
// A summary line: as print_text in the summary colour.
void print_summary(const char *text);
// A system message: the catalogue text id filled with the values it names,
// sent as the host's error report (or a console line). Not counted as an
// error.
void report_system(relcomp_message id);
void report_system(relcomp_message id, const char *name, unsigned number);
void report_system(relcomp_message id, const char *name, const char *cause);
void report_system(common_message id);
void report_system(common_message id, const char *name);
// System message MSG_INTERNAL_ERROR "internal %s error" with code ("#1" ...).
void report_internal(const char *code);
// An error in the program text at line index (0-based; shown from 1), in the
// file path, or in the program text when path is NULL. Counted.
void report_error_text(const char *text, uint32_t line, const char *path);
// report_error_text of the catalogue text id.
void report_error(relcomp_message id, uint32_t line, const char *path);
void report_error(common_message id, uint32_t line, const char *path);
// report_error_text of the catalogue text id filled with the values.
void report_error_format(relcomp_message id, uint32_t line, const char *path, ...);
void report_error_format(common_message id, uint32_t line, const char *path, ...);

// A warning at line index in the form of an error, labelled "warning": a
// mistake that compiles but cannot be meant. Counted apart from the errors;
// it changes neither the outputs nor the exit code.
void report_warning_text(const char *text, uint32_t line, const char *path);
// report_warning_text of the catalogue text id filled with the values.
void report_warning_format(relcomp_message id, uint32_t line, const char *path, ...);

// An error in the program text at line index and column (1-based, 0 when not
// known): the catalogue text id, followed in the GNU and JSON forms by ": "
// and reason (NULL for none). The classic form shows the text alone.
void report_error_at(relcomp_message id, uint32_t line, uint32_t column, const char *reason);
// report_warning_format at a column of the program text (0 when not known).
void report_warning_at(relcomp_message id, uint32_t line, uint32_t column, ...);

// How errors and warnings with a line reach the console. The environment's
// window always takes the classic form.
enum diagnostics_form {
    DIAGNOSTICS_CLASSIC = 0,  // "(l=00012,p=PATH) : error : TEXT" on standard output
    DIAGNOSTICS_GNU = 1,      // "PATH:12:5: error: TEXT" on standard error
    DIAGNOSTICS_JSON = 2      // one JSON object per line on standard error
};
// colour: the GNU form marks its parts with terminal colours.
void diagnostics_set_form(diagnostics_form form, int colour);
// Warnings are reported and counted as errors from now on.
void diagnostics_set_warnings_as_errors(int on);

uint32_t error_count(void);
uint32_t warning_count(void);

// The program text's path, used when an error names no file.
void diagnostics_set_program_path(const char *path);
// The reference to the environment's own source ("SearchError=(..."), or NULL.
void diagnostics_set_source_reference(const char *reference);
// Counters and settings back to their start values (tests).
void diagnostics_reset(void);
