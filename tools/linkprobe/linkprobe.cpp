// linkprobe: drives the dialogue module's device link from the command line,
// one operation per word, each answered by one line on standard output. The
// end-to-end tests run it against relaysim; it is also the download
// benchmark.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <string>
#include <vector>

#include "common/project_layout.h"
#include "common/text.h"
#include "link/device/link_frames.h"
#include "link/device/download.h"
#include "link/device/program_check.h"
#include "link/frame/download_view.h"
#include "link/device/online.h"
#include "link/device/relay.h"
#include "link/device/serial_port.h"
#include "platform/platform.h"

// Printed on standard output for --help. It goes to standard error, with EXIT_USAGE, when
// getopt_long rejects an option. The operations it lists are the words run_operation recognises.
static const char USAGE[] = "Usage: linkprobe [OPTION]... OPERATION...\n"
                            "Runs the device link's operations in order; each prints one line that starts\n"
                            "with its name and its result code.\n"
                            "\n"
                            "Options (before the operations):\n"
                            "  --port N            port number (default 1)\n"
                            "  --device PATH       the device of port N (Linux)\n"
                            "  --firmware 0|1      firmware flag (default 0)\n"
                            "  --fast 0|1          1: planned download with read-back (default); 0: exact\n"
                            "  --byte-timeout MS   wait per reply character (default 3000)\n"
                            "\n"
                            "Operations:\n"
                            "  open | close | open-stop-bits N\n"
                            "  connect | run | stop | state\n"
                            "  read ADDRESS COUNT CAPACITY       prints the data in hex\n"
                            "  write ADDRESS HEXBYTES            mem_write\n"
                            "  download PROJECT | download-image IMAGE SIDE|-    prints the progress\n"
                            "  program PROJECT                   the download with its status texts\n"
                            "  debug FILE                        loads FILE upper-cased as the debug text\n"
                            "  var-read OPERAND | var-write OPERAND VALUE\n"
                            "  host-read W1 W2 W3 W4 | host-write W1 W2 W3 W4   words in hex\n"
                            "  activity | sleep MS\n"
                            "  check PROJECT                     the program check of a connection without\n"
                            "                                    download: the timer table's search, then the\n"
                            "                                    comparison; timed like bench\n"
                            "  bench PROJECT                     download_image timed: wall and CPU time\n"
                            "                                    (std::clock: process CPU time on Linux, wall\n"
                            "                                    time on Windows)\n"
                            "  bench-program PROJECT             the project's download (with --fast 1 only\n"
                            "                                    what differs) timed like bench; prints\n"
                            "                                    unchanged=1 when nothing was written\n"
                            "Numbers are decimal or 0x hexadecimal.\n";

// EXIT_USAGE is the exit code for a rejected option or for operation words that do not parse. A
// full run exits with 0, and a download view that ends with a nonzero code exits with 1.
enum { PATH_SIZE = 1024, EXIT_USAGE = 2 };

enum option_code {
    OPTION_HELP = 'h',
    // Long-only options start at 256, above any character value. Their codes therefore never clash
    // with a short option such as 'h', which getopt_long returns as the letter itself.
    OPTION_PORT = 256,
    OPTION_DEVICE,
    OPTION_FIRMWARE,
    OPTION_FAST,
    OPTION_BYTE_TIMEOUT
};

// Each entry maps a long option to its option_code. getopt_long finds the end of the table by the
// all-null entry.
static const struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPTION_HELP},
    {"port", required_argument, nullptr, OPTION_PORT},
    {"device", required_argument, nullptr, OPTION_DEVICE},
    {"firmware", required_argument, nullptr, OPTION_FIRMWARE},
    {"fast", required_argument, nullptr, OPTION_FAST},
    {"byte-timeout", required_argument, nullptr, OPTION_BYTE_TIMEOUT},
    {nullptr, 0, nullptr, 0},
};

// --port sets it before any operation runs, so every operation on one command line uses the same
// port. The open and open-stop-bits operations read it, and main passes it to serial_set_device.
static unsigned long port = 1;
// Percentages gathered by collect_progress during a download. The download and download-image
// operations clear it before they start and print it after.
static std::vector<unsigned> progress;
// Kept for the whole run, so the pointer that load_debug hands to online_set_debug_text stays
// valid until the next debug operation clears and refills it.
static std::string debug_text;

