// The Linux console's interrupts and line input for rellink's console forms.
#include "platform/platform_link.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Takes interrupt signals on a thread of their own and reads standard input one line at a time for
// rellink's console forms. plat_interrupts_take blocks SIGINT, SIGTERM and SIGHUP and starts a
// detached thread that waits for them with sigwait, passing each to interrupt_sink.
// plat_stdin_read_line polls in short steps so that the caller's give_up can end the wait.
enum {
    LINE_POLL_MS = 100,  // a line's wait asks this often whether to give up
};

static void (*interrupt_sink)(int kind);

static void *signal_body(void *set_address)
{
    sigset_t *set = static_cast<sigset_t *>(set_address);
    for (;;) {
        int signal_number = 0;
        if (sigwait(set, &signal_number) == 0 && interrupt_sink)
            interrupt_sink(signal_number == SIGINT ? PLAT_INTERRUPT_KEYBOARD : PLAT_INTERRUPT_END);
    }
    return nullptr;
}

void plat_interrupts_take(void (*on_interrupt)(int kind))
{
    // Only the first call counts; a later call, even with another routine, changes nothing.
    static int taken;
    if (taken)
        return;
    taken = 1;
    interrupt_sink = on_interrupt;
    // Static because the signal thread goes on reading it after this call returns.
    static sigset_t set;
    sigemptyset(&set);
    const int numbers[] = {SIGINT, SIGTERM, SIGHUP};
    for (int number : numbers) {
        struct sigaction current;
        // A signal ignored at start, as under nohup, stays ignored and is not taken.
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, number);
    }
    // Blocked here before the thread is made, so that thread inherits the block that sigwait
    // needs; threads started earlier still receive the signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, signal_body, &set) == 0)
        pthread_detach(thread);
}

plat_line_result plat_stdin_read_line(char *buffer, size_t size, int (*give_up)(void))
{
    size_t length = 0;
    for (;;) {
        if (give_up && give_up())
            return PLAT_LINE_GIVEN_UP;
        struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
        int result = poll(&ready, 1, LINE_POLL_MS);
        if (result < 0 && errno != EINTR)
            return PLAT_LINE_END_OF_INPUT;
        if (result <= 0)
            continue;
        char c;
        // One byte at a time, so nothing behind the line end is taken from standard input.
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            buffer[length] = 0;
            return length > 0 ? PLAT_LINE_READ : PLAT_LINE_END_OF_INPUT;
        }
        if (c == '\n') {
            buffer[length] = 0;
            return PLAT_LINE_READ;
        }
        // Characters past size - 1 are dropped, but the line is still read to its end: with size
        // 4, "hello" gives "hel".
        if (length + 1 < size)
            buffer[length++] = c;
    }
}

int plat_stdin_terminal(void)
{
    return isatty(STDIN_FILENO) ? 1 : 0;
}

int plat_stdout_terminal(void)
{
    return isatty(STDOUT_FILENO) ? 1 : 0;
}

int plat_terminal_columns(void)
{
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 0;
}
