// Probing a serial device for a relay: the identification request, sent
// only to a device that no other program holds, with a short bound on the
// wait.
#pragma once

#include <cstddef>

#include "platform/serial.h"

enum probe_result {
    PROBE_ANSWERED = 0,     // a relay answered; its model is named
    PROBE_SILENT = -1,      // opened, but no reply in good form came in time
    PROBE_NOT_OPENED = -2,  // the device cannot be opened (reason says why)
    PROBE_HELD = -3,        // another program holds the device: nothing was sent
};

enum {
    PROBE_WITHIN_MS = 200,  // the longest a device is waited for
    PROBE_MODEL_MAX = 24,   // the model name: identification bytes 0 to 22 and a NUL
};

// Probes the device at path. Another program holds it when a UUCP lock file
// of a live process names it, or when it refuses a second opening (its
// exclusive mode, or the lock every rellink takes on its port): then nothing
// is sent and the device is left as it was. Otherwise the device is opened
// as the relay's port, the identification block is asked for once, and the
// device is closed again. PROBE_ANSWERED with the model in model (cut to
// size - 1), or another probe_result; *reason holds the serial layer's reason
// for PROBE_NOT_OPENED.
probe_result port_probe(const char *device, char *model, size_t size, serial_result *reason);
