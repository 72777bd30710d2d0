// The status window of the standalone dialogue module: a small centred
// window with one status text, and optionally a Stop button and a progress
// bar. Each window lives on a thread of its own, so that it stays responsive
// while the main thread waits on the serial line; the main thread talks to
// it through synchronous WM_USER commands.
#include "common/message_ids.h"
#include "link/frame/frame_ui.h"
#include "platform/platform_link.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>


enum {
    TEXT_BUFFER_SIZE = 1024,  // the window text, at most 1023 characters
    TITLE_BUFFER_SIZE = 256,
    WINDOW_WIDTH = 250,
    WINDOW_HEIGHT = 150,
    STEP_MS = 200,       // the opener and the closer wait in these steps
    MARGIN = 10,         // text margins left, top and right
    MARGIN_BOTTOM = 50,  // room under the text for the Stop button
    CHILD_HEIGHT = 30,
    STOP_OFFSET = 40,  // the Stop button's top, up from the bottom
    PROGRESS_OFFSET_ABOVE_STOP = 80,
    STOP_BUTTON_ID = 1
};

static const char STATUS_CLASS[] = "kormsg32_messclass";
static const DWORD STATUS_STYLE = 0x92CA0000;  // popup, visible, clip children, caption, system menu, minimize box
static const COLORREF TEXT_BACKGROUND = 0xC0C0C0;
static const UINT TEXT_FORMAT = DT_WORDBREAK | DT_VCENTER | DT_CENTER;

// Shared between the opener (main thread) and the status thread. The thread
// handle belongs to the opener alone: it is made by ui_status_open and
// closed by ui_status_close, so the closer never looks at a handle the
// status thread may have let go of.
static std::atomic<HWND> status_window{NULL};
static std::atomic<int> started{0};
static std::atomic<int> close_request{0};
static HANDLE status_thread = NULL;
static HANDLE wake_event = NULL;         // set with the close request
static const char *text_to_show = NULL;  // valid until the thread has started

// Children of the status window; used by its own thread only.
static HWND stop_button = NULL;
static HWND progress_bar = NULL;

static void (*stop_handler)(void) = NULL;

static char *window_text(HWND window)
{
    return (char *)GetWindowLongPtrA(window, GWLP_USERDATA);
}

// The texts handed to the window are ANSI already (the catalogue's code
// page), so they are copied as they are, cut to the buffer.
static void copy_text(char *buffer, const char *text)
{
    size_t length = text ? strlen(text) : 0;
    if (length > TEXT_BUFFER_SIZE - 1)
        length = TEXT_BUFFER_SIZE - 1;
    if (length)
        memcpy(buffer, text, length);
    buffer[length] = 0;
}

static RECT text_rectangle(RECT area)
{
    area.left += MARGIN;
    area.top += MARGIN;
    area.right -= MARGIN;
    area.bottom -= MARGIN_BOTTOM;
    return area;
}

static void draw_text(HDC dc, HWND window, const char *text)
{
    RECT client;
    GetClientRect(window, &client);
    RECT area = text_rectangle(client);
    SetBkColor(dc, TEXT_BACKGROUND);
    DrawTextA(dc, text, -1, &area, TEXT_FORMAT);
}

static void paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    FillRect(dc, &ps.rcPaint, (HBRUSH)GetStockObject(LTGRAY_BRUSH));
    const char *text = window_text(window);
    // The text is laid out in the whole client area and clipped to what is
    // being painted, so a partly uncovered window shows the same lines.
    if (text && text[0])
        draw_text(dc, window, text);
    EndPaint(window, &ps);
}

static void add_stop_button(HWND window, const char *label)
{
    RECT client;
    GetClientRect(window, &client);
    if (stop_button) {
        SetWindowTextA(stop_button, label ? label : "");
    } else {
        int left = client.left + MARGIN;
        stop_button = CreateWindowExA(0, "BUTTON", label ? label : "", WS_CHILD | WS_VISIBLE, left,
                                      client.bottom - STOP_OFFSET, client.right - MARGIN - left, CHILD_HEIGHT, window,
                                      (HMENU)(INT_PTR)STOP_BUTTON_ID, GetModuleHandleA(NULL), NULL);
    }
    if (stop_button)
        SetFocus(stop_button);
}

static void add_progress_bar(HWND window)
{
    if (progress_bar)
        return;
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);
    RECT client;
    GetClientRect(window, &client);
    int left = client.left + MARGIN;
    int top = client.bottom - (stop_button ? PROGRESS_OFFSET_ABOVE_STOP : STOP_OFFSET);
    progress_bar =
        CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, left, top, client.right - MARGIN - left,
                        CHILD_HEIGHT, window, NULL, GetModuleHandleA(NULL), NULL);
    if (progress_bar) {
        SendMessageA(progress_bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SendMessageA(progress_bar, PBM_SETSTEP, 1, 0);
    }
}

