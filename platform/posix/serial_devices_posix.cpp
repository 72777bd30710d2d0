// The serial devices of a Linux machine: the tty devices of UARTs, USB
// adapters and modems under /dev, their names under /dev/serial/by-id, and
// the UUCP lock files by which terminal programs say a device is theirs.
#include "platform/serial_devices.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    NAME_MAX_KEPT = 64,    // a device's name under /dev
    LOCK_TEXT_MAX = 64,    // the process number in a lock file
    BY_ID_NAMES_MAX = 256  // entries of /dev/serial/by-id looked at
};

static const char *const CLASSES[] = {"ttyS", "ttyUSB", "ttyACM"};
static const char BY_ID_FOLDER[] = "/dev/serial/by-id";

struct found_device {
    int kind;  // index into CLASSES
    long number;
    char name[NAME_MAX_KEPT];
};

// The class and number of a /dev name such as ttyUSB0; false for any other.
static bool classify(const char *name, int *kind, long *number)
{
    for (int k = 0; k < static_cast<int>(sizeof CLASSES / sizeof CLASSES[0]); k++) {
        size_t length = strlen(CLASSES[k]);
        if (strncmp(name, CLASSES[k], length) != 0 || !name[length])
            continue;
        const char *digits = name + length;
        if (strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 6)
            continue;
        *kind = k;
        *number = strtol(digits, nullptr, 10);
        return true;
    }
    return false;
}

// A ttyS device is a UART only when the kernel found one behind it: the
// serial driver makes placeholders whose UART type is unknown (0). The
// type is in sysfs for every user; where it is not, the driver is asked.
static bool uart_present(const char *name)
{
    char path[PATH_MAX];
    snprintf(path, sizeof path, "/sys/class/tty/%s/type", name);
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        char text[LOCK_TEXT_MAX];
        ssize_t length = read(fd, text, sizeof text - 1);
        close(fd);
        if (length > 0) {
            text[length] = 0;
            return strtol(text, nullptr, 10) != PORT_UNKNOWN;
        }
    }
    snprintf(path, sizeof path, "/dev/%s", name);
    fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;  // held for another program alone: it is in use
    struct serial_struct info;
    bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return present;
}

static int by_kind_and_number(const void *a, const void *b)
{
    const found_device *first = static_cast<const found_device *>(a);
    const found_device *second = static_cast<const found_device *>(b);
    if (first->kind != second->kind)
        return first->kind - second->kind;
    return first->number < second->number ? -1 : first->number > second->number;
}

// The by-id names that lead to device, joined by ", ".
static void by_id_names(const char *device, char *names, size_t size)
{
    names[0] = 0;
    DIR *folder = opendir(BY_ID_FOLDER);
    if (!folder)
        return;
    int seen = 0;
    for (struct dirent *entry; (entry = readdir(folder)) != nullptr && seen < BY_ID_NAMES_MAX; seen++) {
        if (entry->d_name[0] == '.')
            continue;
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s/%s", BY_ID_FOLDER, entry->d_name);
        if (!serial_platform_same_device(path, device))
            continue;
        // Names that would not fit whole are left out, never cut.
        size_t used = strlen(names);
        size_t needed = (used ? 2 : 0) + strlen(path);
        if (used + needed >= size)
            continue;
        memcpy(names + used, ", ", used ? 2 : 0);
        memcpy(names + used + (used ? 2 : 0), path, strlen(path) + 1);
    }
    closedir(folder);
}

int serial_platform_each_device(void (*visit)(const char *device, const char *by_id, void *context), void *context)
{
    static found_device found[SERIAL_LIST_MAX];
    int count = 0;
    DIR *dev = opendir("/dev");
    if (!dev)
        return 0;
    for (struct dirent *entry; (entry = readdir(dev)) != nullptr && count < SERIAL_LIST_MAX;) {
        found_device *f = &found[count];
        size_t length = strlen(entry->d_name);
        if (length >= sizeof f->name || !classify(entry->d_name, &f->kind, &f->number))
            continue;
        if (f->kind == 0 && !uart_present(entry->d_name))
            continue;
        memcpy(f->name, entry->d_name, length + 1);  // it fits: checked above
        count++;
    }
    closedir(dev);
    qsort(found, static_cast<size_t>(count), sizeof found[0], by_kind_and_number);
    for (int i = 0; i < count; i++) {
        char device[NAME_MAX_KEPT + 8];
        snprintf(device, sizeof device, "/dev/%s", found[i].name);
        static char names[SERIAL_BY_ID_MAX];
        by_id_names(device, names, sizeof names);
        visit(device, names, context);
    }
    return count;
}

int serial_platform_same_device(const char *first, const char *second)
{
    struct stat a, b;
    if (stat(first, &a) != 0 || stat(second, &b) != 0)
        return strcmp(first, second) == 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int serial_platform_device_exists(const char *path)
{
    struct stat status;
    return lstat(path, &status) == 0;
}

// A lock file holds the process number as text (or as a binary int, in the
// oldest form); it counts while that process lives.
static bool lock_file_live(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[LOCK_TEXT_MAX];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return false;
    text[length] = 0;
    long pid = 0;
    if (length == static_cast<ssize_t>(sizeof(int)) && (text[0] < '0' || text[0] > '9') && text[0] != ' ') {
        int binary;
        memcpy(&binary, text, sizeof binary);
        pid = binary;
    } else {
        pid = strtol(text, nullptr, 10);
    }
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int serial_platform_lock_held(const char *device)
{
    char real[PATH_MAX];
    const char *resolved = realpath(device, real) ? real : device;
    const char *name = strrchr(resolved, '/');
    name = name ? name + 1 : resolved;
    static const char *const folders[] = {"/var/lock", "/run/lock"};
    if (strlen(name) > NAME_MAX)
        return 0;
    for (const char *folder : folders) {
        char path[PATH_MAX + 32];
        snprintf(path, sizeof path, "%s/LCK..%s", folder, name);
        if (lock_file_live(path))
            return 1;
    }
    return 0;
}
