// Linux forms of the dialogue module's platform services: POSIX threads, a
// settings file in place of the registry, INI files read and written by the
// rules of the Windows profile functions, the status window as a status line
// and progress bar on the terminal, Ctrl-C in place of the Stop button and the
// tray icon's question, and the settings dialog as a console dialog.
#include "platform/platform_link.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "common/catalogue.h"

enum {
    LEAVE_WAIT_MS = 200,           // a thread told to stop gets this long to leave
    JOIN_WAIT_MS = 1000,           // a cancelled thread gets this long to go
    SIGNAL_POLL_MS = 100,          // input waits look for Ctrl-C this often
    STORE_ENTRIES = 64,            // values of the user's settings file
    STORE_NAME_MAX = 64,
    // Longer than any value is read as (a device path of 259 characters), so
    // that a value too long for its reader reaches it too long, not cut to fit.
    STORE_VALUE_MAX = 1024,
    SETTINGS_FILE_MAX = PLAT_SETTINGS_FILE_MAX,   // larger settings or INI files are refused
    PATH_BUFFER = 4096,
    STATUS_TEXT_MAX = 1023,        // as the status window's text buffer
    STATUS_BAR_WIDTH = 30,
    TERMINAL_COLUMNS = 80,         // when the terminal does not say
    INPUT_LINE_MAX = 256,          // console answers, cut to fit
    QUESTION_MAX = 512,
    CAPTION_TEXT = 256
};

// --- threads and process ---------------------------------------------------------

struct plat_thread_record {
    pthread_t id;
    void (*body)(void *);
    void *argument;
};

static void *thread_trampoline(void *record_address)
{
    plat_thread_record *record = (plat_thread_record *)record_address;
    record->body(record->argument);
    return nullptr;
}

plat_thread plat_thread_start(void (*body)(void *), void *argument)
{
    plat_thread_record *record = (plat_thread_record *)calloc(1, sizeof *record);
    if (!record)
        return nullptr;
    record->body = body;
    record->argument = argument;
    if (pthread_create(&record->id, nullptr, thread_trampoline, record) != 0) {
        free(record);
        return nullptr;
    }
    return record;
}

static struct termios terminal_at_start;
static int terminal_saved;

// A thread stopped inside a key check may leave the terminal without echo:
// the terminal goes back to how it was when the module started.
static void restore_terminal(void)
{
    if (terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal_at_start);
}

static bool join_within(pthread_t id, unsigned milliseconds)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_timedjoin_np(id, nullptr, &deadline) == 0;
}

// A thread told to stop by its own flag leaves by itself; one that does not
// within the wait is cancelled where it stands (cancelling unwinds its stack,
// which the address sanitizer does not follow, so it is the last resort).
void plat_thread_terminate(plat_thread thread)
{
    if (!thread)
        return;
    if (!join_within(thread->id, LEAVE_WAIT_MS)) {
        pthread_cancel(thread->id);
        if (!join_within(thread->id, JOIN_WAIT_MS))
            pthread_detach(thread->id);
    }
    free(thread);
    restore_terminal();
}

void plat_yield(void)
{
    sched_yield();
}

uint32_t plat_process_id(void)
{
    return (uint32_t)getpid();
}

static void status_finish_line(void);

void plat_exit_process(int code)
{
    status_finish_line();
    restore_terminal();
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

void plat_local_time(unsigned *hour, unsigned *minute, unsigned *second)
{
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        memset(&local, 0, sizeof local);
    *hour = (unsigned)local.tm_hour;
    *minute = (unsigned)local.tm_min;
    *second = (unsigned)local.tm_sec;
}

// No window system: nothing has the foreground.
plat_window plat_foreground_window(void)
{
    return 0;
}

void plat_set_foreground(plat_window window)
{
}

const char *plat_command_line(void)
{
    return nullptr;   // the shell has split the arguments: main's argv
}

// --- small file helpers -------------------------------------------------------------

enum { FILE_READ = 0, FILE_UNREADABLE = -1, FILE_TOO_LARGE = PLAT_SETTINGS_TOO_LARGE };

// The whole file into text: FILE_READ, FILE_UNREADABLE (also when missing)
// or FILE_TOO_LARGE.
static int read_whole_file(const char *path, std::string *text)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return FILE_UNREADABLE;
    text->clear();
    char chunk[4096];
    size_t count;
    int result = FILE_READ;
    while ((count = fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (text->size() + count > SETTINGS_FILE_MAX) {
            result = FILE_TOO_LARGE;
            break;
        }
        text->append(chunk, count);
    }
    if (result == FILE_READ && ferror(file))
        result = FILE_UNREADABLE;
    fclose(file);
    return result;
}

// Replaces path with text through a file beside it, so that a failed write
// never leaves half a file.
static int write_whole_file(const char *path, const std::string &text)
{
    std::string temporary = std::string(path) + ".tmp";
    FILE *file = fopen(temporary.c_str(), "wb");
    if (!file)
        return -1;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = fclose(file) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path) != 0) {
        remove(temporary.c_str());
        return -1;
    }
    return 0;
}

