// The compiler's side of the host channel: one host window, or the console.
#pragma once

#include <cstdint>
#include "platform/platform.h"

enum {
    PROGRESS_INTERVAL_MS = 500,  // progress reports are held back this long
    CONSOLE_CONVERT_MAX = 512    // console conversion buffer
};

void host_set_window(plat_window window);
// The window reports go to, or 0 when they go to the console.
plat_window host_window(void);
// Posts the colour and, when text is not NULL, the text (cut to 255
// characters in place). On the console only the text is written, as it is.
void host_send_text(char *text, uint32_t colour);
// The host's error report; on the console the text and a line feed.
void host_send_error(char *text);
// A diagnostic line of the shell's forms, written whole to standard error
// after the spinner's line is ended.
void host_console_diagnostic(const char *text);
// Asks the host window whether to stop: non-zero means stop. 0 without one.
int host_stop_query(void);
// Progress report of done out of total (total above 0), at most every 500 ms
// except the last one (done == total): 50..100 to the host, or the spinner
// and percentage on the console device.
void host_progress(uint32_t total, uint32_t done);
// Back to the start state (tests).
void host_channel_reset(void);
