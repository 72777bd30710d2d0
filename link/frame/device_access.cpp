#include "link/frame/device_access.h"

#include <cstdio>

#include "link/device/online.h"
#include "link/device/relay.h"
#include "link/device/serial_port.h"

static const char *name_form(unsigned type, unsigned number, int form)
{
    return name_lookup_form((int)type, number, form);
}

// The table carries the device layer's codes as plain ints, so that a fake
// relay gives the same values without the device layer's types.
static int port_open(unsigned long port)
{
    return relay_port_open(port);
}
static int connect(void)
{
    return relay_connect();
}
static int download(const char *project_path)
{
    return download_program(project_path);
}
static int run(void)
{
    return relay_run();
}
static int stop(void)
{
    return relay_stop();
}
static int open_failure(char *device, size_t size, char *said, size_t said_size)
{
    if (said && said_size)
        snprintf(said, said_size, "%s", serial_open_said());
    return serial_open_failure(device, size);
}
static int locate_timer_table(void)
{
    return relay_locate_timer_table();
}
static int check_program(const char *project_path, uint32_t *difference, char *note, size_t size)
{
    return relay_check_program(project_path, difference, note, size);
}
static int device_path(unsigned long port, char *buffer, size_t size)
{
    return serial_device_path(port, buffer, size);
}

static const frame_device device_layer = {
    port_open,
    serial_close,
    relay_set_firmware,
    connect,
    download,
    run,
    stop,
    host_read_request,
    host_write_request,
    name_form,
    serial_set_device,
    open_failure,
    relay_set_fast_download,
    locate_timer_table,
    check_program,
    device_path,
};

static const frame_device *current = &device_layer;

const frame_device *frame_device_ops(void)
{
    return current;
}

void frame_set_device(const frame_device *device)
{
    current = device ? device : &device_layer;
}