static std::string trim(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

static bool same_name(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// --- the user's settings file ---------------------------------------------------------
// $XDG_CONFIG_HOME/VOSK/ORVAN7/target19.conf (or ~/.config/...): one
// "name=value" a line, the registry's value names; '#' or ';' begin a comment.

static const char STORE_FOLDERS[][8] = {"VOSK", "ORVAN7"};
static const char STORE_FILE[] = "target19.conf";

struct store_entry {
    char name[STORE_NAME_MAX];
    char value[STORE_VALUE_MAX];
};
static store_entry store[STORE_ENTRIES];
static int store_count;

// The folder of the store, or false when neither variable gives one.
static bool store_folder(std::string *folder)
{
    const char *config = getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        *folder = config;
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/')
            return false;
        *folder = std::string(home) + "/.config";
    }
    for (const char *part : STORE_FOLDERS)
        *folder += std::string("/") + part;
    return folder->size() < PATH_BUFFER / 2;
}

static bool store_path(std::string *path)
{
    if (!store_folder(path))
        return false;
    *path += std::string("/") + STORE_FILE;
    return true;
}

static void copy_cut(char *buffer, size_t size, const char *text)
{
    snprintf(buffer, size, "%s", text ? text : "");
}

int plat_user_settings_open_read(void)
{
    store_count = 0;
    std::string path, text;
    if (!store_path(&path))
        return -1;
    int read = read_whole_file(path.c_str(), &text);
    if (read != FILE_READ)
        return read == FILE_TOO_LARGE ? PLAT_SETTINGS_TOO_LARGE : -1;
    size_t start = 0;
    while (start < text.size() && store_count < STORE_ENTRIES) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string::npos)
            continue;
        std::string name = trim(line.substr(0, equals));
        if (name.empty() || name.size() >= STORE_NAME_MAX)
            continue;
        copy_cut(store[store_count].name, STORE_NAME_MAX, name.c_str());
        copy_cut(store[store_count].value, STORE_VALUE_MAX, trim(line.substr(equals + 1)).c_str());
        store_count++;
    }
    return 0;
}

static const char *store_value(const char *name)
{
    // A name given twice keeps its later value, as an edited file would mean.
    for (int i = store_count - 1; i >= 0; i--)
        if (strcmp(store[i].name, name) == 0)
            return store[i].value;
    return nullptr;
}

// A 32-bit number in decimal or 0x hexadecimal, as a DWORD value holds it;
// anything else is a value of another type.
static bool store_number(const char *text, uint32_t *value)
{
    if (!text || !*text)
        return false;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (!*text)
        return false;
    uint64_t result = 0;
    for (; *text; text++) {
        int digit;
        if (*text >= '0' && *text <= '9')
            digit = *text - '0';
        else if (base == 16 && *text >= 'a' && *text <= 'f')
            digit = *text - 'a' + 10;
        else if (base == 16 && *text >= 'A' && *text <= 'F')
            digit = *text - 'A' + 10;
        else
            return false;
        result = result * (uint64_t)base + (uint64_t)digit;
        if (result > UINT32_MAX)
            return false;
    }
    *value = (uint32_t)result;
    return true;
}

int plat_user_setting_read(const char *name, uint32_t *value)
{
    return store_number(store_value(name), value) ? 0 : -1;
}

int plat_user_setting_read_text(const char *name, char *buffer, size_t size)
{
    const char *text = store_value(name);
    if (!text || size == 0)
        return -1;
    copy_cut(buffer, size, text);
    return 0;
}

