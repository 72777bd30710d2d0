// Windows services of the dialogue module: threads and process, local time,
// the foreground window, the user's settings in the registry and the
// project's INI file. The status window, the tray icon and the settings
// dialog live in their own files beside this one.
#include "platform/platform_link.h"

#include "platform/profile_number.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// --- threads and process -------------------------------------------------------

// What a new thread runs; handed over on the heap and freed by the thread.
struct thread_start {
    void (*body)(void *);
    void *argument;
};

static DWORD WINAPI thread_entry(LPVOID parameter)
{
    thread_start start = *(thread_start *)parameter;
    free(parameter);
    start.body(start.argument);
    return 0;
}

// The thread's handle is the plat_thread itself.
plat_thread plat_thread_start(void (*body)(void *), void *argument)
{
    if (!body)
        return NULL;
    thread_start *start = (thread_start *)malloc(sizeof *start);
    if (!start)
        return NULL;
    start->body = body;
    start->argument = argument;
    DWORD id = 0;
    HANDLE handle = CreateThread(NULL, 0, thread_entry, start, 0, &id);
    if (!handle) {
        free(start);
        return NULL;
    }
    return (plat_thread)handle;
}

void plat_thread_terminate(plat_thread thread)
{
    if (!thread)
        return;
    HANDLE handle = (HANDLE)thread;
    TerminateThread(handle, 0);
    // The thread is gone once the handle is signalled; only then is it safe
    // to let go of what it may have been using.
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

void plat_yield(void)
{
    Sleep(0);
}

uint32_t plat_process_id(void)
{
    return (uint32_t)GetCurrentProcessId();
}

void plat_exit_process(int code)
{
    ExitProcess((UINT)code);
}

void plat_local_time(unsigned *hour, unsigned *minute, unsigned *second)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (hour)
        *hour = now.wHour;
    if (minute)
        *minute = now.wMinute;
    if (second)
        *second = now.wSecond;
}

plat_window plat_foreground_window(void)
{
    return (plat_window)GetForegroundWindow();
}

void plat_set_foreground(plat_window window)
{
    if (window)
        SetForegroundWindow((HWND)window);
}

// The terminal and the end of the process need nothing on Windows.
void plat_terminal_remember(void) {}

void plat_set_exit_routine(void (*routine)(void)) {}

// --- command line ---------------------------------------------------------------

// What follows the program's name, as WinMain's lpCmdLine: the name ends at
// its closing quote when it is quoted, else at the first blank, and the
// blanks after it are skipped.
const char *plat_command_line(void)
{
    const char *line = GetCommandLineA();
    if (!line)
        return "";
    if (*line == '"') {
        line++;
        while (*line && *line != '"')
            line++;
        if (*line == '"')
            line++;
    } else {
        while (*line && *line != ' ' && *line != '\t')
            line++;
    }
    while (*line == ' ' || *line == '\t')
        line++;
    return line;
}

// --- settings storage -----------------------------------------------------------

enum { INI_VALUE_MAX = 256 };  // an INI value's text, cut to fit: a number needs far less

static const char USER_SETTINGS_KEY[] = "Software\\VOSK\\ORVAN7\\target19";

static HKEY user_settings_key = NULL;

plat_settings_result plat_user_settings_open_read(void)
{
    plat_user_settings_close();
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, USER_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return PLAT_SETTINGS_UNAVAILABLE;
    user_settings_key = key;
    return PLAT_SETTINGS_OK;
}

// Only a REG_DWORD counts as a value; any other type reads as missing, so a
// stray text or binary value leaves the setting as it was.
plat_settings_result plat_user_setting_read(const char *name, uint32_t *value)
{
    if (!user_settings_key || !name || !value)
        return PLAT_SETTINGS_UNAVAILABLE;
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExA(user_settings_key, name, NULL, &type, (BYTE *)&data, &size) != ERROR_SUCCESS)
        return PLAT_SETTINGS_UNAVAILABLE;
    if (type != REG_DWORD || size != sizeof data)
        return PLAT_SETTINGS_UNAVAILABLE;
    *value = (uint32_t)data;
    return PLAT_SETTINGS_OK;
}

