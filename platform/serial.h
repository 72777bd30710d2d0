// Serial port backends: the byte-level primitives of one port that each
// platform provides (platform/win32/serial_win32.cpp on a COM port,
// platform/posix/serial_posix.cpp on a tty device), and the platform's rule
// for which device a port number opens. The portable serial port layer
// (link/device/serial_port.h) forwards to a backend.
//
// Device of a port number:
//   On Windows port n is "COMn" (\\.\COMn above 9); nothing changes that.
//   On Linux, first match wins:
//   1. the environment variable RELLINK_PORT<n>, e.g. RELLINK_PORT1=/dev/pts/3
//      (the choice of one run; this is how the tests point port 1 at
//      relaysim's pseudo-terminal);
//   2. the path given by serial_platform_set_device(port, path) (the frame
//      passes the value from the user's settings file here);
//   3. /dev/ttyS<n-1>: port 1 is /dev/ttyS0, port 2 /dev/ttyS1 and so on.
// A path of SERIAL_DEVICE_MAX characters or more is never cut to fit (that
// would name another device): the port opens nothing and says why.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of opening a port and of naming its device.
enum serial_result {
    SERIAL_OK = 0,
    SERIAL_FAILED = -1,

    // Why an open failed; backends return them from open.
    SERIAL_NOT_FOUND = -2,      // no such device
    SERIAL_NO_PERMISSION = -3,  // the user may not open it
    SERIAL_NOT_A_PORT = -4,     // there, but not a serial port (terminal)
    SERIAL_IN_USE = -5,         // held by another program
    SERIAL_PATH_TOO_LONG = -6,  // the device path does not fit SERIAL_DEVICE_MAX
    SERIAL_SYSTEM_SAID = -7,    // another reason, in the system's own words (open_error)
};

enum {
    SERIAL_NO_BYTE = -1,      // read_byte: nothing is waiting
    SERIAL_DEVICE_MAX = 260,  // characters of a device path, NUL included
    SERIAL_PORT_MAX = 255,    // highest port number that can be named
    SERIAL_SAID_MAX = 128,    // characters of the system's words for a failed open, NUL included
};

// The primitives one backend provides; every one works on the backend's
// single port. `device` is the device path of the port as
// serial_platform_device_path gives it (a backend that names ports otherwise,
// as Windows does, uses the number). open returns SERIAL_OK or a reason
// above as an int, so that a replacement backend may give any other value:
// the layer takes that as SERIAL_FAILED. read_byte gives a byte or
// SERIAL_NO_BYTE. open_error gives the system's words for the last open that
// answered SERIAL_SYSTEM_SAID (NULL in a backend that never answers it).
struct serial_backend {
    int (*open)(unsigned long port, const char *device, unsigned long baud, char parity, int data_bits, int stop_bits);
    void (*close)(void);
    int (*set_dtr)(int on);
    int (*write)(const uint8_t *bytes, size_t length);
    int (*read_byte)(void);
    int (*wait_input)(uint32_t milliseconds);
    void (*purge)(void);
    const char *(*open_error)(void);
};

// The platform's backend.
const serial_backend *serial_platform_backend(void);

// Names the device of port number `port` (Linux; nothing on Windows); NULL or
// "" forgets it. A path too long to hold makes the port refuse to open until
// it is named again.
void serial_platform_set_device(unsigned long port, const char *path);
// The device that port `port` opens, by the rule above, into buffer.
// SERIAL_OK, or SERIAL_PATH_TOO_LONG when the path is too long for the layer
// or for buffer (buffer then holds its beginning).
serial_result serial_platform_device_path(unsigned long port, char *buffer, size_t size);
