// The dialogue module's icon in the notification area: two screens that
// light up with the link's traffic, and a right click that offers to
// dis-install the module. A hidden window of the main thread receives the
// icon's messages.
#include "link/frame/frame_ui.h"
#include "platform/platform_link.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "link/frame/resource_ids.h"

enum {
    ICON_COUNT = 4,
    ICON_ID = 1,
    TIP_LENGTH = 63,  // the tip of the oldest notification-area interface
    QUESTION_BUFFER_SIZE = 256,
    ICON_SIZE = 16
};

static const char TRAY_CLASS[] = "vosk_taskbaricon_rellink";
static const UINT TRAY_CALLBACK = WM_USER;

static HICON icons[ICON_COUNT];
static std::atomic<HWND> tray_window{NULL};
static std::atomic<DWORD> tray_thread_id{0};  // the tray thread writes it, the end reads it
static std::atomic<int> shown_state{-1};      // the icon in the notification area, -1: none
static int asking = 0;                        // the question box is open

static void (*uninstall_handler)(void) = NULL;
static char question_text[QUESTION_BUFFER_SIZE];
static char question_caption[QUESTION_BUFFER_SIZE];

static void copy_cut(char *buffer, size_t size, const char *text)
{
    snprintf(buffer, size, "%s", text ? text : "");
}

void ui_tray_set_uninstall_handler(void (*on_yes)(void), const char *question, const char *caption)
{
    copy_cut(question_text, sizeof question_text, question);
    copy_cut(question_caption, sizeof question_caption, caption);
    uninstall_handler = on_yes;
}

static void ask_uninstall(HWND window)
{
    // One question at a time: a second click while the box is open would
    // otherwise stack a box inside the first one's modal loop.
    if (asking)
        return;
    asking = 1;
    int answer = MessageBoxA(window, question_text, question_caption, MB_ICONQUESTION | MB_YESNO | MB_SETFOREGROUND);
    asking = 0;
    if (answer == IDYES && uninstall_handler)
        uninstall_handler();
}

static LRESULT CALLBACK tray_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == TRAY_CALLBACK && LOWORD(lparam) == WM_RBUTTONDOWN)
        ask_uninstall(window);
    return DefWindowProcA(window, message, wparam, lparam);
}

static void load_icons(void)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    for (int i = 0; i < ICON_COUNT; i++) {
        char name[32];
        snprintf(name, sizeof name, "%s%d", TRAY_ICON_RESOURCE_PREFIX, i);
        icons[i] = (HICON)LoadImageA(instance, name, IMAGE_ICON, ICON_SIZE, ICON_SIZE, 0);
    }
}

static void release_icons(void)
{
    for (int i = 0; i < ICON_COUNT; i++) {
        if (icons[i])
            DestroyIcon(icons[i]);
        icons[i] = NULL;
    }
}

static void fill_icon_data(NOTIFYICONDATAA *data, HWND window)
{
    memset(data, 0, sizeof *data);
    data->cbSize = sizeof *data;
    data->hWnd = window;
    data->uID = ICON_ID;
}

tray_result ui_tray_add(const char *tip)
{
    if (tray_window)
        return TRAY_SHOWN;
    HINSTANCE instance = GetModuleHandleA(NULL);
    load_icons();
    WNDCLASSA window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = tray_procedure;
    window_class.cbWndExtra = 4;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    window_class.lpszClassName = TRAY_CLASS;
    if (!RegisterClassA(&window_class)) {
        release_icons();
        return TRAY_NONE;
    }
    HWND window = CreateWindowExA(0, TRAY_CLASS, "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, NULL, NULL, instance, NULL);
    if (!window) {
        UnregisterClassA(TRAY_CLASS, instance);
        release_icons();
        return TRAY_NONE;
    }
    tray_thread_id = GetCurrentThreadId();
    tray_window = window;

    NOTIFYICONDATAA data;
    fill_icon_data(&data, window);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = TRAY_CALLBACK;
    data.hIcon = icons[0];
    size_t length = tip ? strlen(tip) : 0;
    if (length > TIP_LENGTH)
        length = TIP_LENGTH;
    if (length)
        memcpy(data.szTip, tip, length);
    data.szTip[length] = 0;
    // Without a notification area the window still answers; there is just
    // no icon to click.
    if (Shell_NotifyIconA(NIM_ADD, &data))
        shown_state = 0;
    return TRAY_SHOWN;
}

// Called by the activity thread; only the icon changes.
void ui_tray_set_state(int state)
{
    HWND window = tray_window;
    if (!window || shown_state < 0)
        return;
    state &= ICON_COUNT - 1;
    if (shown_state == state)
        return;
    NOTIFYICONDATAA data;
    fill_icon_data(&data, window);
    data.uFlags = NIF_ICON;
    data.hIcon = icons[state];
    if (Shell_NotifyIconA(NIM_MODIFY, &data))
        shown_state = state;
}

void ui_tray_remove(void)
{
    HWND window = tray_window.exchange(NULL);
    if (!window)
        return;
    if (shown_state >= 0) {
        NOTIFYICONDATAA data;
        fill_icon_data(&data, window);
        Shell_NotifyIconA(NIM_DELETE, &data);
        shown_state = -1;
    }
    // Only the window's own thread can destroy it; an end decided on another
    // thread leaves the window and its icons to the end of the process.
    if (GetCurrentThreadId() != tray_thread_id)
        return;
    DestroyWindow(window);
    UnregisterClassA(TRAY_CLASS, GetModuleHandleA(NULL));
    release_icons();
}

void ui_tray_pump_one(void)
{
    HWND window = tray_window;
    if (!window)
        return;
    MSG message;
    if (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
