// Linux backend of the platform layer.
#include "platform/platform.h"
#include "platform/posix/window_hook.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

// --- time -------------------------------------------------------------------

uint32_t plat_tick_count(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

uint64_t plat_time_us(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void plat_sleep(uint32_t milliseconds)
{
    struct timespec wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// --- memory -----------------------------------------------------------------

// What the process may still take: the smaller of the memory the kernel
// reports as available and the room left under the address-space limit.
uint64_t plat_available_memory(void)
{
    uint64_t available = UINT64_MAX;
    FILE *info = fopen("/proc/meminfo", "r");
    if (info) {
        char line[256];
        unsigned long long kilobytes;
        while (fgets(line, sizeof line, info)) {
            if (sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
                available = (uint64_t)kilobytes * 1024u;
                break;
            }
        }
        fclose(info);
    }
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        uint64_t used = 0;
        FILE *status = fopen("/proc/self/status", "r");
        if (status) {
            char line[256];
            unsigned long long kilobytes;
            while (fgets(line, sizeof line, status)) {
                if (sscanf(line, "VmSize: %llu kB", &kilobytes) == 1) {
                    used = (uint64_t)kilobytes * 1024u;
                    break;
                }
            }
            fclose(status);
        }
        uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        if (room < available)
            available = room;
    }
    return available;
}

// --- threads ----------------------------------------------------------------

// An ordinary user may only lower its priority on Linux; the compiler runs
// anyway, so a refused raise is not an error.
void plat_raise_thread_priority(void)
{
    setpriority(PRIO_PROCESS, 0, -5);
}

// --- console ----------------------------------------------------------------

// Windows-1252 bytes 0x80..0x9F that are not Latin-1 controls.
static const uint16_t CP1252_HIGH[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                         0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

static void append_utf8(std::string &out, unsigned code)
{
    if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        out += (char)(0xC0 | (code >> 6));
        out += (char)(0x80 | (code & 0x3F));
    } else {
        out += (char)(0xE0 | (code >> 12));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    }
}

// The length of the UTF-8 sequence of two to four bytes that begins at p
// (shortest form, no surrogates, at most U+10FFFF), or 0 when none begins there.
static size_t utf8_sequence(const unsigned char *p)
{
    size_t length;
    unsigned code;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2;
        code = p[0] & 0x1Fu;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3;
        code = p[0] & 0x0Fu;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4;
        code = p[0] & 0x07u;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;  // the end of the text included
        code = code << 6 | (p[i] & 0x3Fu);
    }
    bool shortest = length == 2 || (length == 3 ? code >= 0x800 : code >= 0x10000);
    return shortest && (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF ? length : 0;
}

// The catalogue's texts are Windows-1252; a file name from the command line
// or the system is already in the user's UTF-8 and is passed as it is. No
// catalogue text holds bytes that read as UTF-8 (the catalogue's tests see to
// it), so a byte that begins a UTF-8 sequence belongs to such a name.
static std::string cp1252_to_utf8(const char *text)
{
    std::string out;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        size_t sequence = utf8_sequence(p);
        if (sequence) {
            out.append(reinterpret_cast<const char *>(p), sequence);
            p += sequence - 1;
            continue;
        }
        unsigned code = *p;
        if (code >= 0x80 && code < 0xA0)
            code = CP1252_HIGH[code - 0x80];
        append_utf8(out, code);
    }
    return out;
}

void plat_console_write(const char *text)
{
    std::string converted = cp1252_to_utf8(text);
    fwrite(converted.data(), 1, converted.size(), stdout);
    fflush(stdout);
}

void plat_console_error(const char *text)
{
    fflush(stdout);
    std::string converted = cp1252_to_utf8(text);
    fwrite(converted.data(), 1, converted.size(), stderr);
    fflush(stderr);
}

int plat_console_error_is_terminal(void)
{
    return isatty(STDERR_FILENO);
}

static int (*key_source)(void);

void plat_set_key_source(int (*next_key)(void))
{
    key_source = next_key;
}

// A key is waiting when standard input is a terminal with a byte ready. The
// terminal is put in non-canonical mode only for the moment of the check, so
// that a key press needs no Enter.
static int terminal_byte(int consume)
{
    if (!isatty(STDIN_FILENO))
        return PLAT_NO_KEY;
    struct termios saved, raw;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return PLAT_NO_KEY;
    raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    int result = PLAT_NO_KEY;
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
        if (consume) {
            unsigned char byte;
            if (read(STDIN_FILENO, &byte, 1) == 1)
                result = byte;
        } else {
            result = 1;
        }
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return result;
}

static int pending_key = PLAT_NO_KEY;

int plat_console_key_waiting(void)
{
    if (key_source) {
        if (pending_key < 0)
            pending_key = key_source();
        return pending_key >= 0;
    }
    return terminal_byte(0) == 1;
}

int plat_console_read_key(void)
{
    if (key_source) {
        int key = pending_key >= 0 ? pending_key : key_source();
        pending_key = PLAT_NO_KEY;
        return key;
    }
    return terminal_byte(1);
}

void plat_console_direct(const char *text)
{
    enum { TTY_NOT_TRIED = -2 };  // below any descriptor and open's -1
    static int tty = TTY_NOT_TRIED;
    if (tty == TTY_NOT_TRIED)
        tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return;
    std::string converted = cp1252_to_utf8(text);
    ssize_t written = write(tty, converted.data(), converted.size());
    (void)written;
}

// --- host windows and atoms -------------------------------------------------

static const plat_window_hook *window_hook;
static std::vector<std::string> atom_texts;  // atom n is atom_texts[n - 0xC000]

enum { ATOM_FIRST = 0xC000, ATOM_LAST = 0xFFFF };

void plat_set_window_hook(const plat_window_hook *hook)
{
    window_hook = hook;
}

int plat_host_windows(void)
{
    return window_hook != nullptr;
}

int plat_window_alive(plat_window window)
{
    return window_hook && window != 0 && window_hook->alive(window);
}

uint16_t plat_atom_add(const char *text)
{
    if (!text || atom_texts.size() > (size_t)(ATOM_LAST - ATOM_FIRST))
        return 0;
    atom_texts.push_back(text);
    return (uint16_t)(ATOM_FIRST + atom_texts.size() - 1);
}

const char *plat_atom_text(uint16_t atom)
{
    if (atom < ATOM_FIRST || (size_t)(atom - ATOM_FIRST) >= atom_texts.size())
        return nullptr;
    return atom_texts[atom - ATOM_FIRST].c_str();
}

void plat_post(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    if (window_hook)
        window_hook->post(window, message, wparam, lparam);
}

intptr_t plat_send(plat_window window, unsigned message, uintptr_t wparam, intptr_t lparam)
{
    return window_hook ? window_hook->send(window, message, wparam, lparam) : 0;
}

// Without a window system the nearest thing to "Escape held down" is an
// Escape typed on the controlling terminal.
int plat_escape_down(void)
{
    if (!plat_console_key_waiting())
        return 0;
    return plat_console_read_key() == 27;
}

// --- message texts ----------------------------------------------------------

int plat_load_string(unsigned number, char *buffer, int size)
{
    return PLAT_NO_STRING_RESOURCES;  // the catalogue uses its built-in table
}

// The language of LC_ALL, LC_MESSAGES or LANG, the first one set and not empty.
int plat_user_language(void)
{
    static const struct {
        const char *prefix;
        int language;
    } languages[] = {{"de", 0x07}, {"en", 0x09}, {"es", 0x0A}, {"fr", 0x0C}, {"sv", 0x1D}};
    const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char *name : names) {
        const char *value = getenv(name);
        if (!value || !*value)
            continue;
        for (const auto &entry : languages)
            if (strncmp(value, entry.prefix, 2) == 0 &&
                (value[2] == 0 || value[2] == '_' || value[2] == '.' || value[2] == '@'))
                return entry.language;
        return 0x09;
    }
    return 0x09;
}

// --- message boxes ----------------------------------------------------------

int plat_message_box(const char *text, const char *caption, int kind)
{
    const char *label = kind == PLAT_BOX_ERROR || kind == PLAT_BOX_FAILURE ? "error"
                        : kind == PLAT_BOX_WARNING                         ? "warning"
                                                                           : "note";
    std::string line = cp1252_to_utf8(caption) + ": " + (kind == PLAT_BOX_QUESTION ? "" : std::string(label) + ": ") +
                       cp1252_to_utf8(text);
    if (kind != PLAT_BOX_QUESTION) {
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
        return 1;
    }
    if (!isatty(STDIN_FILENO)) {
        fprintf(stderr, "%s [y/N] n\n", line.c_str());
        return 0;
    }
    fprintf(stderr, "%s [y/N] ", line.c_str());
    fflush(stderr);
    char answer[16];
    if (!fgets(answer, sizeof answer, stdin))
        return 0;
    return answer[0] == 'y' || answer[0] == 'Y';
}
