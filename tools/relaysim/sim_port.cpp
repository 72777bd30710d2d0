/*
 * Provides the simulated serial port as a pseudo-terminal: the simulator reads and writes the
 * master side, while a client opens the terminal side through its device path or an optional
 * symbolic link. port_open sets things up in order and calls port_close on any failure, which
 * releases whatever had been opened; descriptors, paths, client count and pacing rate are file
 * statics shared by every function. An inotify watch on the terminal device counts client opens
 * and closes so port_on_watch_event can reset the terminal once the last client has gone.
 * port_send paces output by character time, and write_all waits out a full terminal queue up to a
 * stall limit.
 */
#include "tools/relaysim/sim_port.h"

#include "tools/relaysim/sim_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static int master_fd = -1;
static int terminal_fd = -1;  // held open so the master never sees a hang-up
static int watch_fd = -1;     // open and close notices of the terminal
static int client_opens;      // clients' opens not yet closed
static char device_path[PORT_PATH_MAX];
static char link_path_made[PORT_PATH_MAX];
// Time one character takes at the set baud rate; 0 means unpaced.
static int64_t character_ns;

static port_result make_link(const char *link_path)
{
    // A path that link_path_made cannot hold is refused, since port_close needs it to remove the
    // link later.
    if (strlen(link_path) >= sizeof link_path_made)
        return PORT_LINK_FAILED;
    struct stat existing;
    // Only an existing symbolic link is replaced; a regular file or directory at that path makes
    // this fail and is left alone.
    if (lstat(link_path, &existing) == 0) {
        if (!S_ISLNK(existing.st_mode))
            return PORT_LINK_FAILED;
        if (unlink(link_path) != 0)
            return PORT_LINK_FAILED;
    }
    if (symlink(device_path, link_path) != 0)
        return PORT_LINK_FAILED;
    snprintf(link_path_made, sizeof link_path_made, "%s", link_path);
    return PORT_OK;
}

port_result port_open(const char *link_path)
{
    master_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_fd < 0)
        return PORT_OPEN_FAILED;
    if (grantpt(master_fd) != 0 || unlockpt(master_fd) != 0 ||
        ptsname_r(master_fd, device_path, sizeof device_path) != 0) {
        port_close();
        return PORT_OPEN_FAILED;
    }
    terminal_fd = open(device_path, O_RDWR | O_NOCTTY);
    if (terminal_fd < 0) {
        port_close();
        return PORT_OPEN_FAILED;
    }
    struct termios settings;
    // The terminal side goes raw at 115200 so a client sees bytes unchanged; if the settings
    // cannot be read they are left as they are.
    if (tcgetattr(terminal_fd, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetispeed(&settings, B115200);
        cfsetospeed(&settings, B115200);
        tcsetattr(terminal_fd, TCSANOW, &settings);
    }
    int flags = fcntl(master_fd, F_GETFL);
    // Non-blocking, so write_all gets EAGAIN when the terminal's input queue is full instead of
    // hanging.
    fcntl(master_fd, F_SETFL, flags | O_NONBLOCK);
    fcntl(master_fd, F_SETFD, FD_CLOEXEC);
    fcntl(terminal_fd, F_SETFD, FD_CLOEXEC);

    // Without the watch everything works except the clean-up after a client.
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Added after terminal_fd was opened, so the simulator's own open is never counted as a
    // client.
    if (watch_fd >= 0 && inotify_add_watch(watch_fd, device_path, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(watch_fd);
        watch_fd = -1;
    }

    // The link comes last, so it only exists for a port that is already usable; its failure undoes
    // everything.
    if (link_path && make_link(link_path) != PORT_OK) {
        port_close();
        return PORT_LINK_FAILED;
    }
    return PORT_OK;
}

const char *port_device_path(void)
{
    return device_path;
}

int port_fd(void)
{
    return master_fd;
}

int port_watch_fd(void)
{
    return watch_fd;
}

void port_on_watch_event(void)
{
    alignas(struct inotify_event) char notices[PORT_WATCH_BUFFER];
    int closed = 0;
    ssize_t got;
    // The watch is non-blocking, so reading until read fails drains every queued notice in one
    // call.
    while ((got = read(watch_fd, notices, sizeof notices)) > 0) {
        for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= got;) {
            const struct inotify_event *notice = (const struct inotify_event *)(notices + at);
            if (notice->mask & IN_OPEN)
                client_opens++;
            if (notice->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                client_opens--;
                closed = 1;
            }
            // Lost notices: count nobody, the next close cleans up.
            if (notice->mask & IN_Q_OVERFLOW)
                client_opens = 0;
            at += (ssize_t)sizeof(struct inotify_event) + notice->len;
        }
    }
    // Only after a close with no opens left: TIOCNXCL clears exclusive mode a client may have set
    // and TCIFLUSH drops replies it never read, so the next client starts clean. The count is
    // clamped since an overflow reset can drive it negative.
    if (closed && client_opens <= 0) {
        client_opens = 0;
        ioctl(terminal_fd, TIOCNXCL);
        tcflush(terminal_fd, TCIFLUSH);
    }
}

