// rellink: the dialogue module between the environment and the relay.
#include "link/frame/executor.h"
#include "link/frame/frame.h"
#include "platform/platform_link.h"

int main(int argc, char **argv)
{
    executor_set_entry(ovcore_entry);
    // Windows hands over the command line as the environment wrote it; a
    // Linux shell has split it already.
    rellink_start(plat_command_line(), argc, (const char *const *)argv);
}
