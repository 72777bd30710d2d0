// What the console forms of rellink's windows share on Linux: which form is
// shown, the interrupts (Ctrl-C and the termination signals, taken by one
// thread) and reading an answer from the terminal.
#pragma once

#include <cstddef>

enum console_form { CONSOLE_STATUS = 0, CONSOLE_DIALOG = 1, CONSOLE_QUESTION = 2, CONSOLE_FORMS = 3 };

// Blocks the stop signals in this thread (and the threads it starts later) and
// starts the thread that takes them; once. A signal that was ignored when the
// program started (a background job) stays ignored.
void console_prepare_interrupts(void);
// Which form is shown decides what an interrupt does.
void console_set_shown(console_form form, int shown);
int console_shown(console_form form);
// The status window's Stop: set by the frame, called by interrupts.
void console_set_stop_handler(void (*on_stop)(void));
void console_stop(void);
// The interrupt waiting to be served (its signal number, 0 for none), which is
// then no longer pending.
int console_take_interrupt(void);
// Waits for a line on standard input while looking for interrupts. The line
// (cut to size - 1, its line feed removed) and LINE_READ; LINE_END_OF_INPUT;
// LINE_INTERRUPTED when an interrupt came first (it is left pending).
enum console_line { LINE_READ = 1, LINE_END_OF_INPUT = 0, LINE_INTERRUPTED = -1 };
console_line console_read_line(char *buffer, size_t size);
// Ends the status line on the terminal, if one is open (status_line_posix.cpp).
void console_finish_status_line(void);
