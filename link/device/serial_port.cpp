// Serial port layer: forwards to the backend in use and keeps the names of
// the Linux devices behind the port numbers.
#include "link/device/serial_port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    DEVICE_TABLE_SIZE = 16,    // port numbers 1..16 can carry a named device
    ENVIRONMENT_NAME_MAX = 32,
};
static const char DEVICE_ENVIRONMENT_PREFIX[] = "RELLINK_PORT";

static const serial_backend *backend;
static char device_table[DEVICE_TABLE_SIZE][SERIAL_DEVICE_MAX];
// Named by a path too long to hold: the entry keeps only its beginning.
static bool device_too_long[DEVICE_TABLE_SIZE];
static int open_failure = SERIAL_OK;
static char open_failure_device[SERIAL_DEVICE_MAX];

static const serial_backend *current(void)
{
    if (!backend)
        backend = serial_platform_backend();
    return backend;
}

void serial_set_backend(const serial_backend *replacement)
{
    current()->close();
    backend = replacement ? replacement : serial_platform_backend();
}

void serial_set_device(unsigned long port, const char *path)
{
    if (port < 1 || port > DEVICE_TABLE_SIZE)
        return;
    char *entry = device_table[port - 1];
    entry[0] = '\0';
    device_too_long[port - 1] = false;
    if (path) {
        snprintf(entry, SERIAL_DEVICE_MAX, "%s", path);
        device_too_long[port - 1] = strlen(path) >= SERIAL_DEVICE_MAX;
    }
}

// Copies a device path into buffer: SERIAL_OK, or SERIAL_PATH_TOO_LONG when it
// does not fit the layer or the buffer (which then holds its beginning).
static int copy_path(const char *path, bool too_long, char *buffer, size_t size)
{
    size_t length = strlen(path);
    snprintf(buffer, size, "%s", path);
    return too_long || length >= SERIAL_DEVICE_MAX || length >= size ? SERIAL_PATH_TOO_LONG : SERIAL_OK;
}

int serial_device_path(unsigned long port, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return SERIAL_PATH_TOO_LONG;
    // The platform's name first: where the number alone names a port, that
    // is all, and elsewhere it stands when nothing else names the port.
    char own_name[SERIAL_DEVICE_MAX];
    if (!serial_platform_device(port, own_name, sizeof own_name))
        return copy_path(own_name, false, buffer, size);
    // The environment is the choice of one run and wins over the settings.
    char name[ENVIRONMENT_NAME_MAX];
    snprintf(name, sizeof name, "%s%lu", DEVICE_ENVIRONMENT_PREFIX, port);
    const char *value = getenv(name);
    if (value && value[0])
        return copy_path(value, false, buffer, size);
    if (port >= 1 && port <= DEVICE_TABLE_SIZE && device_table[port - 1][0])
        return copy_path(device_table[port - 1], device_too_long[port - 1], buffer, size);
    return copy_path(own_name, false, buffer, size);
}

int serial_open(unsigned long port, unsigned long baud, char parity, int data_bits, int stop_bits)
{
    int result = serial_device_path(port, open_failure_device, sizeof open_failure_device);
    if (result == SERIAL_OK)
        result = current()->open(port, open_failure_device, baud, parity, data_bits, stop_bits);
    else
        current()->close();   // an open always closes the port that was open
    if (result > SERIAL_OK || result < SERIAL_PATH_TOO_LONG)
        result = SERIAL_FAILED;
    open_failure = result;
    return result == SERIAL_OK ? SERIAL_OK : SERIAL_FAILED;
}

int serial_open_failure(char *device, size_t size)
{
    if (device && size)
        snprintf(device, size, "%s", open_failure_device);
    return open_failure;
}

void serial_close(void)
{
    current()->close();
}

int serial_set_dtr(int on)
{
    return current()->set_dtr(on);
}

int serial_write(const uint8_t *bytes, size_t length)
{
    return current()->write(bytes, length);
}

int serial_input_pending(void)
{
    return current()->input_pending();
}

int serial_read_byte(void)
{
    return current()->read_byte();
}

int serial_wait_input(uint32_t milliseconds)
{
    return current()->wait_input(milliseconds);
}

void serial_purge(void)
{
    current()->purge();
}

int relay_port_open(unsigned long port)
{
    if (serial_open(port, RELAY_BAUD, RELAY_PARITY, RELAY_DATA_BITS, RELAY_STOP_BITS) != SERIAL_OK)
        return SERIAL_FAILED;
    serial_set_dtr(1);
    return SERIAL_OK;
}
