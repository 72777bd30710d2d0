// The dialogue module as the environment's executor: registration with the
// system library, the service loop, and the callback through which the
// environment's requests reach the relay.
#pragma once

#include <cstdint>

#include "link/frame/ovcore_interface.h"

// Request kinds of the callback (w1's high byte).
enum {
    KIND_READ = 0x00,
    KIND_WRITE = 0x01,
    KIND_STOP = 0x02,
    KIND_RUN = 0x03,
    KIND_CYCLE = 0x04,
    KIND_INITIALISE = 0x05,
    KIND_END = 0x06,
    KIND_CHECK_PROGRAM = 0x10,  // the ovcore stand-in's own: is the relay's program the project's?
    KIND_WATCH = 0x11,          // the package's own: the live watch (link/device/watch.h)
    KIND_NAME = 0x20,
    KIND_INFORMATION = 0x30
};

// Status words of the callback (w1 on return).
enum {
    STATUS_DONE = 0x0000,
    STATUS_REFUSED = 0xFF00,
    STATUS_UNSUPPORTED = 0xFF03,
    STATUS_NO_NAME = 0xFFFF,
    // Kind 0x10, the program check (0xFF00: the relay did not answer).
    CHECK_STATUS_SAME = 0,
    CHECK_STATUS_DIFFERENT = 1,  // w2: the first differing address
    CHECK_STATUS_NOT_COMPILED = 2,
    CHECK_STATUS_FILES = 3,  // _MAIN.BIN or _MAIN.K cannot be compared
    // Kind 0x10 with sub-code 1 (this package's own): chunk w3 of the last
    // check's note, as kind 0x20 reads a name; 0xFFFF when it named nothing.
    CHECK_NOTE_CHUNKS = 1,
};

enum {
    NAME_TEXT_MAX = 127,        // characters of a variable's name text
    INFORMATION_VERSION = 805,  // answers of kind 0x30
    INFORMATION_BLOCK = 64
};

// The library entry the module calls (the program passes the real one; tests
// a fake).
void executor_set_entry(ovcore_entry_function entry);
// The project folder the program check compares with (the caller's text,
// which must live for the process; "" until set).
void executor_set_project_path(const char *project_path);

// Runs the executor service for instance with the project name (which must
// live for the process). Never returns: it ends the process with 128, 1, 0
// or -1.
[[noreturn]] void executor_service(unsigned instance, const char *project_name);

// The callback the library calls with the environment's requests.
void executor_callback(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4);

// Sends the withdraw request; sent at every end, registered or not.
void executor_withdraw(void);
