// Operating-system services of the dialogue module (rellink) beyond those of
// platform.h: threads and process, time, settings storage and the command
// line. (The serial port has its own interface, platform/serial.h; rellink's
// windows are its own, link/frame/frame_ui.h.) platform/win32 builds them on
// Win32; platform/posix gives them their file forms on Linux.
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
// Linux: remembers the terminal's modes at start, which a thread stopped from
// outside and the end of the process put back; routine (NULL: none) runs
// first when plat_exit_process ends the process (a console line finishes).
// Nothing on Windows.
void plat_terminal_remember(void);
void plat_set_exit_routine(void (*routine)(void));

// --- the Linux console ------------------------------------------------------------
// What rellink's console forms need of the terminal on Linux; they are not
// built for Windows, which has windows of its own.
#ifndef _WIN32
// The interrupts a console program takes.
enum plat_interrupt_kind { PLAT_INTERRUPT_KEYBOARD = 1, PLAT_INTERRUPT_END = 2 };  // Ctrl-C; TERM or HUP
// Takes SIGINT, SIGTERM and SIGHUP (those not ignored) on one thread of
// their own, so that no other thread's system calls are interrupted; each
// calls on_interrupt with its plat_interrupt_kind on that thread. Once.
void plat_interrupts_take(void (*on_interrupt)(int kind));
// Reads one line of standard input (without its line end, cut to fit),
// asking every 100 ms whether give_up() says to stop waiting.
enum plat_line_result { PLAT_LINE_READ = 1, PLAT_LINE_END_OF_INPUT = 0, PLAT_LINE_GIVEN_UP = -1 };
plat_line_result plat_stdin_read_line(char *buffer, size_t size, int (*give_up)(void));
// Non-zero when standard input, or output, is a terminal.
int plat_stdin_terminal(void);
int plat_stdout_terminal(void);
// The terminal's width in columns; 0 when it cannot be told.
int plat_terminal_columns(void);
#endif

// --- settings storage --------------------------------------------------------
// The user's values: on Windows REG_DWORD values under HKEY_CURRENT_USER
// "Software\VOSK\ORVAN7\target19"; on Linux the same names in a per-user file
// under $XDG_CONFIG_HOME (or ~/.config).
enum plat_settings_result {
    PLAT_SETTINGS_OK = 0,
    PLAT_SETTINGS_UNAVAILABLE = -1,  // not there (the store, a value), or not written
    // A settings file larger than the Linux forms read (the user's file or an
    // INI file): its values are not read, and it is not rewritten.
    PLAT_SETTINGS_TOO_LARGE = -2,
    // A settings file's name that a folder, a pipe, a device or a loop of
    // links has (Linux): nothing is read, and plat_settings_refused_cause
    // says which.
    PLAT_SETTINGS_NOT_A_FILE = -3,
};
enum { PLAT_SETTINGS_FILE_MAX = 1 << 20 /* bytes */ };
// Opening the store for reading: PLAT_SETTINGS_OK, PLAT_SETTINGS_UNAVAILABLE
// when it is not there, PLAT_SETTINGS_TOO_LARGE or PLAT_SETTINGS_NOT_A_FILE
// (nothing read either way).
plat_settings_result plat_user_settings_open_read(void);
// The cause (a plat_file_result) of the last PLAT_SETTINGS_NOT_A_FILE.
plat_file_result plat_settings_refused_cause(void);
// Where the user's values are kept, for messages: the file's path (Linux) or
// the registry key (Windows), cut to size - 1 characters.
void plat_user_settings_place(char *buffer, size_t size);
// PLAT_SETTINGS_OK and *value when the value is there as a 32-bit number,
// PLAT_SETTINGS_UNAVAILABLE otherwise.
plat_settings_result plat_user_setting_read(const char *name, uint32_t *value);
void plat_user_settings_close(void);
// Writes both values when the store exists; PLAT_SETTINGS_OK, or
// PLAT_SETTINGS_UNAVAILABLE. The registry key is not created; on Linux, where
// no installation makes it, the file is.
plat_settings_result plat_user_settings_write(const char *names[], const uint32_t values[], int count);
// Writes one text value into the user's store as plat_user_settings_write
// writes numbers (a text with a line end is refused).
plat_settings_result plat_user_settings_write_text(const char *name, const char *value);
// A text value of the user's store (Linux: a port's device path), cut to
// size - 1 characters; PLAT_SETTINGS_OK, or PLAT_SETTINGS_UNAVAILABLE when it
// is not there as a text.
plat_settings_result plat_user_setting_read_text(const char *name, char *buffer, size_t size);
// PLAT_SETTINGS_TOO_LARGE when the INI file at path is there but too large to
// be read, PLAT_SETTINGS_NOT_A_FILE when no regular file has its name;
// PLAT_SETTINGS_OK otherwise (also when it is missing; always on Windows).
plat_settings_result plat_ini_file_state(const char *path);
// INI file: the integer of section/key, or fallback when the file or key is
// missing; text that is not a number reads as 0 (GetPrivateProfileInt rules).
int32_t plat_ini_read_int(const char *path, const char *section, const char *key, int32_t fallback);
// INI file: the text of section/key, cut to size - 1 characters;
// PLAT_SETTINGS_OK (also for an empty value), or PLAT_SETTINGS_UNAVAILABLE
// when the file or the key is missing.
plat_settings_result plat_ini_read_text(const char *path, const char *section, const char *key, char *buffer,
                                        size_t size);
// Writes key=value into section, creating the section or key.
// PLAT_SETTINGS_OK, or PLAT_SETTINGS_UNAVAILABLE.
plat_settings_result plat_ini_write(const char *path, const char *section, const char *key, const char *value);

// --- command line ---------------------------------------------------------------------
// The command line after the program's name as the starter wrote it (WinMain's
// lpCmdLine), for the module's own splitting rules; NULL where the shell has
// already split the arguments (Linux: main's argv is used).
const char *plat_command_line(void);
