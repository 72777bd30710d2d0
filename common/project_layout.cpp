/*
 * Builds a project's main output path and its symbol path with snprintf, treating a null project
 * as an empty one.
 */
#include "common/project_layout.h"

#include <cstdio>

#include "platform/platform.h"

static const char TARGET_FOLDER[] = "ZUZOV2";

int project_main_path(char *buffer, size_t size, const char *project, const char *extension)
{
    const char s = (char)PLAT_PATH_SEPARATOR;
    // A null project gives a path that begins with the separator.
    return snprintf(buffer, size, "%s%cBIN%c%s%c_MAIN%s", project ? project : "", s, s, TARGET_FOLDER, s, extension);
}

int project_symbol_path(char *buffer, size_t size, const char *project)
{
    const char s = (char)PLAT_PATH_SEPARATOR;
    return snprintf(buffer, size, "%s%cSYMBOLS%c_MAIN.SYM", project ? project : "", s, s);
}
