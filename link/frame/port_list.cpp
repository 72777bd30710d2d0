/*
 * Builds the listing behind --ports: the serial devices the platform reports as present, then any
 * device that ports 1 to 4 name when their source is not the default, each on one line with the
 * ports that map to it and, when asked, what a probe finds. port_list_show empties and refills the
 * file-wide table on every call before writing anything. Lines for ports whose device path does
 * not fit are written first, in one block. Device lines follow one at a time, so each appears
 * while later probes still run.
 */
#include "link/frame/port_list.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/catalogue.h"
#include "common/message_ids.h"
#include "link/device/port_probe.h"
#include "link/frame/device_access.h"
#include "link/frame/module_constants.h"
#include "platform/platform_link.h"
#include "platform/serial_devices.h"

enum {
    LISTED_PORTS = 4,  // the ports the settings can choose
    // Room for every device the platform can list plus one per port; add_device drops any device
    // beyond this.
    LISTED_MAX = SERIAL_LIST_MAX + LISTED_PORTS,
};

// by_id stays empty for a device added only because a port names it, and then no bracketed id is
// printed.
struct listed_device {
    char device[SERIAL_DEVICE_MAX];
    char by_id[SERIAL_BY_ID_MAX];
};

// The devices of one listing: those present, then those only a port names.
struct port_list_state {
    listed_device devices[LISTED_MAX];
    int count;
};

// File-wide because add_present receives only a null context from serial_platform_each_device.
static port_list_state list;

static void add_device(const char *device, const char *by_id)
{
    // A full table drops the device without any message.
    if (list.count == LISTED_MAX)
        return;
    listed_device *d = &list.devices[list.count++];
    // Text longer than a field is cut to fit by snprintf.
    snprintf(d->device, sizeof d->device, "%s", device);
    snprintf(d->by_id, sizeof d->by_id, "%s", by_id);
}

// Has the callback's shape for serial_platform_each_device and ignores its context argument.
static void add_present(const char *device, const char *by_id, void *)
{
    add_device(device, by_id);
}

static bool listed(const char *device)
{
    // Compares with serial_platform_same_device rather than strcmp, so a port path the platform
    // matches to a present device adds no second entry.
    for (int i = 0; i < list.count; i++)
        if (serial_platform_same_device(list.devices[i].device, device))
            return true;
    return false;
}

// The device of a port; false when its path does not fit (the line then
// says so).
static bool port_device(unsigned long port, char *device, size_t size)
{
    const frame_device *ops = frame_device_ops();
    // Without a device_path operation a port's name is built as COMn and always fits, e.g. port 3
    // gives "COM3".
    if (!ops->device_path) {
        snprintf(device, size, "COM%lu", port);
        return true;
    }
    // Any result other than SERIAL_OK counts as not fitting.
    return ops->device_path(port, device, size) == SERIAL_OK;
}

// "port n (where it comes from)" for every port that maps to device, or
// "no port".
static std::string ports_of(const char *device)
{
    std::string text;
    char place[TEXT_BUFFER];
    // Fetched once, for the text of ports whose source is SERIAL_SOURCE_NAMED.
    plat_user_settings_place(place, sizeof place);
    for (unsigned long port = 1; port <= LISTED_PORTS; port++) {
        char path[SERIAL_DEVICE_MAX];
        // Ports whose path does not fit are skipped here; port_list_show has already reported
        // them.
        if (!port_device(port, path, sizeof path) || !serial_platform_same_device(path, device))
            continue;
        char source[TEXT_BUFFER], part[2 * TEXT_BUFFER];
        switch (serial_platform_device_source(port)) {
        // The environment variable is named after the port, e.g. port 2 gives "RELLINK_PORT2".
        case SERIAL_SOURCE_ENVIRONMENT: snprintf(source, sizeof source, "RELLINK_PORT%lu", port); break;
        case SERIAL_SOURCE_NAMED:
            catalogue_format(source, sizeof source, RELLINK_MSG_PORTS_FROM_SETTINGS, place);
            break;
        default: catalogue_load(RELLINK_MSG_PORTS_DEFAULT, source, sizeof source); break;
        }
        catalogue_format(part, sizeof part, RELLINK_MSG_PORTS_MAPPED, port, source);
        // Parts are joined with ", ", e.g. ports 1 and 3 mapping to one device give "part1,
        // part3".
        text += (text.empty() ? "" : ", ") + std::string(part);
    }
    // Reached for a present device that no port maps to.
    if (text.empty()) {
        char none[TEXT_BUFFER];
        catalogue_load(RELLINK_MSG_PORTS_NO_PORT, none, sizeof none);
        text = none;
    }
    return text;
}

