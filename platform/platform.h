// The few operating-system services the programs need. Two backends implement
// them: platform/win32 (the release target) and platform/posix (Linux). Nothing
// outside platform/ includes a system header of either family.
#pragma once

#include <cstddef>
#include <cstdint>

// A window handle of the host environment, pointer-sized on every platform.
typedef uintptr_t plat_window;

// The separator of path components in the paths the programs compose.
#ifdef _WIN32
enum { PLAT_PATH_SEPARATOR = '\\' };
#else
enum { PLAT_PATH_SEPARATOR = '/' };
#endif

// Non-zero where a shell starts the programs (Linux): besides the
// environment's /NAME= options they take -h, --help, --version and the
// project folder alone. Windows keeps the environment's command line only.
#ifdef _WIN32
enum { PLAT_SHELL_COMMAND_LINE = 0 };
#else
enum { PLAT_SHELL_COMMAND_LINE = 1 };
#endif

// --- time -----------------------------------------------------------------
// Milliseconds since an arbitrary start; wraps like a 32-bit tick count.
uint32_t plat_tick_count(void);
void plat_sleep(uint32_t milliseconds);
// Microseconds since an arbitrary start, never going back (the line trace's
// times).
uint64_t plat_time_us(void);

// --- memory ---------------------------------------------------------------
// Bytes of virtual memory the process can still take (on Windows the
// available virtual address space reported by GlobalMemoryStatus).
uint64_t plat_available_memory(void);

// --- threads --------------------------------------------------------------
// Raises the running thread to the highest normal priority.
void plat_raise_thread_priority(void);

// --- console --------------------------------------------------------------
// Writes ANSI (Windows-1252) text to standard output, converted to the
// console's code page: OEM on Windows, UTF-8 on Linux. No line end is added.
void plat_console_write(const char *text);
// Non-zero when a key press is waiting on the console keyboard.
int plat_console_key_waiting(void);
// Reads one waiting key; 27 is Escape. PLAT_NO_KEY when none could be read.
enum { PLAT_NO_KEY = -1 };
int plat_console_read_key(void);
// Writes to the console device itself, bypassing standard output (the
// progress spinner). Silently dropped when the process has no console.
void plat_console_direct(const char *text);
// Writes ANSI text to standard error, converted as plat_console_write does
// (a command line that cannot be taken).
void plat_console_error(const char *text);
// Non-zero when standard error is a terminal (a shell's form may colour it).
int plat_console_error_is_terminal(void);
// The end of a text line on the console: CR LF on Windows, LF on Linux.
#ifdef _WIN32
#define PLAT_CONSOLE_LINE_END "\r\n"
#else
#define PLAT_CONSOLE_LINE_END "\n"
#endif

// --- host windows and atoms -----------------------------------------------
// Non-zero where window messages can reach a host window at all. On Linux
// there is no window system, so the programs fall back to their console forms.
int plat_host_windows(void);
int plat_window_alive(plat_window window);
// Makes a new global atom of an ANSI text; 0 when it cannot be made.
uint16_t plat_atom_add(const char *text);
void plat_post(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam);
// Sends and waits for the window's answer.
intptr_t plat_send(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam);
// Non-zero while Escape is held down anywhere on the desktop.
int plat_escape_down(void);

// --- message texts --------------------------------------------------------
// Loads string number from the program's own string-table resource in the
// thread's language, cut to size - 1 characters. Returns the length, 0 when
// the number has no text, PLAT_NO_STRING_RESOURCES where the platform has
// no such resources.
enum { PLAT_NO_STRING_RESOURCES = -1 };
int plat_load_string(unsigned number, char *buffer, int size);
// Primary language of the user (0x07 German, 0x09 English, 0x0A Spanish,
// 0x0C French, 0x1D Swedish, or any other primary language number).
int plat_user_language(void);

// --- message boxes --------------------------------------------------------
// A failure that ends the program and a warning are shown on Windows in the
// information box the environment's users know; on Linux their lines say
// error and warning, as an error says error and information note.
enum {
    PLAT_BOX_ERROR = 1,
    PLAT_BOX_INFORMATION = 2,
    PLAT_BOX_QUESTION = 3,
    PLAT_BOX_FAILURE = 4,
    PLAT_BOX_WARNING = 5
};
// Shows a desktop-owned message box with an OK button (Yes and No for a
// question) and returns when it is closed: 1 for OK or Yes, 0 for No. On
// Linux the text goes to standard error as one clear line, "caption: error:
// text" (warning:, note:; a question is answered from the terminal when there
// is one, else No).
int plat_message_box(const char *text, const char *caption, int kind);

