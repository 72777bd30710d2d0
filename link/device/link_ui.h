// What the device link needs from the dialogue module's frame to show a
// download: the frame fills this table with its own operations (status
// window or host pane, message box or host message, end routine) and hands
// it over with link_ui_set before the first download. Texts are catalogue
// numbers; the frame loads them in the user's language.
#pragma once

struct link_ui_ops {
    // Shows status text `message` (with a host: a pane line), then holds the
    // calling thread for `seconds`.
    void (*status_open)(unsigned message, unsigned seconds);
    // Closes the status window opened by status_open (nothing with a host).
    void (*status_close)(void);
    // Adds the progress bar to the status window (standalone only; the link
    // asks for it when entry 0 of the client window table is empty).
    void (*status_add_bar)(void);
    // The download's progress callback, 0 to 100: to the host window of
    // client 0, or to the status window's bar and text.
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
};

// Hands the frame's operations to the link (NULL: none; a download then
// shows nothing and returns its failure instead of ending the module).
void link_ui_set(const link_ui_ops *ops);
const link_ui_ops *link_ui(void);
