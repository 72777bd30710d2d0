// What a download and a program check show. The device link returns what
// happened (link/device/download.h, program_check.h); this module turns each
// result into its message, in one place per result type, and decides what the
// status window, the pane and the host's progress show. The view's operations
// are a table that the frame fills (and tests replace) with download_view_set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/device/download.h"
#include "link/device/program_check.h"
#include "platform/platform.h"

struct download_view_ops {
    // Shows status text `message` (with a host: a pane line), then holds the
    // calling thread for `seconds`.
    void (*status_open)(unsigned message, unsigned seconds);
    // Closes the status window opened by status_open (nothing with a host).
    void (*status_close)(void);
    // Adds the progress bar to the status window (standalone only: asked for
    // when entry 0 of the client window table is empty).
    void (*status_add_bar)(void);
    // The download's progress, 0 to 100: to the host window of client 0, or
    // to the status window's bar and text.
    void (*progress)(unsigned percentage);
    // Shows catalogue message `message` as the failure the download ends on.
    void (*failure)(unsigned message);
    // The end routine: ends the process with `code` and does not return.
    void (*end_process)(int code);
    // Shows a ready text (in the user's language) as the failure the
    // download ends on; NULL: failure with a catalogue number stands in.
    void (*failure_text)(const char *text);
    // Shows a ready text as a warning: the download went well, but not all
    // of it (NULL: failure_text stands in).
    void (*warning_text)(const char *text);
    // Shows a ready text as a note: a pane line with a host, else the status
    // line for a moment (NULL: warning_text stands in).
    void (*note_text)(const char *text);
    // A pane line of the log with a host: catalogue text `message` (nothing
    // standalone; NULL: not logged).
    void (*log)(unsigned message, const char *argument);
};

// The view in use (NULL: none; a download then shows nothing and returns its
// failure instead of ending the module).
void download_view_set(const download_view_ops *ops);
const download_view_ops *download_view(void);

// A download that runs the device link's `download` on the project, with its
// status, progress and messages. DOWNLOAD_OK; after a failure it shows the
// message and ends the module with -1 (without a view it returns the code).
typedef download_result (*download_runner)(const char *project_path, download_outcome *outcome);
download_result download_shown(download_runner download, const char *project_path);
// The same with the device link's own download.
download_result download_program(const char *project_path);

// The message number shown for a download code of a relay write.
unsigned download_message(int code);
// The text of a failed download: the refused file, the failed read-back or
// the code's message.
void download_failure_text(download_result code, const download_outcome *outcome, const char *project_path, char *text,
                           int size);
// What the checks before a download found that does not stop it, shown
// through the view: the models not compared (a log line), a program of
// another model sent with the model check off and a firmware level other
// than the setting's (warnings), a program text newer than the image (a note).
void download_checks_shown(download_result code, const download_outcome *outcome, const char *project_path);
// The first difference of a check as the note names it: the comparison
// block, ladder line, line count or timer, else the address.
void difference_text(const check_outcome *outcome, char *note, int size);
// The note of a program check's result ("" for CHECK_SAME).
void check_note_text(check_result code, const check_outcome *outcome, const char *project_path, char *note, int size);
// The program check with its note, as the frame shows it at a connection and
// the stand-in's "check" prints it.
check_result check_program_noted(const char *project_path, uint32_t *difference, char *note, size_t size);

// The text for a refused program file: format `message` ("... the file %s
// %s.") filled with path and the reason for code and fault.
void program_refusal_text(unsigned message, program_result code, const program_fault *fault, const char *path,
                          char *text, int size);
// The reason text of a refused program file, to follow its path ("the file
// %s %s"): the fault's cause when it has a text of its own, else code's.
void program_reason_text(program_result code, const program_fault *fault, char *text, int size);
// The reason text of a file that could not be read for cause; false when the
// cause has no text of its own. limit: what a PLAT_FILE_TOO_LARGE names.
bool file_cause_reason(plat_file_result cause, unsigned long limit, char *text, int size);
