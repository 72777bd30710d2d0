#include "link/frame/frame.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "common/message_ids.h"
#include "common/project_layout.h"
#include "common/shell_arguments.h"
#include "link/device/link_frames.h"
#include "link/device/link_trace.h"
#include "link/device/program.h"
#include "link/device/relay.h"
#include "link/device/serial_port.h"
#include "link/frame/command_line.h"
#include "link/frame/debug_text.h"
#include "link/frame/device_access.h"
#include "link/frame/download_view.h"
#include "link/frame/executor.h"
#include "link/frame/module_constants.h"
#include "link/frame/module_end.h"
#include "link/frame/module_log.h"
#include "link/frame/port_failure.h"
#include "link/frame/port_list.h"
#include "link/frame/settings.h"
#include "link/frame/status.h"
#include "link/frame/upload_view.h"
#include "link/frame/frame_ui.h"
#include "platform/platform_link.h"

enum {
    STOP_WATCH_PERIOD_MS = 100,
    STOP_WATCH_STEP_MS = 10,
    CONNECTED_PAUSE_S = 1,
    PARK_MS = 1000,          // a thread that lost the race to end waits in these steps
    CONNECT_DOWNLOAD_A = 1,  // the connect options that download the program
    CONNECT_DOWNLOAD_B = 2,
    TEST_TIMING_MAX_MS = 600000  // a test aid's value beyond this is ignored
};

// Test aids: the test suites shorten the link's byte timeout and the status
// pauses through these, so that their faults and runs do not wait seconds.
// Unset or not a number, the defaults hold.
#define TEST_BYTE_TIMEOUT_VARIABLE "RELLINK_TEST_BYTE_TIMEOUT_MS"
#define TEST_PAUSE_VARIABLE        "RELLINK_TEST_PAUSE_MS"

// Stop-watch states: who may end whom.
enum { WATCH_RUNNING = 0, WATCH_RETIRED = 1, WATCH_ENDING = 2 };

struct frame_state {
    rellink_options options;
    plat_thread stop_watch;
};

static frame_state frame;
// Written by the main thread and the stop watch.
static std::atomic<int> stop_watch_state{WATCH_RUNNING};

// --- what the download shows ---------------------------------------------------------------

static void ui_show_status(unsigned number, unsigned seconds)
{
    char text[TEXT_BUFFER];
    catalogue_load(number, text, sizeof text);
    show_status(text, seconds);
}

static void ui_end_module(int code)
{
    end_module(code);
}

static const download_view_ops view_ops = {ui_show_status, close_status,  status_add_progress, progress_callback,
                                           show_failure,   ui_end_module, show_failure_text,   show_warning_text,
                                           show_note,      log_line};

// --- start-up ---------------------------------------------------------------------------

// A test aid's milliseconds: NO_TEST_TIMING when the variable is unset, not
// all digits or too large.
enum { NO_TEST_TIMING = -1 };

static long test_timing_ms(const char *name)
{
    const char *text = getenv(name);
    if (!text || !*text)
        return NO_TEST_TIMING;
    long value = 0;
    for (; *text; text++) {
        if (*text < '0' || *text > '9')
            return NO_TEST_TIMING;
        value = value * 10 + (*text - '0');
        if (value > TEST_TIMING_MAX_MS)
            return NO_TEST_TIMING;
    }
    return value;
}

static void apply_test_timing(void)
{
    long byte_timeout = test_timing_ms(TEST_BYTE_TIMEOUT_VARIABLE);
    if (byte_timeout > 0)
        link_set_byte_timeout(static_cast<uint32_t>(byte_timeout));
    long pause = test_timing_ms(TEST_PAUSE_VARIABLE);
    if (pause != NO_TEST_TIMING)
        status_set_pause(pause);
}

// Asks every period whether the user wants to stop while the module connects
// and downloads. It ends the module itself unless the main thread has
// retired it first.
static void stop_watch_body(void *)
{
    for (;;) {
        // Short sleeps: a retired watch leaves at once, so that stopping it
        // from outside is the exception.
        for (unsigned slept = 0; slept < STOP_WATCH_PERIOD_MS; slept += STOP_WATCH_STEP_MS) {
            if (stop_watch_state.load() != WATCH_RUNNING)
                return;
            plat_sleep(STOP_WATCH_STEP_MS);
        }
        if (stop_watch_state.load() != WATCH_RUNNING || !host_stop_query())
            continue;
        int expected = WATCH_RUNNING;
        if (stop_watch_state.compare_exchange_strong(expected, WATCH_ENDING))
            end_module(EXIT_BY_USER);
        return;
    }
}

