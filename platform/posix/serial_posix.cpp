// Serial port backend on a Linux tty device (a USB adapter, a built-in UART
// or relaysim's pseudo-terminal), through termios. Received bytes are read
// ahead in one system call and handed out one by one.
#include "platform/serial.h"
#include "platform/serial_devices.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

enum {
    READ_AHEAD_SIZE = 4096,
    WRITE_WAIT_MS = 2000,  // longest wait for room in the output queue
};

static int port_fd = -1;
static uint8_t read_ahead[READ_AHEAD_SIZE];
static size_t ahead_first, ahead_end;

static void forget_read_ahead(void)
{
    ahead_first = ahead_end = 0;
}

static void posix_close(void)
{
    if (port_fd >= 0) {
        // A terminal that another process keeps open (a pseudo-terminal's
        // owner) would stay exclusive after the close.
        ioctl(port_fd, TIOCNXCL);
        close(port_fd);  // also releases the lock taken at the open
        port_fd = -1;
    }
    forget_read_ahead();
}

static speed_t speed_of(unsigned long baud, int *known)
{
    static const struct {
        unsigned long baud;
        speed_t speed;
    } speeds[] = {
        {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
    };
    for (const auto &row : speeds)
        if (row.baud == baud) {
            *known = 1;
            return row.speed;
        }
    *known = 0;
    return B0;
}

static void apply_parity(struct termios *settings, char letter)
{
    tcflag_t *c = &settings->c_cflag;
    switch (letter) {
    case 'E':
    case 'e': *c = (*c & ~(tcflag_t)(PARODD | CMSPAR)) | PARENB; break;
    case 'O':
    case 'o': *c = (*c & ~(tcflag_t)CMSPAR) | PARENB | PARODD; break;
    case 'M':
    case 'm': *c |= PARENB | PARODD | CMSPAR; break;
    case 'S':
    case 's': *c = (*c & ~(tcflag_t)PARODD) | PARENB | CMSPAR; break;
    case 'N':
    case 'n': *c &= ~(tcflag_t)(PARENB | PARODD | CMSPAR); break;
    default: break;  // any other letter keeps the driver's parity
    }
}

// What the system said about the last open that failed for another reason
// than those named below.
static char open_said[SERIAL_SAID_MAX];

// The reason of a failed open, for the user's message. A device file with no
// device behind it (ENXIO, ENODEV) is there, so it is not "not found": the
// system's own words say what is wrong.
static serial_result open_reason(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return SERIAL_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return SERIAL_NO_PERMISSION;
    case ENOTTY:
    case EISDIR: return SERIAL_NOT_A_PORT;
    case EBUSY:
    case EWOULDBLOCK: return SERIAL_IN_USE;
    case ENAMETOOLONG: return SERIAL_PATH_TOO_LONG;
    default:
        snprintf(open_said, sizeof open_said, "%s",
                 strerror(error));  // NOLINT(concurrency-mt-unsafe): opened on one thread
        return SERIAL_SYSTEM_SAID;
    }
}

static const char *posix_open_error(void)
{
    return open_said;
}

static int posix_open(unsigned long port, const char *device, unsigned long baud, char parity, int data_bits,
                      int stop_bits)
{
    posix_close();
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return open_reason(errno);
    // The port is not shared, as a COM port opened without sharing is not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        serial_result reason = open_reason(errno);
        close(fd);
        return reason;
    }
    // A terminal another program has made exclusive is its own, also where
    // the system lets this process open it all the same (root).
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        close(fd);
        return SERIAL_IN_USE;
    }
    ioctl(fd, TIOCEXCL);
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        serial_result reason = open_reason(errno);
        close(fd);
        return reason == SERIAL_SYSTEM_SAID ? SERIAL_NOT_A_PORT : reason;
    }
    if (stop_bits != 1 && stop_bits != 2) {
        close(fd);
        return SERIAL_FAILED;
    }
    // Raw bytes both ways: no line editing, no translation, no flow control.
    settings.c_iflag &=
        ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~(tcflag_t)OPOST;
    settings.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(tcflag_t)CRTSCTS;
    settings.c_cflag |= CLOCAL | CREAD;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (data_bits >= 5 && data_bits <= 8)
        settings.c_cflag = (settings.c_cflag & ~(tcflag_t)CSIZE) | sizes[data_bits - 5];
    apply_parity(&settings, parity);
    if (stop_bits == 2)
        settings.c_cflag |= CSTOPB;
    else
        settings.c_cflag &= ~(tcflag_t)CSTOPB;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    int known;
    speed_t speed = speed_of(baud, &known);
    if (known) {
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
    }
    tcsetattr(fd, TCSANOW, &settings);  // a pseudo-terminal takes what it can
    int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &rts);  // RTS held low; refused by a pseudo-terminal
    port_fd = fd;
    forget_read_ahead();
    return SERIAL_OK;
}

static int posix_set_dtr(int on)
{
    if (port_fd < 0)
        return 0;
    int dtr = TIOCM_DTR;
    return ioctl(port_fd, on ? TIOCMBIS : TIOCMBIC, &dtr) == 0;
}

