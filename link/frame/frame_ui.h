// rellink's own windows: the status window, the tray icon and the settings
// dialog. Each platform has its forms in a folder of its own, built only for
// that platform: link/frame/win32 (windows and the notification area) and
// link/frame/posix (a status line on the terminal, Ctrl-C in place of the Stop
// button and the tray's question, the dialog as console commands).
#pragma once

#include <cstddef>
#include <cstdint>

// --- status window (standalone) -------------------------------------------------
// Commands of the status window.
enum { STATUS_SET_TEXT = 0, STATUS_ADD_STOP = 1, STATUS_ADD_PROGRESS = 2, STATUS_SET_PROGRESS = 3 };
void ui_status_class_register(void);
void ui_status_class_unregister(void);
// Opens a status window with text on a thread of its own and returns once it
// exists (or could not be made). On Linux: a status line on the terminal.
void ui_status_open(const char *text);
// Closes the current status window and returns when it is gone; never hangs.
void ui_status_close(void);
// Sends a command to the current status window; text arguments are ANSI.
void ui_status_command(int command, uintptr_t argument);
// Called on the status window's thread when the user presses Stop or closes
// the window (Linux: Escape or Ctrl-C while a status is shown).
void ui_status_set_stop_handler(void (*on_stop)(void));

// --- tray icon -------------------------------------------------------------------
// Adds the icon with its tip (cut to 63 characters); TRAY_SHOWN, or TRAY_NONE
// when there is no tray (the module runs without one).
enum tray_result { TRAY_SHOWN = 0, TRAY_NONE = -1 };
tray_result ui_tray_add(const char *tip);
// Shows icon state 0..3 (bit 0 sending, bit 1 receiving).
void ui_tray_set_state(int state);
void ui_tray_remove(void);
// Takes at most one message waiting for the tray window and dispatches it.
void ui_tray_pump_one(void);
// Called with the question text when the user asks to dis-install; the
// handler returns after setting its flag when the answer was Yes.
void ui_tray_set_uninstall_handler(void (*on_yes)(void), const char *question, const char *caption);

// --- settings dialog ----------------------------------------------------------------
// The dialog's check boxes besides the firmware flag: the dialog shows them
// from here when it opens and after button 5, and puts the boxes' state here
// before each of the other buttons' operations.
enum { UI_TRACE_FILE_MAX = 1025 };  // the line trace's file, NUL included (one more than the trace takes)
struct settings_dialog_options {
    uint32_t fast_download;
    uint32_t check_program;
    uint32_t model_check;
    char trace_file[UI_TRACE_FILE_MAX];  // "" for none; the Windows form keeps it as it is
};
// Results of the connection attempt (button 4).
enum connection_attempt { CONNECTION_CORRECT = 0, CONNECTION_IMPOSSIBLE = -1, CONNECTION_NO_PORT = -2 };
struct settings_dialog_ops {
    // The controls' values; each button reads them first where it needs them.
    void (*define_default)(uint32_t port, uint32_t firmware);                    // button 3
    void (*use_defaults)(uint32_t *port, uint32_t *firmware);                    // button 5: fills the controls again
    connection_attempt (*attempt_connection)(uint32_t port, uint32_t firmware);  // button 4
    int (*accept)(uint32_t port, uint32_t firmware);                             // OK: 0 saved, non-zero not
    settings_dialog_options *options;                                            // the other boxes (NULL: none)
    // The device that port opens, into buffer (cut to fit, as an int: 0 when
    // it fits); NULL where a port is its name (COMn).
    int (*port_device)(uint32_t port, char *buffer, size_t size);
    // After attempt_connection: the port's device and why it failed, as the
    // line under "Connection impossible" ("" after a success); NULL: none.
    const char *(*attempt_detail)(void);
};
// Shows the settings dialog modally with the current values; title is the text
// appended to the dialog's own caption (the version). Returns when it is
// closed by OK, Cancel or its close box: 0, or the non-zero result of an OK
// whose values could not be saved (the dialog closes all the same).
int ui_settings_dialog(const char *title, uint32_t port, uint32_t firmware, const settings_dialog_ops *ops);
