#include "link/frame/frame.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "link/device/link_ui.h"
#include "link/device/online.h"
#include "link/frame/device_access.h"
#include "link/frame/executor.h"
#include "link/frame/settings.h"
#include "link/frame/status.h"
#include "platform/platform_link.h"

enum {
    STOP_WATCH_PERIOD_MS = 100,
    STOP_WATCH_STEP_MS = 10,
    CONNECTED_PAUSE_S = 1,
    PARK_MS = 1000,            // a thread that lost the race to end waits in these steps
    CONNECT_DOWNLOAD_A = 1,    // the connect options that download the program
    CONNECT_DOWNLOAD_B = 2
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

int debug_text_path(const char *project_path, char *buffer, int size)
{
    char s = (char)PLAT_PATH_SEPARATOR;
    int length = snprintf(buffer, (size_t)size, "%s%cBIN%cZUZOV2%c_MAIN.DBG", project_path, s, s, s);
    return length >= 0 && length < size ? 0 : -1;
}

int debug_text_load(const char *project_path)
{
    char path[SETTINGS_PATH_MAX];
    if (debug_text_path(project_path, path, sizeof path) != 0)
        return -1;
    FILE *file = fopen(path, "rb");
    if (!file)
        return -1;
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return -1;
    }
    char *text = (char *)malloc((size_t)length + 2);
    if (!text) {
        fclose(file);
        return -2;
    }
    size_t count = fread(text, 1, (size_t)length, file);
    // As a text: a CR LF pair is one line feed; letters are upper-cased.
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) {
        char c = text[i];
        if (c == '\r' && i + 1 < count && text[i + 1] == '\n')
            continue;
        text[kept++] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    text[kept] = 0;
    fclose(file);
    free(debug_buffer);
    debug_buffer = text;
    online_set_debug_text(debug_buffer);
    return 0;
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
    if (result == -2) {
        show_message(MSG_NO_MEMORY);
        end_module(EXIT_FAILED);
    }
    if (result != 0) {
        char path[SETTINGS_PATH_MAX];
        char text[TEXT_BUFFER];
        debug_text_path(options.project_path, path, sizeof path);
        catalogue_format(text, sizeof text, MSG_OPEN_FAILED, path);
        show_message_text(text);
        end_module(EXIT_FAILED);
    }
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
    if (parsed == COMMAND_LINE_OK) {
        link_host_set(options.host);
        client_window_set(options.client_instance, options.host);
    }
    char ini_path[SETTINGS_PATH_MAX];                                    // 4
    settings_file_path(options.project_path, ini_path, sizeof ini_path);
    settings_read(ini_path);
    announce();                                                          // 5
    char caption[TEXT_BUFFER];                                           // 6
    catalogue_load(MSG_CAPTION, caption, sizeof caption);
    tray_start(caption);

    if (options.setup) {                                                 // 7
        settings_dialog_show(ini_path);
        end_module(EXIT_CLOSED);
    }
    if (device->port_open(settings_port()) != 0) {                       // 8
        show_message(MSG_NO_PORT);
        end_module(EXIT_FAILED);
    }
    stop_watch = plat_thread_start(stop_watch_body, nullptr);           // 9
    char text[TEXT_BUFFER];                                              // 10
    catalogue_load(MSG_CONNECTING, text, sizeof text);
    show_status(text, 0);
    status_add_stop();
    device->set_firmware((int)settings_firmware());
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
    stop_watch_end();                                                    // 14
    load_debug_text();                                                   // 15
    executor_service(options.executor_instance, options.project_name);   // 16
}