void plat_user_settings_close(void)
{
    store_count = 0;
}

void plat_user_settings_place(char *buffer, size_t size)
{
    std::string path;
    copy_cut(buffer, size, store_path(&path) ? path.c_str() : "~/.config/VOSK/ORVAN7/target19.conf");
}

// Makes the store's folders (only ours below the configuration folder).
static bool make_store_folder(void)
{
    std::string folder;
    if (!store_folder(&folder))
        return false;
    for (size_t slash = 1; slash <= folder.size(); slash++) {
        if (slash < folder.size() && folder[slash] != '/')
            continue;
        std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Sets name=value in the file's text, replacing the line of the name when
// there is one and keeping every other line.
static void set_line(std::string *text, const char *name, const std::string &value)
{
    std::string result;
    bool done = false;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        size_t next = end == std::string::npos ? text->size() : end + 1;
        std::string line = text->substr(start, next - start);
        std::string body = trim(line.substr(0, line.find('\n')));
        size_t equals = body.find('=');
        bool comment = !body.empty() && (body[0] == '#' || body[0] == ';');
        if (!comment && equals != std::string::npos && trim(body.substr(0, equals)) == name) {
            if (!done)
                result += std::string(name) + "=" + value + "\n";
            done = true;
        } else {
            result += line;
            if (end == std::string::npos)
                result += "\n";
        }
        start = next;
    }
    if (!done)
        result += std::string(name) + "=" + value + "\n";
    *text = result;
}

int plat_user_settings_write(const char *names[], const uint32_t values[], int count)
{
    std::string path, text;
    if (!store_path(&path) || !make_store_folder())
        return -1;
    if (read_whole_file(path.c_str(), &text) != FILE_READ) {
        if (access(path.c_str(), F_OK) == 0)
            return -1;   // there but unreadable or too large: left alone
        text.clear();
    }
    for (int i = 0; i < count; i++)
        set_line(&text, names[i], std::to_string(values[i]));
    return write_whole_file(path.c_str(), text);
}

// --- INI files ----------------------------------------------------------------------------
// Sections and keys compare without regard to case; a value in double quotes
// loses them; lines beginning with ';' are comments.

struct ini_line {
    size_t start, end;   // the line in the text, line feed excluded
};

static bool next_line(const std::string &text, size_t *position, ini_line *line)
{
    if (*position >= text.size())
        return false;
    size_t end = text.find('\n', *position);
    if (end == std::string::npos)
        end = text.size();
    line->start = *position;
    line->end = end;
    *position = end + 1;
    return true;
}

// Is this line the header of section? Sets *header when it is any header.
static bool section_header(const std::string &line, const char *section, bool *header)
{
    std::string body = trim(line);
    *header = body.size() >= 2 && body[0] == '[';
    if (!*header)
        return false;
    size_t close = body.find(']');
    if (close == std::string::npos)
        return false;
    return same_name(trim(body.substr(1, close - 1)), section);
}

static bool key_line(const std::string &line, const char *key, std::string *value)
{
    std::string body = trim(line);
    if (body.empty() || body[0] == ';')
        return false;
    size_t equals = body.find('=');
    if (equals == std::string::npos || !same_name(trim(body.substr(0, equals)), key))
        return false;
    *value = trim(body.substr(equals + 1));
    if (value->size() >= 2 && (*value)[0] == '"' && value->back() == '"')
        *value = value->substr(1, value->size() - 2);
    return true;
}

// The profile functions' conversion: optional blanks and sign, then 0x
// hexadecimal or decimal digits up to the first other character; no digits
// read as 0; wider values wrap to 32 bits.
static int32_t profile_integer(const std::string &text)
{
    const char *p = text.c_str();
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint32_t result = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2;; p++) {
            int digit;
            if (*p >= '0' && *p <= '9')
                digit = *p - '0';
            else if (*p >= 'a' && *p <= 'f')
                digit = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F')
                digit = *p - 'A' + 10;
            else
                break;
            result = result * 16u + (uint32_t)digit;
        }
    } else {
        for (; *p >= '0' && *p <= '9'; p++)
            result = result * 10u + (uint32_t)(*p - '0');
    }
    return (int32_t)(negative ? 0u - result : result);
}

