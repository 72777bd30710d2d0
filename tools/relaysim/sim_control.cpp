/*
 * Reads text commands from standard input or a FIFO and applies each one to the simulated relay's
 * memory, fault table or run state. control_open sets the shared input descriptor, and the caller
 * polls control_fd. When data waits, the caller calls control_on_readable, which gathers bytes
 * into a static line buffer across reads. At each newline, answer_line runs control_execute and
 * prints "ok" or an error. control_close ends it all, and control_quit_requested reports a quit
 * command to the caller's loop.
 */
#include "tools/relaysim/sim_control.h"

#include "tools/relaysim/sim_faults.h"
#include "tools/relaysim/sim_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The token array holds the command name, an address and CONTROL_POKE_MAX bytes, so a poke's byte
// array below can never overflow.
enum { CONTROL_TOKENS_MAX = CONTROL_POKE_MAX + 2, READ_CHUNK = 512, PATH_MAX_LENGTH = 4096 };

// The descriptor being read, or -1 once closed; control_fd hands this value to the poller.
static int input_fd = -1;
static int keep_open_fd = -1;  // our own writer, so the FIFO never reports end of file
// Path of a FIFO that control_open created, empty otherwise; only this path is ever unlinked.
static char fifo_made[PATH_MAX_LENGTH];
// Partial line carried between reads, with one extra byte for the terminator.
static char line[CONTROL_LINE_MAX + 1];
static int line_length;
// Set once a line passes CONTROL_LINE_MAX; the rest of its bytes are dropped up to the newline.
static int line_overlong;
static int quit_requested;

control_result control_open(const char *path)
{
    if (strcmp(path, "-") == 0) {
        input_fd = STDIN_FILENO;
        return CONTROL_OK;
    }
    // The length check lets fifo_made hold the whole path, so control_close can unlink exactly
    // what was made.
    if (strlen(path) >= sizeof fifo_made)
        return CONTROL_OPEN_FAILED;
    struct stat existing;
    // A missing path becomes a new FIFO that only the owner can read and write; an existing path
    // must already be a FIFO.
    if (stat(path, &existing) != 0) {
        if (mkfifo(path, 0600) != 0)
            return CONTROL_OPEN_FAILED;
        snprintf(fifo_made, sizeof fifo_made, "%s", path);
    } else if (!S_ISFIFO(existing.st_mode)) {
        return CONTROL_OPEN_FAILED;
    }
    // The read end is opened first, because a non-blocking open for reading succeeds with no
    // writer, while a non-blocking open for writing fails unless a reader exists.
    input_fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (input_fd >= 0)
        keep_open_fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (input_fd < 0 || keep_open_fd < 0) {
        // Closes whichever descriptor did open and removes a FIFO made above.
        control_close();
        return CONTROL_OPEN_FAILED;
    }
    return CONTROL_OK;
}

int control_fd(void)
{
    return input_fd;
}

int control_quit_requested(void)
{
    return quit_requested;
}

void control_close(void)
{
    // Standard input is left open; only descriptors this code opened are closed.
    if (input_fd >= 0 && input_fd != STDIN_FILENO)
        close(input_fd);
    if (keep_open_fd >= 0)
        close(keep_open_fd);
    input_fd = -1;
    keep_open_fd = -1;
    if (fifo_made[0])
        unlink(fifo_made);
    fifo_made[0] = '\0';
}

