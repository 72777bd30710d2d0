/*
 * Sorts one command-line argument into its shell_argument kind, and names the C++ compiler that
 * built the program from the compiler's predefined macros at preprocessing time.
 */
#include "common/shell_arguments.h"

#include <cstring>

shell_argument shell_argument_kind(const char *argument)
{
    if (argument[0] == '/') {
        // The name is what comes before the first '='. A slash inside the name marks a path:
        // "/a/b=c" is a folder, while "/SETUP=/x" is an option.
        size_t name = strcspn(argument + 1, "=");
        return memchr(argument + 1, '/', name) ? SHELL_FOLDER : SHELL_SLASH_OPTION;
    }
    // An empty argument also lands here as a folder.
    if (argument[0] != '-')
        return SHELL_FOLDER;
    if (strcmp(argument, "-h") == 0 || strcmp(argument, "--help") == 0)
        return SHELL_HELP;
    if (strcmp(argument, "--version") == 0)
        return SHELL_VERSION;
    if (strcmp(argument, "--") == 0)
        return SHELL_END_OF_OPTIONS;
    return SHELL_UNKNOWN_OPTION;
}

#define SHELL_STRINGIFY(x) #x
// Two levels, so that the macro's number is expanded before it is turned into a string.
#define SHELL_NUMBER(x)    SHELL_STRINGIFY(x)

const char *shell_build_compiler(void)
{
#if defined(__clang__)
    return "Clang " SHELL_NUMBER(__clang_major__) "." SHELL_NUMBER(__clang_minor__) "." SHELL_NUMBER(
        __clang_patchlevel__);
#elif defined(__GNUC__) && defined(__MINGW32__)
    return "GCC " SHELL_NUMBER(__GNUC__) "." SHELL_NUMBER(__GNUC_MINOR__) "." SHELL_NUMBER(
        __GNUC_PATCHLEVEL__) " (MinGW-w64)";
#elif defined(__GNUC__)
    return "GCC " SHELL_NUMBER(__GNUC__) "." SHELL_NUMBER(__GNUC_MINOR__) "." SHELL_NUMBER(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    return "MSVC " SHELL_NUMBER(_MSC_FULL_VER);
#else
    return "C++ " SHELL_NUMBER(__cplusplus);
#endif
}
