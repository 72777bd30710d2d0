// The shell's forms of the programs' command lines (Linux): which argument is
// one of the environment's options, a request for the help or the version,
// the end of the options, or the project folder.
#pragma once

enum shell_argument {
    SHELL_FOLDER = 0,          // the project folder
    SHELL_SLASH_OPTION = 1,    // /NAME or /NAME=value, the environment's form
    SHELL_HELP = 2,            // -h or --help
    SHELL_VERSION = 3,         // --version
    SHELL_END_OF_OPTIONS = 4,  // --: every later argument is a folder
    SHELL_UNKNOWN_OPTION = 5   // any other argument beginning with -
};

// The kind of one argument. An argument beginning with a slash is an option
// when no other slash comes before its first '=' (or its end): /PROJECTPATH=/p
// and /SETUP are options, /home/me/project is a folder.
shell_argument shell_argument_kind(const char *argument);

// The C++ compiler that built the program, such as "GCC 12.2.0".
const char *shell_build_compiler(void);
