// The exchange trace: one line per request line received, flushed at once.
//
//   NUMBER TAB T_REQUEST TAB T_DONE TAB REQUEST TAB REPLY TAB NOTE
//
// NUMBER is the request's number as the faults count it, or '-' for a line
// that is no valid request; T_REQUEST is when the line's ':' arrived and
// T_DONE when the reply's last byte left (or the line was refused), both in
// seconds since the start with six decimals. REQUEST and REPLY are the bytes
// exactly as received and sent, CR LF included, with '\' written "\\", CR
// "\r", LF "\n" and any other byte outside '!' to '~' as "\xHH"; REPLY is
// "no reply" when nothing was sent. NOTE is '-', the faults that hit the
// request (comma-separated), or the reason a line was refused (for a line cut to fit the
// trace, with the number of characters it had).
#pragma once

#include <cstdint>

enum trace_result { TRACE_OK = 0, TRACE_OPEN_FAILED = -1 };

trace_result trace_open(const char *path);
void trace_close(void);
// number 0: not a valid request. reply null: no reply.
void trace_exchange(uint32_t number, int64_t request_ns, int64_t done_ns, const char *request, int request_length,
                    const char *reply, int reply_length, const char *note);
