// Drives the dialogue module's Windows user interface (status window, tray
// icon, icons, settings dialog) through the platform layer and reports what
// a user or another program can see of it, for the Wine tests. It carries
// rellink's resources (string table, dialog, icons). One command per run;
// observations go to standard output as "name value..." lines, texts as hex
// of their ANSI bytes. It looks at the windows from outside with Win32
// calls: a Windows test program, built for the Wine tests only.
//
//   status-facts HEX             class, window, children and commands of a status window
//   status-stop [close]          a status window with Stop; waits for the user (exit 1 on
//                                stop); with close, asks to close it as its close box does
//   status-unregistered          open/close without the window class: timings
//   tray-facts TIP               the hidden tray window, the icon, removal
//   tray-question yes|no         a right click on the icon and the answer to the question
//   icons                        the four icon resources and their pixels
//   press-box CAPTION_HEX ID     waits for a message box of any program with that caption,
//                                reports it and presses its button ID
//   dialog-template LANGUAGE     the IDD_PROP resource of a primary language (hex), item by item
//   start HEX                    starts the command line HEX exactly as written (the
//                                quotes the dialogue module's options need reach it
//                                unchanged) and ends with the program's exit code
//   dialog SUFFIX PORT FIRMWARE ATTEMPT DEFPORT DEFFIRMWARE ACTION...
//                                the settings dialog; actions (by another thread):
//                                select:N check:0|1 fast:0|1 program:0|1 model:0|1 click:ID
//                                post:ID box state wait:MS close; the boxes of the fast
//                                download, the program check and the model check start
//                                ticked, and "Use the parameters by default" ticks them again
#include "common/text.h"
#include "link/frame/frame_ui.h"
#include "platform/platform_link.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// WAIT_LIMIT_MS bounds every poll for a window or a box. status_stop sleeps three of these limits
// and press_box waits up to three. POLL_MS is the sleep between polls.
enum { WAIT_LIMIT_MS = 20000, POLL_MS = 20 };

// Set first thing in main. Handlers compare it with the current thread to report which thread runs
// them.
static DWORD main_thread_id;

// One line per fact, flushed at once, so the reader still gets every line when a run ends through
// ExitProcess.
static void fact(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    vprintf(format, values);
    va_end(values);
    putchar('\n');
    fflush(stdout);
}

// Prints the name, a space and the text's bytes as uppercase hex pairs. An empty text gives the
// name and the space only.
static void fact_text(const char *name, const char *text)
{
    printf("%s ", name);
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        printf("%02X", *p);
    putchar('\n');
    fflush(stdout);
}

// A failed or empty GetWindowTextA is reported as an empty text.
static void fact_window_text(const char *name, HWND window)
{
    char text[1024];
    if (GetWindowTextA(window, text, sizeof text) <= 0)
        text[0] = 0;
    fact_text(name, text);
}

// A child's rectangle relative to its parent's client area.
static RECT child_rect(HWND child)
{
    // Passing two POINTs maps both corners from screen coordinates to the parent's client
    // coordinates.
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(NULL, GetParent(child), (POINT *)&rect, 2);
    return rect;
}

