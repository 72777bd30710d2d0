#include "common/channel_rellink.h"

#include <atomic>
#include <cstdio>

#include "common/catalogue.h"
#include "common/channel.h"
#include "common/message_ids.h"

enum { PROGRESS_TITLE_BUFFER = 256, CAPTION_BUFFER = 256 };

// The host is set at start, the clients by the executor's service loop; both
// are read by whichever thread posts (the stop watch, the status window's
// stop, a signal's thread, the library's callback).
static std::atomic<plat_window> host{0};
static std::atomic<plat_window> clients[CLIENT_WINDOWS];
// Written by the thread that sends the progress reports, read by the end
// routine, which may run on another thread.
static std::atomic<int> progress_open{0};

void link_host_set(plat_window window)
{
    host.store(window);
}

// Without a window system there is no host to reach: standalone forms.
plat_window link_host_window(void)
{
    return plat_host_windows() ? host.load() : 0;
}

void client_window_set(int index, plat_window window)
{
    if (index >= 0 && index < CLIENT_WINDOWS)
        clients[index].store(window);
}

plat_window client_window(int index)
{
    return index >= 0 && index < CLIENT_WINDOWS ? clients[index].load() : 0;
}

// An atom holds at most 255 characters; a longer text would give no atom at
// all, so the host gets its first 255 characters instead.
static uint16_t text_atom(const char *text)
{
    char cut[ATOM_TEXT_MAX + 1];
    snprintf(cut, sizeof cut, "%s", text);
    return plat_atom_add(cut);
}

// Posts to every table entry holding a live window, in index order. Texts
// get a new atom for each window; the receiver deletes it.
static void post_to_clients(unsigned code, intptr_t value, const char *text)
{
    for (int i = 0; i < CLIENT_WINDOWS; i++) {
        plat_window window = clients[i].load();
        if (!window || !plat_window_alive(window))
            continue;
        intptr_t lparam = text ? (intptr_t)text_atom(text) : value;
        plat_post(window, WM_HOST_NOTIFY, code, lparam);
    }
}

void broadcast_pane_line(const char *text, int colour_flag, uint32_t colour, int second_flag, uint32_t second_colour)
{
    if (!link_host_window())
        return;
    if (colour_flag)
        post_to_clients(HN_LINK_TEXT_COLOUR, (intptr_t)colour, nullptr);
    if (text)
        post_to_clients(HN_LINK_TEXT, 0, text);
    if (second_flag)
        post_to_clients(HN_LINK_SECOND_COLOUR, (intptr_t)second_colour, nullptr);
}

void broadcast_pane_clear(void)
{
    post_to_clients(HN_LINK_CLEAR, 0, nullptr);
}

void link_message_box(const char *text, int kind)
{
    char caption[CAPTION_BUFFER];
    catalogue_load(RELLINK_MSG_MODULE_TITLE, caption, sizeof caption);
    int box = kind == BOX_ERROR     ? PLAT_BOX_ERROR
              : kind == BOX_FAILURE ? PLAT_BOX_FAILURE
              : kind == BOX_WARNING ? PLAT_BOX_WARNING
                                    : PLAT_BOX_INFORMATION;
    plat_message_box(text, caption, box);
}

void broadcast_error(const char *text)
{
    if (link_host_window())
        post_to_clients(HN_ERROR, 0, text);
    else
        link_message_box(text, BOX_ERROR);
}

void broadcast_information(const char *text, int kind)
{
    if (link_host_window())
        post_to_clients(HN_LINK_INFORMATION, 0, text);
    else
        link_message_box(text, kind);
}

int host_stop_query(void)
{
    plat_window window = link_host_window();
    if (window)
        return plat_send(window, WM_HOST_NOTIFY, HN_LINK_STOP_QUERY, 0) != 0;
    return plat_escape_down();
}

void host_progress_percent(unsigned percentage)
{
    plat_post(host.load(), WM_HOST_NOTIFY, HN_LINK_PROGRESS, (intptr_t)percentage);
}

void host_progress_start(const char *title)
{
    plat_post(host.load(), WM_HOST_NOTIFY, HN_LINK_PROGRESS_START, (intptr_t)text_atom(title));
    progress_open.store(1);
}

void host_progress_start_number(unsigned number)
{
    char title[PROGRESS_TITLE_BUFFER];
    catalogue_load(number, title, sizeof title);
    host_progress_start(title);
}

void host_progress_end(void)
{
    plat_post(host.load(), WM_HOST_NOTIFY, HN_LINK_PROGRESS_END, 0);
    progress_open.store(0);
}

int host_progress_open(void)
{
    return progress_open.load();
}
