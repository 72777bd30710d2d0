// ovcore stand-in: plays the environment's system library for the dialogue
// module. It answers the module's seven requests, keeps its registration,
// and on each service cycle hands the module the environment's next request:
// from a script (OVCORE_SCRIPT), or typed at the console when there is no
// script and standard input is a terminal. Every request and answer goes to
// the log named by OVCORE_LOG.
#include "tools/ovcore/standin.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"

enum {
    WAIT_FILE_STEP_MS = 20,
    CONSOLE_WAIT_MS = 100,           // a cycle waits this long for typing
    STANDIN_SCRIPT_MAX = 1ul << 20,  // bytes of a script read at most
    EXIT_FAILED = -1                 // the dialogue module's code for a failure
};

enum source_kind { SOURCE_NONE, SOURCE_SCRIPT, SOURCE_CONSOLE };

static int ready;
static source_kind source;
static char *script;                                  // the whole script, NUL-terminated; NULL when none
static size_t script_length;                          // its bytes
static size_t script_at;                              // where the next line begins
static plat_file_result script_cause = PLAT_FILE_OK;  // why the script cannot be read
static long script_line;
static command pending;  // the next script command not yet carried out
static int pending_valid;
static int script_done;
static uint32_t taken_mask;
static uint16_t cycle_length;
static uintptr_t clients[STANDIN_CLIENTS];
static ovcore_registration registration;
static int registered;
static int next_status = -1;  // a status word the script asked for
static unsigned long client_requests, idle_cycles;

