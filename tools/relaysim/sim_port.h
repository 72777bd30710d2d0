// The pseudo-terminal on which relaysim plays the relay, and the paced
// sending of replies at a line's speed.
#pragma once

#include <cstdint>

enum port_result {
    PORT_OK = 0,
    PORT_OPEN_FAILED = -1,
    PORT_LINK_FAILED = -2,
    PORT_TERMINATED = -3,  // a termination signal ended a send
    PORT_STALLED = -4,     // nobody reads: the rest of a reply was dropped
};

enum {
    PORT_PATH_MAX = 256,
    PORT_BITS_PER_CHARACTER = 10,  // start, 7 data, parity, stop
    PORT_WRITE_STALL_MS = 2000,
    PORT_PACING_STEP_NS = 1000000,  // paced bytes leave in batches of 1 ms
    PORT_WATCH_BUFFER = 1024,
};

// Opens the pty master, sets the terminal raw and keeps the terminal side
// open itself, so clients can come and go. With link_path, a symbolic link
// there points at the terminal (an existing symbolic link is replaced, any
// other file is refused). PORT_OK, PORT_OPEN_FAILED or PORT_LINK_FAILED.
port_result port_open(const char *link_path);
// The terminal's device path.
const char *port_device_path(void);
// The master side, non-blocking, for polling and reading.
int port_fd(void);
// A descriptor that becomes readable when a client opens or closes the
// terminal, or -1 when the system cannot watch it.
int port_watch_fd(void);
// Takes the waiting open and close notices. When the last client has closed
// the terminal it is made as a serial port is for its next user: not
// exclusive (a client's TIOCEXCL would otherwise outlive it, since relaysim
// keeps the terminal open) and without the bytes that nobody read.
void port_on_watch_event(void);
// Closes both sides and removes the symbolic link if it still points here.
void port_close(void);

// 0 turns pacing off (the default).
void port_set_baud(long baud);
// The time one character takes on the line; 0 without pacing.
int64_t port_character_ns(void);

// Sends bytes, the first not before start_ns; with pacing, byte i leaves
// when i + 1 characters' time has passed since the start. Stores the time
// the last byte left in *done_ns. PORT_OK, PORT_TERMINATED or PORT_STALLED.
port_result port_send(const char *bytes, int length, int64_t start_ns, int64_t *done_ns);
