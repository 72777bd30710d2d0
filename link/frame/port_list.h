// rellink --ports: the serial devices present and those that the ports name,
// each with the port numbers that map to it; with --probe also what answers
// on each. Linux only: on Windows a port is COMn.
#pragma once

// Writes the listing to standard output, one device a line; probe non-zero
// asks each device that no other program holds for the relay's
// identification. The settings must have been read (they name devices).
void port_list_show(int probe);