static void sleep_ms(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Looked at, never opened: a pipe of that name would hold an open.
static bool file_exists(const char *path)
{
    return plat_path_kind(path) != PLAT_PATH_NONE;
}

// The script's next line into line (size bytes, cut to fit, without its line
// end); false at the script's end.
static bool script_next_line(char *line, size_t size)
{
    if (!script || script_at >= script_length)
        return false;
    const char *start = script + script_at;
    const char *end = static_cast<const char *>(memchr(start, '\n', script_length - script_at));
    size_t length = end ? (size_t)(end - start) : script_length - script_at;
    script_at += length + (end ? 1 : 0);
    size_t kept = length < size - 1 ? length : size - 1;  // a longer line is cut
    memcpy(line, start, kept);
    line[kept] = 0;
    return true;
}

// Settings and pauses take effect in their turn; false for a request, which
// waits for a service cycle.
static bool apply_setting(const command *c)
{
    switch (c->kind) {
    case COMMAND_TAKEN: taken_mask = c->value; return true;
    case COMMAND_CYCLES: cycle_length = (uint16_t)c->value; return true;
    case COMMAND_CLIENT: clients[c->number] = (uintptr_t)c->value; return true;
    case COMMAND_SLEEP: sleep_ms(c->value); return true;
    case COMMAND_WAIT_FILE: {
        uint32_t waited = 0;
        while (!file_exists(c->path) && waited < c->value) {
            sleep_ms(WAIT_FILE_STEP_MS);
            waited += WAIT_FILE_STEP_MS;
        }
        standin_log("waitfile %s %s", c->path, file_exists(c->path) ? "found" : "timed out");
        return true;
    }
    case COMMAND_NONE:
    case COMMAND_HELP: return true;
    case COMMAND_BAD: standin_log("script line %ld not understood", script_line); return true;
    case COMMAND_REFUSED: {
        // Nothing is sent: the result says so in place of an answer.
        char text[STANDIN_TEXT_MAX];
        command_refusal_text(c, text, sizeof text);
        standin_log("result %s", text);
        return true;
    }
    default: return false;
    }
}

// Reads the script up to its next request (or its end).
static void script_advance(void)
{
    pending_valid = 0;
    char line[STANDIN_LINE_MAX];
    while (script_next_line(line, sizeof line)) {
        script_line++;
        line[strcspn(line, "\r\n")] = 0;
        command c;
        command_parse(line, &c);
        if (apply_setting(&c))
            continue;
        pending = c;
        pending_valid = 1;
        return;
    }
    script_done = 1;
}

// Why the script cannot be read, as the stand-in says it.
static const char *script_refusal(plat_file_result cause)
{
    switch (cause) {
    case PLAT_FILE_MISSING: return "it does not exist";
    case PLAT_FILE_IS_FOLDER: return "it is a folder";
    case PLAT_FILE_DENIED: return "no permission to read it";
    case PLAT_FILE_NOT_REGULAR: return "it is not a regular file";
    case PLAT_FILE_LINK_LOOP: return "it is a loop of symbolic links";
    case PLAT_FILE_TOO_LARGE: return "it is larger than 1 MiB";
    default: return "it cannot be read";
    }
}

// A script that cannot be read leaves the environment nothing to play: the
// service ends before it begins, as a failure ends the module. Nothing is
// registered yet at the service's first request.
[[noreturn]] static void end_without_script(void)
{
    const char *path = getenv("OVCORE_SCRIPT");
    const char *cause = script_refusal(script_cause);
    fprintf(stderr, "ovcore stand-in: the script %.*s: %s; the service ends.\n", STANDIN_LINE_MAX, path ? path : "",
            cause);
    standin_log("script %.*s: %s; the service ends", STANDIN_LINE_MAX, path ? path : "", cause);
    fflush(nullptr);
    // The module's other threads are not stopped first: no exit handlers run.
    std::_Exit(EXIT_FAILED);
}

// Takes the configuration: the script's settings before its first request.
static void prepare(void)
{
    if (ready)
        return;
    ready = 1;
    cycle_length = 1;
    const char *path = getenv("OVCORE_SCRIPT");
    if (path && *path) {
        source = SOURCE_SCRIPT;
        // Read whole, and only a regular file: /dev/zero or a pipe would
        // never end, and the service would wait on it.
        uint64_t length = 0;
        script_cause = plat_file_read_whole(path, STANDIN_SCRIPT_MAX, 1, &script, &length);
        script_length = (size_t)length;
        script_at = 0;
        script_advance();
    } else if (console_available()) {
        source = SOURCE_CONSOLE;
    } else {
        source = SOURCE_NONE;
        script_done = 1;
    }
}


// A cycle at the console: the typed request, or nothing to do.
static uint16_t typed_cycle(uint16_t index)
{
    static int greeted;
    if (!greeted) {
        greeted = 1;
        console_answer("ovcore stand-in: type a request (help lists them)");
    }
    char text[STANDIN_TEXT_MAX] = "";
    if (watch_running()) {
        if (console_key_pressed() || watch_time_is_up()) {
            watch_stop(text, sizeof text);
            console_answer(text);
            return OVCORE_CYCLE_IDLE;
        }
        watch_step(registration.callback);
        return 0;
    }
    static char line[STANDIN_LINE_MAX];
    int got = console_read(line, sizeof line, CONSOLE_WAIT_MS);
    if (got < 0) {
        standin_log("cycle %u status 0001 (end of input)", index);
        return OVCORE_CYCLE_END;
    }
    if (got == 0)
        return OVCORE_CYCLE_IDLE;
    static command c;
    command_parse(line, &c);
    standin_log("typed \"%.*s\"", STANDIN_TEXT_MAX, line);
    if (c.kind == COMMAND_HELP) {
        console_answer(command_help());
        return OVCORE_CYCLE_IDLE;
    }
    if (c.kind == COMMAND_BAD) {
        console_answer("not understood (help lists the requests)");
        return OVCORE_CYCLE_IDLE;
    }
    if (c.kind == COMMAND_REFUSED) {
        command_refusal_text(&c, text, sizeof text);
        standin_log("result %s", text);
        console_answer(text);
        return OVCORE_CYCLE_IDLE;
    }
    if (c.kind == COMMAND_FINISH) {
        standin_log("cycle %u status 0001 (finish)", index);
        return OVCORE_CYCLE_END;
    }
    if (c.kind == COMMAND_STATUS) {
        standin_log("cycle %u status %04X", index, (unsigned)c.value);
        return (uint16_t)c.value;
    }
    if (apply_setting(&c)) {
        console_answer("");
        return OVCORE_CYCLE_IDLE;
    }
    standin_log("cycle %u", index);
    if (c.kind == COMMAND_WATCH) {
        if (!watch_start(&c, registration.callback, true, text, sizeof text)) {
            standin_log("result %s", text);
            console_answer(text);
            return 0;
        }
        watch_step(registration.callback);
        return 0;
    }
    command_execute(&c, registration.callback, text, sizeof text);
    console_answer(text);
    return 0;
}

// A script's watch: one refresh a cycle until its milliseconds have passed;
// false when it is over and the script goes on.
static bool script_watch_step(void)
{
    watch_step(registration.callback);
    if (!watch_time_is_up())
        return true;
    char text[STANDIN_TEXT_MAX];
    watch_stop(text, sizeof text);
    return false;
}

// One service cycle: the next request, or the end when the script is done.
static uint16_t service_cycle(uint16_t index)
{
    if (next_status >= 0) {
        uint16_t status = (uint16_t)next_status;
        next_status = -1;
        standin_log("cycle %u status %04X", index, status);
        return status;
    }
    if (source == SOURCE_CONSOLE)
        return registered ? typed_cycle(index) : (uint16_t)OVCORE_CYCLE_END;
    if (watch_running()) {
        if (!script_watch_step())
            script_advance();
        return 0;
    }
    if (script_done || !pending_valid || !registered) {
        standin_log("cycle %u status 0001 (script done)", index);
        return OVCORE_CYCLE_END;
    }
    // The request first; the settings and pauses after it come in their turn.
    static command c;
    c = pending;
    uint16_t status = 0;
    if (c.kind == COMMAND_WATCH) {
        char text[STANDIN_TEXT_MAX];
        standin_log("cycle %u", index);
        if (c.value == 0) {
            // Nothing in a script ends it but its time.
            standin_log("result watch 0: not sent: a script has no key to end a watch: give its milliseconds");
        } else if (!watch_start(&c, registration.callback, false, text, sizeof text)) {
            standin_log("result %s", text);
        } else if (script_watch_step()) {
            return 0;  // the watch goes on in the next cycles
        }
        script_advance();
        return 0;
    }
    if (c.kind == COMMAND_FINISH) {
        standin_log("cycle %u status 0001 (finish)", index);
        status = OVCORE_CYCLE_END;
    } else if (c.kind == COMMAND_STATUS) {
        standin_log("cycle %u status %04X", index, (unsigned)c.value);
        status = (uint16_t)c.value;
    } else {
        standin_log("cycle %u", index);
        char text[STANDIN_TEXT_MAX];
        command_execute(&c, registration.callback, text, sizeof text);
    }
    script_advance();
    return status;
}

extern "C" void ovcore_entry(ovcore_request *block)
{
    prepare();
    switch (block->function) {
    case OVCORE_TAKEN_INSTANCES:
        if (source == SOURCE_SCRIPT && script_cause != PLAT_FILE_OK)
            end_without_script();
        block->data = taken_mask;
        standin_log("request 8500 instance %u -> taken 0x%lX", block->instance, (unsigned long)taken_mask);
        break;
    case OVCORE_PROJECT_NAME:
        standin_log("request 8200 project \"%.255s\"", block->data ? (const char *)block->data : "");
        break;
    case OVCORE_MODULE_NAME:
        standin_log("request 8600 module \"%.255s\"", block->data ? (const char *)block->data : "");
        break;
    case OVCORE_REGISTER: {
        // The record lives only for this request: it is copied.
        const ovcore_registration *record = (const ovcore_registration *)block->data;
        if (record) {
            registration = *record;
            registered = registration.callback != nullptr;
        }
        block->function = cycle_length;
        standin_log("request 0800 instance %u process %lu -> cycles %u", block->instance,
                    record ? (unsigned long)record->process_id : 0ul, cycle_length);
        break;
    }
    case OVCORE_CLIENT_WINDOW:
        block->data = block->argument < STANDIN_CLIENTS ? clients[block->argument] : 0;
        client_requests++;
        break;
    case OVCORE_SERVICE_CYCLE: {
        uint16_t status = service_cycle(block->argument);
        if (status == OVCORE_CYCLE_IDLE)
            idle_cycles++;
        block->function = status;
        break;
    }
    case OVCORE_WITHDRAW:
        if (watch_running()) {
            // The module ends during a watch (dis-installed, or stopped by
            // the user): its CSV file is closed and the terminal given back.
            char text[STANDIN_TEXT_MAX];
            watch_stop(text, sizeof text);
        }
        standin_log("request 0900 withdraw (client requests %lu, idle cycles %lu)", client_requests, idle_cycles);
        registered = 0;
        break;
    default: standin_log("request %04X not known", block->function); break;
    }
}
