#include "link/frame/executor.h"

#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "common/message_ids.h"
#include "link/device/relay.h"
#include "link/frame/device_access.h"
#include "link/frame/download_view.h"
#include "link/frame/module_constants.h"
#include "link/frame/module_end.h"
#include "link/frame/module_log.h"
#include "link/frame/status.h"
#include "platform/platform_link.h"

enum {
    NAME_FORM_FIRST = 1,
    NAME_FORM_SECOND = 2,
    NAME_SECOND_FORM_TYPES = 3,  // types below this have the second key form
    NAME_WORDS = 3               // w2..w4 carry two characters each
};

struct executor_state {
    ovcore_entry_function entry;
    uint16_t instance;
    const char *project_path;  // the caller's; for the program check
};

static executor_state executor = {nullptr, 0, ""};
static const char module_name[] = MODULE_NAME;

void executor_set_entry(ovcore_entry_function function)
{
    executor.entry = function;
    // Every end withdraws, whether the service registered or not.
    module_end_set_release(END_RELEASE_EXECUTOR, executor_withdraw);
}

void executor_set_project_path(const char *project_path)
{
    executor.project_path = project_path;
}

// One request: a zeroed block with the code, argument, instance and data.
static void request(ovcore_request *block, uint16_t function, uint16_t argument, uintptr_t data)
{
    memset(block, 0, sizeof *block);
    block->function = function;
    block->argument = argument;
    block->instance = executor.instance;
    block->data = data;
    if (executor.entry)
        executor.entry(block);
    else if (function == OVCORE_SERVICE_CYCLE)
        block->function = OVCORE_CYCLE_END;  // no library: nothing to serve
}

void executor_withdraw(void)
{
    ovcore_request block;
    request(&block, OVCORE_WITHDRAW, 0, 0);
}

// --- the callback --------------------------------------------------------------------

static void pane_line_with_time(unsigned number)
{
    char time_text[TIME_TEXT];
    local_time_text(time_text, sizeof time_text);
    log_line(number, time_text);
}

// RUN, STOP and initialise: the relay's answer as a status, and the pane line
// when it was carried out.
static uint16_t relay_command(relay_result (*operation)(void), unsigned line)
{
    if (operation() != RELAY_OK)
        return STATUS_REFUSED;
    pane_line_with_time(line);
    return STATUS_DONE;
}

// The name text of a variable: name A (first key form) and, for the bit
// types, name B (second form), joined by a blank. Returns its length, or
// NO_NAME_TEXT when the variable has neither.
enum { NO_NAME_TEXT = -1 };

static int name_text(unsigned type, unsigned number, char *text, size_t size)
{
    const frame_device *device = frame_device_ops();
    text[0] = 0;
    size_t length = 0;
    // The lookup's buffer is overwritten by the next lookup: A is copied first.
    const char *a = device->name_form(type, number, NAME_FORM_FIRST);
    if (a) {
        size_t n = strlen(a);
        n = n < size - 1 ? n : size - 1;
        memcpy(text, a, n);
        length = n;
        text[length] = 0;
    }
    const char *b = type < NAME_SECOND_FORM_TYPES ? device->name_form(type, number, NAME_FORM_SECOND) : nullptr;
    if (b) {
        if (a && length < size - 1)
            text[length++] = ' ';
        size_t n = strlen(b);
        n = n < size - 1 - length ? n : size - 1 - length;
        memcpy(text + length, b, n);
        length += n;
        text[length] = 0;
    }
    if (!a && !b)
        return NO_NAME_TEXT;
    return (int)length;
}

// Chunk w3 of a text: w1 its length, w2..w4 characters 2 w3 to 2 w3 + 5,
// first character of a pair in the low byte.
static void text_chunk(uint16_t *w, const char *text, int length)
{
    uint32_t position = 2u * w[2];
    w[0] = (uint16_t)length;
    for (int i = 0; i < NAME_WORDS; i++) {
        uint16_t low = position < (uint32_t)length ? (uint8_t)text[position] : 0;
        uint16_t high = position + 1 < (uint32_t)length ? (uint8_t)text[position + 1] : 0;
        w[1 + i] = (uint16_t)(low | high << 8);
        position += 2;
    }
}

static void name_request(uint16_t *w)
{
    char text[NAME_TEXT_MAX + 1];
    int length = name_text(w[0] & 0xFF, w[1], text, sizeof text);
    if (length == NO_NAME_TEXT) {
        w[0] = STATUS_NO_NAME;
        return;
    }
    text_chunk(w, text, length);
}

// The note of the last check that named its difference ("" for none).
static char check_note[TEXT_BUFFER];