// Writes every byte before returning, waiting for room when the output
// queue is full, at most WRITE_WAIT_MS in all.
static int posix_write(const uint8_t *bytes, size_t length)
{
    if (port_fd < 0)
        return 0;
    size_t done = 0;
    uint32_t start = plat_tick_count();
    while (done < length) {
        ssize_t n = write(port_fd, bytes + done, length - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return 0;
        uint32_t waited = plat_tick_count() - start;
        if (waited >= WRITE_WAIT_MS)
            return 0;
        struct pollfd out = {port_fd, POLLOUT, 0};
        poll(&out, 1, (int)(WRITE_WAIT_MS - waited));
    }
    return 1;
}

static int fill_read_ahead(void)
{
    if (ahead_first < ahead_end)
        return 1;
    if (port_fd < 0)
        return 0;
    ssize_t n;
    do
        n = read(port_fd, read_ahead, sizeof read_ahead);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return 0;
    ahead_first = 0;
    ahead_end = (size_t)n;
    return 1;
}

static int posix_read_byte(void)
{
    if (!fill_read_ahead())
        return SERIAL_NO_BYTE;
    return read_ahead[ahead_first++];
}

static int posix_wait_input(uint32_t milliseconds)
{
    if (ahead_first < ahead_end)
        return 1;
    int timeout = milliseconds > (uint32_t)0x7FFFFFFF ? 0x7FFFFFFF : (int)milliseconds;
    if (port_fd < 0) {
        poll(nullptr, 0, timeout);
        return 0;
    }
    struct pollfd in = {port_fd, POLLIN, 0};
    int ready = poll(&in, 1, timeout);
    if (ready < 0)
        return 1;  // interrupted: let the caller look again
    if (ready == 0)
        return 0;
    // A hung-up terminal reports POLLIN too, for ever, while reads give 0:
    // only bytes actually read count then.
    if ((in.revents & POLLIN) && !(in.revents & (POLLHUP | POLLERR)))
        return 1;
    if ((in.revents & POLLIN) && fill_read_ahead())
        return 1;
    // Hung up (the other end of a pseudo-terminal went away): nothing will
    // come, so let the time pass instead of waking at once again.
    poll(nullptr, 0, timeout);
    return 0;
}

static void posix_purge(void)
{
    if (port_fd >= 0)
        tcflush(port_fd, TCIOFLUSH);
    forget_read_ahead();
}

static const serial_backend posix_backend = {
    posix_open,      posix_close,      posix_set_dtr, posix_write,
    posix_read_byte, posix_wait_input, posix_purge,   posix_open_error,
};

const serial_backend *serial_platform_backend(void)
{
    return &posix_backend;
}

// --- device names ------------------------------------------------------------------
// Port 1 is /dev/ttyS0 unless the environment or the settings name another
// device (see platform/serial.h).

enum {
    DEVICE_TABLE_SIZE = 16,  // port numbers 1..16 can carry a named device
    ENVIRONMENT_NAME_MAX = 32,
};
static const char DEVICE_ENVIRONMENT_PREFIX[] = "RELLINK_PORT";

static char device_table[DEVICE_TABLE_SIZE][SERIAL_DEVICE_MAX];
// Named by a path too long to hold: the entry keeps only its beginning.
static bool device_too_long[DEVICE_TABLE_SIZE];

void serial_platform_set_device(unsigned long port, const char *path)
{
    if (port < 1 || port > DEVICE_TABLE_SIZE)
        return;
    char *entry = device_table[port - 1];
    entry[0] = '\0';
    device_too_long[port - 1] = false;
    if (path) {
        snprintf(entry, SERIAL_DEVICE_MAX, "%s", path);
        device_too_long[port - 1] = strlen(path) >= SERIAL_DEVICE_MAX;
    }
}

// Copies a device path into buffer: SERIAL_OK, or SERIAL_PATH_TOO_LONG when it
// does not fit the layer or the buffer (which then holds its beginning).
static serial_result copy_path(const char *path, bool too_long, char *buffer, size_t size)
{
    size_t length = strlen(path);
    snprintf(buffer, size, "%s", path);
    return too_long || length >= SERIAL_DEVICE_MAX || length >= size ? SERIAL_PATH_TOO_LONG : SERIAL_OK;
}

serial_result serial_platform_device_path(unsigned long port, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return SERIAL_PATH_TOO_LONG;
    // The environment is the choice of one run and wins over the settings.
    char name[ENVIRONMENT_NAME_MAX];
    snprintf(name, sizeof name, "%s%lu", DEVICE_ENVIRONMENT_PREFIX, port);
    const char *value = getenv(name);
    if (value && value[0])
        return copy_path(value, false, buffer, size);
    if (port >= 1 && port <= DEVICE_TABLE_SIZE && device_table[port - 1][0])
        return copy_path(device_table[port - 1], device_too_long[port - 1], buffer, size);
    char own_name[SERIAL_DEVICE_MAX];
    snprintf(own_name, sizeof own_name, "/dev/ttyS%lu", port > 0 ? port - 1 : 0);
    return copy_path(own_name, false, buffer, size);
}

serial_device_source serial_platform_device_source(unsigned long port)
{
    char name[ENVIRONMENT_NAME_MAX];
    snprintf(name, sizeof name, "%s%lu", DEVICE_ENVIRONMENT_PREFIX, port);
    const char *value = getenv(name);
    if (value && value[0])
        return SERIAL_SOURCE_ENVIRONMENT;
    if (port >= 1 && port <= DEVICE_TABLE_SIZE && device_table[port - 1][0])
        return SERIAL_SOURCE_NAMED;
    return SERIAL_SOURCE_DEFAULT;
}
