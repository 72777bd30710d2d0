#include "link/frame/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/frame/device_access.h"
#include "link/frame/module_constants.h"
#include "link/frame/frame_ui.h"
#include "link/frame/port_failure.h"
#include "platform/platform_link.h"

enum { NUMBER_TEXT = 16, TITLE_BUFFER = 128 };

// The values in use; set_defaults gives the values of a link without settings.
struct settings_state {
    uint32_t port;
    uint32_t firmware;
    uint32_t fast_download;
    uint32_t check_program;
    uint32_t model_check;
    uint32_t link_speed;
    char trace_file[UI_TRACE_FILE_MAX];  // "" for none
    // The dialog's check boxes besides the firmware flag, shared with its buttons.
    settings_dialog_options dialog_options;
    char dialog_ini_path[SETTINGS_PATH_MAX];
    bool dialog_saved;  // its OK wrote the project's file
    char unread_file[SETTINGS_PATH_MAX];
    plat_file_result unread_cause;     // of a SETTINGS_FILE_REFUSED
    char attempt_detail[TEXT_BUFFER];  // the device and reason of the last failed connection attempt
};

static settings_state settings = {SETTINGS_PORT_DEFAULT,
                                  SETTINGS_FIRMWARE_DEFAULT,
                                  SETTINGS_FAST_DOWNLOAD_DEFAULT,
                                  SETTINGS_CHECK_PROGRAM_DEFAULT,
                                  SETTINGS_MODEL_CHECK_DEFAULT,
                                  SETTINGS_LINK_SPEED,
                                  "",
                                  {},
                                  "",
                                  false,
                                  "",
                                  PLAT_FILE_OK,
                                  ""};

settings_path_result settings_file_path(const char *project_path, char *buffer, size_t size)
{
    int length = snprintf(buffer, size, "%s%cCONF%cZUZOV2.SET", project_path, (char)PLAT_PATH_SEPARATOR,
                          (char)PLAT_PATH_SEPARATOR);
    if (length < 0 || (size_t)length >= size) {
        if (size)
            buffer[0] = 0;
        return SETTINGS_PATH_TOO_LONG;
    }
    return SETTINGS_PATH_FITS;
}

static void set_defaults(void)
{
    settings.port = SETTINGS_PORT_DEFAULT;
    settings.link_speed = SETTINGS_LINK_SPEED;
    settings.firmware = SETTINGS_FIRMWARE_DEFAULT;
    settings.fast_download = SETTINGS_FAST_DOWNLOAD_DEFAULT;
    settings.check_program = SETTINGS_CHECK_PROGRAM_DEFAULT;
    settings.model_check = SETTINGS_MODEL_CHECK_DEFAULT;
    settings.trace_file[0] = 0;
}

// The user's values over the current ones; a value that is not there leaves
// its setting. The device paths of the ports go to the serial layer.
// SETTINGS_FILE_TOO_LARGE or SETTINGS_FILE_REFUSED when the store is a file
// that cannot be read.
static settings_result read_user_store(void)
{
    plat_settings_result opened = plat_user_settings_open_read();
    if (opened == PLAT_SETTINGS_TOO_LARGE || opened == PLAT_SETTINGS_NOT_A_FILE) {
        plat_user_settings_place(settings.unread_file, sizeof settings.unread_file);
        settings.unread_cause = plat_settings_refused_cause();
        return opened == PLAT_SETTINGS_TOO_LARGE ? SETTINGS_FILE_TOO_LARGE : SETTINGS_FILE_REFUSED;
    }
    if (opened != PLAT_SETTINGS_OK)
        return SETTINGS_OK;
    uint32_t value;
    if (plat_user_setting_read(SETTINGS_USER_PORT, &value) == PLAT_SETTINGS_OK)
        settings.port = value;
    if (plat_user_setting_read(SETTINGS_USER_FIRMWARE, &value) == PLAT_SETTINGS_OK)
        settings.firmware = value;
    if (plat_user_setting_read(SETTINGS_USER_FAST_DOWNLOAD, &value) == PLAT_SETTINGS_OK)
        settings.fast_download = value != 0 ? 1 : 0;
    if (plat_user_setting_read(SETTINGS_USER_CHECK_PROGRAM, &value) == PLAT_SETTINGS_OK)
        settings.check_program = value != 0 ? 1 : 0;
    if (plat_user_setting_read(SETTINGS_USER_MODEL_CHECK, &value) == PLAT_SETTINGS_OK)
        settings.model_check = value != 0 ? 1 : 0;
    plat_user_setting_read_text(SETTINGS_USER_TRACE_FILE, settings.trace_file, sizeof settings.trace_file);
    for (unsigned n = SETTINGS_PORT_LOWEST; n <= SETTINGS_PORT_HIGHEST; n++) {
        char name[sizeof SETTINGS_USER_DEVICE + NUMBER_TEXT];
        // One more than a device path can hold: a path too long reaches the
        // serial layer too long, which refuses it, rather than cut to fit.
        char path[SETTINGS_DEVICE_MAX + 1];
        snprintf(name, sizeof name, "%s%u", SETTINGS_USER_DEVICE, n);
        if (plat_user_setting_read_text(name, path, sizeof path) == PLAT_SETTINGS_OK && path[0])
            frame_device_ops()->set_device(n, path);
    }
    plat_user_settings_close();
    return SETTINGS_OK;
}