// The program check on request: w1 0 when the relay holds the project's
// program, 1 when another one (w2 its first differing address), 2 when the
// project is not compiled, 3 when its files cannot be compared, 0xFF00 when
// the relay did not answer.
static void check_request(uint16_t *w)
{
    // This package's own form: sub-code 1 reads the last check's note in
    // chunks, as a name is read.
    if ((w[0] & 0xFF) == CHECK_NOTE_CHUNKS) {
        if (!check_note[0])
            w[0] = STATUS_NO_NAME;
        else
            text_chunk(w, check_note, static_cast<int>(strlen(check_note)));
        return;
    }
    const frame_device *device = frame_device_ops();
    static check_outcome outcome;
    outcome = check_outcome{};
    check_result result =
        device->check_program ? device->check_program(executor.project_path, &outcome) : CHECK_LINK_FAILED;
    uint32_t difference = result == CHECK_DIFFERENT ? outcome.difference : 0;
    check_note[0] = 0;
    if (result == CHECK_DIFFERENT && outcome.named != CHECK_AT_ADDRESS)
        difference_text(&outcome, check_note, static_cast<int>(sizeof check_note));
    switch (result) {
    case CHECK_SAME: w[0] = CHECK_STATUS_SAME; break;
    case CHECK_DIFFERENT: w[0] = CHECK_STATUS_DIFFERENT; break;
    case CHECK_NOT_COMPILED: w[0] = CHECK_STATUS_NOT_COMPILED; break;
    case CHECK_FILE_REFUSED: w[0] = CHECK_STATUS_FILES; break;
    default: w[0] = STATUS_REFUSED; break;
    }
    w[1] = (uint16_t)difference;
    w[2] = 0;
    w[3] = 0;
}

static void information_request(uint16_t *w)
{
    unsigned sub_code = w[0] & 0xFF;
    if (sub_code > 1)
        return;
    w[0] = STATUS_DONE;
    w[1] = sub_code == 0 ? INFORMATION_VERSION : INFORMATION_BLOCK;
    w[2] = 0;
    w[3] = 0;
}

void executor_callback(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4)
{
    uint16_t w[4] = {*w1, *w2, *w3, *w4};
    const frame_device *device = frame_device_ops();
    unsigned kind = w[0] >> 8;
    if (w[0] > 0x30FF)
        kind = ~0u;
    switch (kind) {
    case KIND_READ:
        device->read_request(&w[0], &w[1], &w[2], &w[3]);
        if (w[0] >= STATUS_REFUSED) {
            w[2] = 0;
            w[3] = 0;
        }
        break;
    case KIND_WRITE: device->write_request(&w[0], &w[1], &w[2], &w[3]); break;
    case KIND_STOP: w[0] = relay_command(device->stop, MSG_TARGET_IN_STOP); break;
    case KIND_RUN: w[0] = relay_command(device->run, MSG_TARGET_IN_RUN); break;
    case KIND_INITIALISE: w[0] = relay_command(device->stop, MSG_TARGET_INITIALISED); break;
    case KIND_END: end_module_request();
    case KIND_NAME: name_request(w); break;
    case KIND_CHECK_PROGRAM: check_request(w); break;
    case KIND_WATCH:
        if (device->watch_request)
            device->watch_request(&w[0], &w[1], &w[2], &w[3]);
        else
            w[0] = STATUS_UNSUPPORTED;
        break;
    case KIND_INFORMATION: information_request(w); break;
    default:  // one cycle (0x04) and every kind not listed
        w[0] = STATUS_UNSUPPORTED;
        break;
    }
    *w1 = w[0];
    *w2 = w[1];
    *w3 = w[2];
    *w4 = w[3];
}

// --- the service -----------------------------------------------------------------------

static void refuse_taken_instance(void)
{
    char text[TEXT_BUFFER];
    catalogue_format(text, sizeof text, MSG_INSTANCE_TAKEN, (unsigned)executor.instance);
    broadcast_error(text);
    end_module(EXIT_FAILED);
}

void executor_service(unsigned executor_instance, const char *project_name)
{
    executor.instance = (uint16_t)executor_instance;
    ovcore_request block;

    request(&block, OVCORE_TAKEN_INSTANCES, 0, 0);  // 1
    if (block.data & ((uintptr_t)1 << executor.instance))
        refuse_taken_instance();
    request(&block, OVCORE_PROJECT_NAME, 0, (uintptr_t)project_name);  // 2
    request(&block, OVCORE_MODULE_NAME, 0, (uintptr_t)module_name);
    ovcore_registration record;  // 3
    memset(&record, 0, sizeof record);
    record.callback = executor_callback;
    record.process_id = plat_process_id();
    request(&block, OVCORE_REGISTER, 0, (uintptr_t)&record);
    uint16_t cycle_length = block.function;
    pane_line_with_time(MSG_INSTALLED);  // 4

    uint16_t status = 0;  // 5
    uint16_t cycle = 0;
    while (status != OVCORE_CYCLE_END && !uninstall_requested()) {
        for (int i = 0; i < CLIENT_WINDOWS; i++) {
            request(&block, OVCORE_CLIENT_WINDOW, (uint16_t)i, 0);
            if (block.data)
                client_window_set(i, (plat_window)block.data);
        }
        request(&block, OVCORE_SERVICE_CYCLE, cycle, 0);
        cycle++;
        status = block.function;
        if (status == OVCORE_CYCLE_IDLE)
            plat_yield();
        if (status == OVCORE_CYCLE_END_OTHER)
            status = OVCORE_CYCLE_END;
        if (cycle >= cycle_length)
            cycle = 0;
        tray_serve();
    }
    if (uninstall_requested())  // 6
        end_module(EXIT_BY_USER);
    end_module_service();  // 7
}
