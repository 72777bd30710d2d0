// The status window on Linux: a status line and progress bar on the
// terminal (each new text on a line of its own when the output is no
// terminal); Escape or Ctrl-C stops.
#include "link/frame/frame_ui.h"
#include "link/frame/posix/console_posix.h"
#include "platform/platform_link.h"

#include <cstdio>
#include <cstring>

#include <string>

enum {
    STATUS_TEXT_MAX = 1023,  // as the status window's text buffer
    STATUS_BAR_WIDTH = 30,
    TERMINAL_COLUMNS = 80,  // when the terminal does not say
};

static void copy_cut(char *buffer, size_t size, const char *text)
{
    snprintf(buffer, size, "%s", text ? text : "");
}

static char status_text[STATUS_TEXT_MAX + 1];
static char status_printed[STATUS_TEXT_MAX + 1];     // the line shown last
static int status_progress = -1;                     // -1: no bar
static char status_stop_label[STATUS_TEXT_MAX + 1];  // the Stop button's label, "" for none
static int status_line_open;                         // a terminal line waits for its end

static int stdout_terminal(void)
{
    static int answer = -1;
    if (answer < 0)
        answer = plat_stdout_terminal();
    return answer;
}

static int terminal_columns(void)
{
    int columns = plat_terminal_columns();
    return columns > 0 ? columns : TERMINAL_COLUMNS;
}

// The status text on one line: each run of line ends becomes one blank.
static void flatten(const char *text, char *line, size_t size)
{
    size_t n = 0;
    bool in_break = false;
    for (const char *p = text; *p && n + 1 < size; p++) {
        if (*p == '\n' || *p == '\r') {
            if (!in_break && n > 0)
                line[n++] = ' ';
            in_break = true;
            continue;
        }
        in_break = false;
        line[n++] = *p;
    }
    line[n] = 0;
}

static void status_draw(void)
{
    char line[STATUS_TEXT_MAX + 1];
    flatten(status_text, line, sizeof line);
    std::string shown = line;
    if (status_progress >= 0) {
        int filled = status_progress * STATUS_BAR_WIDTH / 100;
        shown += " [" + std::string((size_t)filled, '#') + std::string((size_t)(STATUS_BAR_WIDTH - filled), '.') + "]";
    }
    if (!stdout_terminal()) {
        // A log or a pipe: each new text once, on a line of its own.
        if (strcmp(status_printed, line) == 0)
            return;
        copy_cut(status_printed, sizeof status_printed, line);
        plat_console_write((std::string(line) + "\n").c_str());
        return;
    }
    if (status_stop_label[0])
        shown += std::string("  (Esc, Ctrl-C: ") + status_stop_label + ")";
    size_t width = (size_t)terminal_columns() - 1;
    if (shown.size() > width && status_progress < 0 && !status_stop_label[0]) {
        // A note longer than the terminal is wrapped at blanks, not cut.
        std::string wrapped;
        size_t start = 0;
        while (shown.size() - start > width) {
            size_t cut = shown.rfind(' ', start + width);
            if (cut == std::string::npos || cut <= start)
                cut = start + width;
            wrapped += shown.substr(start, cut - start) + "\n";
            start = cut < shown.size() && shown[cut] == ' ' ? cut + 1 : cut;
        }
        shown = wrapped + shown.substr(start);
    } else if (shown.size() > width) {
        shown.resize(width);  // a progress line is drawn over itself
    }
    if (status_line_open && shown == status_printed)
        return;  // the bar and its text change in two steps: draw once
    copy_cut(status_printed, sizeof status_printed, shown.c_str());
    plat_console_write(("\r\033[K" + shown).c_str());
    status_line_open = 1;
}

void console_finish_status_line(void)
{
    if (status_line_open)
        plat_console_write("\n");
    status_line_open = 0;
}

void ui_status_class_register(void)
{
    plat_terminal_remember();
    plat_set_exit_routine(console_finish_status_line);
    console_prepare_interrupts();
}

void ui_status_class_unregister(void) {}

void ui_status_open(const char *text)
{
    console_finish_status_line();
    copy_cut(status_text, sizeof status_text, text);
    status_printed[0] = 0;
    status_progress = -1;
    status_stop_label[0] = 0;
    console_set_shown(CONSOLE_STATUS, 1);
    status_draw();
    // An interrupt that came while nothing was shown stops the module now.
    if (console_take_interrupt())
        console_stop();
}

void ui_status_close(void)
{
    if (!console_shown(CONSOLE_STATUS))
        return;
    console_set_shown(CONSOLE_STATUS, 0);
    console_finish_status_line();
}

void ui_status_command(int command, uintptr_t argument)
{
    if (!console_shown(CONSOLE_STATUS))
        return;  // no window: the command reaches nothing
    switch (command) {
    case STATUS_SET_TEXT: copy_cut(status_text, sizeof status_text, (const char *)argument); break;
    case STATUS_ADD_STOP: copy_cut(status_stop_label, sizeof status_stop_label, (const char *)argument); break;
    case STATUS_ADD_PROGRESS: status_progress = 0; break;
    case STATUS_SET_PROGRESS:
        if (status_progress < 0)
            return;
        status_progress = argument > 100 ? 100 : (int)argument;
        break;
    default: return;
    }
    status_draw();
}

void ui_status_set_stop_handler(void (*on_stop)(void))
{
    console_set_stop_handler(on_stop);
}
