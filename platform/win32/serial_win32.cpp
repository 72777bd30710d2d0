// Serial port backend on a Windows COM port opened for overlapped use. An
// event-watch thread acknowledges the port's error state on every received
// character and wakes a waiting reader; reception itself is polled.
#include "platform/serial.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

enum {
    QUEUE_SIZE = 4096,  // driver input and output queues
    READ_AHEAD_SIZE = 4096,
    WRITE_BUFFER_SIZE = 4096,     // longer than any frame
    WRITE_TIMEOUT_MS = 2000,      // the driver's limit for one write, besides
                                  // the line time of its characters
    WRITE_WAIT_MARGIN_MS = 500,   // our wait beyond the driver's limit
    BITS_PER_CHARACTER_MAX = 12,  // start, 8 data, parity, 2 stop
    READ_WAIT_MS = 100,           // a read of bytes already queued
    WAIT_SLICE_MS = 5,            // a waiting reader looks again this often
    WATCH_RETRY_MS = 10,          // pause after a failed event wait
    CLOSE_WAIT_MS = 500,          // then the event-watch thread is terminated
    PORT_NAME_MAX = 32,
    PLAIN_NAME_HIGHEST = 9,  // COM1..COM9 by their plain names
    EVENT_MASK = EV_RXCHAR | EV_TXEMPTY,
};

static HANDLE port = INVALID_HANDLE_VALUE;
static HANDLE watch_thread;
static HANDLE watch_stop;  // manual reset: the thread is to end
static HANDLE received;    // auto reset: a character came in
// One transfer record per kind of transfer, each with its own event, so a
// write still leaving never shares its record with a read or the event wait.
static OVERLAPPED read_record, write_record, watch_record;
static bool write_pending;
static DWORD write_wait_ms;  // how long the write in flight may take
static DWORD ms_per_character;
// The frame being written lives here until the port has taken it.
static uint8_t write_buffer[WRITE_BUFFER_SIZE];
static uint8_t read_ahead[READ_AHEAD_SIZE];
static DWORD ahead_first, ahead_end;

static void close_event(HANDLE *event)
{
    if (*event) {
        CloseHandle(*event);
        *event = nullptr;
    }
}

static DWORD WINAPI watch_body(LPVOID)
{
    SetCommMask(port, EVENT_MASK);
    for (;;) {
        if (WaitForSingleObject(watch_stop, 0) == WAIT_OBJECT_0)
            break;
        DWORD events = 0;
        ResetEvent(watch_record.hEvent);
        if (!WaitCommEvent(port, &events, &watch_record)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                WaitForSingleObject(watch_stop, WATCH_RETRY_MS);
                continue;
            }
            HANDLE both[2] = {watch_record.hEvent, watch_stop};
            if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(port);
                WaitForSingleObject(watch_record.hEvent, CLOSE_WAIT_MS);
                break;
            }
            DWORD unused;
            if (!GetOverlappedResult(port, &watch_record, &unused, FALSE)) {
                WaitForSingleObject(watch_stop, WATCH_RETRY_MS);
                continue;
            }
        }
        if (events & EV_RXCHAR) {
            DWORD errors;
            COMSTAT status;
            ClearCommError(port, &errors, &status);
            SetEvent(received);
        }
    }
    return 0;
}

static void win32_close(void)
{
    if (watch_thread) {
        // The mask change completes a pending event wait; a thread that
        // still does not end is terminated, so closing never hangs.
        SetEvent(watch_stop);
        if (port != INVALID_HANDLE_VALUE)
            SetCommMask(port, 0);
        if (WaitForSingleObject(watch_thread, CLOSE_WAIT_MS) != WAIT_OBJECT_0)
            TerminateThread(watch_thread, 0);
        CloseHandle(watch_thread);
        watch_thread = nullptr;
    }
    if (port != INVALID_HANDLE_VALUE) {
        CancelIoEx(port, nullptr);
        CloseHandle(port);
        port = INVALID_HANDLE_VALUE;
    }
    write_pending = false;
    ahead_first = ahead_end = 0;
    close_event(&watch_stop);
    close_event(&received);
    close_event(&read_record.hEvent);
    close_event(&write_record.hEvent);
    close_event(&watch_record.hEvent);
}

static int make_events(void)
{
    memset(&read_record, 0, sizeof read_record);
    memset(&write_record, 0, sizeof write_record);
    memset(&watch_record, 0, sizeof watch_record);
    watch_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    received = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    read_record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    write_record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    watch_record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return watch_stop && received && read_record.hEvent && write_record.hEvent && watch_record.hEvent;
}

// The reason of a failed CreateFile, for the user's message. A COM port held
// by another program answers "access denied".
static serial_result open_reason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST: return SERIAL_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return SERIAL_IN_USE;
    default: return SERIAL_FAILED;
    }
}

