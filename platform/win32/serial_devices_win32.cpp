// The port listing on Windows: a port is COMn, so there is nothing to scan.
#include "platform/serial_devices.h"

#include <cstring>

serial_device_source serial_platform_device_source(unsigned long)
{
    return SERIAL_SOURCE_DEFAULT;
}

int serial_platform_each_device(void (*)(const char *, const char *, void *), void *)
{
    return 0;
}

int serial_platform_same_device(const char *first, const char *second)
{
    return strcmp(first, second) == 0;
}

int serial_platform_device_exists(const char *)
{
    return 1;
}

int serial_platform_lock_held(const char *)
{
    return 0;
}
