/*
 * Writes one tab-separated line per exchange to a single file opened by trace_open. trace_exchange
 * does nothing until the file is open, or after trace_close. Request and reply bytes pass through
 * write_escaped, so tabs and line ends they contain cannot break the layout.
 */
#include "tools/relaysim/sim_trace.h"

#include "tools/relaysim/sim_time.h"

#include <cstdio>

static FILE *trace_file;

trace_result trace_open(const char *path)
{
    trace_file = fopen(path, "w");
    return trace_file ? TRACE_OK : TRACE_OPEN_FAILED;
}

void trace_close(void)
{
    if (trace_file)
        fclose(trace_file);
    trace_file = nullptr;
}

static void write_escaped(const char *bytes, int length)
{
    for (int i = 0; i < length; i++) {
        unsigned char byte = (unsigned char)bytes[i];
        // Backslash is doubled first so a received backslash cannot be mistaken for an escape; a
        // tab (0x09) becomes "\x09" and a space becomes "\x20".
        if (byte == '\\')
            fputs("\\\\", trace_file);
        else if (byte == '\r')
            fputs("\\r", trace_file);
        else if (byte == '\n')
            fputs("\\n", trace_file);
        else if (byte >= '!' && byte <= '~')
            fputc(byte, trace_file);
        else
            fprintf(trace_file, "\\x%02X", byte);
    }
}

void trace_exchange(uint32_t number, int64_t request_ns, int64_t done_ns, const char *request, int request_length,
                    const char *reply, int reply_length, const char *note)
{
    if (!trace_file)
        return;
    // Number 0 marks a line that is no valid request and is printed as '-'.
    if (number)
        fprintf(trace_file, "%u\t", number);
    else
        fputs("-\t", trace_file);
    fprintf(trace_file, "%.6f\t%.6f\t", sim_elapsed_seconds(request_ns), sim_elapsed_seconds(done_ns));
    write_escaped(request, request_length);
    fputc('\t', trace_file);
    if (reply)
        write_escaped(reply, reply_length);
    else
        fputs("no reply", trace_file);
    // A null note and an empty note both print '-'.
    fprintf(trace_file, "\t%s\n", note && note[0] ? note : "-");
    // Flushed after each line so every exchange already traced is in the file even if relaysim
    // stops abruptly.
    fflush(trace_file);
}
