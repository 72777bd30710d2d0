#include "link/frame/frame.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "common/shell_arguments.h"
#include "link/device/link_ui.h"
#include "link/device/online.h"
#include "link/device/serial_port.h"
#include "link/frame/device_access.h"
#include "link/frame/executor.h"
#include "link/frame/settings.h"
#include "link/frame/status.h"
#include "platform/platform_link.h"

enum {
    STOP_WATCH_PERIOD_MS = 100,
    STOP_WATCH_STEP_MS = 10,
    CONNECTED_PAUSE_S = 1,
    NOTE_PAUSE_S = 2,          // a note standalone stays this long
    PARK_MS = 1000,            // a thread that lost the race to end waits in these steps
    CONNECT_DOWNLOAD_A = 1,    // the connect options that download the program
    CONNECT_DOWNLOAD_B = 2,
    DEBUG_TEXT_CHUNK = 4096    // the debug text is read in pieces of this size
};

// Stop-watch states: who may end whom.
enum { WATCH_RUNNING = 0, WATCH_RETIRED = 1, WATCH_ENDING = 2 };

static rellink_options options;
static plat_window previous_foreground;
static char *debug_buffer;
static plat_thread stop_watch;
static std::atomic<int> stop_watch_state{WATCH_RUNNING};
static std::atomic<int> ending{0};

// --- texts --------------------------------------------------------------------

void local_time_text(char *buffer, int size)
{
    unsigned hour, minute, second;
    plat_local_time(&hour, &minute, &second);
    snprintf(buffer, (size_t)size, "%u:%2.2u %2.2u", hour, minute, second);
}

void show_message_text(const char *text)
{
    broadcast_information(text);
}

void show_message(unsigned number)
{
    char text[TEXT_BUFFER];
    catalogue_load(number, text, sizeof text);
    show_message_text(text);
}

void show_note(const char *text)
{
    if (link_host_window()) {
        char line[TEXT_BUFFER + 2];
        snprintf(line, sizeof line - 2, "%s", text);
        strcat(line, "\r\n");
        broadcast_pane_line(line, 1, LOG_COLOUR, 0, 0);
        return;
    }
    show_status(text, NOTE_PAUSE_S);
    close_status();
}

const char *frame_project_path(void)
{
    return options.project_path;
}

void log_line(unsigned number, const char *argument)
{
    if (!link_host_window())
        return;
    char format[TEXT_BUFFER];
    char line[TEXT_BUFFER + 2];
    catalogue_load(number, format, sizeof format);
    if (argument)
        snprintf(line, sizeof line - 2, format, argument);
    else
        snprintf(line, sizeof line - 2, "%s", format);
    strcat(line, "\r\n");
    broadcast_pane_line(line, 1, LOG_COLOUR, 0, 0);
}

// --- debug text -------------------------------------------------------------------

const char *debug_text(void)
{
    return debug_buffer;
}

// The project's compiled file BIN/ZUZOV2/<name>; 0, or -1 when it does not fit.
static int compiled_file_path(const char *project_path, const char *name, char *buffer, int size)
{
    char s = (char)PLAT_PATH_SEPARATOR;
    int length = snprintf(buffer, (size_t)size, "%s%cBIN%cZUZOV2%c%s", project_path, s, s, s, name);
    return length >= 0 && length < size ? 0 : -1;
}

int debug_text_path(const char *project_path, char *buffer, int size)
{
    return compiled_file_path(project_path, "_MAIN.DBG", buffer, size);
}

static void debug_text_set(char *text)
{
    free(debug_buffer);
    debug_buffer = text;
    online_set_debug_text(debug_buffer);
}

// relcomp writes no _MAIN.DBG for a program without definitions: beside its
// _MAIN.BIN, a missing debug text is an empty one.
static int debug_text_absent(const char *project_path)
{
    char image_path[SETTINGS_PATH_MAX];
    if (errno != ENOENT || compiled_file_path(project_path, "_MAIN.BIN", image_path, sizeof image_path) != 0)
        return DEBUG_TEXT_NOT_OPENED;
    FILE *image = fopen(image_path, "rb");
    if (!image)
        return DEBUG_TEXT_NOT_OPENED;
    fclose(image);
    char *empty = (char *)calloc(1, 1);
    if (!empty)
        return DEBUG_TEXT_NO_MEMORY;
    debug_text_set(empty);
    return DEBUG_TEXT_OK;
}

