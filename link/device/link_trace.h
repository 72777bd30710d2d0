// The line trace: every exchange of the link appended to a file, one line
// each, in the layout of relaysim's --trace so that the two can be laid side
// by side:
//
//   NUMBER TAB T_SENT TAB T_DONE TAB REQUEST TAB REPLY TAB NOTE
//
// NUMBER counts the request lines sent since the trace was opened, from 1
// ('-' for characters that came without a request of their own: late replies
// thrown away). T_SENT is when the request went to the port and T_DONE when
// the reply's last character came or the attempt was given up, both in
// seconds since the trace was opened, with six decimals. REQUEST and REPLY
// are the characters as sent and received, CR LF included, with '\' written
// "\\", CR "\r", LF "\n" and any other byte outside '!' to '~' as "\xHH";
// REPLY is "no reply" when nothing came, REQUEST "no request" on a '-' line.
// NOTE says what became of the exchange (link/device/link_frames.h). Each
// opening first writes a line beginning with '#' that names the run.
//
// A file that cannot be written is closed, and the failure handler hears of
// it once: the link goes on without the trace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

enum link_trace_result {
    LINK_TRACE_OK = 0,
    LINK_TRACE_NOT_OPENED = -1,     // the file cannot be opened or written (the cause says why)
    LINK_TRACE_PATH_TOO_LONG = -2,  // a path of LINK_TRACE_PATH_MAX characters or more
};

enum {
    LINK_TRACE_PATH_MAX = 1024,    // characters of the file's path, NUL included
    LINK_TRACE_REPLY_KEPT = 1024,  // characters of one reply written; more are counted
    LINK_TRACE_LINE_MAX = 16384,   // one line as written (every character may take four)
    LINK_TRACE_HEADING_MAX = 512,  // the run's line, cut to fit
};

// Opens the trace at path for appending and writes heading (without its '#'
// and line end) as the run's first line; any trace open before is closed.
// LINK_TRACE_OK, or another result with the file's cause in *cause
// (PLAT_FILE_OK for a path too long); the trace is then off.
link_trace_result link_trace_open(const char *path, const char *heading, plat_file_result *cause);
// Closes the trace; safe when none is open.
void link_trace_close(void);
// Non-zero while a trace is being written.
int link_trace_on(void);
// Called once, on the link's thread, when the open trace cannot be written
// any more (the trace is then off); NULL: nobody hears of it.
void link_trace_set_failure_handler(void (*on_failure)(const char *path, plat_file_result cause));
// Writes one exchange under the next number, or under '-' with "no request"
// for request NULL; reply NULL writes "no reply"; reply_total above
// reply_length adds how many characters the reply had to the note. Times are
// plat_time_us values.
void link_trace_exchange(uint64_t sent_us, uint64_t done_us, const char *request, size_t request_length,
                         const char *reply, size_t reply_length, size_t reply_total, const char *note);
