// Serial port layer: forwards to the backend in use; the platform names the
// device behind a port number.
#include "link/device/serial_port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The backend in use (the platform's until replaced) and the last opening's
// outcome with its device, for the message.
struct serial_state {
    const serial_backend *backend;
    serial_result open_failure;
    char open_failure_device[SERIAL_DEVICE_MAX];
    char open_failure_said[SERIAL_SAID_MAX];  // for SERIAL_SYSTEM_SAID
};

static serial_state serial = {nullptr, SERIAL_OK, "", ""};

static const serial_backend *current(void)
{
    if (!serial.backend)
        serial.backend = serial_platform_backend();
    return serial.backend;
}

void serial_set_backend(const serial_backend *replacement)
{
    current()->close();
    serial.backend = replacement ? replacement : serial_platform_backend();
}

void serial_set_device(unsigned long port, const char *path)
{
    serial_platform_set_device(port, path);
}

serial_result serial_device_path(unsigned long port, char *buffer, size_t size)
{
    return serial_platform_device_path(port, buffer, size);
}

// Takes the backend's answer to an open (or the path's failure) as the
// layer's outcome.
static serial_result take_open_result(int result)
{
    // A backend's value outside the reasons is a plain failure, and so is
    // the system's reason of a backend that cannot tell its words.
    serial.open_failure_said[0] = 0;
    if (result == SERIAL_SYSTEM_SAID && current()->open_error)
        snprintf(serial.open_failure_said, sizeof serial.open_failure_said, "%s", current()->open_error());
    if (result == SERIAL_SYSTEM_SAID && !serial.open_failure_said[0])
        result = SERIAL_FAILED;
    serial.open_failure =
        result > SERIAL_OK || result < SERIAL_SYSTEM_SAID ? SERIAL_FAILED : static_cast<serial_result>(result);
    return serial.open_failure == SERIAL_OK ? SERIAL_OK : SERIAL_FAILED;
}

serial_result serial_open(unsigned long port, unsigned long baud, char parity, int data_bits, int stop_bits)
{
    int result = serial_device_path(port, serial.open_failure_device, sizeof serial.open_failure_device);
    if (result == SERIAL_OK)
        result = current()->open(port, serial.open_failure_device, baud, parity, data_bits, stop_bits);
    else
        current()->close();  // an open always closes the port that was open
    return take_open_result(result);
}

serial_result serial_open_device(const char *device)
{
    snprintf(serial.open_failure_device, sizeof serial.open_failure_device, "%s", device);
    int result = SERIAL_PATH_TOO_LONG;
    if (strlen(device) < sizeof serial.open_failure_device)
        result = current()->open(0, device, RELAY_BAUD, RELAY_PARITY, RELAY_DATA_BITS, RELAY_STOP_BITS);
    else
        current()->close();
    if (take_open_result(result) != SERIAL_OK)
        return SERIAL_FAILED;
    serial_set_dtr(1);
    return SERIAL_OK;
}

serial_result serial_open_failure(char *device, size_t size)
{
    if (device && size)
        snprintf(device, size, "%s", serial.open_failure_device);
    return serial.open_failure;
}

const char *serial_open_said(void)
{
    return serial.open_failure_said;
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

serial_result relay_port_open(unsigned long port)
{
    if (serial_open(port, RELAY_BAUD, RELAY_PARITY, RELAY_DATA_BITS, RELAY_STOP_BITS) != SERIAL_OK)
        return SERIAL_FAILED;
    serial_set_dtr(1);
    return SERIAL_OK;
}