settings_result settings_read(const char *ini_path)
{
    settings.unread_file[0] = 0;
    set_defaults();
    settings_result result = read_user_store();
    plat_settings_result state = result == SETTINGS_OK ? plat_ini_file_state(ini_path) : PLAT_SETTINGS_OK;
    if (state == PLAT_SETTINGS_TOO_LARGE || state == PLAT_SETTINGS_NOT_A_FILE) {
        snprintf(settings.unread_file, sizeof settings.unread_file, "%s", ini_path);
        settings.unread_cause = plat_settings_refused_cause();
        result = state == PLAT_SETTINGS_TOO_LARGE ? SETTINGS_FILE_TOO_LARGE : SETTINGS_FILE_REFUSED;
    }
    // A user's port above 4 is clamped here; passed on as a signed number, one
    // above 0x7FFFFFFF would read as negative and become port 1.
    uint32_t user_port = settings.port > SETTINGS_PORT_HIGHEST ? (uint32_t)SETTINGS_PORT_HIGHEST : settings.port;
    int32_t value = plat_ini_read_int(ini_path, SETTINGS_SECTION, SETTINGS_KEY_PORT, (int32_t)user_port);
    if (value < SETTINGS_PORT_LOWEST)
        settings.port = SETTINGS_PORT_LOWEST;
    else if (value > SETTINGS_PORT_HIGHEST)
        settings.port = SETTINGS_PORT_HIGHEST;
    else
        settings.port = (uint32_t)value;
    value = plat_ini_read_int(ini_path, SETTINGS_SECTION, SETTINGS_KEY_FIRMWARE, (int32_t)settings.firmware);
    settings.firmware = value != 0 ? 1 : 0;
    value = plat_ini_read_int(ini_path, SETTINGS_SECTION, SETTINGS_KEY_FAST_DOWNLOAD, (int32_t)settings.fast_download);
    settings.fast_download = value != 0 ? 1 : 0;
    value = plat_ini_read_int(ini_path, SETTINGS_SECTION, SETTINGS_KEY_CHECK_PROGRAM, (int32_t)settings.check_program);
    settings.check_program = value != 0 ? 1 : 0;
    value = plat_ini_read_int(ini_path, SETTINGS_SECTION, SETTINGS_KEY_MODEL_CHECK, (int32_t)settings.model_check);
    settings.model_check = value != 0 ? 1 : 0;
    // An empty value in the project's file turns the user's trace off.
    plat_ini_read_text(ini_path, SETTINGS_SECTION, SETTINGS_KEY_TRACE_FILE, settings.trace_file,
                       sizeof settings.trace_file);
    return result;
}

const char *settings_unread_file(void)
{
    return settings.unread_file;
}

plat_file_result settings_unread_cause(void)
{
    return settings.unread_cause;
}

uint32_t settings_port(void)
{
    return settings.port;
}

uint32_t settings_firmware(void)
{
    return settings.firmware;
}

uint32_t settings_fast_download(void)
{
    return settings.fast_download;
}

uint32_t settings_check_program(void)
{
    return settings.check_program;
}

uint32_t settings_model_check(void)
{
    return settings.model_check;
}

