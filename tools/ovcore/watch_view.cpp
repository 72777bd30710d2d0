// The stand-in's live watch: rellink holds the list and reads it in one pass
// a refresh; the stand-in asks for one refresh per service cycle and shows
// it: a line in the log (and on standard output from a script on Linux), a table
// redrawn in place at the console, a row of the CSV file OVCORE_WATCH_CSV.
#include "tools/ovcore/standin.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/operand.h"
#include "link/device/watch.h"

// Runs one watch at a time over the executor callback, with all of its state in the single static
// session. watch_start clears rellink's list, adds each name as an element or a variable and
// records the element code behind each one; only when every name is accepted does it mark the
// session running, open the CSV file and, at the console, switch to key mode. Each watch_step asks
// for one refresh, then reads the values one by one by their index in the list, marks the ones
// that changed, and writes the log line, a CSV row, and either the redrawn table or a line on
// standard output. watch_stop writes the summary, closes the CSV file and leaves key mode; ovcore
// checks watch_running before stepping or stopping.
enum {
    KIND_WATCH = 0x11,
    VALUE_TEXT_MAX = 32,
    // Room for a " NAME=VALUE" pair for every name plus 64 bytes for the leading "watch MS": 256 ×
    // (16 + 32 + 2) + 64 = 12864 bytes.
    WATCH_LINE_MAX = STANDIN_WATCH_MAX * (STANDIN_WORD_MAX + VALUE_TEXT_MAX + 2) + 64,
    CHANGE_MARK_MS = 1000,  // a changed value stays marked this long at the console
    CELL_GAP = 2,
    PATH_SHOWN = 255,
};

// The arrays run in parallel, indexed by a name's position in the watch, which is also the index
// the value is asked for with.
struct watch_session {
    bool running;
    bool at_console;
    uint32_t duration_ms;  // 0: until a key
    std::chrono::steady_clock::time_point start;
    int count;
    standin_name names[STANDIN_WATCH_MAX];
    int codes[STANDIN_WATCH_MAX];  // the element behind each name
    char values[STANDIN_WATCH_MAX][VALUE_TEXT_MAX];
    // The elapsed milliseconds at a value's last change; changed_once tells a real change at time
    // 0 from the zero the session starts with, so nothing is marked before anything changed.
    unsigned long changed_ms[STANDIN_WATCH_MAX];
    bool changed_once[STANDIN_WATCH_MAX];
    // refreshes counts every refresh asked for, failed the ones rellink did not answer with done,
    // exchanges the sum of w[1] from each refresh answer.
    unsigned long refreshes, failed, exchanges;
    // Lines the last table took, so the next draw can move the cursor up over exactly that many.
    unsigned drawn_lines;
    FILE *csv;
};

static watch_session session;
// Built by watch_step for the log and for standard output.
static char line[WATCH_LINE_MAX];

static unsigned long elapsed_ms(void)
{
    auto passed = std::chrono::steady_clock::now() - session.start;
    return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(passed).count());
}

// The first word carries KIND_WATCH in its high byte and the sub-code in its low byte: a sub-code
// of 3 gives 0x1103. The callback answers in place, so afterwards w[0] holds the status and the
// other words the answer.
static void request(ovcore_callback callback, uint16_t *w, unsigned sub_code, uint16_t w2, uint16_t w3)
{
    w[0] = static_cast<uint16_t>(KIND_WATCH << 8 | sub_code);
    w[1] = w2;
    w[2] = w3;
    w[3] = 0;
    callback(&w[0], &w[1], &w[2], &w[3]);
}

// With a name the text reads "watch I3: not started: ..."; without one, as for the clear, "watch:
// not started: ...". A status with no known meaning falls back to "rellink refused it".
static void refuse(const char *name, uint16_t status, char *text, size_t size)
{
    const char *meaning = command_status_meaning(status);
    snprintf(text, size, "watch%s%s: not started: %s", name ? " " : "", name ? name : "",
             meaning ? meaning : "rellink refused it");
}

// The CSV file, when OVCORE_WATCH_CSV names one: appended to, a header line
// at the start of each watch. One that cannot be opened is said once; the
// watch goes on without it.
static void open_csv(void)
{
    const char *path = getenv("OVCORE_WATCH_CSV");
    if (!path || !*path)
        return;
    // Opened only after session.count and the names are set, because the header line lists them.
    session.csv = fopen(path, "a");
    if (!session.csv) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the stand-in's cycles run one at a time
        const char *reason = strerror(errno);
        fprintf(stderr, "ovcore stand-in: the watch's CSV file %.*s cannot be written (%s); the watch goes on\n",
                PATH_SHOWN, path, reason);
        standin_log("watch: the CSV file %.*s cannot be written (%s)", PATH_SHOWN, path, reason);
        return;
    }
    fputs("ms", session.csv);
    for (int i = 0; i < session.count; i++)
        fprintf(session.csv, ",%s", session.names[i].text);
    fputc('\n', session.csv);
}