static void command(HWND window, WPARAM which, LPARAM argument)
{
    switch (which) {
    case STATUS_SET_TEXT: {
        char *text = window_text(window);
        if (!text)
            break;
        copy_text(text, (const char *)argument);
        // Drawn at once over the former text: the texts that replace each
        // other (the download's percentages) have the same length.
        HDC dc = GetDC(window);
        if (dc) {
            draw_text(dc, window, text);
            ReleaseDC(window, dc);
        }
        break;
    }
    case STATUS_ADD_STOP: add_stop_button(window, (const char *)argument); break;
    case STATUS_ADD_PROGRESS: add_progress_bar(window); break;
    case STATUS_SET_PROGRESS:
        if (progress_bar)
            SendMessageA(progress_bar, PBM_SETPOS, (WPARAM)argument, 0);
        break;
    default: break;
    }
}

static LRESULT CALLBACK status_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE: {
        char *text = (char *)malloc(TEXT_BUFFER_SIZE);
        if (!text)
            return -1;
        const CREATESTRUCTA *create = (const CREATESTRUCTA *)lparam;
        copy_text(text, (const char *)create->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, (LONG_PTR)text);
        stop_button = NULL;
        progress_bar = NULL;
        return 0;
    }
    case WM_PAINT: paint(window); return 0;
    case WM_USER: command(window, wparam, lparam); return 0;
    case WM_COMMAND:
        if (stop_button && (HWND)lparam == stop_button) {
            if (stop_handler)
                stop_handler();
            return 0;
        }
        break;
    case WM_CLOSE:
        // The status thread destroys the window when it is told to close;
        // the close box only asks the module to stop.
        if (stop_handler)
            stop_handler();
        return 0;
    case WM_DESTROY: {
        char *text = window_text(window);
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        free(text);
        if (stop_button) {
            DestroyWindow(stop_button);
            stop_button = NULL;
        }
        if (progress_bar) {
            DestroyWindow(progress_bar);
            progress_bar = NULL;
        }
        return 0;
    }
    default: break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

void ui_status_class_register(void)
{
    WNDCLASSA window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = status_procedure;
    window_class.cbWndExtra = 4;
    window_class.hInstance = GetModuleHandleA(NULL);
    window_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    window_class.lpszClassName = STATUS_CLASS;
    RegisterClassA(&window_class);
}

void ui_status_class_unregister(void)
{
    UnregisterClassA(STATUS_CLASS, GetModuleHandleA(NULL));
}

void ui_status_set_stop_handler(void (*on_stop)(void))
{
    stop_handler = on_stop;
}

static DWORD WINAPI status_thread_body(LPVOID unused)
{
    char title[TITLE_BUFFER_SIZE];
    plat_load_string(RELLINK_MSG_MODULE_TITLE, title, sizeof title);
    int x = (GetSystemMetrics(SM_CXSCREEN) - WINDOW_WIDTH) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - WINDOW_HEIGHT) / 2;
    HWND window = CreateWindowExA(WS_EX_CLIENTEDGE, STATUS_CLASS, title, STATUS_STYLE, x, y, WINDOW_WIDTH,
                                  WINDOW_HEIGHT, NULL, NULL, GetModuleHandleA(NULL), (LPVOID)text_to_show);
    status_window = window;
    close_request = 0;
    started = 1;
    if (!window)
        return 0;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    UpdateWindow(window);
    // Waits for a message or the close request, whichever comes first.
    while (!close_request) {
        MSG message;
        while (!close_request && PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (close_request)
            break;
        MsgWaitForMultipleObjectsEx(1, &wake_event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    DestroyWindow(window);
    status_window = NULL;
    close_request = 0;
    return 0;
}

// Waits at most one step for the thread to end; true while it still runs.
// Messages that other threads send to the caller's windows (the tray window
// belongs to the main thread) are served meanwhile, so that a status thread
// that ends the module never waits on a caller that waits on it.
static int thread_runs_after_step(HANDLE thread)
{
    DWORD until = GetTickCount() + STEP_MS;
    for (;;) {
        DWORD now = GetTickCount();
        DWORD left = (int32_t)(until - now) > 0 ? until - now : 0;
        DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0)
            return 0;
        if (woke != WAIT_OBJECT_0 + 1)
            return woke == WAIT_TIMEOUT;
        MSG message;
        PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void ui_status_open(const char *text)
{
    if (status_thread)
        ui_status_close();
    if (!wake_event) {
        wake_event = CreateEventA(NULL, FALSE, FALSE, NULL);
        if (!wake_event)
            return;
    }
    ResetEvent(wake_event);
    text_to_show = text;
    started = 0;
    status_window = NULL;
    DWORD id = 0;
    status_thread = CreateThread(NULL, 0, status_thread_body, NULL, 0, &id);
    if (!status_thread)
        return;
    while (!started && thread_runs_after_step(status_thread)) {
    }
    text_to_show = NULL;
}

// Returns once the status thread has ended. A thread that could not make its
// window has ended already, so the wait cannot hang on it.
void ui_status_close(void)
{
    if (!status_thread)
        return;
    close_request = 1;
    SetEvent(wake_event);
    while (thread_runs_after_step(status_thread)) {
    }
    CloseHandle(status_thread);
    status_thread = NULL;
    status_window = NULL;
    close_request = 0;
}

void ui_status_command(int which, uintptr_t argument)
{
    HWND window = status_window;
    if (window)
        SendMessageA(window, WM_USER, (WPARAM)which, (LPARAM)argument);
}
