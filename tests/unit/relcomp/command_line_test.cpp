// relcomp's command line in both its forms: the environment's options alone
// (Windows), and the shell's forms besides them (Linux).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/driver/command_line.h"

namespace {

struct read_result {
    int code;
    std::string path, folder, offending;
    int host_given;
    plat_window host;
    int program_text_folder;
};

read_result read(std::vector<std::string> arguments, int shell)
{
    std::vector<char *> argv = {(char *)"relcomp"};
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    relcomp_command command;
    int code = command_line_read((int)argv.size(), argv.data(), shell, &command);
    return {code,
            command.project_path,
            command.folder ? command.folder : "",
            command.offending ? command.offending : "",
            command.host_given,
            command.host,
            command.program_text_folder};
}

TEST(CommandLine, ShellForms)
{
    struct {
        std::vector<std::string> arguments;
        int code;
        const char *path;
        const char *offending;  // for a refusal; the first folder for two folders after '|'
    } cases[] = {
        // Without a folder the files would be the root's; nor is the program
        // text the folder.
        {{}, COMMAND_NO_FOLDER, "", ""},
        {{"/MESSAGEHANDLE=1F"}, COMMAND_NO_FOLDER, "", ""},
        {{"/PROJECTPATH="}, COMMAND_NO_FOLDER, "", ""},
        {{"hall/BIN/ZUZOV2/_MAIN.ZL2"}, COMMAND_PROGRAM_TEXT, "hall/BIN/ZUZOV2/_MAIN.ZL2", "4"},
        {{"/PROJECTPATH=/srv/hall/BIN/ZUZOV2/_MAIN.ZL2"}, COMMAND_PROGRAM_TEXT, "/srv/hall/BIN/ZUZOV2/_MAIN.ZL2", "9"},
        {{"BIN/ZUZOV2/_MAIN.ZL2"}, COMMAND_PROGRAM_TEXT, "BIN/ZUZOV2/_MAIN.ZL2", "0"},
        {{"/BIN/ZUZOV2/_MAIN.ZL2"}, COMMAND_PROGRAM_TEXT, "/BIN/ZUZOV2/_MAIN.ZL2", "1"},
        {{"hall/_MAIN.ZL2"}, COMMAND_PROGRAM_TEXT, "hall/_MAIN.ZL2", "-1"},
        {{"hall/_MAIN.ZL2.old"}, COMMAND_COMPILE, "hall/_MAIN.ZL2.old", ""},
        {{"first-project"}, COMMAND_COMPILE, "first-project", ""},
        {{"/home/me/hall"}, COMMAND_COMPILE, "/home/me/hall", ""},  // a path, not an option
        {{"/srv/"}, COMMAND_COMPILE, "/srv/", ""},
        {{"/PROJECTPATH=/home/me/hall"}, COMMAND_COMPILE, "/home/me/hall", ""},
        {{"/PROJECTPATH=/a", "/PROJECTPATH=/b"}, COMMAND_COMPILE, "/b", ""},  // the later one, as before
        {{"-h"}, COMMAND_HELP, "", ""},
        {{"hall", "--help"}, COMMAND_HELP, "hall", ""},
        {{"--version", "-x"}, COMMAND_VERSION, "", ""},
        {{"-x"}, COMMAND_UNKNOWN_OPTION, "", "-x"},
        {{"--bogus", "--help"}, COMMAND_UNKNOWN_OPTION, "", "--bogus"},  // read from the left
        {{"-"}, COMMAND_UNKNOWN_OPTION, "", "-"},
        {{"/projectpath=/p"}, COMMAND_UNKNOWN_OPTION, "", "/projectpath=/p"},
        {{"/NOSUCH=1"}, COMMAND_UNKNOWN_OPTION, "", "/NOSUCH=1"},
        {{"/SETUP"}, COMMAND_UNKNOWN_OPTION, "", "/SETUP"},
        {{"--", "-x"}, COMMAND_COMPILE, "-x", ""},
        {{"--", "/SETUP"}, COMMAND_COMPILE, "/SETUP", ""},
        {{"--", "--"}, COMMAND_COMPILE, "--", ""},
        {{"a", "b"}, COMMAND_TWO_FOLDERS, "a", "a|b"},
        {{"a", "/PROJECTPATH=b"}, COMMAND_TWO_FOLDERS, "a", "a|/PROJECTPATH=b"},
        {{"/PROJECTPATH=b", "a"}, COMMAND_TWO_FOLDERS, "b", "/PROJECTPATH=b|a"},
        {{"a", "--", "b"}, COMMAND_TWO_FOLDERS, "a", "a|b"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &a : c.arguments)
            shown += " " + a;
        read_result r = read(c.arguments, 1);
        EXPECT_EQ(r.code, c.code) << shown;
        EXPECT_EQ(r.path, c.path) << shown;
        std::string offending = c.code == COMMAND_TWO_FOLDERS    ? r.folder + "|" + r.offending
                                : c.code == COMMAND_PROGRAM_TEXT ? std::to_string(r.program_text_folder)
                                : c.code == COMMAND_NO_FOLDER    ? ""
                                : c.code < 0                     ? r.offending
                                                                 : "";
        EXPECT_EQ(offending, c.offending) << shown;
    }
}

// The environment's command line stays as it was: only slash options count,
// every other argument is ignored, any unknown slash argument is refused.
TEST(CommandLine, EnvironmentForm)
{
    struct {
        std::vector<std::string> arguments;
        int code;
        const char *path;
    } cases[] = {
        {{"stray", "-x", "--help", "/PROJECTPATH=C:\\P"}, COMMAND_COMPILE, "C:\\P"},
        {{"a", "b"}, COMMAND_COMPILE, ""},
        {{"--version"}, COMMAND_COMPILE, ""},
        {{"/PROJECTPATH=a", "/PROJECTPATH=b"}, COMMAND_COMPILE, "b"},
        {{"/NOSUCH=1", "/PROJECTPATH=a"}, COMMAND_UNKNOWN_OPTION, ""},
        {{"/home/me/hall"}, COMMAND_UNKNOWN_OPTION, ""},
        {{"/projectpath=a"}, COMMAND_UNKNOWN_OPTION, ""},
    };
    for (const auto &c : cases) {
        read_result r = read(c.arguments, 0);
        EXPECT_EQ(r.code, c.code) << c.arguments[0];
        EXPECT_EQ(r.path, c.path) << c.arguments[0];
    }
}

// --decompile, --draw and --model, which the environment never passes, are
// read in both forms, with their value after '=' or as the next argument.
TEST(CommandLine, ReadBackOptions)
{
    struct {
        std::vector<std::string> arguments;
        int code;
        const char *path, *model, *offending;
    } cases[] = {
        {{"--decompile", "hall"}, COMMAND_DECOMPILE, "hall", "", ""},
        {{"--draw=hall", "--model", "sr2b201b"}, COMMAND_DRAW, "hall", "sr2b201b", ""},
        {{"--model=SR3B261BD", "--decompile", "-x"}, COMMAND_DECOMPILE, "-x", "SR3B261BD", ""},
        {{"--decompile"}, COMMAND_NO_VALUE, "", "", "--decompile"},
        {{"--draw="}, COMMAND_NO_VALUE, "", "", "--draw"},
        {{"--decompile", "hall", "--model"}, COMMAND_NO_VALUE, "hall", "", "--model"},
        {{"--decompile", "a", "--draw", "b"}, COMMAND_TWO_FOLDERS, "a", "", "b"},
        {{"--decompile", "a", "/PROJECTPATH=b"}, COMMAND_TWO_FOLDERS, "a", "", "/PROJECTPATH=b"},
        {{"/PROJECTPATH=b", "--draw", "a"}, COMMAND_TWO_FOLDERS, "b", "", "a"},
        {{"--decompiled", "hall"}, COMMAND_UNKNOWN_OPTION, "", "", "--decompiled"},
    };
    for (int shell = 0; shell <= 1; shell++)
        for (const auto &c : cases) {
            std::string shown = std::to_string(shell);
            for (const std::string &a : c.arguments)
                shown += " " + a;
            std::vector<std::string> arguments = c.arguments;
            std::vector<char *> argv = {(char *)"relcomp"};
            for (std::string &argument : arguments)
                argv.push_back(&argument[0]);
            relcomp_command command;
            int code = command_line_read((int)argv.size(), argv.data(), shell, &command);
            if (!shell && c.code == COMMAND_UNKNOWN_OPTION) {
                EXPECT_EQ(code, COMMAND_COMPILE) << shown;  // not a slash option: ignored there
                continue;
            }
            EXPECT_EQ(code, c.code) << shown;
            EXPECT_EQ(std::string(command.project_path), c.path) << shown;
            EXPECT_EQ(std::string(command.model ? command.model : ""), c.model) << shown;
            EXPECT_EQ(std::string(code < 0 ? command.offending : ""), c.offending) << shown;
        }
    // After "--" they are folders; --model alone goes with no compilation.
    EXPECT_EQ(read({"--", "--draw"}, 1).code, COMMAND_COMPILE);
    EXPECT_EQ(read({"--model", "SR2B201B", "hall"}, 1).code, COMMAND_MODEL_ALONE);
}

TEST(CommandLine, WindowHandleAndLongFolder)
{
    read_result r = read({"/MESSAGEHANDLE=1a2B", "hall"}, 1);
    EXPECT_EQ(r.code, COMMAND_COMPILE);
    EXPECT_EQ(r.host_given, 1);
    EXPECT_EQ(r.host, (plat_window)0x1A2B);
    r = read({"/MESSAGEHANDLE=zz"}, 0);
    EXPECT_EQ(r.host_given, 0);  // not hexadecimal: no window

    // A folder that does not fit is marked, whichever way it was given, so
    // that the driver refuses it rather than use the cut path.
    relcomp_command command;
    for (std::string argument :
         {std::string(PATH_TEXT_MAX + 1, 'p'), "/PROJECTPATH=" + std::string(PATH_TEXT_MAX + 1, 'p')}) {
        char *argv[] = {(char *)"relcomp", &argument[0]};
        EXPECT_EQ(command_line_read(2, argv, 1, &command), COMMAND_COMPILE);
        EXPECT_EQ(command.project_path_too_long, 1);
        EXPECT_EQ(std::string(command.path_given), std::string(PATH_TEXT_MAX + 1, 'p'));  // whole, for its message
    }
    std::string fits(PATH_TEXT_MAX, 'p');
    char *argv[] = {(char *)"relcomp", &fits[0]};
    command_line_read(2, argv, 1, &command);
    EXPECT_EQ(command.project_path_too_long, 0);
    EXPECT_EQ(std::string(command.project_path), fits);
}

}  // namespace