// Progress callback that main installs and the program operation reinstalls. It keeps every
// percentage in call order and drops the phase.
static void collect_progress(unsigned percentage, download_phase)
{
    progress.push_back(percentage);
}

// strtoul with base 0 takes decimal and 0x-prefixed hexadecimal, so "0x20" gives 32. Text that is
// not a number yields 0 with no error, and the operation then runs with 0.
static unsigned long number(const char *text)
{
    return strtoul(text, nullptr, 0);
}

// Appends the list comma-separated after one space: percentages 0, 50 and 100 print "
// progress=0,50,100". With no progress the text ends at " progress=".
static void print_progress(void)
{
    printf(" progress=");
    for (size_t i = 0; i < progress.size(); i++)
        printf("%s%u", i ? "," : "", progress[i]);
}

// <project>/BIN/ZUZOV2/_MAIN<extension>, whatever its length.
static std::string project_file(const char *project, const char *extension)
{
    // The first call gets no buffer, and its result is taken as the path's length. The vector then
    // holds that many characters plus the terminator, and the second call fills it.
    int length = project_main_path(nullptr, 0, project, extension);
    // A length of zero or less leaves a one-character buffer, so the function then returns an
    // empty string.
    std::vector<char> path(length > 0 ? (size_t)length + 1 : 1, '\0');
    project_main_path(path.data(), path.size(), project, extension);
    return path.data();
}

// The download's texts, as the frame would show them, on standard output.
static void ui_status(unsigned message, unsigned seconds)
{
    printf("ui status %u %u\n", message, seconds);
}
static void ui_close(void)
{
    printf("ui close\n");
}
static void ui_bar(void)
{
    printf("ui bar\n");
}
static void ui_progress(unsigned percentage)
{
    printf("ui progress %u\n", percentage);
}
static void ui_message(unsigned message)
{
    printf("ui message %u\n", message);
}
static void ui_message_text(const char *text)
{
    printf("ui text %s\n", text);
}
static void ui_warning_text(const char *text)
{
    printf("ui warning %s\n", text);
}
// Ending the download view ends linkprobe: stdout is flushed and the port closed before exit.
// Operations still on the command line after program do not run. Any nonzero code becomes exit
// status 1.
static void ui_end(int code)
{
    printf("ui end %d\n", code);
    fflush(stdout);
    serial_close();
    exit(code == 0 ? 0 : 1);  // NOLINT(concurrency-mt-unsafe): linkprobe runs no other thread
}
// The entries fill download_view_ops in its declared order. ui_warning_text fills two slots and
// the last is left null. The view is installed only for the length of the program operation.
static const download_view_ops console_ui = {ui_status, ui_close,        ui_bar,          ui_progress,     ui_message,
                                             ui_end,    ui_message_text, ui_warning_text, ui_warning_text, nullptr};

// Printed as the "debug" operation's answer.
enum debug_load_result { DEBUG_LOADED = 0, DEBUG_UNREADABLE = -1 };

