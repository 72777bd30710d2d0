// hostsim: a stand-in for the environment's window, for tests. It creates a
// hidden top-level window, starts the command line it was given with
// /MESSAGEHANDLE=<that window> appended, logs every host message (1124) the
// program sends, answers the stop queries as told, and ends with the
// program's exit code once the messages still in flight have been read.
//
// This is a Windows test tool by nature (its whole job is a Win32 window and
// a child process), so it talks to Win32 directly rather than through the
// platform layer the products use.
#include <windows.h>

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    WM_HOST_NOTIFY_MESSAGE = 1124,  // WM_USER + 100
    ATOM_NAME_BUFFER = 512,         // an atom's text is at most 255 characters
    DRAIN_QUIET_MS = 200,           // the queue must stay empty this long at the end
    TOKEN_MAX = 32768,              // a Windows command line is at most this long
    WORDS_MAX = TOKEN_MAX / 2 + 4   // a word and the blank after it take two characters
};

// Exit codes of hostsim's own failures; otherwise it exits with the child's.
enum { EXIT_USAGE = 2, EXIT_START_FAILED = 3, EXIT_TIMED_OUT = 4 };

static const char USAGE[] =
    "usage: hostsim [--log FILE] [--stop-at N] [--quote] [--timeout SECONDS] [--] COMMAND LINE\n"
    "Starts COMMAND LINE with \" /MESSAGEHANDLE=<window in hex>\" appended and logs every\n"
    "message 1124 it receives, one line each: code, value and, for a text, the atom's\n"
    "text (the atom is deleted). Exits with the program's exit code.\n"
    "  --log FILE         write the log to FILE (default: standard output)\n"
    "  --stop-at N        answer the stop queries 0x8005 and 0x800F with 1 from the\n"
    "                     Nth query on, 0 before (default: always 0)\n"
    "  --quote            append \"/MESSAGEHANDLE=...\" as one quoted argument\n"
    "  --timeout SECONDS  end the program if it runs longer (exit code 4)\n"
    "Own failures: exit code 2 for a usage error, 3 when the program cannot start.\n";

enum option_code { OPTION_HELP = 256, OPTION_LOG, OPTION_STOP_AT, OPTION_QUOTE, OPTION_TIMEOUT };

static const struct option LONG_OPTIONS[] = {
    {"help", no_argument, NULL, OPTION_HELP},
    {"log", required_argument, NULL, OPTION_LOG},
    {"stop-at", required_argument, NULL, OPTION_STOP_AT},
    {"quote", no_argument, NULL, OPTION_QUOTE},
    {"timeout", required_argument, NULL, OPTION_TIMEOUT},
    {NULL, 0, NULL, 0},
};

static FILE *log_file;
static unsigned long stop_at;  // 0: never stop
static unsigned long query_count;

static int is_query(unsigned code)
{
    return code == 0x8005 || code == 0x800F;
}

// Codes whose value is the atom of a text.
static int carries_atom(unsigned code)
{
    return code == 0x8002 || code == 0x8006 || code == 0x800B || code == 0x800D || code == 0x8016;
}

// Writes text in double quotes with every byte visible: CR, LF, tab, the
// backslash and the quote escaped, other bytes outside 0x20..0x7E as \xNN.
static void log_escaped(const char *text, int length)
{
    fputc('"', log_file);
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        switch (c) {
        case '\r': fputs("\\r", log_file); break;
        case '\n': fputs("\\n", log_file); break;
        case '\t': fputs("\\t", log_file); break;
        case '\\': fputs("\\\\", log_file); break;
        case '"': fputs("\\\"", log_file); break;
        default:
            if (c < 0x20 || c > 0x7E)
                fprintf(log_file, "\\x%02X", c);
            else
                fputc(c, log_file);
        }
    }
    fputc('"', log_file);
}

// One log line per message; the answer to a stop query is returned.
static LRESULT host_notify(WPARAM wparam, LPARAM lparam)
{
    unsigned code = (unsigned)wparam;
    LRESULT answer = 0;
    fprintf(log_file, "%04llX 0x%08llX", (unsigned long long)wparam, (unsigned long long)(ULONG_PTR)lparam);
    if (is_query(code)) {
        query_count++;
        answer = stop_at != 0 && query_count >= stop_at;
        fprintf(log_file, " answer=%d", (int)answer);
    } else if (carries_atom(code)) {
        char name[ATOM_NAME_BUFFER];
        ATOM atom = (ATOM)lparam;
        UINT length = atom ? GlobalGetAtomNameA(atom, name, sizeof name) : 0;
        if (length == 0) {
            fputs(" (no atom)", log_file);
        } else {
            fputc(' ', log_file);
            log_escaped(name, (int)length);
            GlobalDeleteAtom(atom);
        }
    }
    fputc('\n', log_file);
    fflush(log_file);
    return answer;
}

