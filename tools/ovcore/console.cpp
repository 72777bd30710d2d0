// The stand-in's console on a terminal (Linux): typed lines are gathered
// without blocking the service for longer than a cycle's wait.
#include "tools/ovcore/standin.h"

#include <cstdio>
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

#else

#include <cerrno>
#include <poll.h>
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

#endif
