/*
 * Supplies the frame's table of device-link operations. A static table holds the link/device
 * functions, with three small adapters where the signatures differ. A current pointer, returned by
 * frame_device_ops, starts on that table; frame_set_device replaces it, and a null argument
 * restores the built-in table.
 */
#include "link/frame/device_access.h"

#include <cstdio>

#include "link/device/online.h"
#include "link/device/download.h"
#include "link/device/link_frames.h"
#include "link/device/program_check.h"
#include "link/device/relay.h"
#include "link/device/serial_port.h"
#include "link/device/watch.h"

static const char *name_form(unsigned type, unsigned number, int form)
{
    return name_lookup_form((int)type, number, form);
}

// Copies the system's words before returning the reason. said may be null or zero-sized to skip
// them.
static serial_result open_failure(char *device, size_t size, char *said, size_t said_size)
{
    if (said && said_size)
        snprintf(said, said_size, "%s", serial_open_said());
    return serial_open_failure(device, size);
}
static serial_result device_path(unsigned long port, char *buffer, size_t size)
{
    return serial_device_path(port, buffer, size);
}

// The initialisers are positional, so their order must match the members of frame_device exactly.
static const frame_device device_layer = {
    relay_port_open,
    serial_close,
    relay_set_firmware,
    relay_connect,
    download_project,
    relay_run,
    relay_stop,
    host_read_request,
    host_write_request,
    name_form,
    serial_set_device,
    open_failure,
    relay_set_fast_download,
    relay_locate_timer_table,
    relay_check_program,
    device_path,
    relay_set_model_check,
    relay_read_held,
    host_watch_request,
    link_last_outcome,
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