static LRESULT CALLBACK host_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_HOST_NOTIFY_MESSAGE)
        return host_notify(wparam, lparam);
    return DefWindowProcA(window, message, wparam, lparam);
}

// Dispatches every message waiting in the queue; returns how many there were.
static int pump_messages(void)
{
    MSG message;
    int count = 0;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        count++;
    }
    return count;
}

// Reads the program's messages until the queue has stayed empty for a while:
// what it posted just before it ended may still be on its way.
static void drain_messages(void)
{
    DWORD last = GetTickCount();
    for (;;) {
        if (pump_messages() > 0)
            last = GetTickCount();
        DWORD quiet = GetTickCount() - last;
        if (quiet >= DRAIN_QUIET_MS)
            return;
        MsgWaitForMultipleObjectsEx(0, NULL, DRAIN_QUIET_MS - quiet, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// --- command line -------------------------------------------------------------

static const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

// Reads one argument at p by the usual Windows rules (quotes group, 2n
// backslashes before a quote give n and the quote toggles, 2n+1 give n and
// a literal quote) into out (size bytes, cut to fit). Returns the position
// after the argument.
static const char *read_argument(const char *p, char *out, size_t size)
{
    size_t n = 0;
    int quoted = 0;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
        size_t slashes = 0;
        while (*p == '\\') {
            slashes++;
            p++;
        }
        if (*p == '"') {
            for (size_t i = 0; i < slashes / 2; i++)
                if (n + 1 < size)
                    out[n++] = '\\';
            if (slashes % 2) {
                if (n + 1 < size)
                    out[n++] = '"';
            } else if (quoted && p[1] == '"') {
                // "" inside quotes stands for one quote
                if (n + 1 < size)
                    out[n++] = '"';
                p++;
            } else {
                quoted = !quoted;
            }
            p++;
        } else {
            for (size_t i = 0; i < slashes; i++)
                if (n + 1 < size)
                    out[n++] = '\\';
            if (*p && (quoted || (*p != ' ' && *p != '\t'))) {
                if (n + 1 < size)
                    out[n++] = *p;
                p++;
            }
        }
    }
    if (size > 0)
        out[n < size ? n : size - 1] = 0;
    return p;
}

// The program's own name: quotes group, backslashes are plain characters.
static const char *skip_program_name(const char *p)
{
    p = skip_blanks(p);
    if (*p == '"') {
        p++;
        while (*p && *p != '"')
            p++;
        if (*p == '"')
            p++;
    }
    while (*p && *p != ' ' && *p != '\t')
        p++;
    return p;
}

static int parse_count(const char *text, unsigned long *value)
{
    char *end;
    if (!*text || *text == '-')
        return -1;
    unsigned long n = strtoul(text, &end, 10);
    if (*end)
        return -1;
    *value = n;
    return 0;
}

static int usage_error(const char *what)
{
    fprintf(stderr, "hostsim: %s\n%s", what, USAGE);
    return EXIT_USAGE;
}

// 1 when the option of code takes a value.
static int takes_value(int code)
{
    for (const struct option *o = LONG_OPTIONS; o->name; o++)
        if (o->val == code)
            return o->has_arg != no_argument;
    return 0;
}

// Our own command line as words for getopt_long, split as read_argument
// splits it, each with where it starts in the line: the child's command line
// is the rest of the line from its first word on, as written.
static char program_name[] = "hostsim";
static char word_text[2 * TOKEN_MAX];
static char *words[WORDS_MAX];
static const char *word_starts[WORDS_MAX];

// Fills words (NULL after the last) and word_starts; returns the number of words.
static int split_words(const char *line)
{
    int count = 0;
    size_t used = 0;
    words[count] = program_name;
    word_starts[count++] = line;
    const char *p = skip_program_name(line);
    for (;;) {
        p = skip_blanks(p);
        if (!*p || count == WORDS_MAX - 1)
            break;
        word_starts[count] = p;
        words[count] = word_text + used;
        p = read_argument(p, word_text + used, sizeof word_text - used);
        used += strlen(word_text + used) + 1;
        count++;
    }
    words[count] = NULL;
    return count;
}

int main(void)
{
    const char *log_path = NULL;
    int quote = 0;
    unsigned long timeout_s = 0;

    // Options come first; the child's command line is the rest of our own,
    // taken as written so that its quoting reaches the child unchanged.
    int count = split_words(GetCommandLineA());
    opterr = 0;  // the messages below say what is wrong
    int code;
    // "+": the options end at the first word that is none; ":": a missing value is ':'.
    while ((code = getopt_long(count, words, "+:", LONG_OPTIONS, NULL)) != -1) {
        switch (code) {
        case OPTION_HELP: fputs(USAGE, stdout); return 0;
        case OPTION_QUOTE: quote = 1; break;
        case OPTION_LOG: log_path = optarg; break;
        case OPTION_STOP_AT:
            if (parse_count(optarg, &stop_at) != 0 || stop_at == 0)
                return usage_error("--stop-at takes a number from 1");
            break;
        case OPTION_TIMEOUT:
            if (parse_count(optarg, &timeout_s) != 0)
                return usage_error("--timeout takes a number of seconds");
            break;
        // mingw's getopt_long answers ':' also for a value given to an option that takes none.
        case ':': return usage_error(takes_value(optopt) ? "an option lacks its value" : "unknown option");
        default: return usage_error("unknown option");
        }
    }
    const char *command = optind < count ? word_starts[optind] : NULL;
    if (!command)
        return usage_error("no command line to start");

    log_file = stdout;
    if (log_path) {
        log_file = fopen(log_path, "wb");
        if (!log_file) {
            fprintf(stderr, "hostsim: cannot create the log %s\n", log_path);
            return EXIT_START_FAILED;
        }
    }

    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSEXA window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = host_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = "hostsim_host";
    if (!RegisterClassExA(&window_class)) {
        fprintf(stderr, "hostsim: cannot register the window class (%lu)\n", GetLastError());
        return EXIT_START_FAILED;
    }
    // Top-level and never shown: the programs test it with IsWindow only.
    HWND window = CreateWindowExA(0, "hostsim_host", "hostsim", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200,
                                  100, NULL, NULL, instance, NULL);
    if (!window) {
        // Where no display driver can make a top-level window (Wine without a
        // display and without its null driver), a message-only window still
        // receives posted and sent messages.
        window = CreateWindowExA(0, "hostsim_host", "hostsim", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, instance, NULL);
        if (window)
            fputs("hostsim: no top-level window possible here, using a message-only window\n", stderr);
    }
    if (!window) {
        fprintf(stderr, "hostsim: cannot create the window (%lu)\n", GetLastError());
        return EXIT_START_FAILED;
    }

    size_t command_length = strlen(command);
    while (command_length > 0 && (command[command_length - 1] == ' ' || command[command_length - 1] == '\t'))
        command_length--;
    size_t line_size = command_length + 64;
    char *line = (char *)malloc(line_size);
    if (!line) {
        fprintf(stderr, "hostsim: out of memory\n");
        return EXIT_START_FAILED;
    }
    snprintf(line, line_size, quote ? "%.*s \"/MESSAGEHANDLE=%llx\"" : "%.*s /MESSAGEHANDLE=%llx", (int)command_length,
             command, (unsigned long long)(ULONG_PTR)window);

    // The child writes to our standard handles, so its console output can be
    // seen by whoever runs us.
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE standard[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int i = 0; i < 3; i++)
        if (standard[i] && standard[i] != INVALID_HANDLE_VALUE)
            SetHandleInformation(standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    fflush(stdout);

    PROCESS_INFORMATION child;
    memset(&child, 0, sizeof child);
    if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "hostsim: cannot start %s (%lu)\n", line, GetLastError());
        free(line);
        return EXIT_START_FAILED;
    }
    free(line);
    CloseHandle(child.hThread);

    DWORD started = GetTickCount();
    int timed_out = 0;
    for (;;) {
        DWORD wait = INFINITE;
        if (timeout_s) {
            DWORD elapsed = GetTickCount() - started;
            DWORD limit = (DWORD)(timeout_s > 4000000 ? 4000000000u : timeout_s * 1000u);
            if (elapsed >= limit) {
                TerminateProcess(child.hProcess, EXIT_TIMED_OUT);
                WaitForSingleObject(child.hProcess, 5000);
                timed_out = 1;
                break;
            }
            wait = limit - elapsed;
        }
        DWORD woken = MsgWaitForMultipleObjectsEx(1, &child.hProcess, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0)
            break;
        if (woken == WAIT_OBJECT_0 + 1) {
            pump_messages();
            continue;
        }
        if (woken == WAIT_FAILED) {
            // Should not happen; wait for the child alone rather than spin.
            WaitForSingleObject(child.hProcess, INFINITE);
            break;
        }
    }
    drain_messages();

    DWORD exit_code = 0;
    if (!GetExitCodeProcess(child.hProcess, &exit_code))
        exit_code = EXIT_START_FAILED;
    CloseHandle(child.hProcess);
    if (log_file != stdout)
        fclose(log_file);
    else
        fflush(stdout);
    DestroyWindow(window);
    if (timed_out) {
        fprintf(stderr, "hostsim: the program ran longer than %lu s and was ended\n", timeout_s);
        return EXIT_TIMED_OUT;
    }
    return (int)exit_code;
}
