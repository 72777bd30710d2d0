// Serial port layer: the one port of the process through which the dialogue
// module talks to the relay. Byte-level primitives only; it knows nothing of
// frames, timeouts or the relay's memory.
//
// The operations below forward to a backend: by default the platform's own
// (platform/serial.h, which also says which device a port number opens);
// tests install another with serial_set_backend.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

// Line settings of the relay.
enum {
    RELAY_BAUD = 115200,
    RELAY_PARITY = 'E',
    RELAY_DATA_BITS = 7,
    RELAY_STOP_BITS = 1,
};

// Replaces the backend (tests); NULL goes back to the platform's. The port of
// the backend being replaced is closed first.
void serial_set_backend(const serial_backend *backend);

// Opens port number `port` with the given line settings, closing any port that
// is open first. Parity is a letter E, O, M, S or N in either case (any other
// keeps the driver's parity); stop bits 1 or 2. Returns SERIAL_OK, or
// SERIAL_FAILED when the device cannot be opened or set up (the layer is then
// closed; serial_open_failure says why).
serial_result serial_open(unsigned long port, unsigned long baud, char parity, int data_bits, int stop_bits);
// Why the last serial_open failed: a SERIAL_ reason (SERIAL_OK after a
// success), and the device it tried into device (cut to size - 1; for a path
// too long, its beginning). After a success the device is the one opened.
serial_result serial_open_failure(char *device, size_t size);
// The system's words for the last serial_open that failed with
// SERIAL_SYSTEM_SAID; "" after any other outcome.
const char *serial_open_said(void);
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
// The next received byte (0 to 255), or SERIAL_NO_BYTE at once when none is
// waiting.
int serial_read_byte(void);
// Waits up to `milliseconds` for received input without keeping a processor
// busy. 1 when input may be waiting, 0 after the time (or when closed). It
// may return early; callers check with serial_read_byte.
int serial_wait_input(uint32_t milliseconds);
// Discards both queues and anything read ahead.
void serial_purge(void);

// Names the device of port number `port` on Linux (platform/serial.h); NULL
// or "" forgets it. A path too long to hold makes the port refuse to open until it
// is named again.
void serial_set_device(unsigned long port, const char *path);
// The device that port `port` opens, into buffer. SERIAL_OK, or
// SERIAL_PATH_TOO_LONG when the path is too long for the layer or for buffer
// (buffer then holds its beginning).
serial_result serial_device_path(unsigned long port, char *buffer, size_t size);

// Opens the device at path as relay_port_open opens a port (Linux; the port
// listing's probe). SERIAL_OK, or SERIAL_FAILED with serial_open_failure
// saying why (SERIAL_IN_USE for a device another program holds by its
// exclusive mode or lock).
serial_result serial_open_device(const char *device);
// Opens the relay's port `port` (the frame's `comport` setting) at 115200
// baud, even parity, 7 data bits, 1 stop bit, and raises DTR. SERIAL_OK, or
// SERIAL_FAILED when the port cannot be opened (nothing else is then done; serial_open_failure
// says why).
serial_result relay_port_open(unsigned long port);
