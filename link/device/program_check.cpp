// The program check with reads only, as a download would compare.
#include "link/device/program_check.h"

#include <cstring>

#include "common/project_layout.h"
#include "link/device/relay.h"

enum { PATH_SIZE = 512 };

// The project's compiled file _MAIN<extension>; false when it does not fit.
static bool project_file(char *buffer, size_t size, const char *project, const char *extension)
{
    int n = project_main_path(buffer, size, project, extension);
    return n >= 0 && (size_t)n < size;
}

// The files of one check, kept out of the stack.
static relay_program checked_program;
static uint8_t check_area[RELAY_MARKER_AREA_BYTES];

check_result relay_check_program(const char *project_path, check_outcome *outcome)
{
    memset(outcome, 0, sizeof *outcome);
    outcome->fault.file = PROGRAM_FILE_IMAGE;
    outcome->fault.cause = PLAT_FILE_OK;
    relay_program *program = &checked_program;
    char image_path[PATH_SIZE], side_path[PATH_SIZE];
    bool paths_fit = project_file(image_path, sizeof image_path, project_path, PROJECT_EXT_IMAGE) &&
                     project_file(side_path, sizeof side_path, project_path, PROJECT_EXT_PARAMETERS);
    bool area_known = relay_take_connection_area(check_area);

    program_fault *fault = &outcome->fault;
    program_result loaded =
        paths_fit ? program_load(image_path, side_path, PROGRAM_AS_COMPILED, program, fault) : PROGRAM_OPEN_IMAGE;
    if (!paths_fit || (fault->file == PROGRAM_FILE_IMAGE && fault->cause == PLAT_FILE_MISSING))
        return CHECK_NOT_COMPILED;
    if (loaded == PROGRAM_OK) {
        int recorded = program_check_record(project_path, fault, nullptr);
        if (recorded < 0)
            loaded = static_cast<program_result>(recorded);
    }
    outcome->refusal = loaded;
    if (loaded != PROGRAM_OK)
        return CHECK_FILE_REFUSED;
    // Where a download would put the program: the base and the default table
    // it would take, the marker found as it would find it.
    const relay_layout *layout = relay_layout_get();
    const bool new_firmware = relay_firmware_flag() != 0;
    const uint32_t base = new_firmware ? RELAY_IMAGE_NEW_FIRMWARE : RELAY_IMAGE_OLD_FIRMWARE;
    const uint32_t table = new_firmware       ? (uint32_t)RELAY_TIMER_TABLE_NEW_FIRMWARE
                           : layout->ed_model ? (uint32_t)RELAY_TIMER_TABLE_ED
                                              : layout->timer_table;
    return download_compare(program, base, table, check_area, area_known, &outcome->difference);
}