// --- files ------------------------------------------------------------------
// The compiler's outputs are written to a new file beside their place and put
// in place when complete; the programs' inputs are read whole. Every
// operation answers PLAT_FILE_OK or one of these causes.
enum plat_file_result {
    PLAT_FILE_OK = 0,
    PLAT_FILE_FULL = -1,               // no room left on the disk (or over a quota)
    PLAT_FILE_DENIED = -2,             // no permission, a file in use
    PLAT_FILE_NO_FOLDER = -3,          // the folder is missing
    PLAT_FILE_IS_FOLDER = -4,          // a folder has the file's name
    PLAT_FILE_OTHER = -5,              // any other cause: plat_file_error gives the system's number
    PLAT_FILE_MISSING = -6,            // reading: no file has the name
    PLAT_FILE_NOT_REGULAR = -7,        // reading: a pipe, a device or a socket has the name
    PLAT_FILE_TOO_LARGE = -8,          // reading: more bytes than the reader takes
    PLAT_FILE_LINK_LOOP = -9,          // symbolic links that lead round in a circle (or too deep)
    PLAT_FILE_READ_ONLY_MEDIUM = -10,  // the file system or medium is read-only
    PLAT_FILE_NO_MEMORY = -11          // reading: no memory for the file's bytes
};
// A file being written.
typedef struct plat_file plat_file;
// Creates a new, empty file in the folder of path, named path followed by an
// ending that no file there has yet, open for writing only. Its name goes
// into name (size bytes). The file, or NULL with the cause in *failure.
plat_file *plat_file_create_beside(const char *path, char *name, size_t size, plat_file_result *failure);
// Writes length bytes behind those written before.
plat_file_result plat_file_write(plat_file *file, const void *bytes, size_t length);
// Puts everything written on the disk and closes the file; the file is closed
// whatever the answer.
plat_file_result plat_file_close(plat_file *file);
// Opens the regular file at path for writing behind its end, making it when
// it is not there. A pipe, a device or a socket in its place is refused with
// PLAT_FILE_NOT_REGULAR without waiting for a reader. The file, or NULL with
// the cause in *failure.
plat_file *plat_file_open_append(const char *path, plat_file_result *failure);
// Hands what was written so far to the system: PLAT_FILE_OK or the cause.
plat_file_result plat_file_flush(plat_file *file);
// Puts the file from in the place of to in one step, replacing the file there
// (a symbolic link itself, never the file it names). Both in one folder.
plat_file_result plat_file_replace(const char *from, const char *to);
// Reads the whole of the regular file at path, opened for reading only and
// without waiting: into *bytes, a new buffer (release it with free) of
// *length bytes followed by room zero bytes. Whatever is not a regular file
// is refused before a byte is read: PLAT_FILE_IS_FOLDER, PLAT_FILE_NOT_REGULAR
// (a named pipe, a device, a socket). PLAT_FILE_MISSING when there is no file,
// PLAT_FILE_LINK_LOOP, PLAT_FILE_DENIED, PLAT_FILE_NO_MEMORY or
// PLAT_FILE_OTHER otherwise; PLAT_FILE_TOO_LARGE for a file of more than limit
// bytes (*length is then its size, or limit + 1 when it grew while read).
// *bytes is NULL on every failure.
plat_file_result plat_file_read_whole(const char *path, uint64_t limit, size_t room, char **bytes, uint64_t *length);
// Removes a file (a symbolic link itself, never a folder); a file that does
// not exist is no failure.
plat_file_result plat_file_remove(const char *path);
// What path names, without following a symbolic link.
enum plat_path_type { PLAT_PATH_NONE = 0, PLAT_PATH_FILE = 1, PLAT_PATH_FOLDER = 2 };
plat_path_type plat_path_kind(const char *path);
// When the file at path (a link followed) was last written, in the platform's
// own units: only for comparing two files of one machine, later is larger.
// PLAT_FILE_OK with *time, PLAT_FILE_MISSING, or another cause.
plat_file_result plat_file_modified(const char *path, int64_t *time);
// Makes the folder path in a folder that exists; PLAT_FILE_OK also when a
// folder (or a link to one) is there already, PLAT_FILE_DENIED when a file is.
plat_file_result plat_folder_create(const char *path);
// The system's number of the cause of the last PLAT_FILE_OTHER.
int plat_file_error(void);
// Tests: the nth call of operation from now on fails with cause, changing
// nothing (nth 0 takes the planned failure back); cause is a plat_file_result.
enum plat_file_operation {
    PLAT_FILE_CREATE,
    PLAT_FILE_WRITE,
    PLAT_FILE_CLOSE,
    PLAT_FILE_REPLACE,
    PLAT_FILE_REMOVE,
    PLAT_FILE_READ,
    PLAT_FILE_OPERATIONS
};
void plat_file_fail(int operation, unsigned nth, int cause);
// A planned cause that ends the process at that call, as a kill would.
enum { PLAT_FILE_PLANNED_EXIT = -99, PLAT_FILE_PLANNED_EXIT_CODE = 137 };

// --- folder locks and listings ------------------------------------------------
// The lock of a folder between processes: one holder at a time. It goes with
// its holder, also when the holder is killed.
typedef struct plat_lock plat_lock;
enum plat_lock_result { PLAT_LOCK_OK = 0, PLAT_LOCK_BUSY = -1, PLAT_LOCK_FAILED = -2 };
// Takes the lock of folder, waiting at most wait_ms for another holder to let
// it go. The lock, or NULL with PLAT_LOCK_BUSY (still held after the wait) or
// PLAT_LOCK_FAILED (the folder cannot be opened; *cause says why) in *failure.
plat_lock *plat_folder_lock(const char *folder, uint32_t wait_ms, plat_lock_result *failure, plat_file_result *cause);
void plat_folder_unlock(plat_lock *lock);
// Calls visit with the name (no folder) of every file in folder, in no order.
// Non-zero when the folder could be read.
int plat_folder_each(const char *folder, void (*visit)(const char *name, void *context), void *context);
