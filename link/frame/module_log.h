// How the dialogue module tells the user or the environment: messages, and
// the time-stamped lines of the host's pane.
#pragma once

// A failure the module ends on, as a message: to the environment's client
// windows with a host window, else a message box (Linux: a line on standard
// error that says error).
void show_failure(unsigned number);
void show_failure_text(const char *text);
// A warning, shown as a failure is (Linux: the line says warning).
void show_warning_text(const char *text);
// A time-stamped pane line with a host window: catalogue text number,
// formatted with argument when it is not NULL; nothing standalone.
void log_line(unsigned number, const char *argument);
// A pane line of a text as it is (no time stamp) with a host window;
// nothing standalone.
void log_text(const char *text);
// The local time as "%u:%2.2u %2.2u" (9:05 07).
void local_time_text(char *buffer, int size);