static void stop_watch_end(void)
{
    int expected = WATCH_RUNNING;
    if (!stop_watch_state.compare_exchange_strong(expected, WATCH_RETIRED)) {
        // The watch is ending the module at this moment: let it finish.
        for (;;)
            plat_sleep(PARK_MS);
    }
    if (frame.stop_watch)
        plat_thread_terminate(frame.stop_watch);
    frame.stop_watch = nullptr;
}

static void announce(void)
{
    broadcast_pane_clear();
    if (!link_host_window())
        return;
    char banner[TEXT_BUFFER];
    catalogue_format(banner, sizeof banner, RELLINK_MSG_BANNER, (unsigned)MODULE_VERSION, (unsigned)MODULE_REVISION);
    broadcast_pane_line(banner, 1, BANNER_COLOUR, 1, BANNER_SECOND_COLOUR);
    broadcast_pane_line("\n", 0, 0, 0, 0);
}

static void load_debug_text(void)
{
    int result = debug_text_load(frame.options.project_path);
    if (result == DEBUG_TEXT_OK)
        return;
    if (result == DEBUG_TEXT_NO_MEMORY) {
        show_failure(MSG_NO_MEMORY);
        end_module(EXIT_FAILED);
    }
    char path[SETTINGS_PATH_MAX];
    char reason[TEXT_BUFFER];
    char text[2 * TEXT_BUFFER];
    debug_text_path(frame.options.project_path, path, sizeof path);
    debug_text_refusal(reason, sizeof reason);
    catalogue_format(text, sizeof text, RELLINK_MSG_VARIABLES_NOT_SERVED, path, reason);
    show_failure_text(text);
    end_module(EXIT_FAILED);
}

// Shows failure message number and, on a line of its own, the port's device
// and what went wrong there (also as a pane line), then ends with -1.
[[noreturn]] static void end_device_failure(unsigned number, const char *detail)
{
    log_text(detail);
    char text[2 * TEXT_BUFFER];
    catalogue_load(number, text, TEXT_BUFFER);
    snprintf(text + strlen(text), sizeof text - strlen(text), "\n%s", detail);
    show_failure_text(text);
    end_module(EXIT_FAILED);
}

// A port that cannot be opened: MSG_NO_PORT with the device and why.
[[noreturn]] static void end_port_failure(unsigned long port)
{
    char detail[TEXT_BUFFER];
    port_failure_open_text(port, detail, sizeof detail);
    end_device_failure(MSG_NO_PORT, detail);
}

// A relay that does not answer on an open port: MSG_NO_RELAY with the device
// it was looked for on and how the exchange went.
[[noreturn]] static void end_connection_failure(unsigned long port)
{
    char detail[TEXT_BUFFER];
    port_failure_connect_text(port, detail, sizeof detail);
    end_device_failure(MSG_NO_RELAY, detail);
}

// --- the line trace -------------------------------------------------------------------

// Why the trace's file cannot be written, in the user's words.
static void trace_reason(link_trace_result result, plat_file_result cause, char *text, int size)
{
    if (result == LINK_TRACE_PATH_TOO_LONG) {
        catalogue_format(text, size, RELLINK_MSG_TRACE_PATH_TOO_LONG, static_cast<unsigned>(LINK_TRACE_PATH_MAX - 1));
        return;
    }
    if (file_cause_reason(cause, 0, text, size))
        return;
    switch (cause) {
    case PLAT_FILE_FULL: catalogue_load(RELLINK_MSG_TRACE_DISK_FULL, text, size); break;
    case PLAT_FILE_NO_FOLDER: catalogue_load(RELLINK_MSG_TRACE_NO_FOLDER, text, size); break;
    case PLAT_FILE_READ_ONLY_MEDIUM: catalogue_load(RELLINK_MSG_TRACE_READ_ONLY, text, size); break;
    default: catalogue_format(text, size, RELLINK_MSG_TRACE_SYSTEM_ERROR, plat_file_error()); break;
    }
}

