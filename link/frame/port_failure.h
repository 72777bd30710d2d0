// The line that names the device of a port that failed and why: under
// "Fatal error: access to communication port impossible" when the port
// cannot be opened, under "Connection impossible, ..." when no relay answers
// on it, and under the settings dialog's "Connection impossible".
#pragma once

#include <cstddef>

// After the device table's port_open failed for port: "Port n, device D:
// the reason." (for a path too long, the path's limit), cut to size - 1.
void port_failure_open_text(unsigned long port, char *text, size_t size);
// After connect failed on the open port: the device and how the exchange
// went (no answer after n attempts, no reply in good form, a refused reply).
void port_failure_connect_text(unsigned long port, char *text, size_t size);
