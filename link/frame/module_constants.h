// What every module of the dialogue module's frame shares: its identity, the
// process's exit codes and its buffer sizes.
#pragma once

// Module identity.
enum { MODULE_VERSION = 8, MODULE_REVISION = 5 };
#define MODULE_NAME "rellink"

// Exit codes of the process.
enum {
    EXIT_CLOSED = 0,          // settings dialog closed, or the executor's end request
    EXIT_BY_USER = 1,         // Stop, Escape, the host's stop answer, the dis-install question
    EXIT_FAILED = -1,         // port, connection, download, debug text, memory, instance taken
    EXIT_SERVICE_ENDED = 128  // the executor service ended normally
};

enum {
    LOG_COLOUR = 0x800000,  // pane lines of the module
    BANNER_COLOUR = 0x000000,
    BANNER_SECOND_COLOUR = 0xFFFFFF,
    TEXT_BUFFER = 1024,   // a loaded or formatted text
    USAGE_BUFFER = 4096,  // the shell's help
    TIME_TEXT = 16        // "%u:%2.2u %2.2u"
};