int debug_text_load(const char *project_path)
{
    char path[SETTINGS_PATH_MAX];
    if (debug_text_path(project_path, path, sizeof path) != 0)
        return DEBUG_TEXT_NOT_OPENED;
    errno = 0;
    FILE *file = fopen(path, "rb");
    if (!file)
        return debug_text_absent(project_path);
    // Read to its end in pieces: the size a file reports is not trusted (a
    // folder reports one and reads nothing).
    char *text = nullptr;
    size_t count = 0, capacity = 0;
    for (;;) {
        if (capacity - count < DEBUG_TEXT_CHUNK + 1) {
            size_t grown = capacity ? 2 * capacity : 2 * DEBUG_TEXT_CHUNK;
            char *larger = (char *)realloc(text, grown);
            if (!larger) {
                free(text);
                fclose(file);
                return DEBUG_TEXT_NO_MEMORY;
            }
            text = larger;
            capacity = grown;
        }
        size_t got = fread(text + count, 1, DEBUG_TEXT_CHUNK, file);
        count += got;
        if (got < DEBUG_TEXT_CHUNK)
            break;
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        free(text);
        return DEBUG_TEXT_NOT_READ;
    }
    // As a text: a CR LF pair is one line feed; letters are upper-cased.
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) {
        char c = text[i];
        if (c == '\r' && i + 1 < count && text[i + 1] == '\n')
            continue;
        text[kept++] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    text[kept] = 0;
    debug_text_set(text);
    return DEBUG_TEXT_OK;
}

void debug_text_free(void)
{
    online_set_debug_text(nullptr);
    free(debug_buffer);
    debug_buffer = nullptr;
}

// --- ending ---------------------------------------------------------------------------

// Only the first end runs; a thread that comes second waits for the process
// to go, so that nothing is released twice.
static void claim_end(void)
{
    int expected = 0;
    if (!ending.compare_exchange_strong(expected, 1)) {
        for (;;)
            plat_sleep(PARK_MS);
    }
}

void end_module(int code)
{
    claim_end();
    frame_device_ops()->port_close();
    plat_set_foreground(previous_foreground);
    plat_status_class_unregister();
    tray_stop();
    executor_withdraw();
    if (code == EXIT_BY_USER) {
        char time_text[TIME_TEXT];
        local_time_text(time_text, sizeof time_text);
        log_line(MSG_UNINSTALLED_BY_USER, time_text);
        if (host_progress_open())
            host_progress_end();
    }
    plat_exit_process(code);
}

void end_module_service(void)
{
    claim_end();
    char time_text[TIME_TEXT];
    local_time_text(time_text, sizeof time_text);
    log_line(MSG_UNINSTALLED, time_text);
    executor_withdraw();
    plat_status_class_unregister();
    tray_stop();
    // The port would go with the process; closing it says so explicitly.
    frame_device_ops()->port_close();
    plat_exit_process(EXIT_SERVICE_ENDED);
}

void end_module_request(void)
{
    claim_end();
    frame_device_ops()->port_close();
    debug_text_free();
    tray_stop();
    executor_withdraw();
    plat_exit_process(EXIT_CLOSED);
}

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

static const link_ui_ops ui_ops = {ui_show_status, close_status, status_add_progress, progress_callback,
                                   show_message, ui_end_module, show_message_text};

// --- start-up ---------------------------------------------------------------------------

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
    if (stop_watch)
        plat_thread_terminate(stop_watch);
    stop_watch = nullptr;
}

static void announce(void)
{
    broadcast_pane_clear();
    if (!link_host_window())
        return;
    char banner[TEXT_BUFFER];
    catalogue_format(banner, sizeof banner, MSG_BANNER, (unsigned)MODULE_VERSION, (unsigned)MODULE_REVISION);
    broadcast_pane_line(banner, 1, BANNER_COLOUR, 1, BANNER_SECOND_COLOUR);
    broadcast_pane_line("\n", 0, 0, 0, 0);
}

static void load_debug_text(void)
{
    int result = debug_text_load(options.project_path);
    if (result == DEBUG_TEXT_OK)
        return;
    if (result == DEBUG_TEXT_NO_MEMORY) {
        show_message(MSG_NO_MEMORY);
        end_module(EXIT_FAILED);
    }
    char path[SETTINGS_PATH_MAX];
    char text[TEXT_BUFFER];
    debug_text_path(options.project_path, path, sizeof path);
    catalogue_format(text, sizeof text, result == DEBUG_TEXT_NOT_READ ? MSG_READ_FAILED : MSG_OPEN_FAILED, path);
    show_message_text(text);
    end_module(EXIT_FAILED);
}

// A port that cannot be opened: message 1057 and, on a line of its own, the
// device and why.
[[noreturn]] static void end_port_failure(unsigned long port)
{
    char device[SERIAL_DEVICE_MAX] = "";
    const frame_device *ops = frame_device_ops();
    int reason = ops->open_failure ? ops->open_failure(device, sizeof device) : SERIAL_FAILED;
    char detail[TEXT_BUFFER];
    if (reason == SERIAL_PATH_TOO_LONG) {
        catalogue_format(detail, sizeof detail, MSG_DEVICE_TOO_LONG, port, device, (unsigned)SERIAL_DEVICE_MAX - 1);
    } else {
        unsigned because = reason == SERIAL_NOT_FOUND        ? MSG_REASON_NOT_FOUND
                           : reason == SERIAL_NO_PERMISSION ? MSG_REASON_NO_PERMISSION
                           : reason == SERIAL_NOT_A_PORT    ? MSG_REASON_NOT_A_PORT
                           : reason == SERIAL_IN_USE        ? MSG_REASON_IN_USE
                                                            : MSG_REASON_OTHER;
        char reason_text[TEXT_BUFFER];
        catalogue_load(because, reason_text, sizeof reason_text);
        catalogue_format(detail, sizeof detail, MSG_PORT_DEVICE, port, device, reason_text);
    }
    char text[2 * TEXT_BUFFER];
    catalogue_load(MSG_NO_PORT, text, TEXT_BUFFER);
    snprintf(text + strlen(text), sizeof text - strlen(text), "\n%s", detail);
    show_message_text(text);
    end_module(EXIT_FAILED);
}

