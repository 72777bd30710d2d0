// relaysim: a virtual relay on a pseudo-terminal. It answers the link's
// read and write requests over an emulated memory image, with optional
// pacing at a line's speed, fault injection by request count, a trace of
// every exchange and a dump of the memory on exit.
//
// relaysim is the link's counterpart in the tests, so it shares no code with
// it on purpose: its memory map (sim_memory) and its frame and hex code
// (sim_frames) are its own, written from the relay's side. A mistake in
// link/device then shows as a disagreement instead of being made the same
// way at both ends of the line. Keep it so.
#include "tools/relaysim/sim_control.h"
#include "tools/relaysim/sim_faults.h"
#include "tools/relaysim/sim_frames.h"
#include "tools/relaysim/sim_memory.h"
#include "tools/relaysim/sim_port.h"
#include "tools/relaysim/sim_time.h"
#include "tools/relaysim/sim_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

// Parses the options into an options record, then builds the relay's memory (model, timer table
// marker, bad cells, RUN state) and sets the line's pacing before the clock starts. The trace, the
// pseudo-terminal and the control input are opened in that order, and a failure closes what was
// opened before it. The terminal's path goes out as the first line on standard output. A poll loop
// then runs until termination, a quit command or the idle time. Each byte from the terminal goes
// to frame_feed; each finished line is checked, numbered for faults, carried out on the memory,
// shaped by its faults, paced, sent and traced. After the loop the dump is written and everything
// is closed.
enum {
    EXIT_USAGE = 2,
    // Bytes taken per read; anything beyond them is read in the loop's next round.
    READ_CHUNK = 512,
    REPLY_LINE_MAX = 8192,  // a reply line with every line fault applied
    NOTE_MAX = 160,
    BAUD_LOWEST = 50,
    BAUD_HIGHEST = 4000000,
};
// 10 ms of rest after a hang-up or error on the terminal, so such a state does not turn the loop
// into a busy spin.
static const int64_t HANG_UP_PAUSE_NS = 10000000;
// One year of seconds bounds --idle-exit, so that run_loop's conversion to nanoseconds fits in
// int64_t: about 3.15e7 s × 1e9 ≈ 3.15e16 ns.
static const double IDLE_EXIT_LONGEST_S = 86400.0 * 365;

