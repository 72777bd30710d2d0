/*
 * Builds the line that explains a failed port. It asks the device table why the last open failed
 * or how the last exchange went. It maps that to a catalogue reason, then formats the reason with
 * the port number and device name through one catalogue message.
 */
#include "link/frame/port_failure.h"

#include <cstdio>

#include "common/catalogue.h"
#include "common/message_ids.h"
#include "link/frame/device_access.h"
#include "link/frame/module_constants.h"

// The device the last port_open tried, and its reason; said gets the
// system's words.
static int open_failure(char *device, size_t size, char *said, size_t said_size)
{
    const frame_device *ops = frame_device_ops();
    // Without an open_failure entry the device name is emptied, when there is room, and the reason
    // is the generic SERIAL_FAILED.
    if (!ops->open_failure) {
        if (size)
            device[0] = 0;
        return SERIAL_FAILED;
    }
    return ops->open_failure(device, size, said, said_size);
}

static void device_line(unsigned long port, const char *device, const char *reason, char *text, size_t size)
{
    catalogue_format(text, static_cast<int>(size), RELLINK_MSG_PORT_DEVICE, port, device, reason);
}

void port_failure_open_text(unsigned long port, char *text, size_t size)
{
    char device[SERIAL_DEVICE_MAX] = "";
    char said[SERIAL_SAID_MAX] = "";
    int reason = open_failure(device, sizeof device, said, sizeof said);
    // A path too long gets its own line, naming the device buffer's limit without its NUL; no
    // reason text is made.
    if (reason == SERIAL_PATH_TOO_LONG) {
        catalogue_format(text, static_cast<int>(size), RELLINK_MSG_DEVICE_PATH_TOO_LONG, port, device,
                         static_cast<unsigned>(SERIAL_DEVICE_MAX - 1));
        return;
    }
    char reason_text[TEXT_BUFFER];
    if (reason == SERIAL_SYSTEM_SAID) {
        catalogue_format(reason_text, sizeof reason_text, RELLINK_MSG_PORT_SYSTEM_SAID, said);
    } else {
        // Any other reason, SERIAL_FAILED included, falls to the generic cannot-open text.
        unsigned because = reason == SERIAL_NOT_FOUND       ? RELLINK_MSG_PORT_NOT_FOUND
                           : reason == SERIAL_NO_PERMISSION ? RELLINK_MSG_PORT_NO_PERMISSION
                           : reason == SERIAL_NOT_A_PORT    ? RELLINK_MSG_PORT_NOT_SERIAL
                           : reason == SERIAL_IN_USE        ? RELLINK_MSG_PORT_IN_USE
                                                            : RELLINK_MSG_PORT_CANNOT_OPEN;
        catalogue_load(because, reason_text, sizeof reason_text);
    }
    device_line(port, device, reason_text, text, size);
}

void port_failure_connect_text(unsigned long port, char *text, size_t size)
{
    char device[SERIAL_DEVICE_MAX] = "";
    // Only the device name is wanted here; the reason is dropped, with no room for the system's
    // words.
    open_failure(device, sizeof device, nullptr, 0);
    char reason[TEXT_BUFFER];
    const frame_device *ops = frame_device_ops();
    // These defaults stand when the table has no last_outcome.
    link_outcome outcome = {LINK_FAILED, LINK_NO_ANSWER, 0};
    if (ops->last_outcome)
        ops->last_outcome(&outcome);
    if (!ops->last_outcome || outcome.attempts == 0)
        catalogue_load(RELLINK_MSG_NO_RELAY_ANSWERED, reason, sizeof reason);
    else if (outcome.result == MEM_BAD_LRC)
        catalogue_load(RELLINK_MSG_REPLY_BAD_CHECK, reason, sizeof reason);
    else if (outcome.result == MEM_BAD_STATION || outcome.result == MEM_BAD_FUNCTION)
        catalogue_load(RELLINK_MSG_REPLY_NOT_RELAY, reason, sizeof reason);
    else if (outcome.result == MEM_BAD_COUNT)
        catalogue_load(RELLINK_MSG_REPLY_SHORT, reason, sizeof reason);
    else if (outcome.line == LINK_NO_ANSWER)
        catalogue_format(reason, sizeof reason, RELLINK_MSG_NO_ANSWER_AFTER, outcome.attempts);
    else
        catalogue_format(reason, sizeof reason, RELLINK_MSG_NO_GOOD_REPLY_AFTER, outcome.attempts);
    device_line(port, device, reason, text, size);
}
