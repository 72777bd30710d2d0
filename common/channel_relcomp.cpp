#include "common/channel_relcomp.h"

#include <cstdio>
#include <cstring>

#include "common/channel.h"

struct channel_state {
    plat_window host;
    unsigned spinner_index;
    uint32_t report_deadline;
    // The first report is never held back: a deadline of 0 compared with a tick
    // count at or past 2^31 (a long-running machine) would hold back every
    // report but the last.
    int reported_once;
    // The spinner's line on the terminal is open (no line end yet): a text that
    // follows on the console starts on a line of its own.
    int spinner_line_open;
};

static channel_state channel;

static void end_spinner_line(void)
{
    if (channel.spinner_line_open) {
        plat_console_direct(PLAT_CONSOLE_LINE_END);
        channel.spinner_line_open = 0;
    }
}

static const char SPINNER[] = "-\\|/";

void host_set_window(plat_window window)
{
    channel.host = window;
}

// Reports go to the window only where the platform can reach one.
plat_window host_window(void)
{
    return plat_host_windows() ? channel.host : 0;
}

static void cut_for_atom(char *text)
{
    if (strlen(text) > ATOM_TEXT_MAX)
        text[ATOM_TEXT_MAX] = 0;
}

// Writes text to the console in pieces that fit the conversion buffer, so a
// longer text is printed whole. The texts end their lines with CR LF, as the
// host window takes them; on the console each CR LF becomes the console's
// own line end.
static void console_write_whole(const char *text)
{
    static const char line_end[] = PLAT_CONSOLE_LINE_END;
    char piece[CONSOLE_CONVERT_MAX];
    size_t used = 0;
    for (const char *p = text; *p; p++) {
        const char *add = p;
        size_t n = 1;
        if (p[0] == '\r' && p[1] == '\n') {
            add = line_end;
            n = sizeof line_end - 1;
            p++;
        }
        if (used + n > sizeof piece - 1) {
            piece[used] = 0;
            plat_console_write(piece);
            used = 0;
        }
        memcpy(piece + used, add, n);
        used += n;
    }
    if (used > 0) {
        piece[used] = 0;
        plat_console_write(piece);
    }
}

void host_send_text(char *text, uint32_t colour)
{
    plat_window window = host_window();
    if (window) {
        plat_post(window, WM_HOST_NOTIFY, HN_TEXT_COLOUR, (intptr_t)colour);
        if (text) {
            cut_for_atom(text);
            plat_post(window, WM_HOST_NOTIFY, HN_TEXT, plat_atom_add(text));
        }
        return;
    }
    if (text) {
        end_spinner_line();
        console_write_whole(text);
    }
}

void host_send_error(char *text)
{
    plat_window window = host_window();
    if (window) {
        cut_for_atom(text);
        plat_post(window, WM_HOST_NOTIFY, HN_ERROR, plat_atom_add(text));
        return;
    }
    end_spinner_line();
    console_write_whole(text);
    plat_console_write("\n");
}

void host_console_diagnostic(const char *text)
{
    end_spinner_line();
    plat_console_error(text);
}

int host_stop_query(void)
{
    plat_window window = host_window();
    if (!window)
        return 0;
    return plat_send(window, WM_HOST_NOTIFY, HN_STOP_QUERY, 0) != 0;
}

void host_progress(uint32_t total, uint32_t done)
{
    if (total == 0)
        return;
    uint32_t now = plat_tick_count();
    if (done != total && channel.reported_once && (int32_t)(channel.report_deadline - now) >= 0)
        return;
    uint32_t percentage = (uint32_t)((uint64_t)done * 100u / total);
    plat_window window = host_window();
    if (window) {
        plat_post(window, WM_HOST_NOTIFY, HN_PROGRESS, (intptr_t)percentage / 2 + 50);
    } else {
        char mark = percentage == 100 ? ' ' : SPINNER[channel.spinner_index];
        char line[32];
        snprintf(line, sizeof line, "\r%c %lu%%", mark, (unsigned long)percentage);
        plat_console_direct(line);
        channel.spinner_index = (channel.spinner_index + 1) & 3;
        channel.spinner_line_open = 1;
        if (done == total)
            end_spinner_line();
    }
    channel.report_deadline = now + PROGRESS_INTERVAL_MS;
    channel.reported_once = 1;
}

void host_channel_reset(void)
{
    channel = channel_state{};
}