void port_close(void)
{
    if (link_path_made[0]) {
        char target[PORT_PATH_MAX];
        // The link is removed only while it still points at this device; one replaced in the
        // meantime stays. One byte is kept back for the NUL.
        ssize_t length = readlink(link_path_made, target, sizeof target - 1);
        if (length >= 0) {
            target[length] = '\0';
            if (strcmp(target, device_path) == 0)
                unlink(link_path_made);
        }
        link_path_made[0] = '\0';
    }
    // Each descriptor is tested against -1, so this also works on a partly opened port, as
    // port_open relies on.
    if (watch_fd >= 0)
        close(watch_fd);
    watch_fd = -1;
    if (terminal_fd >= 0)
        close(terminal_fd);
    if (master_fd >= 0)
        close(master_fd);
    terminal_fd = -1;
    master_fd = -1;
}

void port_set_baud(long baud)
{
    // A baud of 0 or below gives 0 and turns pacing off.
    character_ns = baud > 0 ? (int64_t)PORT_BITS_PER_CHARACTER * 1000000000 / baud : 0;
}

int64_t port_character_ns(void)
{
    return character_ns;
}

// Writes everything, waiting while the terminal's input queue is full.
static port_result write_all(const char *bytes, int length)
{
    // The deadline is fixed once per call, so all waits across partial writes together last at
    // most PORT_WRITE_STALL_MS.
    int64_t stall_deadline = sim_now_ns() + (int64_t)PORT_WRITE_STALL_MS * 1000000;
    while (length > 0) {
        ssize_t written = write(master_fd, bytes, (size_t)length);
        if (written > 0) {
            bytes += written;
            length -= (int)written;
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return PORT_STALLED;
        int64_t remaining = stall_deadline - sim_now_ns();
        if (remaining <= 0)
            return PORT_STALLED;
        struct pollfd writable = {master_fd, POLLOUT, 0};
        // A failed wait ends the send only when termination is pending; otherwise the loop tries
        // the write again.
        if (sim_wait(&writable, 1, remaining) < 0 && sim_terminating())
            return PORT_TERMINATED;
    }
    return PORT_OK;
}

port_result port_send(const char *bytes, int length, int64_t start_ns, int64_t *done_ns)
{
    if (sim_sleep_until(start_ns) != SLEEP_DONE)
        return PORT_TERMINATED;
    if (character_ns == 0) {
        port_result result = write_all(bytes, length);
        *done_ns = sim_now_ns();
        return result;
    }
    int64_t begin = sim_now_ns();
    int sent = 0;
    while (sent < length) {
        // Characters whose time has passed since begin: byte i goes out at begin + (i + 1)
        // character times, as it would finish on the wire, so with 1 ms characters three bytes
        // leave at 1, 2 and 3 ms. A late wake sends all overdue bytes in one write.
        int due = (int)((sim_now_ns() - begin) / character_ns);
        if (due > length)
            due = length;
        if (due > sent) {
            port_result result = write_all(bytes + sent, due - sent);
            if (result != PORT_OK) {
                *done_ns = sim_now_ns();
                return result;
            }
            sent = due;
            continue;
        }
        // Wake when the next byte is due, at most once per step, and never
        // after the moment the last byte is due.
        int64_t next_due = begin + (int64_t)(sent + 1) * character_ns;
        int64_t last_due = begin + (int64_t)length * character_ns;
        int64_t wake = sim_now_ns() + PORT_PACING_STEP_NS;
        if (wake < next_due)
            wake = next_due;
        if (wake > last_due)
            wake = last_due;
        if (sim_sleep_until(wake) != SLEEP_DONE)
            return PORT_TERMINATED;
    }
    *done_ns = sim_now_ns();
    return PORT_OK;
}
