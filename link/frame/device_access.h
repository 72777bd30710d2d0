// The device-link operations the frame calls, in one table: by default the
// device layer's own (link/device), replaceable by a fake relay in tests.
// The codes travel as plain ints with the device layer's values: SERIAL_ of
// platform/serial.h, RELAY_, DOWNLOAD_ and CHECK_ of link/device/relay.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/device/relay.h"
#include "platform/serial.h"

struct frame_device {
    int (*port_open)(unsigned long port);  // SERIAL_OK or SERIAL_FAILED
    void (*port_close)(void);
    void (*set_firmware)(int flag);  // the firmware flag of the settings
    int (*connect)(void);            // identify the relay: RELAY_OK or RELAY_FAILED
    // Downloads the project's program with its status and progress texts;
    // DOWNLOAD_OK, and on a failure it shows its message and ends the module.
    int (*download)(const char *project_path);
    int (*run)(void);   // RELAY_OK or RELAY_FAILED
    int (*stop)(void);  // RELAY_OK or RELAY_FAILED
    // The executor's variable read and write on the callback's four words.
    void (*read_request)(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4);
    void (*write_request)(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4);
    // Name of a variable in the debug text by key form (1 first, 2 second);
    // NULL when it has none. The text lives until the next lookup.
    const char *(*name_form)(unsigned type, unsigned number, int form);
    // Names the device that port number opens (Linux); NULL or "" forgets it.
    void (*set_device)(unsigned long port, const char *path);
    // Why the last port_open failed (a SERIAL_ reason; SERIAL_OK after a
    // success) and the device it tried (the one it opened), cut to size - 1;
    // for SERIAL_SYSTEM_SAID the system's words into said, cut likewise.
    int (*open_failure)(char *device, size_t size, char *said, size_t said_size);
    // The download's way: 1 planned and read back, 0 the exact sequence
    // (NULL in a table that has no such choice).
    void (*set_fast_download)(int flag);
    // Without a download: takes the timer table behind the relay's marker
    // (reads only); RELAY_OK or RELAY_FAILED. NULL: the table of the model stays.
    int (*locate_timer_table)(void);
    // Compares the relay's program with the project's, reads only: CHECK_SAME,
    // otherwise another CHECK_ code with the note to show (and for
    // CHECK_DIFFERENT the first differing address). NULL: no check.
    int (*check_program)(const char *project_path, uint32_t *difference, char *note, size_t size);
    // The device that port number opens, into buffer: SERIAL_OK, or
    // SERIAL_PATH_TOO_LONG with its beginning. NULL: the table names none.
    int (*device_path)(unsigned long port, char *buffer, size_t size);
};

// The table in use.
const frame_device *frame_device_ops(void);
// Replaces the table (tests); NULL goes back to the device layer's.
void frame_set_device(const frame_device *device);