// What the probe found on device.
static std::string probe_text(const char *device)
{
    char model[PROBE_MODEL_MAX], text[TEXT_BUFFER];
    serial_result reason;
    // reason is read only in the default branch, when the probe fails to open the device.
    switch (port_probe(device, model, sizeof model, &reason)) {
    case PROBE_ANSWERED: catalogue_format(text, sizeof text, RELLINK_MSG_PORTS_ANSWERS, model); break;
    case PROBE_SILENT:
        catalogue_format(text, sizeof text, RELLINK_MSG_PORTS_SILENT, static_cast<unsigned>(PROBE_WITHIN_MS));
        break;
    case PROBE_HELD: catalogue_load(RELLINK_MSG_PORTS_HELD, text, sizeof text); break;
    default: {
        char said[SERIAL_SAID_MAX] = "";
        const frame_device *ops = frame_device_ops();
        char opened[SERIAL_DEVICE_MAX];
        // said stays "" when no open_failure operation exists.
        if (ops->open_failure)
            ops->open_failure(opened, sizeof opened, said, sizeof said);
        // SERIAL_SYSTEM_SAID shows the system's text; other known reasons get fixed messages, and
        // any remaining reason reads as "cannot open".
        if (reason == SERIAL_SYSTEM_SAID)
            catalogue_format(text, sizeof text, RELLINK_MSG_PORT_SYSTEM_SAID, said);
        else
            catalogue_load(reason == SERIAL_NOT_FOUND       ? RELLINK_MSG_PORT_NOT_FOUND
                           : reason == SERIAL_NO_PERMISSION ? RELLINK_MSG_PORT_NO_PERMISSION
                           : reason == SERIAL_NOT_A_PORT    ? RELLINK_MSG_PORT_NOT_SERIAL
                                                            : RELLINK_MSG_PORT_CANNOT_OPEN,
                           text, sizeof text);
        break;
    }
    }
    return text;
}

void port_list_show(int probe)
{
    // Reset so a repeated call does not pile devices onto the previous listing.
    list.count = 0;
    // Present devices go in first, so they lead the output and listed() can match port paths
    // against them.
    serial_platform_each_device(add_present, nullptr);
    std::string out;
    for (unsigned long port = 1; port <= LISTED_PORTS; port++) {
        char device[SERIAL_DEVICE_MAX];
        if (!port_device(port, device, sizeof device)) {
            char line[TEXT_BUFFER];
            // The line names the port, the path as far as it fit, and the limit of
            // SERIAL_DEVICE_MAX - 1 characters.
            catalogue_format(line, sizeof line, RELLINK_MSG_DEVICE_PATH_TOO_LONG, port, device,
                             static_cast<unsigned>(SERIAL_DEVICE_MAX - 1));
            out += std::string(line) + PLAT_CONSOLE_LINE_END;
            continue;
        }
        // A default device that is not present is no device of this machine.
        if (serial_platform_device_source(port) != SERIAL_SOURCE_DEFAULT && !listed(device))
            add_device(device, "");
    }
    // All too-long-path lines go out together, before any device line.
    plat_console_write(out.c_str());
    for (int i = 0; i < list.count; i++) {
        const listed_device *d = &list.devices[i];
        std::string line = d->device;
        if (d->by_id[0])
            line += std::string(" (") + d->by_id + ")";
        line += ": " + ports_of(d->device);
        // A device added only because a port names it may be absent; it gets the not-found text
        // and is never probed.
        if (!serial_platform_device_exists(d->device)) {
            char missing[TEXT_BUFFER];
            catalogue_load(RELLINK_MSG_PORT_NOT_FOUND, missing, sizeof missing);
            line += std::string("; ") + missing;
        } else if (probe) {
            line += "; " + probe_text(d->device);
        }
        line += PLAT_CONSOLE_LINE_END;
        plat_console_write(line.c_str());  // line by line: a probe takes its time
    }
}
