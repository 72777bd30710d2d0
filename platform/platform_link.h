// Operating-system services of the dialogue module (rellink) beyond those of
// platform.h: threads and process, time, settings storage, the serial port,
// the status window, the tray icon and the settings dialog. (The serial
// port has its own interface, link/device/serial_port.h, with a backend in
// each platform folder.) platform/win32 builds them on Win32; platform/posix gives
// them their console and file forms on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// --- threads and process -----------------------------------------------------
typedef struct plat_thread_record *plat_thread;
// Starts body(argument) on a new thread; NULL when it cannot be started.
plat_thread plat_thread_start(void (*body)(void *), void *argument);
// Stops a thread from outside wherever it stands and releases its handle.
void plat_thread_terminate(plat_thread thread);
// Gives up the rest of the running thread's time slice.
void plat_yield(void);
uint32_t plat_process_id(void);
// Ends the process with code at once, from any thread.
[[noreturn]] void plat_exit_process(int code);
// Local time of day.
void plat_local_time(unsigned *hour, unsigned *minute, unsigned *second);
// The window that has the foreground (0 on Linux) and handing it back.
plat_window plat_foreground_window(void);
void plat_set_foreground(plat_window window);

// --- settings storage --------------------------------------------------------
// The user's values: on Windows REG_DWORD values under HKEY_CURRENT_USER
// "Software\VOSK\ORVAN7\target19"; on Linux the same names in a per-user file
// under $XDG_CONFIG_HOME (or ~/.config). Opening the store for reading:
// 0 opened, -1 not there, PLAT_SETTINGS_TOO_LARGE (nothing read either way).
int plat_user_settings_open_read(void);
// Where the user's values are kept, for messages: the file's path (Linux) or
// the registry key (Windows), cut to size - 1 characters.
void plat_user_settings_place(char *buffer, size_t size);
// 0 and *value when the value is there as a 32-bit number, -1 otherwise.
int plat_user_setting_read(const char *name, uint32_t *value);
void plat_user_settings_close(void);
// Writes both values when the store exists; 0 or -1. The registry key is not
// created; on Linux, where no installation makes it, the file is.
int plat_user_settings_write(const char *names[], const uint32_t values[], int count);
// A text value of the user's store (Linux: a port's device path), cut to
// size - 1 characters; 0, or -1 when it is not there as a text.
int plat_user_setting_read_text(const char *name, char *buffer, size_t size);
// A settings file larger than the Linux forms read (the user's file or an
// INI file): its values are not read, and it is not rewritten.
enum { PLAT_SETTINGS_TOO_LARGE = -2, PLAT_SETTINGS_FILE_MAX = 1 << 20 /* bytes */ };
// PLAT_SETTINGS_TOO_LARGE when the INI file at path is there but too large to
// be read; 0 otherwise (also when it is missing; always 0 on Windows).
int plat_ini_file_state(const char *path);
// INI file: the integer of section/key, or fallback when the file or key is
// missing; text that is not a number reads as 0 (GetPrivateProfileInt rules).
int32_t plat_ini_read_int(const char *path, const char *section, const char *key, int32_t fallback);
// Writes key=value into section, creating the section or key. 0 or -1.
int plat_ini_write(const char *path, const char *section, const char *key, const char *value);

// --- status window (standalone) -------------------------------------------------
// Commands of the status window.
enum { STATUS_SET_TEXT = 0, STATUS_ADD_STOP = 1, STATUS_ADD_PROGRESS = 2, STATUS_SET_PROGRESS = 3 };
void plat_status_class_register(void);
void plat_status_class_unregister(void);
// Opens a status window with text on a thread of its own and returns once it
// exists (or could not be made). On Linux: a status line on the terminal.
void plat_status_open(const char *text);
// Closes the current status window and returns when it is gone; never hangs.
void plat_status_close(void);
// Sends a command to the current status window; text arguments are ANSI.
void plat_status_command(int command, uintptr_t argument);
// Called on the status window's thread when the user presses Stop or closes
// the window (Linux: Escape or Ctrl-C while a status is shown).
void plat_status_set_stop_handler(void (*on_stop)(void));

// --- tray icon -------------------------------------------------------------------
// Adds the icon with its tip (cut to 63 characters); 0, or -1 when there is no
// tray (the module runs without one).
int plat_tray_add(const char *tip);
// Shows icon state 0..3 (bit 0 sending, bit 1 receiving).
void plat_tray_set_state(int state);
void plat_tray_remove(void);
// Takes at most one message waiting for the tray window and dispatches it.
void plat_tray_pump_one(void);
// Called with the question text when the user asks to dis-install; the
// handler returns after setting its flag when the answer was Yes.
void plat_tray_set_uninstall_handler(void (*on_yes)(void), const char *question, const char *caption);

// --- settings dialog ----------------------------------------------------------------
// The dialog's check boxes besides the firmware flag: the dialog shows them
// from here when it opens and after button 5, and puts the boxes' state here
// before each of the other buttons' operations.
struct settings_dialog_options {
    uint32_t fast_download;
    uint32_t check_program;
};
struct settings_dialog_ops {
    // The controls' values; each button reads them first where it needs them.
    void (*define_default)(uint32_t port, uint32_t firmware);      // button 3
    void (*use_defaults)(uint32_t *port, uint32_t *firmware);      // button 5: fills the controls again
    int (*attempt_connection)(uint32_t port, uint32_t firmware);   // button 4: 0 correct, -1 impossible (-2 port)
    int (*accept)(uint32_t port, uint32_t firmware);               // OK: 0 saved, non-zero not
    settings_dialog_options *options;                              // the other boxes (NULL: none)
};
// Shows the settings dialog modally with the current values; title is the text
// appended to the dialog's own caption (the version). Returns when it is
// closed by OK, Cancel or its close box: 0, or the non-zero result of an OK
// whose values could not be saved (the dialog closes all the same).
int plat_settings_dialog(const char *title, uint32_t port, uint32_t firmware, const settings_dialog_ops *ops);

// --- command line ---------------------------------------------------------------------
// The command line after the program's name as the starter wrote it (WinMain's
// lpCmdLine), for the module's own splitting rules; NULL where the shell has
// already split the arguments (Linux: main's argv is used).
const char *plat_command_line(void);
