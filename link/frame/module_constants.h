// What every module of the dialogue module's frame shares: its identity, the
// process's exit codes, the catalogue numbers of its texts and its buffer sizes.
#pragma once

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
