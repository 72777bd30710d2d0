// Clock, interruptible sleeps and the termination request of relaysim.
#pragma once

#include <cstdint>

// Monotonic time in nanoseconds.
int64_t sim_now_ns(void);
// Seconds since sim_time_init, for the trace.
double sim_elapsed_seconds(int64_t at_ns);

// Records the start time, blocks SIGINT, SIGTERM and SIGHUP (they are only
// delivered inside sim_wait and sim_sleep_until) and ignores SIGPIPE.
void sim_time_init(void);
// Non-zero once a termination signal arrived.
int sim_terminating(void);

// Sleeps until the monotonic deadline. SLEEP_DONE, or SLEEP_TERMINATED when
// a termination signal ended the sleep early.
enum sleep_result { SLEEP_DONE = 0, SLEEP_TERMINATED = -1 };
sleep_result sim_sleep_until(int64_t deadline_ns);
// Waits on the descriptors (poll semantics) for at most timeout_ns
// (negative: no limit) with the termination signals unblocked. Returns
// poll's result; -1 with errno EINTR after a signal.
struct pollfd;
int sim_wait(struct pollfd *fds, unsigned count, int64_t timeout_ns);
