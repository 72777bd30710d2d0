/*
 * Turns catalogue numbers or texts into what the user sees. Failures and warnings go out through
 * broadcast_information with their box kind. Pane lines go only to a host window, each ended with
 * CR LF.
 */
#include "link/frame/module_log.h"

#include <cstdio>
#include <cstring>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "link/frame/module_constants.h"
#include "platform/platform_link.h"

void local_time_text(char *buffer, int size)
{
    unsigned hour, minute, second;
    plat_local_time(&hour, &minute, &second);
    snprintf(buffer, (size_t)size, "%u:%2.2u %2.2u", hour, minute, second);
}

void show_failure_text(const char *text)
{
    broadcast_information(text, BOX_FAILURE);
}

void show_failure(unsigned number)
{
    char text[TEXT_BUFFER];
    catalogue_load(number, text, sizeof text);
    show_failure_text(text);
}

void show_warning_text(const char *text)
{
    broadcast_information(text, BOX_WARNING);
}

void log_line(unsigned number, const char *argument)
{
    if (!link_host_window())
        return;
    char format[TEXT_BUFFER];
    char line[TEXT_BUFFER + 2];
    catalogue_load(number, format, sizeof format);
    // format is cut to TEXT_BUFFER - 1 characters, leaving exactly room for the CR LF: 1023
    // characters, 2 and the NUL fill the 1026 bytes.
    if (argument)
        snprintf(line, sizeof line - 2, format, argument);
    else
        snprintf(line, sizeof line - 2, "%s", format);
    strcat(line, "\r\n");
    broadcast_pane_line(line, 1, LOG_COLOUR, 0, 0);
}

void log_text(const char *text)
{
    if (!link_host_window())
        return;
    char line[TEXT_BUFFER + 2];
    snprintf(line, sizeof line - 2, "%s", text);
    strcat(line, "\r\n");
    broadcast_pane_line(line, 1, LOG_COLOUR, 0, 0);
}