// Shows format number filled with a path (and the size limit of a settings
// file, where the format has it) and ends with -1.
[[noreturn]] static void end_settings_failure(unsigned number, const char *path)
{
    char text[TEXT_BUFFER];
    catalogue_format(text, sizeof text, number, path, (unsigned long)PLAT_SETTINGS_FILE_MAX);
    show_message_text(text);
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
    case COMMAND_LINE_HELP:
        catalogue_load(MSG_USAGE, text, sizeof text);
        break;
    case COMMAND_LINE_VERSION:
        catalogue_format(text, sizeof text, MSG_BANNER, (unsigned)MODULE_VERSION, (unsigned)MODULE_REVISION);
        strcat(text, "\n");
        catalogue_format(text + strlen(text), (int)(sizeof text - strlen(text)), MSG_BUILT_WITH,
                         shell_build_compiler());
        break;
    case COMMAND_LINE_TWO_FOLDERS:
        catalogue_format(text, sizeof text, MSG_TWO_FOLDERS, options.first_folder, options.refused_argument);
        break;
    default:
        catalogue_format(text, sizeof text, MSG_UNKNOWN_OPTION, options.refused_argument);
        break;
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

// Without a download: the timer table where the relay's program has it, and
// whether that program is the project's (a note when it is not).
static void check_at_connection(const frame_device *device)
{
    if (device->locate_timer_table)
        device->locate_timer_table();
    if (!settings_check_program() || !device->check_program)
        return;
    uint32_t difference;
    char note[TEXT_BUFFER];
    if (device->check_program(options.project_path, &difference, note, sizeof note) != 0)
        show_note(note);
}

void rellink_start(const char *line, int argc, const char *const *argv)
{
    const frame_device *device = frame_device_ops();

    previous_foreground = plat_foreground_window();                     // 1
    plat_status_class_register();                                        // 2
    status_install_stop_handler();
    link_ui_set(&ui_ops);
    command_line_defaults(&options);                                     // 3
    int parsed = line ? command_line_parse(line, &options) : command_line_parse_argv(argc, argv, &options);
    if (parsed != COMMAND_LINE_OK && parsed != COMMAND_LINE_ERROR)
        answer_shell_command_line(parsed);
    if (parsed == COMMAND_LINE_OK) {
        link_host_set(options.host);
        client_window_set(options.client_instance, options.host);
    }
    char ini_path[SETTINGS_PATH_MAX];                                    // 4
    settings_file_path(options.project_path, ini_path, sizeof ini_path);
    int settings_state = settings_read(ini_path);
    announce();                                                          // 5
    // Not the settings the user wrote: they could name another relay's port.
    if (settings_state != SETTINGS_OK)
        end_settings_failure(MSG_SETTINGS_TOO_LARGE, settings_unread_file());
    char caption[TEXT_BUFFER];                                           // 6
    catalogue_load(MSG_CAPTION, caption, sizeof caption);
    tray_start(caption);

    if (options.setup) {                                                 // 7
        if (settings_dialog_show(ini_path) != SETTINGS_OK)
            end_settings_failure(MSG_SETTINGS_NOT_SAVED, ini_path);
        end_module(EXIT_CLOSED);
    }
    if (device->port_open(settings_port()) != 0)                         // 8
        end_port_failure(settings_port());
    stop_watch = plat_thread_start(stop_watch_body, nullptr);           // 9
    char text[TEXT_BUFFER];                                              // 10
    catalogue_load(MSG_CONNECTING, text, sizeof text);
    show_status(text, 0);
    status_add_stop();
    device->set_firmware((int)settings_firmware());
    if (device->set_fast_download)
        device->set_fast_download((int)settings_fast_download());
    if (device->connect() != 0) {                                        // 11
        close_status();
        show_message(MSG_NO_RELAY);
        end_module(EXIT_FAILED);
    }
    close_status();                                                      // 12
    catalogue_format(text, sizeof text, MSG_CONNECTED, (unsigned long)settings_link_speed());
    show_status(text, CONNECTED_PAUSE_S);
    close_status();
    if (options.connect_option == CONNECT_DOWNLOAD_A || options.connect_option == CONNECT_DOWNLOAD_B)
        device->download(options.project_path);                          // 13
    else
        check_at_connection(device);
    stop_watch_end();                                                    // 14
    load_debug_text();                                                   // 15
    executor_service(options.executor_instance, options.project_name);   // 16
}
