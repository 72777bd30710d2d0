// Communication settings of the dialogue module: the relay's port number, the
// firmware flag, the download's way, the program check at connection, the
// model check of a download and the line trace's file,
// from built-in defaults, the user's store and the project's settings file,
// the last one winning; and the settings dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum {
    SETTINGS_PORT_DEFAULT = 1,
    SETTINGS_PORT_LOWEST = 1,
    SETTINGS_PORT_HIGHEST = 4,
    SETTINGS_FIRMWARE_DEFAULT = 0,
    SETTINGS_FAST_DOWNLOAD_DEFAULT = 1,
    SETTINGS_CHECK_PROGRAM_DEFAULT = 1,
    SETTINGS_MODEL_CHECK_DEFAULT = 1,
    SETTINGS_LINK_SPEED = 115200,
    SETTINGS_PATH_MAX = 512,    // composed settings and project file paths
    SETTINGS_DEVICE_MAX = 260,  // a port's device path in the user's store
};

enum settings_result {
    SETTINGS_OK = 0,
    SETTINGS_SAVED = 1,            // the dialog's OK wrote the project's file
    SETTINGS_FILE_TOO_LARGE = -1,  // a settings file too large to be read (settings_unread_file)
    SETTINGS_NOT_SAVED = -2,       // the dialog's OK could not write the project's file
    // a folder, a pipe, a device or a loop of links in a settings file's
    // place (settings_unread_file, settings_unread_cause)
    SETTINGS_FILE_REFUSED = -3,
};

enum settings_path_result { SETTINGS_PATH_FITS = 0, SETTINGS_PATH_TOO_LONG = -1 };

// The user's store: value names; the project file: section and keys.
#define SETTINGS_USER_PORT          "rellink_port"
#define SETTINGS_USER_FIRMWARE      "rellink_newfirmware"
#define SETTINGS_USER_DEVICE        "rellink_device"  // + port number: a device path (Linux)
#define SETTINGS_SECTION            "rellink"
#define SETTINGS_KEY_PORT           "comport"
#define SETTINGS_KEY_FIRMWARE       "newfirmware"
#define SETTINGS_USER_FAST_DOWNLOAD "rellink_fastdownload"
#define SETTINGS_KEY_FAST_DOWNLOAD  "fastdownload"
#define SETTINGS_USER_CHECK_PROGRAM "rellink_checkprogram"
#define SETTINGS_KEY_CHECK_PROGRAM  "checkprogram"
#define SETTINGS_USER_MODEL_CHECK   "rellink_modelcheck"
#define SETTINGS_KEY_MODEL_CHECK    "modelcheck"
#define SETTINGS_USER_TRACE_FILE    "rellink_tracefile"
#define SETTINGS_KEY_TRACE_FILE     "tracefile"
#define SETTINGS_TRACE_VARIABLE     "RELLINK_TRACE"  // the choice of one run, over both

// Composes the project's settings file path "<project>/CONF/ZUZOV2.SET" (the
// platform's separator) into buffer (cut to "" when it would not fit).
settings_path_result settings_file_path(const char *project_path, char *buffer, size_t size);

// Reads the settings at start: defaults, then the user's store, then the
// project's file at ini_path with its clamps. Also hands the device paths of
// the user's store to the serial layer. SETTINGS_OK, or SETTINGS_FILE_TOO_LARGE
// or SETTINGS_FILE_REFUSED when the user's file or the project's cannot be
// read: the settings are then not what the user wrote, and the run must not
// go on with them.
settings_result settings_read(const char *ini_path);
// The settings file that settings_read could not read, "" when none.
const char *settings_unread_file(void);
// Why settings_read refused it (SETTINGS_FILE_REFUSED): a plat_file_result.
plat_file_result settings_unread_cause(void);

uint32_t settings_port(void);
uint32_t settings_firmware(void);
// 1: downloads go the planned way and are read back; 0: the exact request
// sequence without read-back.
uint32_t settings_fast_download(void);
// 1: a connection without a download compares the relay's program with the
// project's; 0: it does not.
uint32_t settings_check_program(void);
// 1: a download refuses a program compiled for another model than the
// relay's; 0: it sends it with a warning.
uint32_t settings_model_check(void);
uint32_t settings_link_speed(void);
// The file the line trace is appended to: RELLINK_TRACE when it is set (an
// empty value: none), else the settings' tracefile; "" for none. A path too
// long for the trace is given whole enough to be refused, never cut to fit.
const char *settings_trace_file(void);

// Shows the settings dialog for the project file at ini_path; returns when the
// dialog is closed by any of its ways: SETTINGS_SAVED when its OK wrote the
// project's file (making its folder CONF when there is none), SETTINGS_NOT_SAVED
// when it could not (no project folder, no rights), else SETTINGS_OK.
settings_result settings_dialog_show(const char *ini_path);