int plat_ini_file_state(const char *path)
{
    std::string text;
    return path && read_whole_file(path, &text) == FILE_TOO_LARGE ? PLAT_SETTINGS_TOO_LARGE : 0;
}

int32_t plat_ini_read_int(const char *path, const char *section, const char *key, int32_t fallback)
{
    std::string text;
    if (!path || read_whole_file(path, &text) != FILE_READ)
        return fallback;
    bool inside = false;
    size_t position = 0;
    ini_line line;
    while (next_line(text, &position, &line)) {
        std::string body = text.substr(line.start, line.end - line.start);
        bool header;
        bool match = section_header(body, section, &header);
        if (header) {
            inside = match;
            continue;
        }
        std::string value;
        if (inside && key_line(body, key, &value))
            return profile_integer(value);
    }
    return fallback;
}

int plat_ini_write(const char *path, const char *section, const char *key, const char *value)
{
    std::string text;
    if (!path)
        return -1;
    if (read_whole_file(path, &text) != FILE_READ) {
        if (access(path, F_OK) == 0)
            return -1;
        text.clear();   // a new file; its folder must exist
    }
    std::string entry = std::string(key) + "=" + value;
    bool inside = false, found_section = false;
    size_t insert_at = std::string::npos;   // after the section's last non-blank line
    size_t position = 0;
    ini_line line;
    while (next_line(text, &position, &line)) {
        std::string body = text.substr(line.start, line.end - line.start);
        bool header;
        bool match = section_header(body, section, &header);
        if (header) {
            if (inside)
                break;
            inside = match;
            if (match) {
                found_section = true;
                insert_at = position;
            }
            continue;
        }
        if (!inside)
            continue;
        std::string old;
        if (key_line(body, key, &old)) {
            bool crlf = line.end > line.start && text[line.end - 1] == '\r';
            text.replace(line.start, line.end - line.start, entry + (crlf ? "\r" : ""));
            return write_whole_file(path, text);
        }
        if (!trim(body).empty())
            insert_at = position;
    }
    // New lines end the way the file's lines do.
    const char *end = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    if (!text.empty() && text.back() != '\n')
        text += end;
    if (!found_section) {
        text += "[" + std::string(section) + "]" + end + entry + end;
    } else {
        if (insert_at > text.size())
            insert_at = text.size();
        text.insert(insert_at, entry + end);
    }
    return write_whole_file(path, text);
}

// --- interrupts -----------------------------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP are taken by one thread with sigwait, so that no
// other thread's system calls are interrupted. What an interrupt does depends
// on what is shown: a status stops the module (the Stop button), the console
// dialog closes (its close box), during the executor service the tray's
// question is asked. A second interrupt while the first still waits to be
// served stops the module at once.

static std::atomic<int> status_shown{0};
static std::atomic<int> dialog_open{0};
static std::atomic<int> interrupt_pending{0};   // the signal number, 0 for none
static std::atomic<int> question_open{0};
static void (*stop_handler)(void);
static int signals_ready;

static void interrupt_arrived(int signal_number)
{
    if (status_shown.load() && stop_handler) {
        stop_handler();
        return;
    }
    int earlier = interrupt_pending.exchange(signal_number);
    if (earlier && !dialog_open.load() && !question_open.load() && stop_handler)
        stop_handler();
}

static void *signal_body(void *set_address)
{
    sigset_t *set = (sigset_t *)set_address;
    for (;;) {
        int signal_number = 0;
        if (sigwait(set, &signal_number) == 0)
            interrupt_arrived(signal_number);
    }
    return nullptr;
}

// Blocks the stop signals in this thread (and the threads it starts later) and
// starts the thread that takes them. A signal that was ignored when the
// program started (a background job) stays ignored.
static void prepare_signals(void)
{
    if (signals_ready)
        return;
    signals_ready = 1;
    static sigset_t set;
    sigemptyset(&set);
    const int numbers[] = {SIGINT, SIGTERM, SIGHUP};
    for (int number : numbers) {
        struct sigaction current;
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, number);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, signal_body, &set) == 0)
        pthread_detach(thread);
}