static void warn_trace(const char *path, link_trace_result result, plat_file_result cause)
{
    char reason[TEXT_BUFFER], text[2 * TEXT_BUFFER];
    trace_reason(result, cause, reason, sizeof reason);
    catalogue_format(text, sizeof text, RELLINK_MSG_TRACE_NOT_WRITTEN, path, reason);
    show_warning_text(text);
}

// A trace that stops being writable while the link runs: one warning, and
// the link goes on without it.
static void on_trace_failure(const char *path, plat_file_result cause)
{
    warn_trace(path, LINK_TRACE_NOT_OPENED, cause);
}

static void start_trace(void)
{
    static_assert(UI_TRACE_FILE_MAX == LINK_TRACE_PATH_MAX + 1, "a trace path too long must reach the trace whole");
    const char *path = settings_trace_file();
    if (!path[0])
        return;
    unsigned hour, minute, second;
    plat_local_time(&hour, &minute, &second);
    char heading[TEXT_BUFFER];
    snprintf(heading, sizeof heading, "%s V%u.%3.3u, process %u, started %u:%2.2u:%2.2u, project %s", MODULE_NAME,
             static_cast<unsigned>(MODULE_VERSION), static_cast<unsigned>(MODULE_REVISION),
             static_cast<unsigned>(plat_process_id()), hour, minute, second, frame.options.project_path);
    plat_file_result cause;
    link_trace_result opened = link_trace_open(path, heading, &cause);
    if (opened != LINK_TRACE_OK) {
        warn_trace(path, opened, cause);
        return;
    }
    link_trace_set_failure_handler(on_trace_failure);
}

// Shows format number filled with a path (and the size limit of a settings
// file, where the format has it) and ends with -1.
[[noreturn]] static void end_settings_failure(unsigned number, const char *path)
{
    char text[TEXT_BUFFER];
    catalogue_format(text, sizeof text, number, path, (unsigned long)PLAT_SETTINGS_FILE_MAX);
    show_failure_text(text);
    end_module(EXIT_FAILED);
}

// A project path too long to hold, given by the environment: refused with its
// limit before anything is read from the project or the port is opened.
[[noreturn]] static void end_project_path_failure(void)
{
    char text[TEXT_BUFFER];
    catalogue_format(text, sizeof text, RELLINK_MSG_PROJECT_PATH_TOO_LONG, frame.options.refused_path.text,
                     (unsigned)PROJECT_PATH_MAX);
    show_failure_text(text);
    end_module(EXIT_FAILED);
}

// A settings file that is not a regular file: its path and why, and -1.
[[noreturn]] static void end_settings_refused(const char *path, plat_file_result cause)
{
    char reason[TEXT_BUFFER];
    if (!file_cause_reason(cause, PLAT_SETTINGS_FILE_MAX, reason, sizeof reason))
        catalogue_load(RELLINK_MSG_FILE_CANNOT_READ, reason, sizeof reason);
    char text[2 * TEXT_BUFFER];
    catalogue_format(text, sizeof text, RELLINK_MSG_SETTINGS_REFUSED, path, reason);
    show_failure_text(text);
    end_module(EXIT_FAILED);
}

