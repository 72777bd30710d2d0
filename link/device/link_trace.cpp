// The line trace's file: one line per exchange, written and handed to the
// system at once, so that a run that dies keeps what it traced.
#include "link/device/link_trace.h"

#include <cstdio>
#include <cstring>

struct link_trace_state {
    plat_file *file;
    char path[LINK_TRACE_PATH_MAX];
    uint64_t opened_us;
    uint32_t lines;  // request lines written since the opening
    void (*on_failure)(const char *path, plat_file_result cause);
};

static link_trace_state trace = {nullptr, "", 0, 0, nullptr};

// A line being composed; characters beyond its room are dropped.
struct trace_line {
    char text[LINK_TRACE_LINE_MAX];
    size_t used;
};

static void put_text(trace_line *line, const char *text)
{
    size_t length = strlen(text);
    size_t room = sizeof line->text - line->used;
    if (length > room)
        length = room;
    memcpy(line->text + line->used, text, length);
    line->used += length;
}

// The bytes as relaysim's trace writes them.
static void put_escaped(trace_line *line, const char *bytes, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        char piece[8];
        if (byte == '\\')
            snprintf(piece, sizeof piece, "\\\\");
        else if (byte == '\r')
            snprintf(piece, sizeof piece, "\\r");
        else if (byte == '\n')
            snprintf(piece, sizeof piece, "\\n");
        else if (byte >= '!' && byte <= '~')
            snprintf(piece, sizeof piece, "%c", byte);
        else
            snprintf(piece, sizeof piece, "\\x%02X", byte);
        put_text(line, piece);
    }
}

static void put_seconds(trace_line *line, uint64_t at_us)
{
    uint64_t since = at_us >= trace.opened_us ? at_us - trace.opened_us : 0;
    char text[32];
    snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(since / 1000000u),
             static_cast<unsigned long long>(since % 1000000u));
    put_text(line, text);
}

static void give_up(plat_file_result cause)
{
    plat_file_close(trace.file);
    trace.file = nullptr;
    if (trace.on_failure)
        trace.on_failure(trace.path, cause);
}

// Writes the line and hands it to the system; a failure ends the trace.
static void write_line(const trace_line *line)
{
    plat_file_result written = plat_file_write(trace.file, line->text, line->used);
    if (written == PLAT_FILE_OK)
        written = plat_file_flush(trace.file);
    if (written != PLAT_FILE_OK)
        give_up(written);
}

link_trace_result link_trace_open(const char *path, const char *heading, plat_file_result *cause)
{
    link_trace_close();
    *cause = PLAT_FILE_OK;
    if (strlen(path) >= sizeof trace.path)
        return LINK_TRACE_PATH_TOO_LONG;
    trace.file = plat_file_open_append(path, cause);
    if (!trace.file)
        return LINK_TRACE_NOT_OPENED;
    snprintf(trace.path, sizeof trace.path, "%s", path);
    trace.opened_us = plat_time_us();
    trace.lines = 0;
    static trace_line line;
    line.used = 0;
    put_text(&line, "# ");
    char cut[LINK_TRACE_HEADING_MAX];
    snprintf(cut, sizeof cut, "%s", heading);
    put_text(&line, cut);
    put_text(&line, "\n");
    *cause = plat_file_write(trace.file, line.text, line.used);
    if (*cause == PLAT_FILE_OK)
        *cause = plat_file_flush(trace.file);
    if (*cause != PLAT_FILE_OK) {
        plat_file_close(trace.file);
        trace.file = nullptr;
        return LINK_TRACE_NOT_OPENED;
    }
    return LINK_TRACE_OK;
}

void link_trace_close(void)
{
    if (trace.file)
        plat_file_close(trace.file);
    trace.file = nullptr;
}

int link_trace_on(void)
{
    return trace.file != nullptr;
}

void link_trace_set_failure_handler(void (*on_failure)(const char *path, plat_file_result cause))
{
    trace.on_failure = on_failure;
}

void link_trace_exchange(uint64_t sent_us, uint64_t done_us, const char *request, size_t request_length,
                         const char *reply, size_t reply_length, size_t reply_total, const char *note)
{
    if (!trace.file)
        return;
    // One line at a time on the link's thread: kept out of its stack.
    static trace_line line;
    line.used = 0;
    char text[64];
    if (request)
        snprintf(text, sizeof text, "%u\t", static_cast<unsigned>(++trace.lines));
    else
        snprintf(text, sizeof text, "-\t");
    put_text(&line, text);
    put_seconds(&line, sent_us);
    put_text(&line, "\t");
    put_seconds(&line, done_us);
    put_text(&line, "\t");
    if (request)
        put_escaped(&line, request, request_length);
    else
        put_text(&line, "no request");
    put_text(&line, "\t");
    if (reply)
        put_escaped(&line, reply, reply_length);
    else
        put_text(&line, "no reply");
    put_text(&line, "\t");
    put_text(&line, note && note[0] ? note : "-");
    if (reply && reply_total > reply_length) {
        snprintf(text, sizeof text, ",%lu characters", static_cast<unsigned long>(reply_total));
        put_text(&line, text);
    }
    // The line end always fits: the fields stop short of the last character.
    if (line.used == sizeof line.text)
        line.used--;
    line.text[line.used++] = '\n';
    write_line(&line);
}
