// The dialogue module's side of the host channel: the host window and the
// table of the environment's client windows that receive broadcasts.
#pragma once

#include <cstdint>
#include "platform/platform.h"

enum { CLIENT_WINDOWS = 16 };

void link_host_set(plat_window window);
plat_window link_host_window(void);
// Entry index (0..15) of the client window table; 0 empties it.
void client_window_set(int index, plat_window window);
plat_window client_window(int index);

// A pane line to every live client window: the colour (when colour_flag), the
// text (when not NULL), the second colour (when second_flag). Only with a host.
void broadcast_pane_line(const char *text, int colour_flag, uint32_t colour, int second_flag, uint32_t second_colour);
// Pane clear to every live client window, host or not.
void broadcast_pane_clear(void);
// With a host: HN_ERROR to every live client window; without: a message box.
void broadcast_error(const char *text);
// With a host: HN_LINK_INFORMATION to every live client window; without: a
// box of kind (BOX_INFORMATION, BOX_FAILURE or BOX_WARNING below).
void broadcast_information(const char *text, int kind);
// With a host: asks it (non-zero: stop). Without: Escape held down.
int host_stop_query(void);
void host_progress_percent(unsigned percentage);
void host_progress_start(const char *title);
void host_progress_start_number(unsigned number);
void host_progress_end(void);
int host_progress_open(void);

// Message boxes of the platform (desktop-owned, OK button); tests may replace.
// A failure that ends the module and a warning look like information on
// Windows; on the Linux console they read error and warning.
enum { BOX_ERROR = 1, BOX_INFORMATION = 2, BOX_FAILURE = 3, BOX_WARNING = 4 };
void link_message_box(const char *text, int kind);
