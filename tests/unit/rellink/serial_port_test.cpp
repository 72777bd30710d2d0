// The device behind a port number on Linux, the relay's line settings as
// relay_port_open hands them to the backend, and why an open failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "link/device/serial_port.h"

namespace {

// Returns whatever serial_device_path left in the buffer, even when it reports a failure, so the
// tests can check both the text and the result code; pass code to receive the result.
std::string device_of(unsigned long port, int *code = nullptr)
{
    char path[SERIAL_DEVICE_MAX];
    int result = serial_device_path(port, path, sizeof path);
    if (code)
        *code = result;
    return path;
}

// The environment is one run's choice and wins over the settings; a path
// that does not fit is refused whole, never cut to name another device.
TEST(SerialPort, DeviceOfAPortNumberByEnvironmentSettingOrDefault)
{
    // longest plus its terminator exactly fills SERIAL_DEVICE_MAX bytes; too_long is one byte
    // over, and far_too_long is well past the limit.
    const std::string longest(SERIAL_DEVICE_MAX - 1, 'x');
    const std::string too_long(SERIAL_DEVICE_MAX, 'y');
    const std::string far_too_long(4 * SERIAL_DEVICE_MAX, 'z');
    struct {
        const char *what;
        const char *environment, *setting;  // NULL: not given
        std::string device;
        // The result expected from serial_device_path, compared alongside the text.
        int code;
    } cases[] = {
        {"nothing", nullptr, nullptr, "/dev/ttyS1", SERIAL_OK},
        {"environment", "/dev/pts/7", nullptr, "/dev/pts/7", SERIAL_OK},
        {"setting", nullptr, "/dev/ttyUSB0", "/dev/ttyUSB0", SERIAL_OK},
        {"environment over setting", "/dev/pts/7", "/dev/ttyUSB0", "/dev/pts/7", SERIAL_OK},
        {"longest environment", longest.c_str(), nullptr, longest, SERIAL_OK},
        {"longest setting", nullptr, longest.c_str(), longest, SERIAL_OK},
        {"environment too long", too_long.c_str(), "/dev/ttyUSB0", too_long.substr(0, longest.size()),
         SERIAL_PATH_TOO_LONG},
        {"setting too long", nullptr, too_long.c_str(), too_long.substr(0, longest.size()), SERIAL_PATH_TOO_LONG},
        {"setting far too long", nullptr, far_too_long.c_str(), far_too_long.substr(0, longest.size()),
         SERIAL_PATH_TOO_LONG},
    };
    // Port 2 reads the environment variable RELLINK_PORT2, so each case sets or clears that
    // variable and then sets or clears the setting before asking.
    for (const auto &c : cases) {
        if (c.environment)
            setenv("RELLINK_PORT2", c.environment, 1);
        else
            unsetenv("RELLINK_PORT2");
        serial_set_device(2, c.setting);
        // Starts at a value no case expects, so a call that never writes code fails the check.
        int code = 99;
        // For the too-long cases the buffer still holds the first SERIAL_DEVICE_MAX - 1
        // characters, yet the result says the path was refused.
        EXPECT_EQ(device_of(2, &code), c.device) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        // Port n defaults to /dev/ttyS(n-1), so port 3 gives /dev/ttyS2 whatever port 2's
        // environment or setting holds.
        EXPECT_EQ(device_of(3), "/dev/ttyS2") << c.what;
    }
    unsetenv("RELLINK_PORT2");
    // With neither the environment variable nor the setting given, port 2 falls back to its
    // default again.
    serial_set_device(2, nullptr);
    EXPECT_EQ(device_of(2), "/dev/ttyS1");
    // The default "/dev/ttyS1" is 10 characters and needs 11 bytes. An 8-byte buffer holds only
    // "/dev/tt" and its terminator, and the call still reports the path as too long.
    char small[8];
    EXPECT_EQ(serial_device_path(2, small, sizeof small), SERIAL_PATH_TOO_LONG);  // nor cut to a buffer
    EXPECT_STREQ(small, "/dev/tt");
}

// Holds the arguments of the most recent backend open. dtr starts at -1 on every open, so a DTR
// call that never happened can be seen.
struct opened {
    unsigned long port;
    std::string device;
    unsigned long baud;
    char parity;
    int data_bits, stop_bits, dtr;
} last;

int record_open(unsigned long port, const char *device, unsigned long baud, char parity, int data, int stop)
{
    last = {port, device, baud, parity, data, stop, -1};
    // The port number picks the result: 4 gives -1, 5 gives SERIAL_IN_USE, 6 gives 7 (a value
    // outside the reasons), 7 gives SERIAL_SYSTEM_SAID and every other port gives 0.
    return port == 4 ? -1 : port == 5 ? SERIAL_IN_USE : port == 6 ? 7 : port == 7 ? SERIAL_SYSTEM_SAID : 0;
}
void record_close(void) {}
int record_dtr(int on)
{
    last.dtr = on;
    return 1;
}
int no_write(const uint8_t *, size_t)
{
    return 1;
}
int no_byte(void)
{
    return -1;
}
int no_wait(uint32_t)
{
    return 0;
}
void no_purge(void) {}
// The system's words for a failure. The tests expect them to surface only after an open that
// returned SERIAL_SYSTEM_SAID.
const char *record_said(void)
{
    return "No such device or address";
}
// Positional aggregate initialization, so the functions must appear in the same order as
// serial_backend's members.
const serial_backend recording = {record_open, record_close, record_dtr, no_write,
                                  no_byte,     no_wait,      no_purge,   record_said};

TEST(SerialPort, RelayPortOpensAt115200SevenEvenOneAndRaisesDtr)
{
    serial_set_backend(&recording);
    serial_set_device(1, "/dev/pts/9");
    EXPECT_EQ(relay_port_open(1), 0);
    EXPECT_EQ(last.device, "/dev/pts/9");
    EXPECT_EQ(last.baud, 115200u);
    EXPECT_EQ(last.parity, 'E');
    EXPECT_EQ(last.data_bits, 7);
    EXPECT_EQ(last.stop_bits, 1);
    EXPECT_EQ(last.dtr, 1);
    // Port 4 makes record_open fail. last.dtr stays at the -1 the open wrote, which shows DTR was
    // never raised.
    EXPECT_EQ(relay_port_open(4), -1);
    EXPECT_EQ(last.dtr, -1);  // nothing more is done after a failed open
    serial_set_device(1, nullptr);
    // Clearing the backend lets the last test reach the Linux backend.
    serial_set_backend(nullptr);
}

// Why an open failed reaches the caller with the device it tried; a path too
// long is not handed to the backend at all.
TEST(SerialPort, OpenFailureGivesTheReasonAndTheDevice)
{
    serial_set_backend(&recording);
    // Port 5 has no setting, so it tries its default /dev/ttyS4, and port 6 tries /dev/ttyS5.
    struct {
        unsigned long port;
        const char *setting;
        int result, reason;
        std::string device, said;
    } cases[] = {
        {1, "/dev/pts/9", 0, SERIAL_OK, "/dev/pts/9", ""},
        {4, "/dev/ttyUSB3", -1, SERIAL_FAILED, "/dev/ttyUSB3", ""},
        {5, nullptr, -1, SERIAL_IN_USE, "/dev/ttyS4", ""},
        {6, nullptr, -1, SERIAL_FAILED, "/dev/ttyS5", ""},  // a result no backend should give
        {7, "/dev/tty", -1, SERIAL_SYSTEM_SAID, "/dev/tty", "No such device or address"},
        {1, "/dev/pts/9", 0, SERIAL_OK, "/dev/pts/9", ""},  // the words go with their failure
    };
    for (const auto &c : cases) {
        serial_set_device(c.port, c.setting);
        EXPECT_EQ(serial_open(c.port, 115200, 'E', 7, 1), c.result) << c.port;
        char device[SERIAL_DEVICE_MAX];
        // Fills device with the path that was tried and returns the reason, SERIAL_OK after a
        // success. Backend result 7 is reported as SERIAL_FAILED.
        EXPECT_EQ(serial_open_failure(device, sizeof device), c.reason) << c.port;
        EXPECT_EQ(std::string(device), c.device) << c.port;
        EXPECT_EQ(std::string(serial_open_said()), c.said) << c.port;
        serial_set_device(c.port, nullptr);
    }
    // Zeroing last lets the check below tell whether the backend was called, since an open on port
    // 2 would have recorded port 2.
    last = {};
    serial_set_device(2, std::string(SERIAL_DEVICE_MAX, 'y').c_str());
    EXPECT_EQ(relay_port_open(2), -1);
    EXPECT_EQ(last.port, 0u) << "the backend is not asked";
    // A 16-byte buffer receives the first 15 characters of the refused path.
    char device[16];
    EXPECT_EQ(serial_open_failure(device, sizeof device), SERIAL_PATH_TOO_LONG);
    EXPECT_STREQ(device, "yyyyyyyyyyyyyyy");
    serial_set_device(2, nullptr);
    serial_set_backend(nullptr);
}

// The Linux backend names the reason from what the system says.
TEST(SerialPort, LinuxReasonsForAPortThatCannotBeOpened)
{
    char folder_pattern[] = "/tmp/rellink-serial-XXXXXX";
    std::string folder = mkdtemp(folder_pattern);
    std::string plain_file = folder + "/file";
    std::ofstream(plain_file) << "x";
    std::string locked_file = folder + "/locked";
    std::ofstream(locked_file) << "x";
    // Removing every permission makes open fail with a permission error, except for root.
    chmod(locked_file.c_str(), 0);
    // A pseudo-terminal pair; its slave side stands in for a real serial port.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string terminal = ptsname(master);
    int holder = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // With the exclusive lock held by holder, opening the same terminal is expected to report
    // SERIAL_IN_USE.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);  // another program has the port
    // A file that is there with no device behind it (as /dev/tty is for a
    // process without a terminal): the system's words, not "not found".
    std::string socket_file = folder + "/socket";
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_file.c_str());
    // Binding creates a socket file on disk; open() on such a file fails with ENXIO, whose text is
    // the one expected in the first case.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    struct {
        std::string device;
        int reason;
        // Only a SERIAL_SYSTEM_SAID failure carries words; every other case expects the empty
        // string.
        std::string said = "";
    } cases[] = {
        {socket_file, SERIAL_SYSTEM_SAID, "No such device or address"},
        {folder + "/missing", SERIAL_NOT_FOUND},
        {folder + "/missing/tty", SERIAL_NOT_FOUND},
        {plain_file + "/tty", SERIAL_NOT_FOUND},
        {plain_file, SERIAL_NOT_A_PORT},
        {folder, SERIAL_NOT_A_PORT},
        {"/dev/null", SERIAL_NOT_A_PORT},
        {terminal, SERIAL_IN_USE},
        {locked_file, geteuid() == 0 ? SERIAL_NOT_A_PORT : SERIAL_NO_PERMISSION},  // root may open it
    };
    for (const auto &c : cases) {
        serial_set_device(1, c.device.c_str());
        EXPECT_EQ(relay_port_open(1), -1) << c.device;
        // A null buffer of size 0 asks only for the reason.
        EXPECT_EQ(serial_open_failure(nullptr, 0), c.reason) << c.device;
        EXPECT_EQ(std::string(serial_open_said()), c.said) << c.device;
    }
    close(listening);
    // Releasing the lock frees the terminal, so the next open succeeds.
    flock(holder, LOCK_UN);
    serial_set_device(1, terminal.c_str());
    EXPECT_EQ(relay_port_open(1), 0) << "free again";
    // Closes the port that was just opened, before the pseudo-terminal is torn down.
    serial_close();
    serial_set_device(1, nullptr);
    close(holder);
    close(master);
    // Removes the folder together with the socket, plain and locked files; the quotes guard the
    // generated name.
    std::string command = "rm -rf '" + folder + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

}  // namespace
