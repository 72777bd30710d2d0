/*
 * Keeps a monotonic clock with a recorded start and turns SIGINT, SIGTERM and SIGHUP into a flag
 * that waits observe. sim_time_init must run first: it records the start, installs the handler and
 * blocks the three signals, keeping the unblocked mask for ppoll. A signal that arrives outside a
 * wait therefore stays pending until ppoll atomically unblocks it. sim_sleep_until loops over
 * sim_wait until the deadline passes or the flag is set.
 */
#include "tools/relaysim/sim_time.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <cerrno>

static int64_t start_ns;
static volatile sig_atomic_t termination_requested;
static sigset_t wait_mask;  // the mask in force while waiting: nothing blocked

// The handler only sets the flag; sim_wait, sim_sleep_until and their callers test it.
static void on_termination_signal(int signal_number)
{
    termination_requested = 1;
}

int64_t sim_now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // tv_sec is widened before the multiplication so seconds times 1e9 cannot overflow a 32-bit
    // time_t.
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

double sim_elapsed_seconds(int64_t at_ns)
{
    return (double)(at_ns - start_ns) / 1e9;
}

void sim_time_init(void)
{
    start_ns = sim_now_ns();

    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Blocked outside the waits, so a signal can never slip in between the
    // flag test and the start of a wait.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    // The previous mask is saved into wait_mask, and the three signals are then removed from it,
    // so ppoll unblocks them even if they were blocked at startup.
    sigprocmask(SIG_BLOCK, &blocked, &wait_mask);  // NOLINT(concurrency-mt-unsafe): relaysim is one thread
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGHUP);
}

int sim_terminating(void)
{
    return termination_requested != 0;
}

int sim_wait(struct pollfd *fds, unsigned count, int64_t timeout_ns)
{
    // A signal already handled before this call would not interrupt ppoll again, so the flag is
    // tested first.
    if (termination_requested) {
        errno = EINTR;
        return -1;
    }
    struct timespec timeout;
    struct timespec *timeout_pointer = nullptr;
    if (timeout_ns >= 0) {
        // For example, 1500000000 ns becomes 1 s and 500000000 ns.
        timeout.tv_sec = timeout_ns / 1000000000;
        timeout.tv_nsec = timeout_ns % 1000000000;
        timeout_pointer = &timeout;
    }
    return ppoll(fds, count, timeout_pointer, &wait_mask);
}

sleep_result sim_sleep_until(int64_t deadline_ns)
{
    for (;;) {
        if (termination_requested)
            return SLEEP_TERMINATED;
        int64_t remaining = deadline_ns - sim_now_ns();
        if (remaining <= 0)
            return SLEEP_DONE;
        // The result is ignored; the loop re-reads the flag and the clock, so any early return
        // just waits out the remainder.
        sim_wait(nullptr, 0, remaining);
    }
}
