// The serial devices of the machine, for rellink's port listing: which
// devices are present, where the device of a port number comes from, and
// whether another program has locked one. Linux scans /dev; Windows, where a
// port is COMn, lists none.
#pragma once

#include <cstddef>

enum {
    SERIAL_LIST_MAX = 64,     // devices listed, in name order; more are left out
    SERIAL_BY_ID_MAX = 1024,  // the /dev/serial/by-id names of one device, cut to fit
};

// Where the device of a port number comes from (platform/serial.h).
enum serial_device_source {
    SERIAL_SOURCE_DEFAULT = 0,      // the platform's own rule (/dev/ttyS<n-1>, COMn)
    SERIAL_SOURCE_ENVIRONMENT = 1,  // RELLINK_PORT<n>
    SERIAL_SOURCE_NAMED = 2,        // serial_platform_set_device (the user's settings)
};
serial_device_source serial_platform_device_source(unsigned long port);

// Calls visit for each serial device present: /dev/ttyS<n> with a UART
// behind it, /dev/ttyUSB<n> and /dev/ttyACM<n>, in that order and by number;
// by_id holds its /dev/serial/by-id names joined by ", " ("" for none).
// Returns how many were visited (0 on Windows).
int serial_platform_each_device(void (*visit)(const char *device, const char *by_id, void *context), void *context);

// Non-zero when both paths name one device (links followed); paths that name
// nothing compare as written.
int serial_platform_same_device(const char *first, const char *second);
// Non-zero when something has the name path.
int serial_platform_device_exists(const char *path);
// Non-zero when a UUCP lock file (/var/lock/LCK..NAME or /run/lock/LCK..NAME)
// of a process that is alive holds the device: a terminal program has it.
int serial_platform_lock_held(const char *device);