bool watch_start(const command *c, ovcore_callback callback, bool at_console, char *text, size_t size)
{
    uint16_t w[4];
    // The clear comes before the session is reset, so a refused clear leaves the previous session
    // as it was.
    request(callback, w, WATCH_CLEAR, 0, 0);
    if (w[0] != WATCH_STATUS_DONE) {
        refuse(nullptr, w[0], text, size);
        return false;
    }
    // The reset also clears csv, drawn_lines and the change marks, so nothing of an earlier watch
    // carries over.
    session = watch_session{};
    session.count = c->name_count;
    for (int i = 0; i < c->name_count; i++) {
        const standin_name *n = &c->names[i];
        session.names[i] = *n;
        if (n->element)
            request(callback, w, WATCH_ADD_ELEMENT, static_cast<uint16_t>(n->code << 8 | n->index), 0);
        else
            request(callback, w, WATCH_ADD_VARIABLE, static_cast<uint16_t>(n->number), static_cast<uint16_t>(n->type));
        if (w[0] != WATCH_STATUS_DONE) {
            // The first refused name ends the start: session.running stays false and nothing is
            // opened.
            refuse(n->text, w[0], text, size);
            return false;
        }
        // For a variable the element code comes from rellink's answer, the high byte of w[2];
        // command_element_value later uses it to format that name's value.
        session.codes[i] = n->element ? n->code : w[2] >> 8;
    }
    session.running = true;
    session.at_console = at_console;
    session.duration_ms = c->value;
    session.start = std::chrono::steady_clock::now();
    standin_log("watch begins: %d names, %lu ms", session.count, static_cast<unsigned long>(c->value));
    open_csv();
    // Key mode is switched by the same at_console flag that watch_stop checks to switch it back
    // off.
    if (at_console)
        console_key_mode(true);
    return true;
}

bool watch_running(void)
{
    return session.running;
}

bool watch_time_is_up(void)
{
    // A duration of 0 is never up, so such a watch ends only by a key at the console; with 5000 ms
    // this turns true once 5000 ms have elapsed.
    return session.duration_ms > 0 && elapsed_ms() >= session.duration_ms;
}

// The table at the console, redrawn over the one before.
static void draw(unsigned long ms)
{
    // The widest cell sets the width of every cell: name, '=', value, room for the '*' mark and
    // CELL_GAP. "I3" with value "1" gives 2 + 1 + 1 + 1 + 2 = 7.
    size_t cell = 0;
    for (int i = 0; i < session.count; i++) {
        size_t width = strlen(session.names[i].text) + 1 + strlen(session.values[i]) + 1 + CELL_GAP;
        cell = width > cell ? width : cell;
    }
    // With 7-character cells on an 80-column terminal, 80 / 7 = 11 cells fit on a line; a cell
    // wider than the terminal still gets one column.
    unsigned columns = cell ? static_cast<unsigned>(console_width() / cell) : 1;
    columns = columns ? columns : 1;
    static char screen[WATCH_LINE_MAX * 2];
    size_t at = 0;
    // snprintf returns the length it wanted, so at can pass the buffer's end on a cut; later calls
    // then add nothing, and the clamp below puts the terminator inside the buffer.
    auto put = [&](const char *format, auto... values) {
        if (at < sizeof screen) {
            int n = snprintf(screen + at, sizeof screen - at, format, values...);
            at += n > 0 ? static_cast<size_t>(n) : 0;
        }
    };
    // ESC [ n A moves the cursor up over the previous table and \r returns it to column 0, so the
    // new table overwrites the old one; each line's ESC [ K clears what a longer old line left
    // behind.
    if (session.drawn_lines)
        put("\033[%uA\r", session.drawn_lines);
    double seconds = static_cast<double>(ms) / 1000.0;
    put("watch %lu ms: %lu refreshes (%lu failed), %.1f per second; any key ends\033[K\n", ms, session.refreshes,
        session.failed, seconds > 0 ? static_cast<double>(session.refreshes) / seconds : 0.0);
    // The header line counts as the first line.
    unsigned lines = 1;
    for (int i = 0; i < session.count; i++) {
        // A value stays marked while less than CHANGE_MARK_MS has passed since its change: changed
        // at 4200 ms, it carries the '*' in draws up to 5199 ms. ms never falls below changed_ms,
        // since both come from the same steady clock.
        bool marked = session.changed_once[i] && ms - session.changed_ms[i] < CHANGE_MARK_MS;
        char text[STANDIN_WORD_MAX + VALUE_TEXT_MAX + 4];
        snprintf(text, sizeof text, "%s=%s%s", session.names[i].text, session.values[i], marked ? "*" : "");
        put("%-*s", static_cast<int>(cell), text);
        // A line ends after every full row of columns cells and after the last name, so a short
        // last row still ends with a line end.
        if ((i + 1) % columns == 0 || i + 1 == session.count) {
            put("\033[K\n");
            lines++;
        }
    }
    session.drawn_lines = lines;
    if (at > sizeof screen - 1)
        at = sizeof screen - 1;
    screen[at] = 0;
    console_show(screen);
}

