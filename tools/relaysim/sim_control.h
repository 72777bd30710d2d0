// The control input: commands, one per line, that change the relay's
// inputs, counters, timers and memory while it runs. Each command is
// answered on standard output with "ok" or "error: REASON".
//
//   input N 0|1          input N (1 to the model's inputs): bit N + 1
//   bit B 0|1            bit B of the bit image
//   counter N VALUE      counter N (1 to 16), 16 bits
//   timer N VALUE        current value of timer N (1 to 16), 16 bits
//   poke ADDRESS BYTE... bytes at an address, read-only areas included
//   run | stop           the RUN state
//   fault KIND[:N[:COUNT]][=MS]
//                        a fault as --fault gives it, N counted from the
//                        next request on
//   dump FILE            the memory image now, as --dump writes it
//   quit                 ends relaysim as a termination signal does
// Numbers are decimal or 0x-prefixed hexadecimal.
#pragma once

enum control_result { CONTROL_OK = 0, CONTROL_OPEN_FAILED = -1 };

enum {
    CONTROL_LINE_MAX = 256,  // longer lines are refused, not split
    CONTROL_POKE_MAX = 64,
};

// Opens the control input: "-" is standard input, anything else a FIFO
// that is made when missing. CONTROL_OK or CONTROL_OPEN_FAILED.
control_result control_open(const char *path);
// The descriptor to poll, or -1 when the input is closed (end of stdin).
int control_fd(void);
// Reads what is waiting and carries out every complete line.
void control_on_readable(void);
// Non-zero after a quit command.
int control_quit_requested(void);
// Closes the input and removes a FIFO that control_open made.
void control_close(void);

// Carries out one command line; COMMAND_DONE, or COMMAND_REFUSED with the
// reason in reason.
enum command_result { COMMAND_DONE = 0, COMMAND_REFUSED = -1 };
command_result control_execute(const char *line, char *reason, int capacity);
