#include "link/frame/module_end.h"

#include <atomic>

#include "common/channel_rellink.h"
#include "common/message_ids.h"
#include "link/frame/debug_text.h"
#include "link/frame/device_access.h"
#include "link/frame/module_log.h"
#include "link/frame/frame_ui.h"
#include "platform/platform_link.h"

enum {
    PARK_MS = 1000  // a thread that lost the race to end waits in these steps
};

struct module_end_state {
    plat_window previous_foreground;
    void (*releases[END_RELEASES])(void);
};

static module_end_state end_state;
// Set by the first end; read by every thread that tries to end.
static std::atomic<int> ending{0};

void module_end_set_release(module_end_release which, void (*release)(void))
{
    end_state.releases[which] = release;
}

void module_end_remember_foreground(void)
{
    end_state.previous_foreground = plat_foreground_window();
}

static void release(module_end_release which)
{
    if (end_state.releases[which])
        end_state.releases[which]();
}

// Only the first end runs; a thread that comes second waits for the process
// to go, so that nothing is released twice.
static void claim_end(void)
{
    int expected = 0;
    if (!ending.compare_exchange_strong(expected, 1)) {
        for (;;)
            plat_sleep(PARK_MS);
    }
}

void end_module(int code)
{
    claim_end();
    frame_device_ops()->port_close();
    plat_set_foreground(end_state.previous_foreground);
    ui_status_class_unregister();
    release(END_RELEASE_TRAY);
    release(END_RELEASE_EXECUTOR);
    if (code == EXIT_BY_USER) {
        char time_text[TIME_TEXT];
        local_time_text(time_text, sizeof time_text);
        log_line(MSG_UNINSTALLED_BY_USER, time_text);
        if (host_progress_open())
            host_progress_end();
    }
    plat_exit_process(code);
}

void end_module_service(void)
{
    claim_end();
    char time_text[TIME_TEXT];
    local_time_text(time_text, sizeof time_text);
    log_line(MSG_UNINSTALLED, time_text);
    release(END_RELEASE_EXECUTOR);
    ui_status_class_unregister();
    release(END_RELEASE_TRAY);
    // The port would go with the process; closing it says so explicitly.
    frame_device_ops()->port_close();
    plat_exit_process(EXIT_SERVICE_ENDED);
}

void end_module_request(void)
{
    claim_end();
    frame_device_ops()->port_close();
    debug_text_free();
    release(END_RELEASE_TRAY);
    release(END_RELEASE_EXECUTOR);
    plat_exit_process(EXIT_CLOSED);
}