// Waits for a line on standard input while looking for interrupts. The line
// (cut to size - 1, its line feed removed) and 1; 0 at the end of the input;
// -1 when an interrupt came first (it is left pending).
static int read_line(char *buffer, size_t size)
{
    size_t length = 0;
    for (;;) {
        if (interrupt_pending.load())
            return -1;
        struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
        int result = poll(&ready, 1, SIGNAL_POLL_MS);
        if (result < 0 && errno != EINTR)
            return 0;
        if (result <= 0)
            continue;
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            buffer[length] = 0;
            return length > 0 ? 1 : 0;
        }
        if (c == '\n') {
            buffer[length] = 0;
            return 1;
        }
        if (length + 1 < size)
            buffer[length++] = c;
    }
}

// --- status line -------------------------------------------------------------------------------

static char status_text[STATUS_TEXT_MAX + 1];
static char status_printed[STATUS_TEXT_MAX + 1];   // the line shown last
static int status_progress = -1;                  // -1: no bar
static char status_stop_label[STATUS_TEXT_MAX + 1];  // the Stop button's label, "" for none
static int status_line_open;                       // a terminal line waits for its end

static int stdout_terminal(void)
{
    static int answer = -1;
    if (answer < 0)
        answer = isatty(STDOUT_FILENO) ? 1 : 0;
    return answer;
}

static int terminal_columns(void)
{
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return TERMINAL_COLUMNS;
}

// The status text on one line: each run of line ends becomes one blank.
static void flatten(const char *text, char *line, size_t size)
{
    size_t n = 0;
    bool in_break = false;
    for (const char *p = text; *p && n + 1 < size; p++) {
        if (*p == '\n' || *p == '\r') {
            if (!in_break && n > 0)
                line[n++] = ' ';
            in_break = true;
            continue;
        }
        in_break = false;
        line[n++] = *p;
    }
    line[n] = 0;
}

static void status_draw(void)
{
    char line[STATUS_TEXT_MAX + 1];
    flatten(status_text, line, sizeof line);
    std::string shown = line;
    if (status_progress >= 0) {
        int filled = status_progress * STATUS_BAR_WIDTH / 100;
        shown += " [" + std::string((size_t)filled, '#') + std::string((size_t)(STATUS_BAR_WIDTH - filled), '.') + "]";
    }
    if (!stdout_terminal()) {
        // A log or a pipe: each new text once, on a line of its own.
        if (strcmp(status_printed, line) == 0)
            return;
        copy_cut(status_printed, sizeof status_printed, line);
        plat_console_write((std::string(line) + "\n").c_str());
        return;
    }
    if (status_stop_label[0])
        shown += std::string("  (Esc, Ctrl-C: ") + status_stop_label + ")";
    size_t width = (size_t)terminal_columns() - 1;
    if (shown.size() > width)
        shown.resize(width);
    if (status_line_open && shown == status_printed)
        return;   // the bar and its text change in two steps: draw once
    copy_cut(status_printed, sizeof status_printed, shown.c_str());
    plat_console_write(("\r\033[K" + shown).c_str());
    status_line_open = 1;
}

static void status_finish_line(void)
{
    if (status_line_open)
        plat_console_write("\n");
    status_line_open = 0;
}

void plat_status_class_register(void)
{
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &terminal_at_start) == 0)
        terminal_saved = 1;
    prepare_signals();
}

void plat_status_class_unregister(void)
{
}

void plat_status_open(const char *text)
{
    status_finish_line();
    copy_cut(status_text, sizeof status_text, text);
    status_printed[0] = 0;
    status_progress = -1;
    status_stop_label[0] = 0;
    status_shown = 1;
    status_draw();
    // An interrupt that came while nothing was shown stops the module now.
    if (interrupt_pending.exchange(0) && stop_handler)
        stop_handler();
}

void plat_status_close(void)
{
    if (!status_shown.load())
        return;
    status_shown = 0;
    status_finish_line();
}

void plat_status_command(int command, uintptr_t argument)
{
    if (!status_shown.load())
        return;   // no window: the command reaches nothing
    switch (command) {
    case STATUS_SET_TEXT:
        copy_cut(status_text, sizeof status_text, (const char *)argument);
        break;
    case STATUS_ADD_STOP:
        copy_cut(status_stop_label, sizeof status_stop_label, (const char *)argument);
        break;
    case STATUS_ADD_PROGRESS:
        status_progress = 0;
        break;
    case STATUS_SET_PROGRESS:
        if (status_progress < 0)
            return;
        status_progress = argument > 100 ? 100 : (int)argument;
        break;
    default:
        return;
    }
    status_draw();
}

