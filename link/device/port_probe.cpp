#include "link/device/port_probe.h"

#include <cstdint>
#include <cstdio>

#include "link/device/link_frames.h"
#include "link/device/relay.h"
#include "link/device/serial_port.h"
#include "platform/serial_devices.h"

enum { IDENT_NAME_END = 23 };  // the model name stands before the input count

probe_result port_probe(const char *device, char *model, size_t size, serial_result *reason)
{
    *reason = SERIAL_OK;
    if (size)
        model[0] = 0;
    if (serial_platform_lock_held(device))
        return PROBE_HELD;
    if (serial_open_device(device) != SERIAL_OK) {
        *reason = serial_open_failure(nullptr, 0);
        return *reason == SERIAL_IN_USE ? PROBE_HELD : PROBE_NOT_OPENED;
    }
    uint8_t ident[RELAY_IDENTIFICATION_SIZE * 2];
    mem_result read =
        mem_read_within(RELAY_IDENTIFICATION, RELAY_IDENTIFICATION_SIZE, ident, sizeof ident, PROBE_WITHIN_MS);
    serial_close();
    if (read != MEM_OK)
        return PROBE_SILENT;
    // As at a connection: the name runs to its NUL; a byte that is no
    // printable ASCII ends it.
    size_t n = 0;
    while (n + 1 < size && n < PROBE_MODEL_MAX - 1 && n < IDENT_NAME_END && ident[n] >= 0x20 && ident[n] < 0x7F) {
        model[n] = static_cast<char>(ident[n]);
        n++;
    }
    if (size)
        model[n] = 0;
    return PROBE_ANSWERED;
}