// Returns DEBUG_UNREADABLE without touching the current text when the file cannot be opened.
// Otherwise it replaces the text and hands it to the online module.
static debug_load_result load_debug(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return DEBUG_UNREADABLE;
    // Cleared only after the file opened, so a failed debug operation leaves the previous text in
    // force.
    debug_text.clear();
    int c;
    while ((c = fgetc(file)) != EOF)
        debug_text += (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
    fclose(file);
    // Called once the whole file is in debug_text. The pointer stays valid as long as debug_text
    // is not changed again.
    online_set_debug_text(debug_text.c_str());
    return DEBUG_LOADED;
}

// Prints the connect operation's line: the code from relay_connect, then the layout the relay
// module holds after it. ed_model is shown as 1 or 0 and the timer table as four hex digits.
static void print_layout(int code)
{
    const relay_layout *l = relay_layout_get();
    printf("connect %d inputs=%u extension=%u ed=%d input_base=%d z_base=%d m_base=%d q_base=%d "
           "timer_table=0x%04X\n",
           code, l->input_count, l->extension_inputs, l->ed_model ? 1 : 0, l->input_base, l->z_base, l->m_base,
           l->q_base, (unsigned)l->timer_table);
}

// Times one download_image of the project's image and parameter files, both named through
// project_file. It prints the code, the number of exchanges sent and both times.
static void bench(const char *project)
{
    std::string image = project_file(project, PROJECT_EXT_IMAGE);
    std::string side = project_file(project, PROJECT_EXT_PARAMETERS);
    // The exchange count is the growth of send_activity across the call, so exchanges of earlier
    // operations on the same command line are not counted.
    int sent_before = send_activity.load();
    // The CPU clock starts before and stops after the wall clock, so the measured wall span lies
    // inside the CPU span.
    std::clock_t cpu_start = std::clock();
    auto wall_start = std::chrono::steady_clock::now();
    int code = download_image(image.c_str(), side.c_str());
    auto wall_end = std::chrono::steady_clock::now();
    std::clock_t cpu_end = std::clock();
    double wall_ms = std::chrono::duration<double, std::milli>(wall_end - wall_start).count();
    // Clock ticks become milliseconds: with CLOCKS_PER_SEC at 1000000, 250000 ticks give 1000.0 ×
    // 250000 / 1000000 = 250.0 ms.
    double cpu_ms = 1000.0 * (double)(cpu_end - cpu_start) / CLOCKS_PER_SEC;
    printf("bench %d exchanges=%d wall_ms=%.1f cpu_ms=%.1f\n", code, send_activity.load() - sent_before, wall_ms,
           cpu_ms);
}

// The whole download of a project as rellink runs it, timed like bench.
static void bench_program(const char *project)
{
    // The same measurement as bench, wrapped around download_project instead of download_image,
    // with the same order of clock readings.
    int sent_before = send_activity.load();
    std::clock_t cpu_start = std::clock();
    auto wall_start = std::chrono::steady_clock::now();
    download_outcome outcome;
    // download_project fills outcome. Its unchanged flag becomes the 1 or 0 at the end of the
    // printed line.
    int code = download_project(project, &outcome);
    auto wall_end = std::chrono::steady_clock::now();
    std::clock_t cpu_end = std::clock();
    double wall_ms = std::chrono::duration<double, std::milli>(wall_end - wall_start).count();
    double cpu_ms = 1000.0 * (double)(cpu_end - cpu_start) / CLOCKS_PER_SEC;
    printf("bench-program %d exchanges=%d wall_ms=%.1f cpu_ms=%.1f unchanged=%d\n", code,
           send_activity.load() - sent_before, wall_ms, cpu_ms, outcome.unchanged ? 1 : 0);
}

enum { NO_OPERATION = -1 };

// Runs the operation at argv[i]; returns the index after it, or NO_OPERATION
// when the words do not make an operation.
static int run_operation(int argc, char **argv, int i)
{
    // Each branch prints exactly one line that starts with the operation's name. Branches without
    // arguments fall to the final return i + 1. The others return i plus one plus the number of
    // words they took.
    const char *op = argv[i];
    // True when at least count words follow the operation. With argc 4 and the operation at i = 2,
    // need(1) holds (3 < 4) and need(2) does not. An operation without enough words matches no
    // branch and ends as NO_OPERATION.
    auto need = [&](int count) { return i + count < argc; };
    if (!strcmp(op, "open")) {
        printf("open %d\n", relay_port_open(port));
    } else if (!strcmp(op, "open-stop-bits") && need(1)) {
        // Opens the port directly with the relay's baud, parity and data bits, but with the stop
        // bits from the command line instead of relay_port_open's settings.
        printf("open-stop-bits %d\n",
               serial_open(port, RELAY_BAUD, RELAY_PARITY, RELAY_DATA_BITS, (int)number(argv[i + 1])));
        return i + 2;
    } else if (!strcmp(op, "close")) {
        // close has no result of its own, so its line always reports 0.
        serial_close();
        printf("close 0\n");
    } else if (!strcmp(op, "connect")) {
        print_layout(relay_connect());
    } else if (!strcmp(op, "run")) {
        printf("run %d\n", relay_run());
    } else if (!strcmp(op, "stop")) {
        printf("stop %d\n", relay_stop());
    } else if (!strcmp(op, "state")) {
        printf("state %d\n", relay_run_state());
    } else if (!strcmp(op, "read") && need(3)) {
        // capacity is both the buffer's size and the size given to mem_read. A capacity of 0 still
        // allocates one byte so the buffer has storage, and then no data is printed.
        unsigned long capacity = number(argv[i + 3]);
        std::vector<uint8_t> buffer(capacity ? capacity : 1);
        int code = mem_read((uint32_t)number(argv[i + 1]), (unsigned)number(argv[i + 2]), buffer.data(), capacity);
        printf("read %d ", code);
        // Data is printed only on code 0, as capacity bytes of two hex digits each, whatever COUNT
        // was.
        for (unsigned long k = 0; code == 0 && k < capacity; k++)
            printf("%02X", buffer[k]);
        printf("\n");
        return i + 4;
    } else if (!strcmp(op, "write") && need(2)) {
        const char *hex = argv[i + 2];
        // Two hex digits make one byte, so half the text's length plus one is room enough: "A1B2"
        // gets 3 bytes and decodes to 2.
        std::vector<char> bytes(strlen(hex) / 2 + 1);
        int length = hex_decode_text(hex, bytes.data(), bytes.size());
        // Hex that does not decode ends the whole run with the usage exit, as an unknown operation
        // word does.
        if (length == HEX_NOT_DECODED)
            return NO_OPERATION;
        // Only the decoded length is sent, not the buffer's size.
        printf("write %d\n", mem_write((uint32_t)number(argv[i + 1]), (size_t)length,
                                       reinterpret_cast<const uint8_t *>(bytes.data())));
        return i + 3;
    } else if (!strcmp(op, "check") && need(1)) {
        int sent_before = send_activity.load();
        std::clock_t cpu_start = std::clock();
        auto wall_start = std::chrono::steady_clock::now();
        // The timer table's search runs first and inside the timed span, so its exchanges and time
        // count with the comparison's. The timer_table printed is the one the search left in the
        // layout.
        int located = relay_locate_timer_table();
        uint32_t difference = 0;
        // Given with its size to check_program_noted and printed as the line's last field, after
        // "note=".
        char note[1024];
        int code = check_program_noted(argv[i + 1], &difference, note, sizeof note);
        auto wall_end = std::chrono::steady_clock::now();
        double wall_ms = std::chrono::duration<double, std::milli>(wall_end - wall_start).count();
        double cpu_ms = 1000.0 * (double)(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        printf("check %d located=%d timer_table=0x%04X difference=0x%04X exchanges=%d wall_ms=%.1f cpu_ms=%.1f "
               "note=%s\n",
               code, located, (unsigned)relay_layout_get()->timer_table, (unsigned)difference,
               send_activity.load() - sent_before, wall_ms, cpu_ms, note);
        return i + 2;
    } else if (!strcmp(op, "bench") && need(1)) {
        bench(argv[i + 1]);
        return i + 2;
    } else if (!strcmp(op, "bench-program") && need(1)) {
        bench_program(argv[i + 1]);
        return i + 2;
    } else if (!strcmp(op, "download") && need(1)) {
        // Cleared so that the printed list holds only this download's percentages.
        progress.clear();
        // Both file names are built by project_file from the same project word.
        int code = download_image(project_file(argv[i + 1], PROJECT_EXT_IMAGE).c_str(),
                                  project_file(argv[i + 1], PROJECT_EXT_PARAMETERS).c_str());
        printf("download %d", code);
        print_progress();
        printf(" timer_table=0x%04X image_base=0x%04X\n", (unsigned)relay_layout_get()->timer_table,
               (unsigned)relay_layout_get()->image_base);
        return i + 2;
    } else if (!strcmp(op, "download-image") && need(2)) {
        progress.clear();
        // A SIDE word of "-" passes null instead of a side file. Any other word is taken as the
        // side file's path.
        int code = download_image(argv[i + 1], strcmp(argv[i + 2], "-") ? argv[i + 2] : nullptr);
        printf("download-image %d", code);
        print_progress();
        printf("\n");
        return i + 3;
    } else if (!strcmp(op, "program") && need(1)) {
        // The console view is installed only around download_program and removed after it, so
        // later downloads print no ui lines.
        download_view_set(&console_ui);
        printf("program %d\n", download_program(argv[i + 1]));
        download_view_set(nullptr);
        // Puts collect_progress back as the progress callback, as main set it, so the download
        // operations that follow gather their percentages again.
        relay_set_progress_callback(collect_progress);
        return i + 2;
    } else if (!strcmp(op, "debug") && need(1)) {
        printf("debug %d\n", load_debug(argv[i + 1]));
        return i + 2;
    } else if (!strcmp(op, "var-read") && need(1)) {
        int32_t value = 0;
        int status = read_relay_variable(argv[i + 1], &value);
        printf("var-read %d %ld\n", status, (long)value);
        return i + 2;
    } else if (!strcmp(op, "var-write") && need(2)) {
        // strtol keeps a sign, so VALUE may be negative, such as -5. The other numbers go through
        // strtoul.
        printf("var-write %d\n", write_relay_variable(argv[i + 1], (int32_t)strtol(argv[i + 2], nullptr, 0)));
        return i + 3;
    } else if ((!strcmp(op, "host-read") || !strcmp(op, "host-write")) && need(4)) {
        // Each word is read as hexadecimal with or without 0x ("1A" gives 0x001A) and cut to 16
        // bits.
        uint16_t w[4];
        for (int k = 0; k < 4; k++)
            w[k] = (uint16_t)strtoul(argv[i + 1 + k], nullptr, 16);
        // op[5] tells the two apart: it is 'r' in "host-read" and 'w' in "host-write".
        if (op[5] == 'r')
            host_read_request(&w[0], &w[1], &w[2], &w[3]);
        else
            host_write_request(&w[0], &w[1], &w[2], &w[3]);
        // Both requests take the words by pointer. The line prints the words as they are after the
        // call.
        printf("%s %04X %04X %04X %04X\n", op, w[0], w[1], w[2], w[3]);
        return i + 5;
    } else if (!strcmp(op, "activity")) {
        // Prints the current totals of the send and receive counters, which grow over the whole
        // run.
        printf("activity %d %d\n", send_activity.load(), receive_activity.load());
    } else if (!strcmp(op, "sleep") && need(1)) {
        plat_sleep((uint32_t)number(argv[i + 1]));
        printf("sleep 0\n");
        return i + 2;
    } else {
        return NO_OPERATION;
    }
    return i + 1;
}

int main(int argc, char **argv)
{
    int firmware = 0;
    const char *device = nullptr;
    opterr = 0;  // a wrong option shows the usage instead
    int code;
    // "+": the options end at the first operation (whose words may start with '-').
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread, the options read once at the start
    while ((code = getopt_long(argc, argv, "+h", LONG_OPTIONS, nullptr)) != -1) {
        switch (code) {
        case OPTION_HELP: fputs(USAGE, stdout); return 0;
        // --port only stores the number. It takes effect when an operation opens the port or main
        // names its device.
        case OPTION_PORT: port = number(optarg); break;
        case OPTION_DEVICE: device = optarg; break;
        case OPTION_FIRMWARE: firmware = (int)number(optarg); break;
        // --fast and --byte-timeout are applied as soon as they are read, so they hold before the
        // first operation.
        case OPTION_FAST: relay_set_fast_download((int)number(optarg)); break;
        case OPTION_BYTE_TIMEOUT: link_set_byte_timeout((uint32_t)number(optarg)); break;
        // With opterr at 0, getopt_long returns '?' silently for an unknown option or a missing
        // argument, and only this usage text is shown.
        default: fputs(USAGE, stderr); return EXIT_USAGE;
        }
    }
    // With "+", getopt_long stops at the first word that is not an option, so optind points at the
    // first operation.
    int i = optind;
    // Applied after all options are read, so --device names the device of the last --port whatever
    // order they came in.
    if (device)
        serial_set_device(port, device);
    // The firmware flag and the progress callback are set once before the first operation, so
    // every operation runs with them.
    relay_set_firmware(firmware);
    relay_set_progress_callback(collect_progress);
    while (i < argc) {
        // The first word that is no operation stops the run with exit 2. Lines already printed for
        // earlier operations stay on stdout.
        int next = run_operation(argc, argv, i);
        if (next == NO_OPERATION) {
            fprintf(stderr, "linkprobe: cannot run '%s'\n", argv[i]);
            serial_close();
            return EXIT_USAGE;
        }
        // Flushed after each operation, so a reader on a pipe sees each answer line as it is
        // written rather than at exit.
        fflush(stdout);
        i = next;
    }
    // The port is closed on both of main's ways out of the operation loop, the rejection above and
    // the normal end.
    serial_close();
    return 0;
}
