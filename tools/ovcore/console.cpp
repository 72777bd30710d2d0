// The stand-in's console on a terminal (Linux): typed lines are gathered
// without blocking the service for longer than a cycle's wait.
#include "tools/ovcore/standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32

bool console_available(void)
{
    return false;  // the Windows stand-in is driven by its script only
}

int console_read(char *line, size_t size, unsigned wait_ms)
{
    return -1;
}

void console_answer(const char *text) {}

void console_show(const char *text) {}

unsigned console_width(void)
{
    return 80;
}

void console_key_mode(bool on) {}

bool console_key_pressed(void)
{
    return false;
}

#else

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static char typed[STANDIN_LINE_MAX];
static size_t typed_length;

bool console_available(void)
{
    return isatty(STDIN_FILENO) != 0;
}

int console_read(char *line, size_t size, unsigned wait_ms)
{
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    int timeout = (int)wait_ms;
    for (;;) {
        int result = poll(&ready, 1, timeout);
        if (result < 0 && errno == EINTR)
            return 0;
        if (result <= 0)
            return result < 0 ? -1 : 0;
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            return 0;
        if (got <= 0)
            return -1;
        if (c == '\n') {
            snprintf(line, size, "%.*s", (int)typed_length, typed);
            typed_length = 0;
            return 1;
        }
        if (typed_length + 1 < sizeof typed)
            typed[typed_length++] = c;
        timeout = 0;  // take what is already there, then leave
    }
}

void console_answer(const char *text)
{
    if (text && *text)
        printf("%s%s", text, text[strlen(text) - 1] == '\n' ? "" : "\n");
    fputs("ovcore> ", stdout);
    fflush(stdout);
}

void console_show(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

unsigned console_width(void)
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

static struct termios line_mode;
static bool key_mode;

// A run that ends during a watch gives the terminal its line mode back.
static void restore_line_mode(void)
{
    if (key_mode)
        tcsetattr(STDIN_FILENO, TCSANOW, &line_mode);
}

void console_key_mode(bool on)
{
    static bool restore_registered;
    if (on && !restore_registered) {
        restore_registered = true;
        atexit(restore_line_mode);
    }
    if (on && !key_mode && tcgetattr(STDIN_FILENO, &line_mode) == 0) {
        struct termios keys = line_mode;
        keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 0;
        keys.c_cc[VTIME] = 0;
        key_mode = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    } else if (!on && key_mode) {
        tcsetattr(STDIN_FILENO, TCSANOW, &line_mode);
        key_mode = false;
    }
}

bool console_key_pressed(void)
{
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0)
        return false;
    char dropped[64];
    // The end of the input ends the watch too.
    while (poll(&ready, 1, 0) > 0 && read(STDIN_FILENO, dropped, sizeof dropped) > 0) {
    }
    typed_length = 0;
    return true;
}

#endif