uint32_t settings_link_speed(void)
{
    return settings.link_speed;
}

const char *settings_trace_file(void)
{
    const char *chosen = getenv(SETTINGS_TRACE_VARIABLE);
    return chosen ? chosen : settings.trace_file;
}

// The dialog's boxes and trace file become the settings.
static void take_dialog_options(void)
{
    settings.fast_download = settings.dialog_options.fast_download;
    settings.check_program = settings.dialog_options.check_program;
    settings.model_check = settings.dialog_options.model_check;
    snprintf(settings.trace_file, sizeof settings.trace_file, "%s", settings.dialog_options.trace_file);
}

static void give_dialog_options(void)
{
    settings.dialog_options.fast_download = settings.fast_download;
    settings.dialog_options.check_program = settings.check_program;
    settings.dialog_options.model_check = settings.model_check;
    snprintf(settings.dialog_options.trace_file, sizeof settings.dialog_options.trace_file, "%s", settings.trace_file);
}

// --- the dialog's buttons -------------------------------------------------------

// Whether the user's store holds a trace file (an empty one included): only
// then is an empty one written, so that no store gains a key it never had.
static bool user_trace_file_stored(void)
{
    if (plat_user_settings_open_read() != PLAT_SETTINGS_OK)
        return false;
    char path[UI_TRACE_FILE_MAX];
    bool stored = plat_user_setting_read_text(SETTINGS_USER_TRACE_FILE, path, sizeof path) == PLAT_SETTINGS_OK;
    plat_user_settings_close();
    return stored;
}

// Define as parameters by default: the controls become the settings and the
// user's values (when the store exists).
static void dialog_define_default(uint32_t chosen_port, uint32_t chosen_firmware)
{
    settings.port = chosen_port;
    settings.firmware = chosen_firmware;
    take_dialog_options();
    const char *names[] = {SETTINGS_USER_PORT, SETTINGS_USER_FIRMWARE, SETTINGS_USER_FAST_DOWNLOAD,
                           SETTINGS_USER_CHECK_PROGRAM, SETTINGS_USER_MODEL_CHECK};
    const uint32_t values[] = {settings.port, settings.firmware, settings.fast_download, settings.check_program,
                               settings.model_check};
    if (plat_user_settings_write(names, values, sizeof values / sizeof values[0]) == PLAT_SETTINGS_OK &&
        (settings.trace_file[0] || user_trace_file_stored()))
        plat_user_settings_write_text(SETTINGS_USER_TRACE_FILE, settings.trace_file);
}

// Use the parameters by default: the defaults with the user's values over
// them, unclamped, shown in the controls again.
static void dialog_use_defaults(uint32_t *shown_port, uint32_t *shown_firmware)
{
    set_defaults();
    read_user_store();
    *shown_port = settings.port;
    *shown_firmware = settings.firmware;
    give_dialog_options();
}

// Attempt connection: the chosen port becomes the module's.
static connection_attempt dialog_attempt_connection(uint32_t chosen_port, uint32_t chosen_firmware)
{
    settings.port = chosen_port;
    settings.firmware = chosen_firmware;
    take_dialog_options();
    const frame_device *device = frame_device_ops();
    settings.attempt_detail[0] = 0;
    if (device->port_open(settings.port) != SERIAL_OK) {
        port_failure_open_text(settings.port, settings.attempt_detail, sizeof settings.attempt_detail);
        return CONNECTION_NO_PORT;
    }
    device->set_firmware((int)settings.firmware);
    connection_attempt result = device->connect() == RELAY_OK ? CONNECTION_CORRECT : CONNECTION_IMPOSSIBLE;
    if (result != CONNECTION_CORRECT)
        port_failure_connect_text(settings.port, settings.attempt_detail, sizeof settings.attempt_detail);
    device->port_close();
    return result;
}

static const char *dialog_attempt_detail(void)
{
    return settings.attempt_detail;
}

// Makes the folder of the project's settings file (CONF) when it is not
// there; the project folder itself must be. False when it cannot be made.
static bool make_settings_folder(const char *ini_path)
{
    char folder[SETTINGS_PATH_MAX];
    snprintf(folder, sizeof folder, "%s", ini_path);
    char *name = strrchr(folder, PLAT_PATH_SEPARATOR);
    if (!name || name == folder)
        return true;  // in the root, or no folder named: nothing to make
    *name = 0;
    return plat_folder_create(folder) == PLAT_FILE_OK;
}

