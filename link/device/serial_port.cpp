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
static const char DEFAULT_DEVICE_FORMAT[] = "/dev/ttyS%lu";

static const serial_backend *backend;
static char device_table[DEVICE_TABLE_SIZE][SERIAL_DEVICE_MAX];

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
    if (path)
        snprintf(entry, SERIAL_DEVICE_MAX, "%s", path);
}

void serial_device_path(unsigned long port, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    if (port >= 1 && port <= DEVICE_TABLE_SIZE && device_table[port - 1][0]) {
        snprintf(buffer, size, "%s", device_table[port - 1]);
        return;
    }
    char name[ENVIRONMENT_NAME_MAX];
    snprintf(name, sizeof name, "%s%lu", DEVICE_ENVIRONMENT_PREFIX, port);
    const char *value = getenv(name);
    if (value && value[0]) {
        snprintf(buffer, size, "%s", value);
        return;
    }
    snprintf(buffer, size, DEFAULT_DEVICE_FORMAT, port > 0 ? port - 1 : 0);
}

int serial_open(unsigned long port, unsigned long baud, char parity, int data_bits, int stop_bits)
{
    char device[SERIAL_DEVICE_MAX];
    serial_device_path(port, device, sizeof device);
    return current()->open(port, device, baud, parity, data_bits, stop_bits) == 0 ? SERIAL_OK
                                                                                  : SERIAL_FAILED;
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
