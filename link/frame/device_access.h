// The device-link operations the frame calls, in one table: by default the
// device layer's own (link/device), replaceable by a fake relay in tests.
// Each operation answers in the device layer's own result type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/device/download.h"
#include "link/device/link_frames.h"
#include "link/device/program_check.h"
#include "link/device/relay.h"
#include "link/device/upload.h"
#include "platform/serial.h"

struct frame_device {
    serial_result (*port_open)(unsigned long port);  // SERIAL_OK or SERIAL_FAILED
    void (*port_close)(void);
    void (*set_firmware)(int flag);  // the firmware flag of the settings
    relay_result (*connect)(void);   // identify the relay: RELAY_OK or RELAY_FAILED
    // Downloads the project's program (link/device/download.h): DOWNLOAD_OK
    // or the failure, with its details; the frame shows what it means.
    download_result (*download)(const char *project_path, download_outcome *outcome);
    relay_result (*run)(void);   // RELAY_OK or RELAY_FAILED
    relay_result (*stop)(void);  // RELAY_OK or RELAY_FAILED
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
    serial_result (*open_failure)(char *device, size_t size, char *said, size_t said_size);
    // The download's way: 1 planned and read back, 0 the exact sequence
    // (NULL in a table that has no such choice).
    void (*set_fast_download)(int flag);
    // Without a download: takes the timer table behind the relay's marker
    // (reads only); RELAY_OK or RELAY_FAILED. NULL: the table of the model stays.
    relay_result (*locate_timer_table)(void);
    // Compares the relay's program with the project's, reads only: CHECK_SAME,
    // otherwise another CHECK_ code with its details. NULL: no check.
    check_result (*check_program)(const char *project_path, check_outcome *outcome);
    // The device that port number opens, into buffer: SERIAL_OK, or
    // SERIAL_PATH_TOO_LONG with its beginning. NULL: the table names none.
    serial_result (*device_path)(unsigned long port, char *buffer, size_t size);
    // 1: a download refuses a program of another model than the relay's;
    // 0: it sends it and says so (NULL in a table that has no such check).
    void (*set_model_check)(int flag);
    // Reads the relay's program, reads only (link/device/upload.h): UPLOAD_OK
    // or the failure. NULL: the table cannot upload.
    upload_result (*read_held)(relay_held_program *held, upload_progress progress);
    // The live watch's request kind on the callback's four words
    // (link/device/watch.h). NULL: the kind is not served.
    void (*watch_request)(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4);
    // How the last exchange went (why a connect failed); NULL: not told.
    void (*last_outcome)(link_outcome *outcome);
};

// The table in use.
const frame_device *frame_device_ops(void);
// Replaces the table (tests); NULL goes back to the device layer's.
void frame_set_device(const frame_device *device);