static void fact_rect(const char *name, RECT rect)
{
    // Printed as left, top, width, height.
    fact("%s %ld %ld %ld %ld", name, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// Reads the keyboard focus of another thread. cbSize must be set first, and a failed call gives
// NULL.
static HWND focus_of_thread(DWORD thread)
{
    GUITHREADINFO info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(thread, &info))
        return NULL;
    return info.hwndFocus;
}

// Looks the class up in this module's instance. When the class is absent, only "_registered 0" is
// printed.
static void fact_class(const char *prefix, const char *name)
{
    WNDCLASSEXA info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    if (!GetClassInfoExA(GetModuleHandleA(NULL), name, &info)) {
        fact("%s_registered 0", prefix);
        return;
    }
    fact("%s_registered 1", prefix);
    fact("%s_style %X", prefix, (unsigned)info.style);
    fact("%s_extra %d", prefix, info.cbWndExtra);
    fact("%s_background %d", prefix, info.hbrBackground != NULL);
    fact("%s_icon %d", prefix, info.hIcon != NULL);
    fact("%s_menu %d", prefix, info.lpszMenuName != NULL);
    // Compared with the shared system arrow handle, so a custom cursor reports 0.
    fact("%s_arrow %d", prefix, info.hCursor == LoadCursorA(NULL, (LPCSTR)IDC_ARROW));
}

// The status window's text pointer, stored in GWLP_USERDATA. It can be read as a string only
// because the window lives in this process.
static const char *window_buffer(HWND window)
{
    return (const char *)GetWindowLongPtrA(window, GWLP_USERDATA);
}

// Holds at most 32 windows. Later ones are dropped, not reported.
struct child_list {
    HWND items[32];
    int count;
};

// Keeps windows whose GetParent matches GWLP_HWNDPARENT. Returning TRUE lets the enumeration go on
// after the list is full.
static BOOL CALLBACK collect_child(HWND child, LPARAM list_address)
{
    child_list *list = (child_list *)list_address;
    if (GetParent(child) == (HWND)GetWindowLongPtrA(child, GWLP_HWNDPARENT) && list->count < 32)
        list->items[list->count++] = child;
    return TRUE;
}

// For each collected child it prints class, control id, style, visibility, text in hex, and its
// rectangle in the parent's client coordinates.
static void fact_children(const char *prefix, HWND parent)
{
    child_list list;
    list.count = 0;
    EnumChildWindows(parent, collect_child, (LPARAM)&list);
    fact("%s_children %d", prefix, list.count);
    for (int i = 0; i < list.count; i++) {
        HWND child = list.items[i];
        char class_name[64], name[64];
        GetClassNameA(child, class_name, sizeof class_name);
        int id = GetDlgCtrlID(child);
        fact("%s_child %d class %s id %d style %lX visible %d", prefix, i, class_name, id,
             (unsigned long)GetWindowLongA(child, GWL_STYLE), IsWindowVisible(child) != 0);
        snprintf(name, sizeof name, "%s_child %d text", prefix, i);
        fact_window_text(name, child);
        snprintf(name, sizeof name, "%s_child %d rect", prefix, i);
        fact_rect(name, child_rect(child));
    }
}

// Returns the first collected child whose class matches, ignoring case, or NULL.
static HWND find_child_of_class(HWND parent, const char *class_wanted)
{
    child_list list;
    list.count = 0;
    EnumChildWindows(parent, collect_child, (LPARAM)&list);
    for (int i = 0; i < list.count; i++) {
        char class_name[64];
        GetClassNameA(list.items[i], class_name, sizeof class_name);
        if (_stricmp(class_name, class_wanted) == 0)
            return list.items[i];
    }
    return NULL;
}

// --- status window -------------------------------------------------------------------

// Copies the window's client area and counts, in a band of rows, the pixels
// that are not the light grey background; also the colour of a corner pixel.
// The format of a 32-bit bitmap of width x height, first row at the top.
static BITMAPINFO top_down_32bit(int width, int height)
{
    // The negative height makes the DIB top-down, so row y starts at pixels[y * width].
    // fact_painting and grab both rely on this.
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    return info;
}

static void fact_painting(const char *prefix, HWND window)
{
    // Forces an immediate erase and repaint. The 300 ms sleep then gives the window's thread time
    // to paint before its pixels are copied.
    RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    Sleep(300);
    RECT client;
    GetClientRect(window, &client);
    int width = client.right, height = client.bottom;
    BITMAPINFO info = top_down_32bit(width, height);
    void *bits = NULL;
    HDC window_dc = GetDC(window);
    HDC dc = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Copies the client area. Each pixel is 0x00RRGGBB, so masking with 0xFFFFFF and comparing
    // with 0xC0C0C0 skips the light grey background.
    BitBlt(dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY);
    GdiFlush();
    const DWORD *pixels = (const DWORD *)bits;
    int text_area = 0, bottom = 0, sides = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if ((pixels[y * width + x] & 0xFFFFFF) == 0xC0C0C0)
                continue;
            // A 10-pixel band on the left, right and top counts as margin, and the last 50 rows as
            // bottom. In a 300 x 200 client, (5,100) is a margin, (150,170) is bottom and
            // (150,100) is text.
            if (x < 10 || x >= width - 10 || y < 10)
                sides++;
            else if (y >= height - 50)
                bottom++;
            else
                text_area++;
        }
    }
    fact("%s_corner %06lX", prefix, (unsigned long)(pixels[0] & 0xFFFFFF));
    fact("%s_marked text %d margins %d bottom %d", prefix, text_area, sides, bottom);
    // The old object is selected back before the bitmap is deleted, as GDI does not delete a
    // selected bitmap.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(window, window_dc);
}

