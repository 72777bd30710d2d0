// The device behind a port number on Linux, and the relay's line settings
// as relay_port_open hands them to the backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/device/serial_port.h"

namespace {

std::string device_of(unsigned long port)
{
    char path[SERIAL_DEVICE_MAX];
    serial_device_path(port, path, sizeof path);
    return path;
}

TEST(SerialPort, DeviceOfAPortNumberBySettingEnvironmentOrDefault)
{
    unsetenv("RELLINK_PORT2");
    unsetenv("RELLINK_PORT3");
    EXPECT_EQ(device_of(2), "/dev/ttyS1");
    setenv("RELLINK_PORT2", "/dev/pts/7", 1);
    EXPECT_EQ(device_of(2), "/dev/pts/7");
    serial_set_device(2, "/dev/ttyUSB0");
    EXPECT_EQ(device_of(2), "/dev/ttyUSB0");
    EXPECT_EQ(device_of(3), "/dev/ttyS2");
    serial_set_device(2, nullptr);
    EXPECT_EQ(device_of(2), "/dev/pts/7");
    unsetenv("RELLINK_PORT2");

    // A setting longer than a path can be is cut, not overrun.
    serial_set_device(3, std::string(2 * SERIAL_DEVICE_MAX, 'x').c_str());
    EXPECT_EQ(device_of(3).size(), (size_t)SERIAL_DEVICE_MAX - 1);
    serial_set_device(3, "");
    EXPECT_EQ(device_of(3), "/dev/ttyS2");
}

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
    return port == 4 ? -1 : 0;
}
void record_close(void) {}
int record_dtr(int on)
{
    last.dtr = on;
    return 1;
}
int no_write(const uint8_t *, size_t) { return 1; }
int no_input(void) { return 0; }
int no_byte(void) { return -1; }
int no_wait(uint32_t) { return 0; }
void no_purge(void) {}
const serial_backend recording = {record_open, record_close, record_dtr, no_write,
                                  no_input, no_byte, no_wait, no_purge};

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
    EXPECT_EQ(relay_port_open(4), -1);
    EXPECT_EQ(last.dtr, -1);  // nothing more is done after a failed open
    serial_set_device(1, nullptr);
    serial_set_backend(nullptr);
}

}  // namespace