static int win32_open(unsigned long number, const char *, unsigned long baud, char parity, int data_bits, int stop_bits)
{
    win32_close();
    char name[PORT_NAME_MAX];
    if (number <= PLAIN_NAME_HIGHEST)
        snprintf(name, sizeof name, "COM%lu", number);
    else
        snprintf(name, sizeof name, "\\\\.\\COM%lu", number);
    port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return open_reason(GetLastError());
    SetupComm(port, QUEUE_SIZE, QUEUE_SIZE);

    // Only these members change; flow control and the rest stay as the
    // driver reports them.
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    GetCommState(port, &dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.ByteSize = (BYTE)data_bits;
    switch (parity) {
    case 'E':
    case 'e':
        dcb.fParity = 1;
        dcb.Parity = EVENPARITY;
        break;
    case 'O':
    case 'o':
        dcb.fParity = 1;
        dcb.Parity = ODDPARITY;
        break;
    case 'M':
    case 'm':
        dcb.fParity = 1;
        dcb.Parity = MARKPARITY;
        break;
    case 'S':
    case 's':
        dcb.fParity = 1;
        dcb.Parity = SPACEPARITY;
        break;
    case 'N':
    case 'n':
        dcb.fParity = 0;
        dcb.Parity = NOPARITY;
        break;
    default: break;
    }
    if (stop_bits == 1) {
        dcb.StopBits = ONESTOPBIT;
    } else if (stop_bits == 2) {
        dcb.StopBits = TWOSTOPBITS;
    } else {
        win32_close();
        return SERIAL_FAILED;
    }
    SetCommState(port, &dcb);

    // Reads return at once with what is queued; a write gives up after
    // WRITE_TIMEOUT_MS rather than waiting for ever on a blocked line.
    ms_per_character = baud ? BITS_PER_CHARACTER_MAX * 1000 / baud + 1 : 1;
    COMMTIMEOUTS timeouts;
    memset(&timeouts, 0, sizeof timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = ms_per_character;
    timeouts.WriteTotalTimeoutConstant = WRITE_TIMEOUT_MS;
    SetCommTimeouts(port, &timeouts);

    if (!make_events()) {
        win32_close();
        return SERIAL_FAILED;
    }
    watch_thread = CreateThread(nullptr, 0, watch_body, nullptr, 0, nullptr);
    if (!watch_thread) {
        win32_close();
        return SERIAL_FAILED;
    }
    SetThreadPriority(watch_thread, THREAD_PRIORITY_TIME_CRITICAL);
    return SERIAL_OK;
}

static int win32_set_dtr(int on)
{
    if (port == INVALID_HANDLE_VALUE)
        return 0;
    return EscapeCommFunction(port, on ? SETDTR : CLRDTR) != 0;
}

// Waits for the write in flight to end, cancelling it once the driver's own
// limit has long passed.
static int finish_write(void)
{
    if (!write_pending)
        return 1;
    DWORD written = 0;
    if (WaitForSingleObject(write_record.hEvent, write_wait_ms) != WAIT_OBJECT_0)
        CancelIoEx(port, &write_record);
    BOOL ok = GetOverlappedResult(port, &write_record, &written, TRUE);
    write_pending = false;
    return ok != 0;
}

static int win32_write(const uint8_t *bytes, size_t length)
{
    if (port == INVALID_HANDLE_VALUE || length > sizeof write_buffer)
        return 0;
    finish_write();
    memcpy(write_buffer, bytes, length);
    write_wait_ms = WRITE_TIMEOUT_MS + WRITE_WAIT_MARGIN_MS + (DWORD)length * ms_per_character;
    ResetEvent(write_record.hEvent);
    write_record.Offset = write_record.OffsetHigh = 0;
    if (WriteFile(port, write_buffer, (DWORD)length, nullptr, &write_record))
        return 1;
    if (GetLastError() != ERROR_IO_PENDING)
        return 0;
    write_pending = true;
    return finish_write();
}

static DWORD queued_input(void)
{
    DWORD errors;
    COMSTAT status;
    if (port == INVALID_HANDLE_VALUE || !ClearCommError(port, &errors, &status))
        return 0;
    return status.cbInQue;
}

// A byte read ahead, or one in the driver's queue.
static int input_waiting(void)
{
    return ahead_first < ahead_end || queued_input() > 0;
}

static int win32_read_byte(void)
{
    if (ahead_first >= ahead_end) {
        DWORD queued = queued_input();
        if (queued == 0)
            return SERIAL_NO_BYTE;
        if (queued > sizeof read_ahead)
            queued = sizeof read_ahead;
        DWORD got = 0;
        ResetEvent(read_record.hEvent);
        read_record.Offset = read_record.OffsetHigh = 0;
        if (!ReadFile(port, read_ahead, queued, &got, &read_record)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return SERIAL_NO_BYTE;
            if (WaitForSingleObject(read_record.hEvent, READ_WAIT_MS) != WAIT_OBJECT_0)
                CancelIoEx(port, &read_record);
            if (!GetOverlappedResult(port, &read_record, &got, TRUE))
                got = 0;
        } else if (!GetOverlappedResult(port, &read_record, &got, FALSE)) {
            got = 0;
        }
        if (got == 0)
            return SERIAL_NO_BYTE;
        ahead_first = 0;
        ahead_end = got;
    }
    return read_ahead[ahead_first++];
}

static int win32_wait_input(uint32_t milliseconds)
{
    if (input_waiting())
        return 1;
    DWORD slice = milliseconds < WAIT_SLICE_MS ? milliseconds : (DWORD)WAIT_SLICE_MS;
    if (port == INVALID_HANDLE_VALUE || !received) {
        Sleep(slice);
        return 0;
    }
    // The event-watch thread signals each received character; the slice
    // covers a character that came while it was between two waits.
    WaitForSingleObject(received, slice);
    return input_waiting();
}

static void win32_purge(void)
{
    if (port != INVALID_HANDLE_VALUE)
        PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    ahead_first = ahead_end = 0;
}

static const serial_backend win32_backend = {
    win32_open, win32_close, win32_set_dtr, win32_write, win32_read_byte, win32_wait_input, win32_purge, nullptr,
};

const serial_backend *serial_platform_backend(void)
{
    return &win32_backend;
}

// Port n is COMn, whatever the environment or the settings name.
void serial_platform_set_device(unsigned long port, const char *path) {}

serial_result serial_platform_device_path(unsigned long port, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return SERIAL_PATH_TOO_LONG;
    int length = snprintf(buffer, size, "COM%lu", port);
    return length < 0 || (size_t)length >= size ? SERIAL_PATH_TOO_LONG : SERIAL_OK;
}