// Registers the class before opening, then walks the window through Stop, a progress bar, texts,
// an unknown command, closing, a command after close, and a second window without Stop.
static void status_facts(const char *hex)
{
    static char text[2048];
    hex_decode_text(hex, text, sizeof text);
    ui_status_class_register();
    fact_class("class", "kormsg32_messclass");
    // open_ms measures how long ui_status_open takes to return.
    DWORD start = GetTickCount();
    ui_status_open(text);
    fact("open_ms %lu", (unsigned long)(GetTickCount() - start));
    HWND window = FindWindowA("kormsg32_messclass", NULL);
    fact("found %d", window != NULL);
    if (!window)
        return;
    DWORD thread = GetWindowThreadProcessId(window, NULL);
    // 1 when the window belongs to a thread other than the main one.
    fact("own_thread %d", thread != main_thread_id);
    fact("visible %d", IsWindowVisible(window) != 0);
    fact("style %lX", (unsigned long)GetWindowLongA(window, GWL_STYLE));
    fact("exstyle_clientedge %d", (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0);
    RECT rect;
    GetWindowRect(window, &rect);
    fact_rect("rect", rect);
    fact("screen %d %d", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    fact("parent %d", GetParent(window) != NULL);
    fact_window_text("title", window);
    fact_text("buffer", window_buffer(window));
    fact_children("initial", window);
    RECT client;
    GetClientRect(window, &client);
    fact_rect("client", client);
    fact_painting("painted", window);

    ui_status_command(STATUS_ADD_STOP, (uintptr_t) "Stop");
    fact_children("stop", window);
    HWND button = find_child_of_class(window, "Button");
    fact("stop_focus %d", button != NULL && focus_of_thread(thread) == button);

    ui_status_command(STATUS_ADD_PROGRESS, 0);
    fact_children("progress", window);
    HWND bar = find_child_of_class(window, PROGRESS_CLASSA);
    if (bar) {
        PBRANGE range;
        SendMessageA(bar, PBM_GETRANGE, FALSE, (LPARAM)&range);
        fact("bar_range %d %d", range.iLow, range.iHigh);
        // PBM_SETSTEP answers the step it replaces.
        fact("bar_step %d", (int)SendMessageA(bar, PBM_SETSTEP, 1, 0));
        // 42 is set through the module, then read back from the bar itself.
        ui_status_command(STATUS_SET_PROGRESS, 42);
        fact("bar_position %d", (int)SendMessageA(bar, PBM_GETPOS, 0, 0));
    }
    ui_status_command(STATUS_SET_TEXT, (uintptr_t) "Downloading in progress...\n\n 42% transfered");
    fact_text("buffer_after_set", window_buffer(window));
    static char long_text[3000];
    // 2999 'x' bytes followed by the static array's zero. buffer_long_length shows how much of
    // them the window's buffer keeps.
    memset(long_text, 'x', sizeof long_text - 1);
    ui_status_command(STATUS_SET_TEXT, (uintptr_t)long_text);
    fact("buffer_long_length %u", (unsigned)strlen(window_buffer(window)));
    // The code 7 is sent only to see that the window survives it.
    ui_status_command(7, 0);
    fact("alive_after_unknown %d", IsWindow(window) != 0);

    start = GetTickCount();
    ui_status_close();
    fact("close_ms %lu", (unsigned long)(GetTickCount() - start));
    fact("alive_after_close %d", IsWindow(window) != 0);
    fact("found_after_close %d", FindWindowA("kormsg32_messclass", NULL) != NULL);
    // Sent with no window open. The probe goes on only if the call returns.
    ui_status_command(STATUS_SET_TEXT, (uintptr_t) "nobody");

    // A window with a bar and no Stop button.
    ui_status_open("second");
    window = FindWindowA("kormsg32_messclass", NULL);
    ui_status_command(STATUS_ADD_PROGRESS, 0);
    fact_children("bar_only", window);
    GetClientRect(window, &client);
    fact_rect("bar_only_client", client);
    ui_status_close();
    // After unregistering, the class facts are expected to show it gone.
    ui_status_class_unregister();
    fact_class("class_after_unregister", "kormsg32_messclass");
}

static void stop_pressed(void)
{
    // Reports the thread, then ends the run with exit code 1. The lines before it are already
    // flushed by fact.
    fact("stop_handler on_status_thread %d", GetCurrentThreadId() != main_thread_id);
    ExitProcess(1);
}

// The Stop handler is set before the window opens. With close, SC_CLOSE is posted as the close box
// would send it. A run that is not stopped within 60 s prints not_stopped and exits with 3.
static void status_stop(int close_box)
{
    ui_status_class_register();
    ui_status_set_stop_handler(stop_pressed);
    ui_status_open("Connection in progress...");
    ui_status_command(STATUS_ADD_STOP, (uintptr_t) "Stop");
    HWND window = FindWindowA("kormsg32_messclass", NULL);
    fact("ready %d", window != NULL);
    if (close_box && window)
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The main thread stays busy elsewhere, as while connecting.
    Sleep(WAIT_LIMIT_MS * 3);
    fact("not_stopped");
    ui_status_close();
    ExitProcess(3);
}

// Opens without a registered class, then closes twice to time a close with no window left.
static void status_unregistered(void)
{
    DWORD start = GetTickCount();
    ui_status_open("no class");
    fact("open_ms %lu", (unsigned long)(GetTickCount() - start));
    fact("found %d", FindWindowA("kormsg32_messclass", NULL) != NULL);
    ui_status_command(STATUS_SET_TEXT, (uintptr_t) "nobody");
    start = GetTickCount();
    ui_status_close();
    fact("close_ms %lu", (unsigned long)(GetTickCount() - start));
    start = GetTickCount();
    ui_status_close();
    fact("second_close_ms %lu", (unsigned long)(GetTickCount() - start));
}

// --- tray -------------------------------------------------------------------------------

static int icon_present(HWND window, UINT id)
{
    // NIM_MODIFY with no flags changes nothing. It succeeds only if an icon with this window and
    // id exists, so it serves as a presence test.
    NOTIFYICONDATAA data;
    memset(&data, 0, sizeof data);
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    return Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
}

static void tray_facts(const char *tip)
{
    fact("add %d", ui_tray_add(tip));
    HWND window = FindWindowA("vosk_taskbaricon_rellink", NULL);
    fact("found %d", window != NULL);
    if (!window)
        return;
    fact_class("class", "vosk_taskbaricon_rellink");
    fact("visible %d", IsWindowVisible(window) != 0);
    // Unlike the status window, the tray window is expected on the main thread.
    fact("main_thread %d", GetWindowThreadProcessId(window, NULL) == main_thread_id);
    fact("style_overlapped %d", (GetWindowLongA(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW);
    fact_window_text("title", window);
    fact("icon_present %d", icon_present(window, 1));
    fact("other_id_present %d", icon_present(window, 2));
    // state & 3 runs through 1, 2, 3 and 0, as 4 & 3 is 0.
    for (int state = 1; state <= 4; state++)
        ui_tray_set_state(state & 3);
    fact("icon_present_after_states %d", icon_present(window, 1));
    ui_tray_remove();
    fact("found_after_remove %d", FindWindowA("vosk_taskbaricon_rellink", NULL) != NULL);
    fact("icon_after_remove %d", icon_present(window, 1));
    fact_class("class_after_remove", "vosk_taskbaricon_rellink");
    // A state change after removal, then a second add, shows whether the tray can come back.
    ui_tray_set_state(1);
    fact("second_add %d", ui_tray_add(tip));
    ui_tray_remove();
}

// Shared between the watcher thread and the main thread, so they are atomic.
static std::atomic<int> answered_yes{0};
static std::atomic<int> watcher_done{0};
// Set by tray_question before the watcher thread starts, then only read by it.
static HWND watched_owner;
static int wanted_answer;

static void uninstall_yes(void)
{
    answered_yes = 1;
    fact("handler_called on_main_thread %d", GetCurrentThreadId() == main_thread_id);
}

struct box_search {
    HWND owner;
    HWND found;
};

// Matches a visible dialog-class window owned by the searched owner. Returning FALSE stops the
// enumeration.
static BOOL CALLBACK find_owned_box(HWND window, LPARAM search_address)
{
    box_search *search = (box_search *)search_address;
    char class_name[16];
    GetClassNameA(window, class_name, sizeof class_name);
    if (strcmp(class_name, "#32770") == 0 && GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Polls the owner's thread every POLL_MS until a box appears or limit ms pass. The unsigned tick
// subtraction stays right across a tick wrap.
static HWND wait_for_box(HWND owner, DWORD limit)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < limit) {
        box_search search = {owner, NULL};
        EnumThreadWindows(GetWindowThreadProcessId(owner, NULL), find_owned_box, (LPARAM)&search);
        if (search.found)
            return search.found;
        Sleep(POLL_MS);
    }
    return NULL;
}

// 32-bit pixels of a screen rectangle, or of an icon drawn over a colour.
static DWORD *grab(HDC source, int x, int y, int width, int height, HICON icon, DWORD background)
{
    // The background is filled first, so transparent icon parts keep it. Then either the icon is
    // drawn or the screen rectangle is copied.
    BITMAPINFO format = top_down_32bit(width, height);
    void *bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreateDIBSection(dc, &format, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The caller frees the copy. It is NULL when malloc fails.
    DWORD *copy = (DWORD *)malloc((size_t)width * height * 4);
    for (int i = 0; i < width * height; i++)
        ((DWORD *)bits)[i] = background;
    if (icon)
        DrawIconEx(dc, 0, 0, icon, width, height, 0, NULL, DI_NORMAL);
    else
        BitBlt(dc, 0, 0, width, height, source, x, y, SRCCOPY);
    GdiFlush();
    if (copy)
        memcpy(copy, bits, (size_t)width * height * 4);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return copy;
}

// The kind of a message box's icon, told by its picture on the screen: the
// handle of another program's icon cannot be read from here. The system's
// icons are drawn over black and over white; where both agree the icon is
// opaque, and there the screen must show the same colours.
static const char *icon_kind(HICON icon, HWND shown)
{
    static const struct {
        LPCSTR id;
        const char *name;
    } kinds[] = {{(LPCSTR)IDI_QUESTION, "question"},
                 {(LPCSTR)IDI_ERROR, "error"},
                 {(LPCSTR)IDI_INFORMATION, "information"},
                 {(LPCSTR)IDI_WARNING, "warning"}};
    for (const auto &k : kinds) {
        // A handle comparison works only when the box shows the shared system icon itself.
        if (icon == LoadIconA(NULL, k.id))
            return k.name;
    }
    RECT rect;
    GetWindowRect(shown, &rect);
    // Takes an icon-sized square from the screen at the static control's top-left corner.
    int width = GetSystemMetrics(SM_CXICON), height = GetSystemMetrics(SM_CYICON);
    HDC screen = GetDC(NULL);
    DWORD *seen = grab(screen, rect.left, rect.top, width, height, NULL, 0);
    ReleaseDC(NULL, screen);
    const char *found = "other";
    for (const auto &k : kinds) {
        HICON known = LoadIconA(NULL, k.id);
        DWORD *black = grab(NULL, 0, 0, width, height, known, 0x000000);
        DWORD *white = grab(NULL, 0, 0, width, height, known, 0xFFFFFF);
        int opaque = 0, same = 0;
        // A pixel counts as opaque where the black and white renders agree, and as the same where
        // the screen agrees with them too. With 900 opaque and 860 same, 86000 >= 85500 matches.
        // If any grab failed, opaque stays 0 and nothing matches.
        for (int i = 0; seen && black && white && i < width * height; i++) {
            if ((black[i] & 0xFFFFFF) != (white[i] & 0xFFFFFF))
                continue;
            opaque++;
            same += (black[i] & 0xFFFFFF) == (seen[i] & 0xFFFFFF);
        }
        free(black);
        free(white);
        if (opaque > 0 && same * 100 >= opaque * 95) {
            found = k.name;
            break;
        }
    }
    free(seen);
    return found;
}

// What a message box shows: caption, text, buttons, the kind of its icon.
static void fact_box(HWND box)
{
    fact_window_text("box_caption", box);
    // The text label is looked up by id 0xFFFF.
    HWND label = GetDlgItem(box, 0xFFFF);
    char text[512] = "";
    if (label)
        GetWindowTextA(label, text, sizeof text);
    fact_text("box_text", text);
    fact("box_buttons ok %d cancel %d yes %d no %d", GetDlgItem(box, IDOK) != NULL, GetDlgItem(box, IDCANCEL) != NULL,
         GetDlgItem(box, IDYES) != NULL, GetDlgItem(box, IDNO) != NULL);
    const char *kind = "none";
    child_list list;
    list.count = 0;
    EnumChildWindows(box, collect_child, (LPARAM)&list);
    for (int i = 0; i < list.count; i++) {
        // Every child is asked for an icon, and the last one that answers decides the kind.
        HICON icon = (HICON)SendMessageA(list.items[i], STM_GETICON, 0, 0);
        if (icon)
            kind = icon_kind(icon, list.items[i]);
    }
    fact("box_icon %s", kind);
    fact("box_foreground %d", GetForegroundWindow() == box);
}

static DWORD WINAPI question_watcher(LPVOID unused)
{
    int boxes = 0;
    for (;;) {
        // The first box may take up to WAIT_LIMIT_MS. Later ones get 1.5 s, so the loop ends soon
        // after the last question and counts them.
        HWND box = wait_for_box(watched_owner, boxes ? 1500 : WAIT_LIMIT_MS);
        if (!box)
            break;
        boxes++;
        fact_box(box);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(wanted_answer, BN_CLICKED), 0);
        // Waits until the box is destroyed, so the same box is not found and counted twice.
        while (IsWindow(box))
            Sleep(POLL_MS);
    }
    fact("questions %d", boxes);
    // Set after "questions" is printed, so the main loop ends only once every line is out.
    watcher_done = 1;
    return 0;
}

static void tray_question(const char *answer)
{
    // Handler and texts are set before the icon is added.
    ui_tray_set_uninstall_handler(uninstall_yes, "Do you really want to dis-install the dialogue module ?",
                                  "ZUZOV2 dialogue module");
    fact("add %d", ui_tray_add("tip"));
    HWND window = FindWindowA("vosk_taskbaricon_rellink", NULL);
    if (!window)
        return;
    watched_owner = window;
    wanted_answer = strcmp(answer, "yes") == 0 ? IDYES : IDNO;
    // A release of the right button and a left click ask nothing; the right
    // button going down asks.
    PostMessageA(window, WM_USER, 1, WM_RBUTTONUP);
    PostMessageA(window, WM_USER, 1, WM_LBUTTONDOWN);
    PostMessageA(window, WM_USER, 1, WM_RBUTTONDOWN);
    DWORD id;
    HANDLE watcher = CreateThread(NULL, 0, question_watcher, NULL, 0, &id);
    // The question comes up while the main thread pumps tray messages, so only the watcher thread
    // can answer it.
    while (!watcher_done) {
        ui_tray_pump_one();
        Sleep(1);
    }
    WaitForSingleObject(watcher, INFINITE);
    fact("answered_yes %d", answered_yes.load());
    ui_tray_remove();
}

// --- icons ---------------------------------------------------------------------------------

#pragma pack(push, 2)
struct group_icon_entry {
    // Packed to 2 bytes to match the resource's group-icon layout: a 14-byte entry after a 6-byte
    // header.
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
struct group_icon_header {
    WORD reserved, type, count;
    group_icon_entry entries[1];
};
#pragma pack(pop)

// Assumes a 16-pixel-wide top-down buffer, as icons draws.
static DWORD pixel_at(const DWORD *pixels, int x, int y)
{
    return pixels[y * 16 + x] & 0xFFFFFF;  // 0xRRGGBB
}

// Looks up the resources SHOWCOM0 to SHOWCOM3. A missing group is reported and skipped. Each one
// is then drawn at 16 x 16 over white for its sample pixels.
static void icons(void)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    for (int n = 0; n < 4; n++) {
        char name[16];
        snprintf(name, sizeof name, "SHOWCOM%d", n);
        HRSRC found = FindResourceA(instance, name, (LPCSTR)RT_GROUP_ICON);
        const group_icon_header *group =
            found ? (const group_icon_header *)LockResource(LoadResource(instance, found)) : NULL;
        if (!group) {
            fact("icon %d missing", n);
            continue;
        }
        for (int i = 0; i < group->count; i++) {
            const group_icon_entry *e = &group->entries[i];
            fact("icon %d image %d width %d height %d colours %d bits %d", n, i, e->width, e->height, e->colours,
                 e->bits);
        }
        HICON icon = (HICON)LoadImageA(instance, name, IMAGE_ICON, 16, 16, 0);
        BITMAPINFO info;
        memset(&info, 0, sizeof info);
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = 16;
        info.bmiHeader.biHeight = -16;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void *bits = NULL;
        HDC dc = CreateCompatibleDC(NULL);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        memset(bits, 0xFF, 16 * 16 * 4);  // white under the transparent parts
        DrawIconEx(dc, 0, 0, icon, 16, 16, 0, NULL, DI_NORMAL);
        GdiFlush();
        const DWORD *pixels = (const DWORD *)bits;
        // The centres of the two screens and a corner outside both.
        fact("pixels %d upper %06lX lower %06lX corner %06lX", n, (unsigned long)pixel_at(pixels, 10, 3),
             (unsigned long)pixel_at(pixels, 4, 9), (unsigned long)pixel_at(pixels, 0, 0));
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        DestroyIcon(icon);
    }
}

// --- settings dialog ------------------------------------------------------------------------

static uint32_t default_port, default_firmware;
// All three options start at 1, the ticked boxes the header describes. The dialog reaches them
// through the ops pointer.
static settings_dialog_options probe_options = {1, 1, 1, ""};
static int attempt_result;
static char **actions;
static int action_count;

// Each op callback logs what the dialog passes, together with the current option flags.
static void op_define(uint32_t port, uint32_t firmware)
{
    fact("op define %u %u fast %u check %u model %u", (unsigned)port, (unsigned)firmware,
         (unsigned)probe_options.fast_download, (unsigned)probe_options.check_program,
         (unsigned)probe_options.model_check);
}

// Gives back the defaults taken from the command line and sets all three options to 1 again.
static void op_use_defaults(uint32_t *port, uint32_t *firmware)
{
    fact("op use_defaults");
    *port = default_port;
    *firmware = default_firmware;
    probe_options.fast_download = 1;
    probe_options.check_program = 1;
    probe_options.model_check = 1;
}

static connection_attempt op_attempt(uint32_t port, uint32_t firmware)
{
    // wait_cursor shows whether the dialog has put up the wait cursor during the attempt.
    fact("op attempt %u %u wait_cursor %d fast %u check %u model %u", (unsigned)port, (unsigned)firmware,
         GetCursor() == LoadCursorA(NULL, (LPCSTR)IDC_WAIT), (unsigned)probe_options.fast_download,
         (unsigned)probe_options.check_program, (unsigned)probe_options.model_check);
    // The result of the attempt is whatever integer argv[5] gave.
    return static_cast<connection_attempt>(attempt_result);  // as the command line gives it
}

// The line the dialog shows under a failed attempt.
static const char *op_attempt_detail(void)
{
    return "Port 2, device COM2: no answer after 4 attempts.";
}

static int op_accept(uint32_t port, uint32_t firmware)
{
    fact("op accept %u %u fast %u check %u model %u", (unsigned)port, (unsigned)firmware,
         (unsigned)probe_options.fast_download, (unsigned)probe_options.check_program,
         (unsigned)probe_options.model_check);
    return 0;
}

static BOOL CALLBACK find_dialog(HWND window, LPARAM found_address)
{
    char class_name[16];
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    GetClassNameA(window, class_name, sizeof class_name);
    if (process == GetCurrentProcessId() && strcmp(class_name, "#32770") == 0 && IsWindowVisible(window)) {
        *(HWND *)found_address = window;
        return FALSE;
    }
    return TRUE;
}

static void fact_controls(HWND dialog)
{
    // Control ids: 26 is the list, 31 to 34 the check boxes. The length test keeps LB_GETTEXT
    // inside the 64-byte buffer, and a longer item shows as empty.
    HWND list = GetDlgItem(dialog, 26);
    int count = (int)SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        char item[64] = "";
        if (SendMessageA(list, LB_GETTEXTLEN, i, 0) < (LRESULT)sizeof item)
            SendMessageA(list, LB_GETTEXT, i, (LPARAM)item);
        fact("list_item %d %s", i, item);
    }
    fact("list_count %d selection %d checked %d", count, (int)SendMessageA(list, LB_GETCURSEL, 0, 0),
         IsDlgButtonChecked(dialog, 31) == BST_CHECKED);
    fact("fast_box %d", IsDlgButtonChecked(dialog, 32) == BST_CHECKED);
    fact("check_box %d", IsDlgButtonChecked(dialog, 33) == BST_CHECKED);
    fact("model_box %d", IsDlgButtonChecked(dialog, 34) == BST_CHECKED);
}

static DWORD WINAPI dialog_watcher(LPVOID unused)
{
    HWND dialog = NULL;
    DWORD start = GetTickCount();
    while (!dialog && GetTickCount() - start < WAIT_LIMIT_MS) {
        EnumWindows(find_dialog, (LPARAM)&dialog);
        if (!dialog)
            Sleep(POLL_MS);
    }
    if (!dialog) {
        fact("dialog_missing");
        return 0;
    }
    // A fixed pause before any facts are read.
    Sleep(200);  // let it settle (focus, first paint)
    fact_window_text("caption", dialog);
    fact("style %lX", (unsigned long)GetWindowLongA(dialog, GWL_STYLE));
    fact("owner %d parent %d", GetWindow(dialog, GW_OWNER) != NULL, GetParent(dialog) != NULL);
    // MapDialogRect of 4 x 8 dialog units gives the horizontal and vertical base units in pixels.
    RECT units = {0, 0, 4, 8};
    MapDialogRect(dialog, &units);
    fact("base_units %ld %ld", units.right, units.bottom);
    RECT client, rect;
    GetClientRect(dialog, &client);
    fact_rect("client", client);
    GetWindowRect(dialog, &rect);
    fact_rect("rect", rect);
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    fact_rect("work_area", work);
    fact_children("control", dialog);
    HWND focus = focus_of_thread(GetWindowThreadProcessId(dialog, NULL));
    fact("focus %d", focus ? GetDlgCtrlID(focus) : 0);
    fact_controls(dialog);
    for (int i = 0; i < action_count; i++) {
        const char *action = actions[i];
        fact("action %s", action);
        if (strncmp(action, "select:", 7) == 0) {
            // LB_SETCURSEL and BM_SETCHECK change the control without notifying the dialog. Only
            // click and post send a WM_COMMAND.
            SendDlgItemMessageA(dialog, 26, LB_SETCURSEL, (WPARAM)atoi(action + 7), 0);
        } else if (strncmp(action, "check:", 6) == 0) {
            SendDlgItemMessageA(dialog, 31, BM_SETCHECK, atoi(action + 6) ? BST_CHECKED : BST_UNCHECKED, 0);
        } else if (strncmp(action, "fast:", 5) == 0) {
            SendDlgItemMessageA(dialog, 32, BM_SETCHECK, atoi(action + 5) ? BST_CHECKED : BST_UNCHECKED, 0);
        } else if (strncmp(action, "program:", 8) == 0) {
            SendDlgItemMessageA(dialog, 33, BM_SETCHECK, atoi(action + 8) ? BST_CHECKED : BST_UNCHECKED, 0);
        } else if (strncmp(action, "model:", 6) == 0) {
            SendDlgItemMessageA(dialog, 34, BM_SETCHECK, atoi(action + 6) ? BST_CHECKED : BST_UNCHECKED, 0);
        } else if (strncmp(action, "click:", 6) == 0) {
            int id = atoi(action + 6);
            // SendMessage waits until the command is handled.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
        } else if (strncmp(action, "post:", 5) == 0) {
            int id = atoi(action + 5);
            // PostMessage returns at once, so a command that opens a message box does not block
            // the watcher, and a later box action can answer it.
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
        } else if (strcmp(action, "box") == 0) {
            HWND box = wait_for_box(dialog, WAIT_LIMIT_MS);
            fact("box_found %d", box != NULL);
            if (box) {
                fact_box(box);
                // Presses OK, then waits for the box to go before the next action.
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                while (IsWindow(box))
                    Sleep(POLL_MS);
            }
        } else if (strcmp(action, "state") == 0) {
            fact_controls(dialog);
        } else if (strncmp(action, "wait:", 5) == 0) {
            Sleep((DWORD)atoi(action + 5));
        } else if (strcmp(action, "close") == 0) {
            // Asks the dialog to close as its close box would.
            PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
    }
    return 0;
}

static int dialog(int argc, char **argv)
{
    // argv[2] to argv[7] are suffix, port, firmware, attempt result, default port and default
    // firmware. The actions follow from argv[8]. Fewer than 8 arguments returns 2.
    if (argc < 8)
        return 2;
    const char *suffix = argv[2];
    uint32_t port = (uint32_t)strtoul(argv[3], NULL, 10);
    uint32_t firmware = (uint32_t)strtoul(argv[4], NULL, 10);
    attempt_result = atoi(argv[5]);
    default_port = (uint32_t)strtoul(argv[6], NULL, 10);
    default_firmware = (uint32_t)strtoul(argv[7], NULL, 10);
    actions = argv + 8;
    action_count = argc - 8;
    // The sixth member is left NULL.
    static const settings_dialog_ops ops = {op_define, op_use_defaults,  op_attempt, op_accept, &probe_options,
                                            NULL,      op_attempt_detail};
    DWORD id;
    HANDLE watcher = CreateThread(NULL, 0, dialog_watcher, NULL, 0, &id);
    // The dialog runs on the main thread while the watcher thread drives it.
    ui_settings_dialog(suffix, port, firmware, &ops);
    fact("returned");
    // Waits at most 5 s for the watcher after the dialog returns.
    WaitForSingleObject(watcher, 5000);
    return 0;
}

// --- the dialog resource -----------------------------------------------------------------------

// Reads a sz_Or_Ord field: a class ordinal or a wide text; returns the field's end.
static const WORD *read_name(const WORD *p, char *text, size_t size, int *ordinal)
{
    *ordinal = -1;
    // 0xFFFF followed by a word is an ordinal. Otherwise the field is a zero-terminated UTF-16
    // text, converted through code page 1252 and cut to size - 1. The returned pointer is just
    // past the terminator.
    text[0] = 0;
    if (*p == 0xFFFF) {
        *ordinal = p[1];
        return p + 2;
    }
    int length = 0;
    while (p[length])
        length++;
    int made = WideCharToMultiByte(1252, 0, (LPCWSTR)p, length, text, (int)size - 1, NULL, NULL);
    // A failed conversion gives 0 and leaves an empty text.
    text[made > 0 ? made : 0] = 0;
    return p + length + 1;
}

static void fact_name(const char *name, const char *text, int ordinal)
{
    // Ordinals print as #hex, texts as hex bytes.
    if (ordinal >= 0)
        fact("%s #%X", name, ordinal);
    else
        fact_text(name, text);
}

static int dialog_template(const char *language_hex)
{
    // Primary language from hex with the neutral sublanguage: "9" gives 0x0009.
    WORD language = MAKELANGID((WORD)strtoul(language_hex, NULL, 16), SUBLANG_NEUTRAL);
    HINSTANCE instance = GetModuleHandleA(NULL);
    HRSRC found = FindResourceExA(instance, (LPCSTR)RT_DIALOG, "IDD_PROP", language);
    const WORD *p = found ? (const WORD *)LockResource(LoadResource(instance, found)) : NULL;
    if (!p) {
        fact("template_missing");
        return 1;
    }
    const DLGTEMPLATE *head = (const DLGTEMPLATE *)p;
    fact("template style %lX exstyle %lX items %d rect %d %d %d %d", (unsigned long)head->style,
         (unsigned long)head->dwExtendedStyle, head->cdit, head->x, head->y, head->cx, head->cy);
    // After the DLGTEMPLATE header come menu, class and caption as sz_Or_Ord fields, then point
    // size and face name when DS_SETFONT is set.
    p = (const WORD *)(head + 1);
    char text[512];
    int ordinal;
    p = read_name(p, text, sizeof text, &ordinal);
    fact_name("template_menu", text, ordinal);
    p = read_name(p, text, sizeof text, &ordinal);
    fact_name("template_class", text, ordinal);
    p = read_name(p, text, sizeof text, &ordinal);
    fact_name("template_caption", text, ordinal);
    if (head->style & DS_SETFONT) {
        WORD points = *p++;
        p = read_name(p, text, sizeof text, &ordinal);
        fact("template_font %u %s", points, text);
    }
    for (int i = 0; i < head->cdit; i++) {
        // Each item template starts on a 4-byte boundary, so an address ending in 0xA is rounded
        // up to 0xC.
        p = (const WORD *)(((uintptr_t)p + 3) & ~(uintptr_t)3);
        const DLGITEMTEMPLATE *item = (const DLGITEMTEMPLATE *)p;
        p = (const WORD *)(item + 1);
        char class_name[64];
        int class_ordinal;
        p = read_name(p, class_name, sizeof class_name, &class_ordinal);
        p = read_name(p, text, sizeof text, &ordinal);
        // A word giving the length of the creation data, whose bytes are skipped.
        WORD extra = *p++;
        p = (const WORD *)((const BYTE *)p + extra);
        // The id is cast to short, so 0xFFFF prints as -1.
        printf("item %d id %d class %X style %lX rect %d %d %d %d text ", i, (int)(short)item->id, class_ordinal,
               (unsigned long)item->style, item->x, item->y, item->cx, item->cy);
        for (const unsigned char *c = (const unsigned char *)text; *c; c++)
            printf("%02X", *c);
        putchar('\n');
        fflush(stdout);
    }
    return 0;
}

// --- message boxes of other programs ----------------------------------------------------

struct caption_search {
    const char *caption;
    HWND found;
};

// Matches a visible dialog-class window of any process whose caption equals the decoded text
// exactly.
static BOOL CALLBACK find_box_by_caption(HWND window, LPARAM search_address)
{
    caption_search *search = (caption_search *)search_address;
    char class_name[16], caption[256];
    GetClassNameA(window, class_name, sizeof class_name);
    if (strcmp(class_name, "#32770") != 0 || !IsWindowVisible(window))
        return TRUE;
    if (GetWindowTextA(window, caption, sizeof caption) >= 0 && strcmp(caption, search->caption) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static int press_box(const char *caption_hex, int button)
{
    char caption[256];
    hex_decode_text(caption_hex, caption, sizeof caption);
    DWORD start = GetTickCount();
    caption_search search = {caption, NULL};
    // Waits up to three limits, 60 s in all.
    while (!search.found && GetTickCount() - start < WAIT_LIMIT_MS * 3) {
        EnumWindows(find_box_by_caption, (LPARAM)&search);
        if (!search.found)
            Sleep(POLL_MS);
    }
    fact("box_found %d", search.found != NULL);
    if (!search.found)
        return 1;
    Sleep(300);  // as a user would, once it is drawn
    fact_box(search.found);
    // 1 when the box has no owner or is owned by the desktop.
    fact("box_owner_desktop %d",
         GetWindow(search.found, GW_OWNER) == NULL || GetWindow(search.found, GW_OWNER) == GetDesktopWindow());
    PostMessageA(search.found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    return 0;
}

// --- starting a program with an exact command line --------------------------------------

static int start(const char *hex)
{
    // CreateProcessA needs a writable command line, and 32768 bytes holds the longest one it
    // accepts.
    static char line[32768];
    hex_decode_text(hex, line, sizeof line);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    // With a NULL application name, the first token of the line names the program, and the quotes
    // reach the program as written.
    if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "link_ui_probe: cannot start %s (error %lu)\n", line, (unsigned long)GetLastError());
        return 3;
    }
    // Waits without limit and returns the child's exit code as this probe's own.
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return (int)code;
}

int main(int argc, char **argv)
{
    // Recorded before anything else, so handlers can compare against it.
    main_thread_id = GetCurrentThreadId();
    if (argc < 2) {
        fprintf(stderr, "link_ui_probe: no command\n");
        return 2;
    }
    const char *command = argv[1];
    // A wrong argument count falls through to "unknown command" and 2. press-box, dialog-template,
    // start and dialog return their own codes. The others return 0 unless they end the process
    // themselves.
    if (strcmp(command, "status-facts") == 0 && argc == 3)
        status_facts(argv[2]);
    else if (strcmp(command, "status-stop") == 0)
        status_stop(argc == 3 && strcmp(argv[2], "close") == 0);
    else if (strcmp(command, "press-box") == 0 && argc == 4)
        return press_box(argv[2], atoi(argv[3]));
    else if (strcmp(command, "status-unregistered") == 0)
        status_unregistered();
    else if (strcmp(command, "tray-facts") == 0 && argc == 3)
        tray_facts(argv[2]);
    else if (strcmp(command, "tray-question") == 0 && argc == 3)
        tray_question(argv[2]);
    else if (strcmp(command, "icons") == 0)
        icons();
    else if (strcmp(command, "dialog-template") == 0 && argc == 3)
        return dialog_template(argv[2]);
    else if (strcmp(command, "start") == 0 && argc == 3)
        return start(argv[2]);
    else if (strcmp(command, "dialog") == 0)
        return dialog(argc, argv);
    else {
        fprintf(stderr, "link_ui_probe: unknown command %s\n", command);
        return 2;
    }
    return 0;
}
