/*
 * Lets tests plan that the nth call of a file operation fails with a chosen cause or exits the
 * process.
 */
#include "platform/file_faults.h"

#include <cstdlib>

static struct {
    unsigned countdown;  // calls to go until the failing one; 0 none planned
    int cause;
} planned_failures[PLAT_FILE_OPERATIONS];

void plat_file_fail(int operation, unsigned nth, int cause)
{
    if (operation < 0 || operation >= PLAT_FILE_OPERATIONS)
        return;
    planned_failures[operation].countdown = nth;
    planned_failures[operation].cause = cause;
}

plat_file_result planned_failure(plat_file_operation operation)
{
    // With nth 3, calls one and two pass, call three fails, and the countdown rests at zero so
    // later calls pass.
    if (planned_failures[operation].countdown == 0 || --planned_failures[operation].countdown != 0)
        return PLAT_FILE_OK;
    if (planned_failures[operation].cause == PLAT_FILE_PLANNED_EXIT)
        std::_Exit(PLAT_FILE_PLANNED_EXIT_CODE);
    return static_cast<plat_file_result>(planned_failures[operation].cause);
}
