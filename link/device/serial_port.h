// Serial port layer: the one port of the process through which the dialogue
// module talks to the relay. Byte-level primitives only; it knows nothing of
// frames, timeouts or the relay's memory.
//
// The operations below forward to a backend: by default the platform's own
// (platform/win32/serial_win32.cpp on a COM port, platform/posix/serial_posix.cpp
// on a tty device); tests install another with serial_set_backend.
//
// Device of a port number on Linux, first match wins:
//   1. the environment variable RELLINK_PORT<n>, e.g. RELLINK_PORT1=/dev/pts/3
//      (the choice of one run; this is how the tests point port 1 at
//      relaysim's pseudo-terminal);
//   2. the path given by serial_set_device(port, path) (the frame passes the
//      value from the user's settings file here);
//   3. /dev/ttyS<n-1>: port 1 is /dev/ttyS0, port 2 /dev/ttyS1 and so on.
// A path of SERIAL_DEVICE_MAX characters or more is never cut to fit (that
// would name another device): the port opens nothing and says why.
// On Windows port n is "COMn" (\\.\COMn above 9); neither the environment
// nor serial_set_device changes that.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    SERIAL_OK = 0,
    SERIAL_FAILED = -1,

    // Why an open failed (serial_open_failure); backends return them too.
    SERIAL_NOT_FOUND = -2,         // no such device
    SERIAL_NO_PERMISSION = -3,     // the user may not open it
    SERIAL_NOT_A_PORT = -4,        // there, but not a serial port (terminal)
    SERIAL_IN_USE = -5,            // held by another program
    SERIAL_PATH_TOO_LONG = -6,     // the device path does not fit SERIAL_DEVICE_MAX

    // Line settings of the relay.
    RELAY_BAUD = 115200,
    RELAY_PARITY = 'E',
    RELAY_DATA_BITS = 7,
    RELAY_STOP_BITS = 1,

    SERIAL_DEVICE_MAX = 260,   // characters of a device path, NUL included
    SERIAL_PORT_MAX = 255,     // highest port number that can be named
};

// The primitives one backend provides; every one works on the backend's
// single port. `device` is the Linux device path of the port (a backend that
// names ports otherwise, as Windows does, uses the number). open returns 0
// or a reason above (any other negative value counts as SERIAL_FAILED).
struct serial_backend {
    int (*open)(unsigned long port, const char *device, unsigned long baud, char parity,
                int data_bits, int stop_bits);
    void (*close)(void);
    int (*set_dtr)(int on);
    int (*write)(const uint8_t *bytes, size_t length);
    int (*input_pending)(void);
    int (*read_byte)(void);
    int (*wait_input)(uint32_t milliseconds);
    void (*purge)(void);
};

// The platform's backend (defined in platform/*/serial_*.cpp).
const serial_backend *serial_platform_backend(void);
// The platform's own name of port number `port` (/dev/ttyS<n-1>, COM<n>) into
// buffer, cut to fit; defined beside the backend. Non-zero where a port can
// be given another device by path (Linux), 0 where the number alone names it.
int serial_platform_device(unsigned long port, char *buffer, size_t size);
// Replaces the backend (tests); NULL goes back to the platform's. The port of
// the backend being replaced is closed first.
void serial_set_backend(const serial_backend *backend);

// Opens port number `port` with the given line settings, closing any port that
// is open first. Parity is a letter E, O, M, S or N in either case (any other
// keeps the driver's parity); stop bits 1 or 2. Returns 0, or -1 when the
// device cannot be opened or set up (the layer is then closed;
// serial_open_failure says why).
int serial_open(unsigned long port, unsigned long baud, char parity, int data_bits, int stop_bits);
// Why the last serial_open failed: a SERIAL_ reason (SERIAL_OK after a
// success), and the device it tried into device (cut to size - 1; for a path
// too long, its beginning).
int serial_open_failure(char *device, size_t size);
// Closes the port and ends what the backend runs for it; never hangs. Safe
// when nothing is open.
void serial_close(void);
// Raises (on != 0) or lowers DTR. Non-zero when the driver accepted it; no
// caller needs the result (a pseudo-terminal refuses it, harmlessly).
int serial_set_dtr(int on);
// Hands the whole block to the port. The bytes are copied or sent before the
// call returns, so the caller's buffer may go at once. Non-zero when the port
// took them; the link does not rely on it (a lost line shows as no reply).
int serial_write(const uint8_t *bytes, size_t length);
// 1 when at least one received byte is waiting, else 0 (also when closed).
int serial_input_pending(void);
// The next received byte (0 to 255), or -1 at once when none is waiting.
int serial_read_byte(void);
// Waits up to `milliseconds` for received input without keeping a processor
// busy. 1 when input may be waiting, 0 after the time (or when closed). It
// may return early; callers check with serial_read_byte.
int serial_wait_input(uint32_t milliseconds);
// Discards both queues and anything read ahead.
void serial_purge(void);

// Names the device of port number `port` on Linux (see above); NULL or ""
// forgets it. A path too long to hold makes the port refuse to open until it
// is named again.
void serial_set_device(unsigned long port, const char *path);
// The device that port `port` opens, into buffer. SERIAL_OK, or
// SERIAL_PATH_TOO_LONG when the path is too long for the layer or for buffer
// (buffer then holds its beginning).
int serial_device_path(unsigned long port, char *buffer, size_t size);

// Opens the relay's port `port` (the frame's `comport` setting) at 115200
// baud, even parity, 7 data bits, 1 stop bit, and raises DTR. 0, or -1 when
// the port cannot be opened (nothing else is then done; serial_open_failure
// says why).
int relay_port_open(unsigned long port);
