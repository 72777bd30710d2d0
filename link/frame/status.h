// Status texts of the dialogue module (a status window standalone, pane lines
// with a host window), the download's progress, and the tray icon with its
// activity display and dis-install question.
#pragma once

#include <cstdint>

#include "link/frame/frame_ui.h"

enum {
    TRAY_PASS_MS = 1,  // the activity thread's pace
    TRAY_TIP_MAX = 63,
    TRAY_SENDING = 1,  // activity state bits
    TRAY_RECEIVING = 2
};

// Shows text: a pane line with a host window, a status window standalone;
// then pauses the calling thread for seconds.
void show_status(const char *text, unsigned seconds);
// Test aid: every pause of show_status lasts milliseconds instead of the
// seconds asked for; STATUS_PAUSE_AS_ASKED goes back to those.
enum { STATUS_PAUSE_AS_ASKED = -1 };
void status_set_pause(long milliseconds);
// Closes the status window standalone (returns when it is gone); nothing with
// a host window.
void close_status(void);
// A note: a pane line with a host window; standalone the status line, for a
// moment (Linux: a line on standard output).
void show_note(const char *text);
// Replaces the status text: a pane line with a host window, the set-text
// command to the status window standalone.
void set_status_text(const char *text);
// Standalone: the Stop button on the current status window (label: "Stop").
void status_add_stop(void);
// Standalone: the progress bar on the current status window.
void status_add_progress(void);
// The download's progress: to the host for client 0, else the status
// window's bar and the text "Downloading in progress..." with the percentage.
void progress_callback(unsigned percentage);
// The title of the progress text: catalogue message `message` (a download's
// until changed).
void status_set_progress_title(unsigned message);

// The status window's stop handler (Stop button, close box, Ctrl-C) ends the
// module with 1; installed at start.
void status_install_stop_handler(void);

// Adds the tray icon with tip and starts its activity thread; arms the
// dis-install question. TRAY_SHOWN, or TRAY_NONE when there is no tray (the
// rest works).
tray_result tray_start(const char *tip);
// Removes the tray icon (the activity thread ends with the process).
void tray_stop(void);
// Serves the tray's waiting message, once per service pass.
void tray_serve(void);
// One pass of the activity thread over the link's counters: lowers each
// counter that is above 0 and returns the state (bit 0 sending, bit 1
// receiving); *changed tells whether the state differs from the last pass.
int tray_activity_pass(int *changed);
// Set when the user answered Yes to the dis-install question.
int uninstall_requested(void);
