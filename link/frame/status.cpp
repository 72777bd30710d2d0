#include "link/frame/status.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "common/message_ids.h"
#include "link/device/link_frames.h"
#include "link/frame/module_constants.h"
#include "link/frame/module_end.h"
#include "link/frame/frame_ui.h"
#include "platform/platform_link.h"

enum {
    NOTE_PAUSE_S = 2  // a note standalone stays this long
};

struct status_state {
    int tray_present;
    int activity_state;  // the activity thread's own
    long pause_ms;       // every status pause, or STATUS_PAUSE_AS_ASKED
};

static status_state status = {0, 0, STATUS_PAUSE_AS_ASKED};
// Set by the tray's question (its thread or a signal), read by the service loop.
static std::atomic<int> uninstall{0};

// --- status texts -------------------------------------------------------------------

// A status text with a host window: a pane line in the log colour.
static void status_pane_line(const char *text)
{
    char line[TEXT_BUFFER + 2];
    size_t length = strlen(text);
    if (length > TEXT_BUFFER - 1)
        length = TEXT_BUFFER - 1;  // cut, but still a whole line
    memcpy(line, text, length);    // NOLINT(bugprone-not-null-terminated-result): ended below
    memcpy(line + length, "\r\n", 3);
    broadcast_pane_line(line, 1, LOG_COLOUR, 0, 0);
}

void show_status(const char *text, unsigned seconds)
{
    if (link_host_window())
        status_pane_line(text);
    else
        ui_status_open(text);
    if (seconds)
        plat_sleep(status.pause_ms == STATUS_PAUSE_AS_ASKED ? seconds * 1000u : static_cast<uint32_t>(status.pause_ms));
}

void status_set_pause(long milliseconds)
{
    status.pause_ms = milliseconds < 0 ? static_cast<long>(STATUS_PAUSE_AS_ASKED) : milliseconds;
}

void close_status(void)
{
    if (!link_host_window())
        ui_status_close();
}

void show_note(const char *text)
{
    if (link_host_window()) {
        char line[TEXT_BUFFER + 2];
        snprintf(line, sizeof line - 2, "%s", text);
        strcat(line, "\r\n");
        broadcast_pane_line(line, 1, LOG_COLOUR, 0, 0);
        return;
    }
    show_status(text, NOTE_PAUSE_S);
    close_status();
}

void set_status_text(const char *text)
{
    if (link_host_window())
        status_pane_line(text);
    else
        ui_status_command(STATUS_SET_TEXT, reinterpret_cast<uintptr_t>(text));
}

void status_add_stop(void)
{
    if (link_host_window())
        return;
    char label[TEXT_BUFFER];
    catalogue_load(MSG_STOP_BUTTON, label, sizeof label);
    ui_status_command(STATUS_ADD_STOP, reinterpret_cast<uintptr_t>(label));
}

void status_add_progress(void)
{
    if (!link_host_window())
        ui_status_command(STATUS_ADD_PROGRESS, 0);
}

// What the progress text says it transfers.
static unsigned progress_title = RELLINK_MSG_DOWNLOADING;

void status_set_progress_title(unsigned message)
{
    progress_title = message;
}

void progress_callback(unsigned percentage)
{
    if (client_window(0)) {
        host_progress_percent(percentage);
        return;
    }
    ui_status_command(STATUS_SET_PROGRESS, percentage);
    // "%3u" keeps every progress text the same length, so that each one
    // covers the one before.
    char title[TEXT_BUFFER];
    char line[TEXT_BUFFER];
    char text[2 * TEXT_BUFFER + 2];
    catalogue_load(progress_title, title, sizeof title);
    catalogue_format(line, sizeof line, RELLINK_MSG_PERCENT_TRANSFERRED, percentage);
    snprintf(text, sizeof text, "%s\n\n%s", title, line);
    set_status_text(text);
}

static void stop_pressed(void)
{
    end_module(EXIT_BY_USER);
}

void status_install_stop_handler(void)
{
    ui_status_set_stop_handler(stop_pressed);
}

// --- tray icon ------------------------------------------------------------------------

int tray_activity_pass(int *changed)
{
    int state = status.activity_state;
    // Lower a counter only when it is above 0; the link raises it meanwhile.
    int sent = send_activity.load();
    while (sent > 0 && !send_activity.compare_exchange_weak(sent, sent - 1)) {
    }
    state = sent > 0 ? state | TRAY_SENDING : state & ~TRAY_SENDING;
    int received = receive_activity.load();
    while (received > 0 && !receive_activity.compare_exchange_weak(received, received - 1)) {
    }
    state = received > 0 ? state | TRAY_RECEIVING : state & ~TRAY_RECEIVING;
    *changed = state != status.activity_state;
    status.activity_state = state;
    return state;
}

static void activity_body(void *)
{
    for (;;) {
        int changed;
        int state = tray_activity_pass(&changed);
        if (changed)
            ui_tray_set_state(state);
        plat_sleep(TRAY_PASS_MS);
    }
}

static void uninstall_answered_yes(void)
{
    uninstall = 1;
}

tray_result tray_start(const char *tip)
{
    char question[TEXT_BUFFER];
    char caption[TEXT_BUFFER];
    catalogue_load(RELLINK_MSG_UNINSTALL_QUESTION, question, sizeof question);
    catalogue_load(RELLINK_MSG_MODULE_TITLE, caption, sizeof caption);
    // Armed also without a tray: a console platform asks it on Ctrl-C.
    ui_tray_set_uninstall_handler(uninstall_answered_yes, question, caption);
    module_end_set_release(END_RELEASE_TRAY, tray_stop);
    char cut[TRAY_TIP_MAX + 1];
    snprintf(cut, sizeof cut, "%s", tip);
    if (ui_tray_add(cut) != TRAY_SHOWN)
        return TRAY_NONE;
    status.tray_present = 1;
    plat_thread_start(activity_body, nullptr);
    return TRAY_SHOWN;
}

void tray_stop(void)
{
    if (status.tray_present)
        ui_tray_remove();
    status.tray_present = 0;
}

void tray_serve(void)
{
    ui_tray_pump_one();
}

int uninstall_requested(void)
{
    return uninstall.load();
}