// The text ends with "Models:"; print_usage adds the model names after it.
static const char USAGE[] = "Usage: relaysim [OPTION]...\n"
                            "A virtual relay on a pseudo-terminal. The terminal's device path is the first\n"
                            "line on standard output. relaysim runs until SIGINT, SIGTERM or SIGHUP, a\n"
                            "'quit' command or the idle time, then writes the dump and exits 0.\n"
                            "\n"
                            "Options:\n"
                            "  --link PATH            also make PATH a symbolic link to the terminal (an\n"
                            "                         existing symbolic link is replaced; removed on exit)\n"
                            "  --idle-exit SECONDS    exit 0 after SECONDS (decimals allowed) without a byte\n"
                            "                         on the line or the control input; 0 = never (default)\n"
                            "  --model NAME           the relay model in the identification block (case\n"
                            "                         ignored; default SR2B201BD); models are listed below\n"
                            "  --run                  start in RUN (default STOP)\n"
                            "  --seed-timer-table[=ADDRESS]\n"
                            "                         lay the timer table marker into 0x2F80-0x30FF as the\n"
                            "                         relay does after a download, so that the table search\n"
                            "                         finds the table at ADDRESS (default 0x3050; 0x2F8D to\n"
                            "                         0x30FF). The 13 marker bytes before ADDRESS are\n"
                            "                         20 10 00 00 01 01 02 01 03 01 61 01 62\n"
                            "  --fault KIND[:N[:COUNT]][=MS]\n"
                            "                         inject a fault into requests N to N+COUNT-1 (N and\n"
                            "                         COUNT default to 1; COUNT 0 = every request from N\n"
                            "                         on). Requests are numbered 1, 2, ... in the order they\n"
                            "                         arrive, counting only those that would be answered.\n"
                            "                         Repeat the option for more faults. KIND is one of:\n"
                            "      no-reply           the request is lost: not carried out, no reply\n"
                            "      bad-lrc            the reply's LRC is one too high\n"
                            "      lower-case         the reply's hex letters in lower case (a reply\n"
                            "                         without any of A-F goes out unchanged)\n"
                            "      wrong-station      station byte 0x02, LRC fitting\n"
                            "      wrong-function     function byte with bit 7 set (0x83, 0x90), LRC fitting\n"
                            "      junk               the three bytes \"#?!\" before the ':'\n"
                            "      start-char         '?' in place of the ':'\n"
                            "      cr-no-lf           a CR inserted after the station byte's two digits,\n"
                            "                         not followed by LF (the line still ends in CR LF)\n"
                            "      missing-lf         the line ends with CR and no LF\n"
                            "      split              the line sent in three pieces, MS milliseconds\n"
                            "                         apart (default 100)\n"
                            "      overlong           \"00\" pairs added before CR LF up to 4400 digits\n"
                            "      empty              the reply is ':' CR LF only\n"
                            "      delay              the reply starts MS milliseconds late (default 500)\n"
                            "                         Message faults apply first, then the line faults in\n"
                            "                         the order empty, overlong, lower-case, cr-no-lf,\n"
                            "                         missing-lf, start-char, junk.\n"
                            "  --bad-cell ADDRESS     a faulty memory cell: what a write of the link puts at\n"
                            "                         ADDRESS is stored inverted (every bit flipped), so a\n"
                            "                         read gives back another byte than was written; pokes\n"
                            "                         are stored as given. Repeat for up to 16 cells.\n"
                            "  --baud RATE            pace replies at RATE baud, 10 bits per character: a\n"
                            "                         reply starts no earlier than the request's last\n"
                            "                         character would have arrived, and each character\n"
                            "                         leaves when its time on the line is over. Off by\n"
                            "                         default: replies go out at once.\n"
                            "  --trace FILE           one line per request line, flushed at once:\n"
                            "                         NUMBER TAB T_REQUEST TAB T_DONE TAB REQUEST TAB REPLY\n"
                            "                         TAB NOTE. NUMBER counts as --fault does ('-' for a line\n"
                            "                         that is no valid request); the times are seconds since\n"
                            "                         the start (the request's ':' arrived; the reply's last\n"
                            "                         byte left). REQUEST and REPLY are the bytes as received\n"
                            "                         and sent, CR LF included, with '\\' as \\\\, CR as \\r,\n"
                            "                         LF as \\n and other bytes outside '!'..'~' as \\xHH;\n"
                            "                         REPLY is \"no reply\" when nothing was sent. NOTE is '-',\n"
                            "                         the faults that hit the request, or why the line was\n"
                            "                         refused.\n"
                            "  --dump FILE            on exit, write the memory image: exactly 65536 bytes,\n"
                            "                         byte i holding relay address i, no header\n"
                            "  --control PATH         read control commands from the FIFO PATH (made when\n"
                            "                         missing, removed on exit), or from standard input\n"
                            "                         when PATH is '-'. One command a line, at most 256\n"
                            "                         characters, each answered on standard output with\n"
                            "                         \"ok\" or \"error: REASON\":\n"
                            "      input N 0|1        input N (1 to the model's inputs) = bit N+1\n"
                            "      bit B 0|1          bit B of the bit image (from 0x6B02)\n"
                            "      counter N VALUE    counter N (1-16) at 0x6B7C + 2N, 16 bits\n"
                            "      timer N VALUE      timer N's current value (1-16) at 0x6B3A + 4N\n"
                            "      poke ADDRESS BYTE...  up to 64 bytes, read-only areas included\n"
                            "      run | stop         set the RUN state\n"
                            "      bad-cell ADDRESS   as --bad-cell, from now on\n"
                            "      fault KIND[:N[:COUNT]][=MS]\n"
                            "                         as --fault, N counted from the next request\n"
                            "      dump FILE          write the memory image now\n"
                            "      quit               end as on SIGTERM\n"
                            "                         Numbers are decimal or 0x hexadecimal.\n"
                            "  --help                 show this text and exit\n"
                            "\n"
                            "Line: ':' + two upper-case hex digits per byte + CR LF; the last byte is the\n"
                            "LRC, the two's complement of the 8-bit sum of the bytes before it.\n"
                            "  read request   01 03 AAAAAAAA CC LRC\n"
                            "  read reply     01 03 BB DATA LRC        (BB = bytes of DATA, low 8 bits)\n"
                            "  write request  01 10 AAAAAAAA NN DATA LRC\n"
                            "  write reply    01 10 AAAAAAAA NN LRC    (the request's first 7 bytes)\n"
                            "A read at 0x2A00-0x65FF counts CC in 16-bit words, anywhere else in bytes.\n"
                            "Upper-case digits only. A bad LRC, a station other than 01, another function,\n"
                            "a wrong length, a range beyond 0xFFFF or a malformed line gets no reply.\n"
                            "\n"
                            "Memory (16-bit values low byte first):\n"
                            "  0x6600  identification, 64 bytes, read-only: model name from byte 0,\n"
                            "          byte 23 the number of base inputs\n"
                            "  0x6B00  status, 10 bytes; bit 0 of 0x6B00 is RUN; 0x6B00-0x6B01 read-only\n"
                            "  0x6B02  bit image, input N at bit N+1\n"
                            "  0x6B3A + 4N timer N current value; 0x6B7C + 2N counter N\n"
                            "  0x6C00  command word: writing 3 starts, 1 stops; it reads back 0\n"
                            "  everything else, the program and parameter areas included, is plain\n"
                            "  memory, zero at the start\n"
                            "\n"
                            "Exit status: 0 after a normal end, 1 when the terminal, link, FIFO, trace or\n"
                            "dump cannot be made, 2 for a usage error.\n"
                            "\n"
                            "Models:";

