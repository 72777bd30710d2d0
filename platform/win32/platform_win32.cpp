// Windows backend of the platform layer (the release target, and the 64-bit
// build that the tests run under Wine).
#include "platform/platform.h"

#include <windows.h>
#include <conio.h>

#include <cstdio>
#include <cstring>

enum {
    OEM_BUFFER_SIZE = 512  // console conversion buffer, in characters
};

// --- time -------------------------------------------------------------------

uint32_t plat_tick_count(void)
{
    return (uint32_t)GetTickCount();
}

uint64_t plat_time_us(void)
{
    LARGE_INTEGER frequency, now;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 || !QueryPerformanceCounter(&now))
        return static_cast<uint64_t>(GetTickCount()) * 1000u;
    uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    uint64_t per_second = static_cast<uint64_t>(frequency.QuadPart);
    return ticks / per_second * 1000000u + ticks % per_second * 1000000u / per_second;
}

void plat_sleep(uint32_t milliseconds)
{
    Sleep(milliseconds);
}

// --- memory -----------------------------------------------------------------

// The available virtual address space. The extended query gives the same
// figure without the 32-bit fields' overflow; the plain one is the fallback.
uint64_t plat_available_memory(void)
{
    MEMORYSTATUSEX status;
    memset(&status, 0, sizeof status);
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        return (uint64_t)status.ullAvailVirtual;
    MEMORYSTATUS plain;
    memset(&plain, 0, sizeof plain);
    plain.dwLength = sizeof plain;
    GlobalMemoryStatus(&plain);
    return (uint64_t)plain.dwAvailVirtual;
}

// --- threads ----------------------------------------------------------------

void plat_raise_thread_priority(void)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

// --- console ----------------------------------------------------------------

// Writes bytes to a handle, going on after partial writes; gives up on error.
static void write_all(HANDLE handle, const char *data, DWORD length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, length, &written, NULL) || written == 0)
            return;
        data += written;
        length -= written;
    }
}

// Converts text to the OEM code page and writes it to handle unchanged.
static void write_oem(DWORD handle_number, const char *text)
{
    if (!text)
        return;
    HANDLE out = GetStdHandle(handle_number);
    if (out == NULL || out == INVALID_HANDLE_VALUE)
        return;
    fflush(stdout);
    char oem[OEM_BUFFER_SIZE];
    size_t length = strlen(text);
    // Converted in pieces that fit the buffer, so a longer text is written
    // whole (the conversion maps one character to one character).
    while (length > 0) {
        DWORD piece = length < sizeof oem ? (DWORD)length : (DWORD)sizeof oem;
        CharToOemBuffA(text, oem, piece);
        write_all(out, oem, piece);
        text += piece;
        length -= piece;
    }
}

// Standard output is written through its handle, unchanged: the texts carry
// their own line ends, which the C library's text mode would double.
void plat_console_write(const char *text)
{
    write_oem(STD_OUTPUT_HANDLE, text);
}

void plat_console_error(const char *text)
{
    write_oem(STD_ERROR_HANDLE, text);
}

int plat_console_error_is_terminal(void)
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int plat_console_key_waiting(void)
{
    return _kbhit() != 0;
}

int plat_console_read_key(void)
{
    if (!_kbhit())
        return PLAT_NO_KEY;
    return _getch();
}

// The console device is opened once; without a console the open fails and
// every later call is dropped.
static HANDLE console_device = NULL;

void plat_console_direct(const char *text)
{
    if (!text)
        return;
    if (console_device == NULL) {
        console_device = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                     OPEN_EXISTING, 0, NULL);
    }
    if (console_device == INVALID_HANDLE_VALUE)
        return;
    write_all(console_device, text, (DWORD)strlen(text));
}

// --- host windows and atoms -------------------------------------------------

static HWND as_window(plat_window window)
{
    return (HWND)window;
}

int plat_host_windows(void)
{
    return 1;
}

int plat_window_alive(plat_window window)
{
    return window != 0 && IsWindow(as_window(window));
}

uint16_t plat_atom_add(const char *text)
{
    if (!text)
        return 0;
    return (uint16_t)GlobalAddAtomA(text);
}

void plat_post(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    PostMessageA(as_window(window), message, (WPARAM)wparam, (LPARAM)lparam);
}

intptr_t plat_send(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    return (intptr_t)SendMessageA(as_window(window), message, (WPARAM)wparam, (LPARAM)lparam);
}

int plat_escape_down(void)
{
    return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
}

// --- message texts ----------------------------------------------------------

int plat_load_string(unsigned number, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = 0;
    // A buffer of one character holds only the terminator; LoadStringA is
    // not asked, as a size of 0 there means something else.
    if (size == 1 || number > 0xFFFF)
        return 0;
    int length = LoadStringA(GetModuleHandleA(NULL), number, buffer, size);
    if (length <= 0) {
        buffer[0] = 0;
        return 0;
    }
    if (length > size - 1)
        length = size - 1;
    buffer[length] = 0;
    return length;
}

int plat_user_language(void)
{
    LANGID language = GetThreadUILanguage();
    if (language == 0)
        language = GetUserDefaultUILanguage();
    return PRIMARYLANGID(language);
}

// --- message boxes ----------------------------------------------------------

int plat_message_box(const char *text, const char *caption, int kind)
{
    UINT style;
    switch (kind) {
    case PLAT_BOX_INFORMATION:
    case PLAT_BOX_FAILURE:
    case PLAT_BOX_WARNING: style = MB_ICONINFORMATION | MB_OK; break;
    case PLAT_BOX_QUESTION: style = MB_ICONQUESTION | MB_YESNO; break;
    default: style = MB_ICONERROR | MB_OK; break;
    }
    int answer = MessageBoxA(GetDesktopWindow(), text ? text : "", caption ? caption : "", style);
    return answer == IDOK || answer == IDYES;
}
