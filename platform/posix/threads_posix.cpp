// Linux forms of the dialogue module's threads and process services: POSIX
// threads, the end of the process, the time of day, the terminal's modes.
#include "platform/platform_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

enum {
    LEAVE_WAIT_MS = 200,  // a thread told to stop gets this long to leave
    JOIN_WAIT_MS = 1000,  // a cancelled thread gets this long to go
};

// --- threads and process ---------------------------------------------------------

struct plat_thread_record {
    pthread_t id;
    void (*body)(void *);
    void *argument;
};

static void *thread_trampoline(void *record_address)
{
    plat_thread_record *record = (plat_thread_record *)record_address;
    record->body(record->argument);
    return nullptr;
}

plat_thread plat_thread_start(void (*body)(void *), void *argument)
{
    plat_thread_record *record = (plat_thread_record *)calloc(1, sizeof *record);
    if (!record)
        return nullptr;
    record->body = body;
    record->argument = argument;
    if (pthread_create(&record->id, nullptr, thread_trampoline, record) != 0) {
        free(record);
        return nullptr;
    }
    return record;
}

static struct termios terminal_at_start;
static int terminal_saved;
static void (*exit_routine)(void);

void plat_terminal_remember(void)
{
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &terminal_at_start) == 0)
        terminal_saved = 1;
}

void plat_set_exit_routine(void (*routine)(void))
{
    exit_routine = routine;
}

// A thread stopped inside a key check may leave the terminal without echo:
// the terminal goes back to how it was when the module started.
static void restore_terminal(void)
{
    if (terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal_at_start);
}

static bool join_within(pthread_t id, unsigned milliseconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_timedjoin_np(id, nullptr, &deadline) == 0;
}

// A thread told to stop by its own flag leaves by itself; one that does not
// within the wait is cancelled where it stands (cancelling unwinds its stack,
// which the address sanitizer does not follow, so it is the last resort).
void plat_thread_terminate(plat_thread thread)
{
    if (!thread)
        return;
    if (!join_within(thread->id, LEAVE_WAIT_MS)) {
        pthread_cancel(thread->id);
        if (!join_within(thread->id, JOIN_WAIT_MS))
            pthread_detach(thread->id);
    }
    free(thread);
    restore_terminal();
}

void plat_yield(void)
{
    sched_yield();
}

uint32_t plat_process_id(void)
{
    return (uint32_t)getpid();
}

void plat_exit_process(int code)
{
    if (exit_routine)
        exit_routine();
    restore_terminal();
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

void plat_local_time(unsigned *hour, unsigned *minute, unsigned *second)
{
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        memset(&local, 0, sizeof local);
    *hour = (unsigned)local.tm_hour;
    *minute = (unsigned)local.tm_min;
    *second = (unsigned)local.tm_sec;
}

// No window system: nothing has the foreground.
plat_window plat_foreground_window(void)
{
    return 0;
}

void plat_set_foreground(plat_window window) {}

const char *plat_command_line(void)
{
    return nullptr;  // the shell has split the arguments: main's argv
}