// OK: the controls go into the project's settings file. SETTINGS_OK, or
// SETTINGS_NOT_SAVED when it cannot be written (as an int, the dialog's type).
static int dialog_accept(uint32_t chosen_port, uint32_t chosen_firmware)
{
    settings.port = chosen_port;
    settings.firmware = chosen_firmware;
    take_dialog_options();
    if (!make_settings_folder(settings.dialog_ini_path))
        return SETTINGS_NOT_SAVED;
    char text[NUMBER_TEXT];
    snprintf(text, sizeof text, "%u", (unsigned)settings.port);
    if (plat_ini_write(settings.dialog_ini_path, SETTINGS_SECTION, SETTINGS_KEY_PORT, text) != PLAT_SETTINGS_OK)
        return SETTINGS_NOT_SAVED;
    snprintf(text, sizeof text, "%u", (unsigned)settings.firmware);
    if (plat_ini_write(settings.dialog_ini_path, SETTINGS_SECTION, SETTINGS_KEY_FIRMWARE, text) != PLAT_SETTINGS_OK)
        return SETTINGS_NOT_SAVED;
    snprintf(text, sizeof text, "%u", (unsigned)settings.fast_download);
    if (plat_ini_write(settings.dialog_ini_path, SETTINGS_SECTION, SETTINGS_KEY_FAST_DOWNLOAD, text) !=
        PLAT_SETTINGS_OK)
        return SETTINGS_NOT_SAVED;
    snprintf(text, sizeof text, "%u", (unsigned)settings.check_program);
    if (plat_ini_write(settings.dialog_ini_path, SETTINGS_SECTION, SETTINGS_KEY_CHECK_PROGRAM, text) !=
        PLAT_SETTINGS_OK)
        return SETTINGS_NOT_SAVED;
    snprintf(text, sizeof text, "%u", (unsigned)settings.model_check);
    if (plat_ini_write(settings.dialog_ini_path, SETTINGS_SECTION, SETTINGS_KEY_MODEL_CHECK, text) != PLAT_SETTINGS_OK)
        return SETTINGS_NOT_SAVED;
    // An empty trace file is written only over one the file names.
    char stored[UI_TRACE_FILE_MAX];
    if ((settings.trace_file[0] ||
         plat_ini_read_text(settings.dialog_ini_path, SETTINGS_SECTION, SETTINGS_KEY_TRACE_FILE, stored,
                            sizeof stored) == PLAT_SETTINGS_OK) &&
        plat_ini_write(settings.dialog_ini_path, SETTINGS_SECTION, SETTINGS_KEY_TRACE_FILE, settings.trace_file) !=
            PLAT_SETTINGS_OK)
        return SETTINGS_NOT_SAVED;
    settings.dialog_saved = true;
    return SETTINGS_OK;
}

// The device of a port in the list (Linux, where a port is a device path):
// 0, or -1 with what fits of it ("" when the device table names none).
static int dialog_port_device(uint32_t port, char *buffer, size_t size)
{
    const frame_device *device = frame_device_ops();
    if (!device->device_path) {
        if (size)
            buffer[0] = 0;
        return -1;
    }
    return device->device_path(port, buffer, size) == SERIAL_OK ? 0 : -1;
}

settings_result settings_dialog_show(const char *ini_path)
{
    static const settings_dialog_ops ops = {dialog_define_default, dialog_use_defaults,      dialog_attempt_connection,
                                            dialog_accept,         &settings.dialog_options, dialog_port_device,
                                            dialog_attempt_detail};
    settings.dialog_saved = false;
    give_dialog_options();
    snprintf(settings.dialog_ini_path, sizeof settings.dialog_ini_path, "%s", ini_path);
    // The dialog's own caption gets the module's version appended.
    char title[TITLE_BUFFER];
    snprintf(title, sizeof title, " V%u.%3.3u", (unsigned)MODULE_VERSION, (unsigned)MODULE_REVISION);
    if (ui_settings_dialog(title, settings.port, settings.firmware, &ops) != 0)
        return SETTINGS_NOT_SAVED;
    return settings.dialog_saved ? SETTINGS_SAVED : SETTINGS_OK;
}