// Parses a whole token as a number in [low, high]; false when it is none.
static bool parse_number(const char *token, long low, long high, long *value)
{
    if (!token || !*token)
        return false;
    char *end = nullptr;
    // errno is cleared so an out-of-range strtol can be told apart from a stale error; base 0
    // accepts 0x hexadecimal, and also octal after a leading 0.
    errno = 0;
    long parsed = strtol(token, &end, 0);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

// Copies text into reason, cut to capacity, and always returns a refusal.
static command_result fail(char *reason, int capacity, const char *text)
{
    snprintf(reason, (size_t)capacity, "%s", text);
    return COMMAND_REFUSED;
}

command_result control_execute(const char *command_line, char *reason, int capacity)
{
    char copy[CONTROL_LINE_MAX + 1];
    // strtok_r writes terminators into its input, so it works on this copy; input longer than
    // CONTROL_LINE_MAX is cut.
    snprintf(copy, sizeof copy, "%s", command_line);
    char *tokens[CONTROL_TOKENS_MAX];
    int token_count = 0;
    char *save = nullptr;
    // Spaces, tabs and carriage returns all split tokens, so a CRLF line parses the same as an LF
    // one.
    for (char *token = strtok_r(copy, " \t\r", &save); token; token = strtok_r(nullptr, " \t\r", &save)) {
        if (token_count == CONTROL_TOKENS_MAX)
            return fail(reason, capacity, "too many arguments");
        tokens[token_count++] = token;
    }
    if (token_count == 0)
        return fail(reason, capacity, "empty command");
    const char *name = tokens[0];
    long first = 0, second = 0;

    if (strcmp(name, "input") == 0 || strcmp(name, "bit") == 0) {
        // The two commands share their parsing, and the first letter tells them apart. Input N is
        // stored as state bit N + 1, so "input 3 1" sets bit 4.
        int is_input = name[0] == 'i';
        long highest = is_input ? sim_memory_input_count() : (SIM_TIMER_VALUES - SIM_BIT_IMAGE) * 8 - 1;
        if (token_count != 3 || !parse_number(tokens[1], is_input ? 1 : 0, highest, &first) ||
            !parse_number(tokens[2], 0, 1, &second))
            return fail(reason, capacity, is_input ? "usage: input N 0|1" : "usage: bit B 0|1");
        sim_memory_set_state_bit((int)(is_input ? first + 1 : first), (int)second);
        return COMMAND_DONE;
    }
    if (strcmp(name, "counter") == 0 || strcmp(name, "timer") == 0) {
        int is_counter = name[0] == 'c';
        if (token_count != 3 || !parse_number(tokens[1], 1, 16, &first) || !parse_number(tokens[2], 0, 0xFFFF, &second))
            return fail(reason, capacity, is_counter ? "usage: counter N VALUE" : "usage: timer N VALUE");
        uint32_t address =
            is_counter ? SIM_COUNTER_VALUES + 2 * (uint32_t)first : SIM_TIMER_VALUES + 4 * (uint32_t)first;
        sim_memory_set_word(address, (unsigned)second);
        return COMMAND_DONE;
    }
    if (strcmp(name, "poke") == 0) {
        uint8_t bytes[CONTROL_POKE_MAX];
        if (token_count < 3 || !parse_number(tokens[1], 0, SIM_MEMORY_SIZE - 1, &first))
            return fail(reason, capacity, "usage: poke ADDRESS BYTE...");
        // Every byte is checked before any is written, so one bad byte leaves memory unchanged.
        for (int i = 2; i < token_count; i++) {
            if (!parse_number(tokens[i], 0, 0xFF, &second))
                return fail(reason, capacity, "usage: poke ADDRESS BYTE...");
            bytes[i - 2] = (uint8_t)second;
        }
        if (sim_memory_poke((uint32_t)first, (uint32_t)(token_count - 2), bytes) != SIM_MEMORY_OK)
            return fail(reason, capacity, "address out of range");
        return COMMAND_DONE;
    }
    if (strcmp(name, "bad-cell") == 0) {
        if (token_count != 2 || !parse_number(tokens[1], 0, SIM_MEMORY_SIZE - 1, &first))
            return fail(reason, capacity, "usage: bad-cell ADDRESS");
        if (sim_memory_add_bad_cell((uint32_t)first) != SIM_MEMORY_OK)
            return fail(reason, capacity, "too many bad cells");
        return COMMAND_DONE;
    }
    // run and stop take no arguments; with any, they fall through to "unknown command".
    if ((strcmp(name, "run") == 0 || strcmp(name, "stop") == 0) && token_count == 1) {
        sim_memory_set_running(name[0] == 'r');
        return COMMAND_DONE;
    }
    if (strcmp(name, "fault") == 0) {
        if (token_count != 2)
            return fail(reason, capacity, "usage: fault KIND[:N[:COUNT]][=MS]");
        // N in the fault text counts from the next request on: after 5 requests, "fault
        // no-reply:1" hits request 6.
        fault_result result = fault_add_after(tokens[1], fault_request_count());
        if (result == FAULT_TABLE_FULL)
            return fail(reason, capacity, "too many faults");
        if (result != FAULT_OK)
            return fail(reason, capacity, "bad fault");
        return COMMAND_DONE;
    }
    if (strcmp(name, "dump") == 0) {
        if (token_count != 2)
            return fail(reason, capacity, "usage: dump FILE");
        if (sim_memory_dump(tokens[1]) != SIM_MEMORY_OK)
            return fail(reason, capacity, "cannot write the dump");
        return COMMAND_DONE;
    }
    // Only sets a flag; the caller's loop sees it through control_quit_requested.
    if (strcmp(name, "quit") == 0 && token_count == 1) {
        quit_requested = 1;
        return COMMAND_DONE;
    }
    return fail(reason, capacity, "unknown command");
}

static void answer_line(void)
{
    char reason[128];
    if (line_overlong)
        printf("error: line too long\n");
    else if (control_execute(line, reason, sizeof reason) == COMMAND_DONE)
        printf("ok\n");
    else
        printf("error: %s\n", reason);
    // Flushing after each line lets a controller reading through a pipe see each answer at once.
    fflush(stdout);
}

void control_on_readable(void)
{
    char chunk[READ_CHUNK];
    ssize_t got = read(input_fd, chunk, sizeof chunk);
    // End of input or a hard read error closes the control input. On EAGAIN or EINTR, got stays
    // negative, so the loop below does nothing.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        // End of standard input: the relay runs on without a control input.
        control_close();
        return;
    }
    for (ssize_t i = 0; i < got; i++) {
        char character = chunk[i];
        // A line may span several reads, and only a newline finishes it, so a last line with no
        // newline is never run.
        if (character == '\n') {
            line[line_length] = '\0';
            answer_line();
            line_length = 0;
            line_overlong = 0;
        } else if (line_length < CONTROL_LINE_MAX) {
            line[line_length++] = character;
        } else {
            line_overlong = 1;
        }
    }
}
