// Serial port layer: the one port of the process through which the dialogue
// module talks to the relay. Byte-level primitives only; it knows nothing of
// frames, timeouts or the relay's memory.
//
// The operations below forward to a backend: by default the platform's own
// (platform/win32/serial_win32.cpp on a COM port, platform/posix/serial_posix.cpp
// on a tty device); tests install another with serial_set_backend.
//
// Device of a port number on Linux, first match wins:
//   1. the path given by serial_set_device(port, path) (the frame passes the
//      value from its settings file here);
//   2. the environment variable RELLINK_PORT<n>, e.g. RELLINK_PORT1=/dev/pts/3
//      (this is how the tests point port 1 at relaysim's pseudo-terminal);
//   3. /dev/ttyS<n-1>: port 1 is /dev/ttyS0, port 2 /dev/ttyS1 and so on.
// On Windows port n is "COMn" (\\.\COMn above 9) and serial_set_device has
// no effect.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    SERIAL_OK = 0,
    SERIAL_FAILED = -1,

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
// names ports otherwise, as Windows does, uses the number).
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
// Replaces the backend (tests); NULL goes back to the platform's. The port of
// the backend being replaced is closed first.
void serial_set_backend(const serial_backend *backend);

// Opens port number `port` with the given line settings, closing any port that
// is open first. Parity is a letter E, O, M, S or N in either case (any other
// keeps the driver's parity); stop bits 1 or 2. Returns 0, or -1 when the
// device cannot be opened or set up (the layer is then closed).
int serial_open(unsigned long port, unsigned long baud, char parity, int data_bits, int stop_bits);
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
// forgets it. Cut to SERIAL_DEVICE_MAX - 1 characters.
void serial_set_device(unsigned long port, const char *path);
// The device path that port `port` opens on Linux, into buffer (cut to fit).
void serial_device_path(unsigned long port, char *buffer, size_t size);

// Opens the relay's port `port` (the frame's `comport` setting) at 115200
// baud, even parity, 7 data bits, 1 stop bit, and raises DTR. 0, or -1 when
// the port cannot be opened (nothing else is then done).
int relay_port_open(unsigned long port);