// Answers a shell's command line that asks for no connection: the help or
// the version (0), or one line on standard error for one that cannot be
// taken (-1). Nothing is held yet: the process ends at once.
[[noreturn]] static void answer_shell_command_line(int parsed)
{
    char text[USAGE_BUFFER];
    int code = EXIT_FAILED;
    switch (parsed) {
    case COMMAND_LINE_HELP: catalogue_load(RELLINK_MSG_USAGE, text, sizeof text); break;
    case COMMAND_LINE_VERSION:
        catalogue_format(text, sizeof text, RELLINK_MSG_BANNER, (unsigned)MODULE_VERSION, (unsigned)MODULE_REVISION);
        strcat(text, "\n");
        catalogue_format(text + strlen(text), (int)(sizeof text - strlen(text)), RELLINK_MSG_BUILT_WITH,
                         shell_build_compiler());
        break;
    case COMMAND_LINE_TWO_FOLDERS:
        catalogue_format(text, sizeof text, RELLINK_MSG_TWO_FOLDERS, frame.options.first_folder,
                         frame.options.refused_argument);
        break;
    case COMMAND_LINE_BAD_VALUE:
        catalogue_format(text, sizeof text, RELLINK_MSG_BAD_VALUE, frame.options.refused_argument);
        break;
    case COMMAND_LINE_PROBE_ALONE: catalogue_load(RELLINK_MSG_PROBE_WITHOUT_PORTS, text, sizeof text); break;
    case COMMAND_LINE_PATH_TOO_LONG:
        // The shell's argument ends where the path does.
        catalogue_format(text, sizeof text, RELLINK_MSG_FOLDER_TOO_LONG, frame.options.refused_path.text,
                         (unsigned)PROJECT_PATH_MAX);
        break;
    default: catalogue_format(text, sizeof text, RELLINK_MSG_UNKNOWN_OPTION, frame.options.refused_argument); break;
    }
    if (parsed == COMMAND_LINE_HELP || parsed == COMMAND_LINE_VERSION) {
        code = EXIT_CLOSED;
        plat_console_write(text);
        plat_console_write(PLAT_CONSOLE_LINE_END);
    } else {
        plat_console_error(text);
        plat_console_error(PLAT_CONSOLE_LINE_END);
    }
    plat_exit_process(code);
}

// Before a download touches the port: the project's outputs must be the set
// of one compilation, as its record names them. Outputs without a record
// (an older relcomp) go on unchecked, with a line in the pane.
static void check_outputs_record(void)
{
    program_fault fault;
    int recorded = program_check_record(frame.options.project_path, &fault, nullptr);
    if (recorded == PROGRAM_NO_RECORD) {
        log_line(RELLINK_MSG_NO_RECORD, frame.options.project_path);
        return;
    }
    if (recorded == PROGRAM_OK)
        return;
    char path[SETTINGS_PATH_MAX], text[2 * TEXT_BUFFER];
    project_main_path(path, sizeof path, frame.options.project_path, program_file_extension(fault.file));
    program_refusal_text(RELLINK_MSG_NOTHING_SENT, static_cast<program_result>(recorded), &fault, path, text,
                         (int)sizeof text);
    show_failure_text(text);
    end_module(EXIT_FAILED);
}

// Without a download: the timer table where the relay's program has it, and
// whether that program is the project's (a note when it is not).
static void check_at_connection(const frame_device *device)
{
    if (device->locate_timer_table && device->locate_timer_table() != RELAY_OK) {
        char text[TEXT_BUFFER];
        catalogue_load(RELLINK_MSG_TIMER_TABLE_UNKNOWN, text, sizeof text);
        show_note(text);
    }
    if (!settings_check_program() || !device->check_program)
        return;
    check_outcome outcome;
    check_result checked = device->check_program(frame.options.project_path, &outcome);
    if (checked != CHECK_SAME) {
        char note[TEXT_BUFFER];
        check_note_text(checked, &outcome, frame.options.project_path, note, sizeof note);
        show_note(note);
        // The note names the line; the pane's log keeps the address too.
        if (checked == CHECK_DIFFERENT && outcome.named != CHECK_AT_ADDRESS && link_host_window()) {
            catalogue_format(note, sizeof note, RELLINK_MSG_OTHER_PROGRAM, static_cast<unsigned>(outcome.difference));
            show_note(note);
        }
    }
}

// rellink --ports: the settings (they name devices) and the trace as for a
// run, then the listing; ends with 0.
[[noreturn]] static void list_ports(void)
{
    char ini_path[SETTINGS_PATH_MAX] = "";
    if (frame.options.project_path[0])
        settings_file_path(frame.options.project_path, ini_path, sizeof ini_path);
    int settings_state = settings_read(ini_path);
    if (settings_state == SETTINGS_FILE_REFUSED)
        end_settings_refused(settings_unread_file(), settings_unread_cause());
    if (settings_state != SETTINGS_OK)
        end_settings_failure(RELLINK_MSG_SETTINGS_TOO_LARGE, settings_unread_file());
    start_trace();
    port_list_show(frame.options.probe_ports);
    end_module(EXIT_CLOSED);
}

