// Planned failures of the file operations, for tests: plat_file_fail plans
// them (platform.h), each backend's operation asks here whether this call is
// the one to fail.
#pragma once

#include "platform/platform.h"

// The cause this call of operation is to fail with, or PLAT_FILE_OK; a
// planned PLAT_FILE_PLANNED_EXIT ends the process here, as a kill would.
plat_file_result planned_failure(plat_file_operation operation);
