// Interrupts of the console forms on Linux.
#include "link/frame/posix/console_posix.h"

#include <atomic>

#include "platform/platform_link.h"

// --- interrupts -----------------------------------------------------------------------------
// Ctrl-C and a termination request arrive on the platform's interrupt
// thread (plat_interrupts_take). What an interrupt does depends
// on what is shown: a status stops the module (the Stop button), the console
// dialog closes (its close box), during the executor service the tray's
// question is asked. A second interrupt while the first still waits to be
// served stops the module at once.

static std::atomic<int> shown[CONSOLE_FORMS];
static std::atomic<int> interrupt_pending{0};  // a plat_interrupt_kind, 0 for none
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

static void interrupt_arrived(int kind)
{
    if (shown[CONSOLE_STATUS].load() && stop_handler.load()) {
        console_stop();
        return;
    }
    int earlier = interrupt_pending.exchange(kind);
    if (earlier && !shown[CONSOLE_DIALOG].load() && !shown[CONSOLE_QUESTION].load())
        console_stop();
}

void console_prepare_interrupts(void)
{
    if (signals_ready)
        return;
    signals_ready = 1;
    plat_interrupts_take(interrupt_arrived);
}

static int interrupt_waiting(void)
{
    return interrupt_pending.load() != 0;
}

console_line console_read_line(char *buffer, size_t size)
{
    switch (plat_stdin_read_line(buffer, size, interrupt_waiting)) {
    case PLAT_LINE_READ: return LINE_READ;
    case PLAT_LINE_GIVEN_UP: return LINE_INTERRUPTED;
    case PLAT_LINE_END_OF_INPUT: break;
    }
    return LINE_END_OF_INPUT;
}