void plat_status_set_stop_handler(void (*on_stop)(void))
{
    stop_handler = on_stop;
}

// --- tray ----------------------------------------------------------------------------------------
// No notification area on a console. Its question is asked when the user
// presses Ctrl-C during the executor service.

static void (*uninstall_handler)(void);
static char question_text[QUESTION_MAX];
static char question_caption[CAPTION_TEXT];

int plat_tray_add(const char *tip)
{
    return -1;
}

void plat_tray_set_state(int state)
{
}

void plat_tray_remove(void)
{
}

void plat_tray_set_uninstall_handler(void (*on_yes)(void), const char *question, const char *caption)
{
    copy_cut(question_text, sizeof question_text, question);
    copy_cut(question_caption, sizeof question_caption, caption);
    uninstall_handler = on_yes;
}

// The question on the terminal; a further Ctrl-C answers Yes. Without a
// terminal to answer from, Ctrl-C and a termination request mean Yes.
static int ask_uninstall(int signal_number)
{
    if (signal_number != SIGINT || !isatty(STDIN_FILENO))
        return 1;
    question_open = 1;
    status_finish_line();
    plat_console_write((std::string("\n") + question_caption + ": " + question_text + " [y/N] ").c_str());
    char answer[INPUT_LINE_MAX];
    int got = read_line(answer, sizeof answer);
    question_open = 0;
    if (got < 0) {
        interrupt_pending = 0;
        plat_console_write("\n");
        return 1;
    }
    return got > 0 && (answer[0] == 'y' || answer[0] == 'Y');
}

void plat_tray_pump_one(void)
{
    int signal_number = interrupt_pending.exchange(0);
    if (!signal_number || !uninstall_handler)
        return;
    if (ask_uninstall(signal_number))
        uninstall_handler();
}

// --- settings dialog ------------------------------------------------------------------------------
// The choices of the dialog IDD_PROP as numbered console commands, with its
// texts in English, Spanish and French (English for every other language, as
// the resource lookup falls back).

struct dialog_texts {
    int language;
    const char *caption, *group, *port, *firmware, *define, *use, *attempt, *cancel, *ok, *choice;
    const char *fast_download, *check_program;
};

static const dialog_texts DIALOG_TEXTS[] = {
    {0x09, "ZUZOV2 communication", "Communication port", "Port", "Firmware>=4", "Define as parameters by default",
     "Use the parameters by default", "Attempt connection", "Cancel", "OK", "Choice", "Fast download",
     "Check the program when connecting"},
    {0x0A, "Comunicaci\xF3n ZUZOV2", "Puerto serie", "Puerto", "Firmware>=4", "Definir como valores por defecto",
     "Usar los valores por defecto", "Probar la conexi\xF3n", "Cancelar", "Aceptar", "Opci\xF3n",
     "Transferencia r\xE1pida", "Comprobar el programa al conectar"},
    {0x0C, "Communication ZUZOV2", "Port s\xE9rie", "Port", "Firmware>=4", "D\xE9" "finir comme valeurs par d\xE9" "faut",
     "Utiliser les valeurs par d\xE9" "faut", "Tester la connexion", "Annuler", "OK", "Choix",
     "T\xE9l\xE9" "chargement rapide", "V\xE9rifier le programme \xE0 la connexion"},
};

static const dialog_texts *dialog_language(void)
{
    int language = plat_user_language();
    for (const dialog_texts &texts : DIALOG_TEXTS)
        if (texts.language == language)
            return &texts;
    return &DIALOG_TEXTS[0];
}

enum { DIALOG_PORTS = 4, STRING_CORRECT = 19, STRING_IMPOSSIBLE = 20, STRING_MODULE = 21 };

