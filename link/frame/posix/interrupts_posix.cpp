// Interrupts of the console forms on Linux.
#include "link/frame/posix/console_posix.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

enum {
    SIGNAL_POLL_MS = 100,  // input waits look for Ctrl-C this often
};

// --- interrupts -----------------------------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP are taken by one thread with sigwait, so that no
// other thread's system calls are interrupted. What an interrupt does depends
// on what is shown: a status stops the module (the Stop button), the console
// dialog closes (its close box), during the executor service the tray's
// question is asked. A second interrupt while the first still waits to be
// served stops the module at once.

static std::atomic<int> shown[CONSOLE_FORMS];
static std::atomic<int> interrupt_pending{0};  // the signal number, 0 for none
static std::atomic<void (*)(void)> stop_handler{nullptr};
static int signals_ready;

void console_set_shown(console_form form, int on)
{
    shown[form] = on;
}

int console_shown(console_form form)
{
    return shown[form].load();
}

void console_set_stop_handler(void (*on_stop)(void))
{
    stop_handler = on_stop;
}

void console_stop(void)
{
    void (*handler)(void) = stop_handler.load();
    if (handler)
        handler();
}

int console_take_interrupt(void)
{
    return interrupt_pending.exchange(0);
}

static void interrupt_arrived(int signal_number)
{
    if (shown[CONSOLE_STATUS].load() && stop_handler.load()) {
        console_stop();
        return;
    }
    int earlier = interrupt_pending.exchange(signal_number);
    if (earlier && !shown[CONSOLE_DIALOG].load() && !shown[CONSOLE_QUESTION].load())
        console_stop();
}

static void *signal_body(void *set_address)
{
    sigset_t *set = (sigset_t *)set_address;
    for (;;) {
        int signal_number = 0;
        if (sigwait(set, &signal_number) == 0)
            interrupt_arrived(signal_number);
    }
    return nullptr;
}

void console_prepare_interrupts(void)
{
    if (signals_ready)
        return;
    signals_ready = 1;
    static sigset_t set;
    sigemptyset(&set);
    const int numbers[] = {SIGINT, SIGTERM, SIGHUP};
    for (int number : numbers) {
        struct sigaction current;
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, number);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, signal_body, &set) == 0)
        pthread_detach(thread);
}

console_line console_read_line(char *buffer, size_t size)
{
    size_t length = 0;
    for (;;) {
        if (interrupt_pending.load())
            return LINE_INTERRUPTED;
        struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
        int result = poll(&ready, 1, SIGNAL_POLL_MS);
        if (result < 0 && errno != EINTR)
            return LINE_END_OF_INPUT;
        if (result <= 0)
            continue;
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            buffer[length] = 0;
            return length > 0 ? LINE_READ : LINE_END_OF_INPUT;
        }
        if (c == '\n') {
            buffer[length] = 0;
            return LINE_READ;
        }
        if (length + 1 < size)
            buffer[length++] = c;
    }
}