static void print_usage(FILE *stream)
{
    fputs(USAGE, stream);
    // Eight names to a row: index 0 and then every multiple of 8 start a new row indented by two
    // spaces, and the others are separated by one space.
    for (int i = 0; i < sim_model_count(); i++)
        fprintf(stream, "%s%s", i % 8 == 0 ? "\n  " : " ", sim_model_name(i));
    fputc('\n', stream);
}

// Returns EXIT_USAGE, so callers can return its result as it is; an argument adds ": ARGUMENT", as
// in "relaysim: --baud needs a rate from 50 to 4000000: 9".
static int usage_error(const char *text, const char *argument)
{
    fprintf(stderr, "relaysim: %s%s%s\nTry 'relaysim --help'.\n", text, argument ? ": " : "", argument ? argument : "");
    return EXIT_USAGE;
}

// Zeroed in main before the model and timer table defaults are set, so every flag and count starts
// at 0; an idle_exit_s of 0 gives run_loop no idle limit.
struct options {
    const char *link_path;
    double idle_exit_s;
    const char *model;
    int start_running;
    int seed_timer_table;
    long timer_table;
    long baud;
    const char *trace_path;
    const char *dump_path;
    const char *control_path;
    long bad_cells[SIM_BAD_CELLS_MAX];
    int bad_cell_count;
};

// The options, each with its code for take_option.
enum option_code {
    // 'h' matches the short option in the option string; the other codes start at 256 so they
    // cannot collide with a character that getopt_long returns.
    OPTION_HELP = 'h',
    OPTION_RUN = 256,
    OPTION_SEED_TIMER_TABLE,
    OPTION_LINK,
    OPTION_IDLE_EXIT,
    OPTION_MODEL,
    OPTION_FAULT,
    OPTION_BAD_CELL,
    OPTION_BAUD,
    OPTION_TRACE,
    OPTION_DUMP,
    OPTION_CONTROL,
};