static void dialog_print(const dialog_texts *t, const char *title, uint32_t port, uint32_t firmware,
                         const settings_dialog_options *options)
{
    char line[INPUT_LINE_MAX * 2];
    std::string out = std::string("\n") + t->caption + (title ? title : "") + "\n";
    snprintf(line, sizeof line, "  %s / %s:", t->group, t->port);
    out += line;
    for (uint32_t n = 1; n <= DIALOG_PORTS; n++) {
        snprintf(line, sizeof line, " %sCOM%u%s", n == port ? "[" : " ", (unsigned)n, n == port ? "]" : " ");
        out += line;
    }
    snprintf(line, sizeof line, "\n  %s: [%c]\n", t->firmware, firmware == 1 ? 'x' : ' ');
    out += line;
    if (options) {
        snprintf(line, sizeof line, "  %s: [%c]\n", t->fast_download, options->fast_download == 1 ? 'x' : ' ');
        out += line;
        snprintf(line, sizeof line, "  %s: [%c]\n", t->check_program, options->check_program == 1 ? 'x' : ' ');
        out += line;
    }
    snprintf(line, sizeof line, "  1-4  COM1-COM4\n  f    %s\n", t->firmware);
    out += line;
    if (options) {
        snprintf(line, sizeof line, "  s    %s\n  p    %s\n", t->fast_download, t->check_program);
        out += line;
    }
    snprintf(line, sizeof line, "  d    %s\n  u    %s\n  a    %s\n  o    %s\n  c    %s\n%s> ", t->define, t->use,
             t->attempt, t->ok, t->cancel, t->choice);
    out += line;
    plat_console_write(out.c_str());
}

// The list's selection as the port: none reads as port 1.
static uint32_t selected_port(uint32_t shown)
{
    return shown >= 1 && shown <= DIALOG_PORTS ? shown : 1;
}

static void dialog_result_box(int result)
{
    char text[CAPTION_TEXT], caption[CAPTION_TEXT];
    catalogue_load(result == 0 ? STRING_CORRECT : STRING_IMPOSSIBLE, text, sizeof text);
    catalogue_load(STRING_MODULE, caption, sizeof caption);
    plat_message_box(text, caption, result == 0 ? PLAT_BOX_INFORMATION : PLAT_BOX_ERROR);
}

int plat_settings_dialog(const char *title, uint32_t port, uint32_t firmware, const settings_dialog_ops *ops)
{
    const dialog_texts *t = dialog_language();
    int result = 0;
    dialog_open = 1;
    interrupt_pending = 0;
    for (;;) {
        settings_dialog_options *options = ops ? ops->options : nullptr;
        dialog_print(t, title, port, firmware, options);
        char answer[INPUT_LINE_MAX];
        int got = read_line(answer, sizeof answer);
        if (got <= 0)
            break;   // end of input or Ctrl-C: the close box
        std::string choice = trim(answer);
        for (char &c : choice)
            c = (char)tolower((unsigned char)c);
        if (choice.size() == 4 && choice.compare(0, 3, "com") == 0)
            choice = choice.substr(3);
        if (choice.size() == 1 && choice[0] >= '1' && choice[0] <= '0' + DIALOG_PORTS) {
            port = (uint32_t)(choice[0] - '0');
        } else if (choice == "f") {
            firmware = firmware == 1 ? 0 : 1;
        } else if (choice == "s" && options) {
            options->fast_download = options->fast_download == 1 ? 0 : 1;
        } else if (choice == "p" && options) {
            options->check_program = options->check_program == 1 ? 0 : 1;
        } else if (choice == "d") {
            port = selected_port(port);
            if (ops && ops->define_default)
                ops->define_default(port, firmware);
        } else if (choice == "u") {
            if (ops && ops->use_defaults)
                ops->use_defaults(&port, &firmware);
            firmware = firmware == 1 ? 1 : 0;   // the box is ticked only for 1
            if (options) {
                options->fast_download = options->fast_download == 1 ? 1 : 0;
                options->check_program = options->check_program == 1 ? 1 : 0;
            }
        } else if (choice == "a") {
            port = selected_port(port);
            int result = ops && ops->attempt_connection ? ops->attempt_connection(port, firmware) : -1;
            dialog_result_box(result);
        } else if (choice == "o") {
            if (ops && ops->accept)
                result = ops->accept(selected_port(port), firmware);
            break;
        } else if (choice == "c") {
            break;
        }
    }
    plat_console_write("\n");
    interrupt_pending = 0;
    dialog_open = 0;
    return result;
}