void watch_step(ovcore_callback callback)
{
    // The time is taken before the refresh, so the row's time is when the refresh was asked for.
    unsigned long ms = elapsed_ms();
    uint16_t w[4];
    request(callback, w, WATCH_REFRESH, 0, 0);
    bool ok = w[0] == WATCH_STATUS_DONE;
    session.refreshes++;
    // w[1] is added even when the refresh failed.
    session.exchanges += w[1];
    if (!ok)
        session.failed++;
    int at = snprintf(line, sizeof line, "watch %lu", ms);
    for (int i = 0; i < session.count; i++) {
        // "?" stays when the refresh failed or the value's answer has another status; "-" marks
        // WATCH_STATUS_NO_VALUE.
        char value[VALUE_TEXT_MAX] = "?";
        if (ok) {
            uint16_t v[4];
            request(callback, v, WATCH_VALUE, static_cast<uint16_t>(i), 0);
            if (v[0] == WATCH_STATUS_DONE)
                command_element_value(session.codes[i], v, value, sizeof value);
            else if (v[0] == WATCH_STATUS_NO_VALUE)
                snprintf(value, sizeof value, "-");
        }
        // The first refresh only fills the values: comparing it against the empty start would mark
        // every name.
        if (session.refreshes > 1 && strcmp(value, session.values[i]) != 0) {
            session.changed_ms[i] = ms;
            session.changed_once[i] = true;
        }
        snprintf(session.values[i], sizeof session.values[i], "%s", value);
        // Once at has passed the end of line, the remaining names are still stored and written to
        // the CSV file, but no longer added to the log line.
        if (at >= 0 && static_cast<size_t>(at) < sizeof line)
            at += snprintf(line + at, sizeof line - at, " %s=%s", session.names[i].text, value);
    }
    standin_log("%s", line);
    if (session.csv) {
        fprintf(session.csv, "%lu", ms);
        for (int i = 0; i < session.count; i++)
            fprintf(session.csv, ",%s", session.values[i]);
        fputc('\n', session.csv);
        fflush(session.csv);  // a row at a time, for a reader that follows the file
    }
    // At the console the table is drawn in place; from a script the line goes to standard output.
    if (session.at_console) {
        draw(ms);
    } else {
#ifndef _WIN32
        // The Windows stand-in has no console: its script's output is the log.
        printf("%s\n", line);
        fflush(stdout);
#endif
    }
}

void watch_stop(char *text, size_t size)
{
    // 50 refreshes in 2000 ms give 25.0 per second; at 0 ms the rate is 0.0, with no division by
    // zero.
    unsigned long ms = elapsed_ms();
    double seconds = static_cast<double>(ms) / 1000.0;
    snprintf(text, size, "watch ends: %lu refreshes in %lu ms (%.1f per second), %lu failed, %lu exchanges",
             session.refreshes, ms, seconds > 0 ? static_cast<double>(session.refreshes) / seconds : 0.0,
             session.failed, session.exchanges);
    standin_log("result %s", text);
    if (session.csv) {
        // ferror is read before fclose, while the stream still exists; either a write error or a
        // failing close reports the file as incomplete.
        bool written = !ferror(session.csv);
        if (fclose(session.csv) != 0 || !written) {
            fprintf(stderr, "ovcore stand-in: the watch's CSV file is incomplete (the disk refused a write)\n");
            standin_log("watch: the CSV file is incomplete");
        }
        session.csv = nullptr;
    }
    if (session.at_console)
        console_key_mode(false);
    session.running = false;
}
