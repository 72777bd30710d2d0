// The dialogue module's run: the command line, the start-up steps, the end
// routine and the ways it shows texts to the user or the environment.
#pragma once

#include <cstdint>

#include "link/frame/command_line.h"

// Module identity.
enum { MODULE_VERSION = 8, MODULE_REVISION = 5 };
#define MODULE_NAME "rellink"

// Exit codes of the process.
enum {
    EXIT_CLOSED = 0,           // settings dialog closed, or the executor's end request
    EXIT_BY_USER = 1,          // Stop, Escape, the host's stop answer, the dis-install question
    EXIT_FAILED = -1,          // port, connection, download, debug text, memory, instance taken
    EXIT_SERVICE_ENDED = 128   // the executor service ended normally
};

// Catalogue numbers of the module's texts.
enum {
    MSG_BANNER = 1,            // "ZUZOV2 V%u.%3.3u dialogue module"
    MSG_DOWNLOADING = 4,
    MSG_PERCENT = 15,          // "%3u%% transfered"
    MSG_CAPTION = 21,          // "ZUZOV2 dialogue module"
    MSG_CONNECTING = 23,
    MSG_UNINSTALL_QUESTION = 24,
    MSG_DEVICE_TOO_LONG = 40,  // "Port %lu: the device path %.60s... is longer than %u characters; ..."
    MSG_PORT_DEVICE = 41,      // "Port %lu, device %s: %s." with the reason below
    MSG_REASON_NOT_FOUND = 42,
    MSG_REASON_NO_PERMISSION = 43,
    MSG_REASON_NOT_A_PORT = 44,
    MSG_REASON_IN_USE = 45,
    MSG_REASON_OTHER = 46,
    MSG_SETTINGS_NOT_SAVED = 47,   // "The settings were not saved: ... %s ..."
    MSG_SETTINGS_TOO_LARGE = 48,   // "The settings file %s is larger than %lu bytes ..."
    MSG_USAGE = 70,            // the shell's command line (Linux)
    MSG_BUILT_WITH = 71,       // "built with %s"
    MSG_UNKNOWN_OPTION = 72,   // "unknown option %s; ..."
    MSG_TWO_FOLDERS = 73,      // "two project folders: %s and %s; ..."
    MSG_OPEN_FAILED = 1022,    // "impossible to open the %s file being read"
    MSG_READ_FAILED = 1023,    // "impossible to read the %s file"
    MSG_NO_MEMORY = 1028,
    MSG_NO_RELAY = 1055,
    MSG_INSTANCE_TAKEN = 1056,
    MSG_NO_PORT = 1057,
    MSG_STOP = 1059,
    MSG_CONNECTED = 1060,      // "Connected to %lu bauds"
    MSG_RUN = 1062,
    MSG_STOPPED = 1063,
    MSG_INITIALISED = 1064,
    MSG_UNINSTALLED_BY_USER = 1066,
    MSG_INSTALLED = 1067,
    MSG_UNINSTALLED = 1068
};

enum {
    LOG_COLOUR = 0x800000,     // pane lines of the module
    BANNER_COLOUR = 0x000000,
    BANNER_SECOND_COLOUR = 0xFFFFFF,
    TEXT_BUFFER = 1024,        // a loaded or formatted text
    USAGE_BUFFER = 4096,       // the shell's help
    TIME_TEXT = 16             // "%u:%2.2u %2.2u"
};

// Runs the module over a quoted command line (Windows) or the shell's
// arguments (Linux: line NULL). Never returns: every way ends the process.
[[noreturn]] void rellink_start(const char *line, int argc, const char *const *argv);

// Cleans up and ends the process with code; from any thread. Never returns.
// When another thread is already ending the process, the caller waits for it.
[[noreturn]] void end_module(int code);
// The executor's own ends: the normal end (128) and its end request (0).
[[noreturn]] void end_module_service(void);
[[noreturn]] void end_module_request(void);

// A text as a message: to the environment's client windows with a host
// window, else a message box (Linux: a line on standard error).
void show_message(unsigned number);
void show_message_text(const char *text);
// A note: a pane line with a host window; standalone the status line, for a
// moment (Linux: a line on standard output).
void show_note(const char *text);
// The project folder of the run (PROJECTPATH).
const char *frame_project_path(void);
// A time-stamped pane line with a host window: catalogue text number,
// formatted with argument when it is not NULL; nothing standalone.
void log_line(unsigned number, const char *argument);
// The local time as "%u:%2.2u %2.2u" (9:05 07).
void local_time_text(char *buffer, int size);

// The project's upper-cased _MAIN.DBG, NUL-terminated; NULL before loading
// and after the executor's end request.
const char *debug_text(void);
enum {
    DEBUG_TEXT_OK = 0,
    DEBUG_TEXT_NOT_OPENED = -1,
    DEBUG_TEXT_NO_MEMORY = -2,
    DEBUG_TEXT_NOT_READ = -3,
};
// Loads the debug text of the project at project_path. DEBUG_TEXT_OK, also
// when there is no _MAIN.DBG beside the project's _MAIN.BIN: a program
// without definitions, served with an empty text. Otherwise the code of a
// debug text that is there but cannot be opened or read, or of a missing one
// without a program beside it (DEBUG_TEXT_NOT_OPENED).
int debug_text_load(const char *project_path);
void debug_text_free(void);
// The path of the debug text, for its message.
int debug_text_path(const char *project_path, char *buffer, int size);