// The all-zero entry ends the table, as getopt_long requires.
static const struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPTION_HELP},
    {"run", no_argument, nullptr, OPTION_RUN},
    {"seed-timer-table", optional_argument, nullptr, OPTION_SEED_TIMER_TABLE},
    {"link", required_argument, nullptr, OPTION_LINK},
    {"idle-exit", required_argument, nullptr, OPTION_IDLE_EXIT},
    {"model", required_argument, nullptr, OPTION_MODEL},
    {"fault", required_argument, nullptr, OPTION_FAULT},
    {"bad-cell", required_argument, nullptr, OPTION_BAD_CELL},
    {"baud", required_argument, nullptr, OPTION_BAUD},
    {"trace", required_argument, nullptr, OPTION_TRACE},
    {"dump", required_argument, nullptr, OPTION_DUMP},
    {"control", required_argument, nullptr, OPTION_CONTROL},
    {nullptr, 0, nullptr, 0},
};

// A number from low to high (decimal, or 0x hexadecimal) into *value; false
// when the text is none.
static bool parse_long(const char *text, long low, long high, long *value)
{
    // A null value also lands here, so an option whose value is missing fails the same way as one
    // whose value is empty.
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hexadecimal, and a leading 0 as octal ("010" is 8). errno catches
    // overflow, *end rejects trailing text such as "12k", and the bounds are checked after that.
    long parsed = strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

// Takes one option with its value (NULL when it lacks the value it needs).
// Returns 0, 1 for --help, or EXIT_USAGE.
static int take_option(int code, const char *value, options *chosen)
{
    switch (code) {
    case OPTION_HELP: return 1;
    case OPTION_RUN: chosen->start_running = 1; break;
    case OPTION_SEED_TIMER_TABLE:
        // The flag is set even without a value; then main's SIM_DEFAULT_TIMER_TABLE stays. The
        // lowest address leaves room for the marker bytes before it inside the area: 0x2F80 + 13 =
        // 0x2F8D.
        chosen->seed_timer_table = 1;
        if (value &&
            !parse_long(value, SIM_MARKER_AREA_FIRST + SIM_MARKER_LENGTH, SIM_MARKER_AREA_LAST, &chosen->timer_table))
            return usage_error("timer table address outside 0x2F8D-0x30FF", value);
        break;
    case OPTION_LINK:
        if (!value || !*value)
            return usage_error("--link needs a path", nullptr);
        chosen->link_path = value;
        break;
    case OPTION_IDLE_EXIT: {
        char *end = nullptr;
        // The negated comparison also refuses NaN, since every comparison with NaN is false; "inf"
        // fails the upper bound.
        double seconds = value ? strtod(value, &end) : -1;
        if (!value || !*value || *end != '\0' || !(seconds >= 0 && seconds <= IDLE_EXIT_LONGEST_S))
            return usage_error("--idle-exit needs a number of seconds", value);
        chosen->idle_exit_s = seconds;
        break;
    }
    case OPTION_MODEL:
        if (!value)
            return usage_error("--model needs a name", nullptr);
        chosen->model = value;
        break;
    case OPTION_FAULT: {
        // A missing value is treated as bad text; a full table gets a message of its own.
        fault_result result = value ? fault_add(value) : FAULT_BAD_TEXT;
        if (result == FAULT_TABLE_FULL)
            return usage_error("too many faults", value);
        if (result != FAULT_OK)
            return usage_error("bad fault, expected KIND[:N[:COUNT]][=MS]", value);
        break;
    }
    case OPTION_BAD_CELL: {
        long address;
        if (!parse_long(value, 0, SIM_MEMORY_SIZE - 1, &address))
            return usage_error("--bad-cell needs an address from 0 to 0xFFFF", value);
        // Checked before storing, so a cell beyond SIM_BAD_CELLS_MAX is refused and the array
        // never overflows.
        if (chosen->bad_cell_count == SIM_BAD_CELLS_MAX)
            return usage_error("too many bad cells", value);
        chosen->bad_cells[chosen->bad_cell_count++] = address;
        break;
    }
    case OPTION_BAUD:
        if (!parse_long(value, BAUD_LOWEST, BAUD_HIGHEST, &chosen->baud))
            return usage_error("--baud needs a rate from 50 to 4000000", value);
        break;
    case OPTION_TRACE:
        if (!value || !*value)
            return usage_error("--trace needs a file", nullptr);
        chosen->trace_path = value;
        break;
    case OPTION_DUMP:
        if (!value || !*value)
            return usage_error("--dump needs a file", nullptr);
        chosen->dump_path = value;
        break;
    case OPTION_CONTROL:
        if (!value || !*value)
            return usage_error("--control needs a FIFO path or '-'", nullptr);
        chosen->control_path = value;
        break;
    default: return EXIT_USAGE;
    }
    return 0;
}

// Returns 0, 1 for --help, or EXIT_USAGE. Every argument is an option: the
// first that is none is refused.
static int parse_options(int argc, char **argv, options *chosen)
{
    // Clearing opterr silences getopt's own messages, so only usage_error speaks.
    opterr = 0;  // the messages here name the option and say what it needs
    int code;
    // "+": stop at the first argument that is no option; ":": a missing value is ':'.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread, the options read once at the start
    while ((code = getopt_long(argc, argv, "+:h", LONG_OPTIONS, nullptr)) != -1) {
        int result;
        // With ':' leading the option letters (after '+'), a missing required value returns ':'
        // with the option's code in optopt, so take_option gives that option's own message, with a
        // null value.
        if (code == ':')
            result = take_option(optopt, nullptr, chosen);
        else if (code == '?')
            result = usage_error("unknown option", argv[optind - 1]);
        else
            result = take_option(code, optarg, chosen);
        if (result != 0)
            return result;
    }
    // Since "+" stops at the first argument that is no option, anything left over is refused here.
    if (optind < argc)
        return usage_error("unknown option", argv[optind]);
    return 0;
}

// One reply message and one reply line are reused for every request; a line with every line fault
// applied still fits in REPLY_LINE_MAX.
static uint8_t reply_message[FRAME_REPLY_MAX];
static char reply_line[REPLY_LINE_MAX];

// Sends the reply line, in pieces when the split fault hit it.
static port_result send_reply(const fault_set *hit, int length, int64_t start_ns, int64_t *done_ns)
{
    // hit->kinds has one bit per fault kind.
    if (!(hit->kinds & 1u << FAULT_SPLIT))
        return port_send(reply_line, length, start_ns, done_ns);
    int sent = 0;
    for (int piece = 1; piece <= FAULT_SPLIT_PIECES; piece++) {
        // The piece ends are length × piece / pieces: a 20-byte line in three pieces ends at 6, 13
        // and 20, giving pieces of 6, 7 and 7 bytes.
        int end = length * piece / FAULT_SPLIT_PIECES;
        // A piece that would be empty is skipped: a 2-byte line gives ends 0, 1 and 2, so only two
        // pieces go out.
        if (end > sent) {
            port_result result = port_send(reply_line + sent, end - sent, start_ns, done_ns);
            if (result != PORT_OK)
                return result;
            sent = end;
        }
        // Each next piece starts split_pause_ms after the previous piece's last byte left, as
        // port_send reported it in done_ns.
        start_ns = *done_ns + (int64_t)hit->split_pause_ms * 1000000;
    }
    return PORT_OK;
}

// Answers one finished line from the serial side. Returns PORT_OK or the
// send's failure.
static port_result answer_line(const frame_line *line)
{
    char note[NOTE_MAX];
    // The request is checked only when the line itself was well formed; otherwise REQUEST_OK
    // stands in so that the line's status gives the reason.
    request_status request =
        line->status == LINE_OK ? frame_check_request(line->message, line->message_length) : REQUEST_OK;
    if (line->status != LINE_OK || request != REQUEST_OK) {
        const char *reason =
            line->status != LINE_OK ? frame_line_status_text(line->status) : frame_request_status_text(request);
        // raw_total exceeds raw_length when the line was longer than was kept; the note then gives
        // the full count.
        if (line->raw_total > line->raw_length)
            snprintf(note, sizeof note, "%s, %d characters", reason, line->raw_total);
        else
            snprintf(note, sizeof note, "%s", reason);
        // A refused line gets trace number 0 and no reply. It is refused before
        // fault_next_request, so it takes no request number and the --fault counting stays as
        // documented.
        trace_exchange(0, line->start_ns, sim_now_ns(), line->raw, line->raw_length, nullptr, 0, note);
        return PORT_OK;
    }

    fault_set hit;
    // Only lines that pass every check are numbered, and each one takes the next number.
    uint32_t number = fault_next_request(&hit);
    fault_describe(&hit, note, sizeof note);
    // A lost request is not carried out, so the memory stays as it was.
    if (hit.kinds & 1u << FAULT_NO_REPLY) {
        trace_exchange(number, line->start_ns, sim_now_ns(), line->raw, line->raw_length, nullptr, 0, note);
        return PORT_OK;
    }

    // The message faults act on the executed reply, then the line faults on the built line, in the
    // order the usage text gives.
    int message_length = frame_execute(line->message, line->message_length, reply_message);
    fault_shape_message(&hit, reply_message, message_length);
    int length = frame_build_line(reply_message, message_length, reply_line, sizeof reply_line);
    length = fault_shape_line(&hit, reply_line, length, sizeof reply_line);

    // On a real line the request's last character arrives only after the
    // whole line's time; the relay cannot answer before that.
    int64_t start_ns = line->start_ns + (int64_t)line->raw_total * port_character_ns();
    int64_t now = sim_now_ns();
    // A line that arrived long enough ago is answered now; no start time lies in the past.
    if (start_ns < now)
        start_ns = now;
    // The delay fault adds its milliseconds on top of the pacing.
    start_ns += (int64_t)hit.delay_ms * 1000000;
    int64_t done_ns = start_ns;
    port_result result = send_reply(&hit, length, start_ns, &done_ns);
    // A stalled send is noted in the trace as a dropped reply; only the result is handed up, and
    // on_port_readable stops only on PORT_TERMINATED.
    if (result == PORT_STALLED) {
        size_t used = strlen(note);
        snprintf(note + used, sizeof note - used, "%sreply dropped", used ? "," : "");
    }
    trace_exchange(number, line->start_ns, done_ns, line->raw, line->raw_length, reply_line, length, note);
    return result;
}

// Kept between reads, so that frame_feed can finish a line whose bytes came in over several reads.
static frame_line received_line;

// Reads what the serial side sent and answers every finished line.
static port_result on_port_readable(void)
{
    uint8_t chunk[READ_CHUNK];
    // A failed or empty read is ignored; the loop polls again.
    ssize_t got = read(port_fd(), chunk, sizeof chunk);
    if (got <= 0)
        return PORT_OK;
    // One time for the whole chunk: every byte read at once arrived at the same moment.
    int64_t now = sim_now_ns();
    for (ssize_t i = 0; i < got; i++) {
        if (!frame_feed(chunk[i], now, &received_line))
            continue;
        port_result result = answer_line(&received_line);
        // Only termination stops the chunk; the bytes after a stalled reply are still fed and
        // answered.
        if (result == PORT_TERMINATED)
            return result;
    }
    return PORT_OK;
}

static void run_loop(double idle_exit_s)
{
    // With idle_exit_s at 0, idle_ns is 0 and the loop runs with no timeout.
    int64_t idle_ns = (int64_t)(idle_exit_s * 1e9);
    int64_t last_activity = sim_now_ns();
    while (!sim_terminating() && !control_quit_requested()) {
        struct pollfd fds[3];
        unsigned count = 0;
        // The port always takes slot 0, which is why its events are read from fds[0]; the control
        // and watch slots exist only when their descriptors do.
        fds[count++] = {port_fd(), POLLIN, 0};
        int control_index = -1;
        if (control_fd() >= 0) {
            control_index = (int)count;
            fds[count++] = {control_fd(), POLLIN, 0};
        }
        int watch_index = -1;
        if (port_watch_fd() >= 0) {
            watch_index = (int)count;
            fds[count++] = {port_watch_fd(), POLLIN, 0};
        }
        int64_t timeout = -1;
        if (idle_ns > 0) {
            // The time left until the idle limit; when nothing is left, the loop returns as after
            // a normal end, and the dump is still written.
            timeout = last_activity + idle_ns - sim_now_ns();
            if (timeout <= 0)
                return;
        }
        int ready = sim_wait(fds, count, timeout);
        // A timeout or an interrupted wait goes back to the loop's top, where termination, quit
        // and the idle time are checked again.
        if (ready <= 0)
            continue;
        // Clients' opens and closes first, then control, then requests: a
        // command's answer tells that an earlier close has been dealt with,
        // and a command written before a request takes effect before it.
        if (watch_index >= 0 && fds[watch_index].revents)
            port_on_watch_event();
        if (control_index >= 0 && fds[control_index].revents) {
            control_on_readable();
            // Control input counts as activity just like bytes on the line; watch events do not.
            last_activity = sim_now_ns();
        }
        if (fds[0].revents & POLLIN) {
            if (on_port_readable() == PORT_TERMINATED)
                return;
            last_activity = sim_now_ns();
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Not expected while the terminal side is held open; do not spin.
            sim_sleep_until(sim_now_ns() + HANG_UP_PAUSE_NS);
        }
    }
}

int main(int argc, char **argv)
{
    // Zeroing first leaves no link, no trace, no dump, no control, no idle limit and STOP.
    options chosen = {};
    chosen.model = sim_default_model();
    chosen.timer_table = SIM_DEFAULT_TIMER_TABLE;
    int parsed = parse_options(argc, argv, &chosen);
    if (parsed == 1) {
        print_usage(stdout);
        return 0;
    }
    if (parsed != 0)
        return parsed;
    // The memory is built only after parsing, because the model is needed; the timer table and the
    // bad cells are then laid into the fresh image.
    if (sim_memory_init(chosen.model) != SIM_MEMORY_OK)
        return usage_error("unknown model (see --help)", chosen.model);
    if (chosen.seed_timer_table)
        sim_memory_seed_timer_table((uint32_t)chosen.timer_table);
    for (int i = 0; i < chosen.bad_cell_count; i++)
        sim_memory_add_bad_cell((uint32_t)chosen.bad_cells[i]);
    sim_memory_set_running(chosen.start_running);
    port_set_baud(chosen.baud);

    // The clock starts before anything that records times, so a trace's times count from this
    // point.
    sim_time_init();
    if (chosen.trace_path && trace_open(chosen.trace_path) != TRACE_OK) {
        fprintf(stderr, "relaysim: cannot write the trace %s\n", chosen.trace_path);
        return 1;
    }
    if (port_open(chosen.link_path) != PORT_OK) {
        fprintf(stderr, "relaysim: cannot open a pseudo-terminal%s%s\n", chosen.link_path ? " or link " : "",
                chosen.link_path ? chosen.link_path : "");
        trace_close();
        return 1;
    }
    if (chosen.control_path && control_open(chosen.control_path) != CONTROL_OK) {
        fprintf(stderr, "relaysim: cannot open the control input %s\n", chosen.control_path);
        port_close();
        trace_close();
        return 1;
    }
    // Flushed at once, so a reader of a piped standard output gets the path before any request is
    // sent.
    printf("%s\n", port_device_path());
    fflush(stdout);

    run_loop(chosen.idle_exit_s);

    int exit_code = 0;
    // The dump is written after any end of the loop; a failure changes the exit status to 1, but
    // everything is still closed.
    if (chosen.dump_path && sim_memory_dump(chosen.dump_path) != SIM_MEMORY_OK) {
        fprintf(stderr, "relaysim: cannot write the dump %s\n", chosen.dump_path);
        exit_code = 1;
    }
    control_close();
    port_close();
    trace_close();
    return exit_code;
}