void rellink_start(const char *line, int argc, const char *const *argv)
{
    const frame_device *device = frame_device_ops();

    apply_test_timing();
    module_end_remember_foreground();  // 1
    ui_status_class_register();        // 2
    status_install_stop_handler();
    download_view_set(&view_ops);
    command_line_defaults(&frame.options);  // 3
    int parsed = line ? command_line_parse(line, &frame.options) : command_line_parse_argv(argc, argv, &frame.options);
    bool path_refused = parsed == COMMAND_LINE_PATH_TOO_LONG;
    if (parsed == COMMAND_LINE_PORTS)
        list_ports();
    if (parsed != COMMAND_LINE_OK && parsed != COMMAND_LINE_ERROR && !(path_refused && line))
        answer_shell_command_line(parsed);
    if (parsed == COMMAND_LINE_OK || path_refused) {
        link_host_set(frame.options.host);
        client_window_set(frame.options.client_instance, frame.options.host);
    }
    if (path_refused) {
        announce();
        end_project_path_failure();
    }
    char ini_path[SETTINGS_PATH_MAX];  // 4
    settings_file_path(frame.options.project_path, ini_path, sizeof ini_path);
    int settings_state = settings_read(ini_path);
    announce();  // 5
    // Not the settings the user wrote: they could name another relay's port.
    if (settings_state == SETTINGS_FILE_REFUSED)
        end_settings_refused(settings_unread_file(), settings_unread_cause());
    if (settings_state != SETTINGS_OK)
        end_settings_failure(RELLINK_MSG_SETTINGS_TOO_LARGE, settings_unread_file());
    start_trace();
    char caption[TEXT_BUFFER];  // 6
    catalogue_load(RELLINK_MSG_MODULE_TITLE, caption, sizeof caption);
    tray_start(caption);

    if (frame.options.setup) {  // 7
        settings_result shown = settings_dialog_show(ini_path);
        if (shown == SETTINGS_NOT_SAVED)
            end_settings_failure(RELLINK_MSG_SETTINGS_NOT_SAVED, ini_path);
        if (shown == SETTINGS_SAVED) {
            char saved[TEXT_BUFFER];
            catalogue_format(saved, sizeof saved, RELLINK_MSG_SETTINGS_SAVED, ini_path);
            show_note(saved);
        }
        end_module(EXIT_CLOSED);
    }
    const bool upload = frame.options.upload_folder[0] != 0;
    const bool download = !upload && (frame.options.connect_option == CONNECT_DOWNLOAD_A ||
                                      frame.options.connect_option == CONNECT_DOWNLOAD_B);
    if (download)
        check_outputs_record();
    if (device->port_open(settings_port()) != SERIAL_OK)  // 8
        end_port_failure(settings_port());
    frame.stop_watch = plat_thread_start(stop_watch_body, nullptr);  // 9
    char text[TEXT_BUFFER];                                          // 10
    catalogue_load(RELLINK_MSG_CONNECTING, text, sizeof text);
    show_status(text, 0);
    status_add_stop();
    device->set_firmware((int)settings_firmware());
    if (device->set_fast_download)
        device->set_fast_download((int)settings_fast_download());
    if (device->set_model_check)
        device->set_model_check((int)settings_model_check());
    if (device->connect() != RELAY_OK) {  // 11
        close_status();
        end_connection_failure(settings_port());
    }
    close_status();  // 12
    catalogue_format(text, sizeof text, MSG_CONNECTED, (unsigned long)settings_link_speed());
    show_status(text, CONNECTED_PAUSE_S);
    close_status();
    if (upload) {
        // Reads only; the module ends with what it wrote.
        upload_program(frame.options.project_path, frame.options.upload_folder);
        end_module(EXIT_FAILED);
    }
    if (download)
        download_shown(device->download, frame.options.project_path);  // 13
    else
        check_at_connection(device);
    stop_watch_end();   // 14
    load_debug_text();  // 15
    executor_set_project_path(frame.options.project_path);
    executor_service(frame.options.executor_instance, frame.options.project_name);  // 16
}