// Only a REG_SZ counts as a text; the value is cut to the buffer.
plat_settings_result plat_user_setting_read_text(const char *name, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return PLAT_SETTINGS_UNAVAILABLE;
    buffer[0] = 0;
    if (!user_settings_key || !name)
        return PLAT_SETTINGS_UNAVAILABLE;
    DWORD type = 0, length = 0;
    if (RegQueryValueExA(user_settings_key, name, NULL, &type, NULL, &length) != ERROR_SUCCESS || type != REG_SZ)
        return PLAT_SETTINGS_UNAVAILABLE;
    char *whole = (char *)malloc((size_t)length + 1);
    if (!whole)
        return PLAT_SETTINGS_UNAVAILABLE;
    DWORD got = length;
    LONG result = RegQueryValueExA(user_settings_key, name, NULL, &type, (BYTE *)whole, &got);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        free(whole);
        return PLAT_SETTINGS_UNAVAILABLE;
    }
    whole[got < length ? got : length] = 0;  // a value stored without its terminator
    snprintf(buffer, size, "%s", whole);
    free(whole);
    return PLAT_SETTINGS_OK;
}

void plat_user_settings_close(void)
{
    if (user_settings_key) {
        RegCloseKey(user_settings_key);
        user_settings_key = NULL;
    }
}

void plat_user_settings_place(char *buffer, size_t size)
{
    if (buffer && size)
        snprintf(buffer, size, "HKEY_CURRENT_USER\\%s", USER_SETTINGS_KEY);
}

// The key is opened, never created: without it nothing is written.
plat_settings_result plat_user_settings_write(const char *names[], const uint32_t values[], int count)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, USER_SETTINGS_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return PLAT_SETTINGS_UNAVAILABLE;
    plat_settings_result result = PLAT_SETTINGS_OK;
    for (int i = 0; i < count; i++) {
        DWORD data = (DWORD)values[i];
        if (RegSetValueExA(key, names[i], 0, REG_DWORD, (const BYTE *)&data, sizeof data) != ERROR_SUCCESS)
            result = PLAT_SETTINGS_UNAVAILABLE;
    }
    RegCloseKey(key);
    return result;
}

plat_settings_result plat_user_settings_write_text(const char *name, const char *value)
{
    if (!name || !value)
        return PLAT_SETTINGS_UNAVAILABLE;
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, USER_SETTINGS_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return PLAT_SETTINGS_UNAVAILABLE;
    DWORD length = static_cast<DWORD>(strlen(value) + 1);
    LONG written = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), length);
    RegCloseKey(key);
    return written == ERROR_SUCCESS ? PLAT_SETTINGS_OK : PLAT_SETTINGS_UNAVAILABLE;
}

// The profile functions read a file of any size.
plat_settings_result plat_ini_file_state(const char *)
{
    return PLAT_SETTINGS_OK;
}

plat_file_result plat_settings_refused_cause(void)
{
    return PLAT_FILE_OK;  // the profile functions and the registry refuse nothing
}

// The profile functions find the value; its number is read as on Linux, where
// a number beyond 32 bits does not wrap (GetPrivateProfileInt's would). An
// empty value is taken as missing, as GetPrivateProfileInt takes it.
int32_t plat_ini_read_int(const char *path, const char *section, const char *key, int32_t fallback)
{
    if (!path || !section || !key)
        return fallback;
    char value[INI_VALUE_MAX];
    if (GetPrivateProfileStringA(section, key, "", value, sizeof value, path) == 0)
        return fallback;
    return profile_number(value);
}

// A key that is not there reads as the one character no value holds, so that
// an empty value is told from a missing key.
plat_settings_result plat_ini_read_text(const char *path, const char *section, const char *key, char *buffer,
                                        size_t size)
{
    static const char MISSING[] = "\x01";
    if (!path || !section || !key || !buffer || size == 0)
        return PLAT_SETTINGS_UNAVAILABLE;
    // The caller's buffer keeps its value when the key is missing.
    char *value = static_cast<char *>(malloc(size));
    if (!value)
        return PLAT_SETTINGS_UNAVAILABLE;
    GetPrivateProfileStringA(section, key, MISSING, value, static_cast<DWORD>(size), path);
    bool missing = strcmp(value, MISSING) == 0;
    if (!missing)
        snprintf(buffer, size, "%s", value);
    free(value);
    return missing ? PLAT_SETTINGS_UNAVAILABLE : PLAT_SETTINGS_OK;
}

plat_settings_result plat_ini_write(const char *path, const char *section, const char *key, const char *value)
{
    if (!path || !section || !key || !value)
        return PLAT_SETTINGS_UNAVAILABLE;
    return WritePrivateProfileStringA(section, key, value, path) ? PLAT_SETTINGS_OK : PLAT_SETTINGS_UNAVAILABLE;
}
