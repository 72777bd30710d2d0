// The dialogue module's command line: splitting the quoted form and reading
// the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame/command_line.h"

namespace {

std::vector<std::string> split(const char *line)
{
    command_argument arguments[ARGUMENTS_MAX];
    int count = command_line_split(line, arguments, ARGUMENTS_MAX);
    std::vector<std::string> result;
    if (count < 0)
        return {"<error>"};
    for (int i = 0; i < count; i++)
        result.emplace_back(arguments[i].text, arguments[i].length);
    return result;
}

TEST(CommandLineSplit, QuotedArgumentsOnly)
{
    struct {
        const char *line;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"/PROJECTPATH=C:\\P /SETUP", {}},  // unquoted: no effect
        {"\"/A\" \"/B\"", {"/A", "/B"}},
        // Without a blank the second opening quote is skipped and its closing
        // quote opens an argument that never ends.
        {"\"/A\"\"/B\"", {"<error>"}},
        {"\"/A\"\"/B\" \"x", {"/A", " "}},
        {"\"/A\"x\"/B\"", {"/A", "/B"}},  // any character after a closing quote
        {"junk \"/A\"  \"/B\"", {"/A", "/B"}},
        {"\"/A\" \"/B", {"<error>"}},  // opening quote without its end
        {"\"\"", {""}},
        {"\"/A\"", {"/A"}},  // closing quote at the very end
        {"\"a b\" \"c\"", {"a b", "c"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.line), c.expected) << c.line;
}

TEST(CommandLineSplit, TakesAtMostFifteen)
{
    std::string line;
    for (int i = 0; i < 20; i++)
        line += "\"/" + std::to_string(i) + "\" ";
    line += "\"/unclosed";  // beyond the 15th: never looked at
    std::vector<std::string> arguments = split(line.c_str());
    ASSERT_EQ(arguments.size(), 15u);
    EXPECT_EQ(arguments.back(), "/14");
}

struct parsed {
    int result;
    rellink_options options;
};

parsed parse(const char *line)
{
    parsed p;
    command_line_defaults(&p.options);
    p.result = command_line_parse(line, &p.options);
    return p;
}

TEST(CommandLineOptions, FullEnvironmentLine)
{
    parsed p = parse("\"/MESSAGEHANDLE=1A2B\" \"/PROJECTPATH=C:\\Projects\\Hall\" \"/PROJECTNAME=Hall\" "
                     "\"/EXECUTORINSTANCE=3\" \"/CLIENTINSTANCE=15\" \"/CONNECTOPTION=2\"");
    EXPECT_EQ(p.result, COMMAND_LINE_OK);
    EXPECT_EQ(p.options.host, (plat_window)0x1A2B);
    EXPECT_STREQ(p.options.project_path, "C:\\Projects\\Hall");
    EXPECT_STREQ(p.options.project_name, "Hall");
    EXPECT_EQ(p.options.executor_instance, 3);
    EXPECT_EQ(p.options.client_instance, 15);
    EXPECT_EQ(p.options.connect_option, 2u);
    EXPECT_EQ(p.options.setup, 0);
}

// A parse error keeps what was read before it, ignores the rest and leaves
// the module standalone.
TEST(CommandLineOptions, ErrorsLeaveStandaloneWithWhatWasRead)
{
    struct {
        const char *line;
        int result;
        plat_window host;
        const char *path;
        unsigned instance;
        uint32_t option;
        int setup;
    } cases[] = {
        {"", COMMAND_LINE_ERROR, 0, "", 0, 0, 0},
        {"\"/PROJECTPATH=P\"", COMMAND_LINE_OK, 0, "P", 0, 0, 0},
        {"\"/PROJECTPATH=P\" \"/MESSAGEHANDLE=ff\"", COMMAND_LINE_OK, 0xFF, "P", 0, 0, 0},
        // Instance 4 before the handle: error at the first, the handle unread.
        {"\"/PROJECTPATH=P\" \"/EXECUTORINSTANCE=4\" \"/MESSAGEHANDLE=ff\"", COMMAND_LINE_ERROR, 0, "P", 0, 0, 0},
        // A handle without a project path: error at the end.
        {"\"/MESSAGEHANDLE=ff\" \"/CONNECTOPTION=1\"", COMMAND_LINE_ERROR, 0, "", 0, 1, 0},
        {"\"/CONNECTOPTION=5\" \"/BOGUS\" \"/PROJECTPATH=P\"", COMMAND_LINE_ERROR, 0, "", 0, 5, 0},
        {"\"/PROJECTPATH=P\" \"/CLIENTINSTANCE=16\"", COMMAND_LINE_ERROR, 0, "P", 0, 0, 0},
        {"\"/PROJECTPATH=P\" \"/EXECUTORINSTANCE=x\"", COMMAND_LINE_ERROR, 0, "P", 0, 0, 0},
        {"\"/PROJECTPATH=P\" \"/MESSAGEHANDLE=\"", COMMAND_LINE_ERROR, 0, "P", 0, 0, 0},
        {"\"/PROJECTPATH=P\" \"/CONNECTOPTION=4294967296\"", COMMAND_LINE_ERROR, 0, "P", 0, 0, 0},
        {"\"/PROJECTPATH=P\" \"/CONNECTOPTION=4294967295\"", COMMAND_LINE_OK, 0, "P", 0, 0xFFFFFFFFu, 0},
        // Options compare case-sensitively; SETUP must be the whole argument.
        {"\"/projectpath=P\"", COMMAND_LINE_ERROR, 0, "", 0, 0, 0},
        {"\"/PROJECTPATH=P\" \"/SETUPX\"", COMMAND_LINE_ERROR, 0, "P", 0, 0, 0},
        {"\"/PROJECTPATH=P\" \"/SETUP\"", COMMAND_LINE_OK, 0, "P", 0, 0, 1},
        // Not beginning with a slash: skipped. The later of two values wins.
        {"\"PROJECTPATH=Q\" \"/PROJECTPATH=P\" \"/EXECUTORINSTANCE=1\" \"/EXECUTORINSTANCE=2\"", COMMAND_LINE_OK, 0,
         "P", 2, 0, 0},
        {"\"/PROJECTPATH=P\" \"/MESSAGEHANDLE=0x10\"", COMMAND_LINE_OK, 0x10, "P", 0, 0, 0},
        // An unclosed quote: nothing at all is read.
        {"\"/PROJECTPATH=P\" \"/CONNECTOPTION=1", COMMAND_LINE_ERROR, 0, "", 0, 0, 0},
    };
    for (const auto &c : cases) {
        parsed p = parse(c.line);
        EXPECT_EQ(p.result, c.result) << c.line;
        EXPECT_EQ(p.options.host, c.host) << c.line;
        EXPECT_STREQ(p.options.project_path, c.path) << c.line;
        EXPECT_EQ(p.options.executor_instance, c.instance) << c.line;
        EXPECT_EQ(p.options.connect_option, c.option) << c.line;
        EXPECT_EQ(p.options.setup, c.setup) << c.line;
    }
}

TEST(CommandLineOptions, LongTexts)
{
    std::string path(PROJECT_PATH_MAX, 'p');
    parsed p = parse(("\"/PROJECTPATH=" + path + "\"").c_str());
    EXPECT_EQ(p.result, COMMAND_LINE_OK);
    EXPECT_EQ(std::string(p.options.project_path), path);
    // One character more would name another folder once cut: refused, with
    // the rest of the line read, so that the refusal reaches the host.
    std::string line = "\"/PROJECTPATH=" + path + "x\" \"/MESSAGEHANDLE=ff\" \"/CONNECTOPTION=1\"";
    p = parse(line.c_str());
    EXPECT_EQ(p.result, COMMAND_LINE_PATH_TOO_LONG);
    EXPECT_STREQ(p.options.project_path, "");
    EXPECT_EQ(std::string(p.options.refused_path.text, p.options.refused_path.length), path + "x");
    EXPECT_EQ(p.options.host, (plat_window)0xFF);
    EXPECT_EQ(p.options.connect_option, 1u);
    // Given twice, the later path counts, whichever is too long.
    p = parse(("\"/PROJECTPATH=" + path + "x\" \"/PROJECTPATH=P\"").c_str());
    EXPECT_EQ(p.result, COMMAND_LINE_OK);
    EXPECT_STREQ(p.options.project_path, "P");
    p = parse(("\"/PROJECTPATH=P\" \"/PROJECTPATH=" + path + "x\"").c_str());
    EXPECT_EQ(p.result, COMMAND_LINE_PATH_TOO_LONG);
    EXPECT_STREQ(p.options.project_path, "");
    // The name is only shown: it is cut to fit.
    std::string name(1000, 'n');
    p = parse(("\"/PROJECTPATH=P\" \"/PROJECTNAME=" + name + "\"").c_str());
    EXPECT_EQ(p.result, COMMAND_LINE_OK);
    EXPECT_EQ(std::string(p.options.project_name), name.substr(0, PROJECT_NAME_MAX));
}

// The shell's arguments: the same options, quotes already removed.
TEST(CommandLineOptions, ShellArguments)
{
    const char *argv[] = {"rellink", "/PROJECTPATH=/home/u/My Project", "/CONNECTOPTION=1", "/SETUP"};
    rellink_options options;
    command_line_defaults(&options);
    EXPECT_EQ(command_line_parse_argv(4, argv, &options), COMMAND_LINE_OK);
    EXPECT_STREQ(options.project_path, "/home/u/My Project");
    EXPECT_EQ(options.connect_option, 1u);
    EXPECT_EQ(options.setup, 1);

    // Nothing typed silently drops an option: an option that cannot be
    // taken is refused by name.
    const char *bad[] = {"rellink", "/CONNECTOPTION=2", "/NOPE", "/PROJECTPATH=/p"};
    command_line_defaults(&options);
    EXPECT_EQ(command_line_parse_argv(4, bad, &options), COMMAND_LINE_UNKNOWN);
    EXPECT_STREQ(options.refused_argument, "/NOPE");
}

// The shell's own forms: the folder alone, -h, --help, --version, --; an
// option beginning with - that the module does not know, and a second
// folder, are refused with the arguments to name.
TEST(CommandLineOptions, ShellForms)
{
    struct {
        std::vector<const char *> arguments;
        int result;
        const char *path;
        const char *named;  // refused argument, after the first folder and '|' for two folders
    } cases[] = {
        {{"hall", "/CONNECTOPTION=1"}, COMMAND_LINE_OK, "hall", ""},
        {{"/CONNECTOPTION=1", "/home/me/hall"}, COMMAND_LINE_OK, "/home/me/hall", ""},
        {{"--", "-hall"}, COMMAND_LINE_OK, "-hall", ""},
        {{"--", "/SETUP"}, COMMAND_LINE_OK, "/SETUP", ""},
        {{"/PROJECTPATH=a", "/PROJECTPATH=b"}, COMMAND_LINE_OK, "b", ""},
        {{}, COMMAND_LINE_ERROR, "", ""},  // no folder: a parse error as before
        {{"-h"}, COMMAND_LINE_HELP, "", ""},
        {{"hall", "--help"}, COMMAND_LINE_HELP, "", ""},
        {{"--version"}, COMMAND_LINE_VERSION, "", ""},
        {{"-x", "--help"}, COMMAND_LINE_UNKNOWN, "", "-x"},
        {{"hall", "--connect"}, COMMAND_LINE_UNKNOWN, "", "--connect"},
        // A slash option the module does not know, or knows in another case.
        {{"hall", "/connectoption=1"}, COMMAND_LINE_UNKNOWN, "hall", "/connectoption=1"},
        {{"/CONECTOPTION=1", "hall"}, COMMAND_LINE_UNKNOWN, "hall", "/CONECTOPTION=1"},
        {{"hall", "/SETUPX"}, COMMAND_LINE_UNKNOWN, "hall", "/SETUPX"},
        {{"hall", "/CONNECTOPTION=2", "/EXECUTORINSTANCE=4"}, COMMAND_LINE_BAD_VALUE, "hall", "/EXECUTORINSTANCE=4"},
        {{"hall", "/CONNECTOPTION=yes"}, COMMAND_LINE_BAD_VALUE, "hall", "/CONNECTOPTION=yes"},
        {{"hall", "/CLIENTINSTANCE=16"}, COMMAND_LINE_BAD_VALUE, "hall", "/CLIENTINSTANCE=16"},
        {{"hall", "/MESSAGEHANDLE=window"}, COMMAND_LINE_BAD_VALUE, "hall", "/MESSAGEHANDLE=window"},
        {{"a", "b"}, COMMAND_LINE_TWO_FOLDERS, "", "a|b"},
        {{"a", "/PROJECTPATH=b"}, COMMAND_LINE_TWO_FOLDERS, "", "a|/PROJECTPATH=b"},
        {{"/PROJECTPATH=b", "a"}, COMMAND_LINE_TWO_FOLDERS, "", "/PROJECTPATH=b|a"},
        // The port listing needs no folder; --probe goes only with it.
        {{"--ports"}, COMMAND_LINE_PORTS, "", ""},
        {{"--probe", "--ports", "hall"}, COMMAND_LINE_PORTS, "hall", ""},
        {{"--probe"}, COMMAND_LINE_PROBE_ALONE, "", ""},
        {{"hall", "--probe"}, COMMAND_LINE_PROBE_ALONE, "hall", ""},
        {{"--ports", "--port"}, COMMAND_LINE_UNKNOWN, "", "--port"},
        {{"--ports", "a", "b"}, COMMAND_LINE_TWO_FOLDERS, "", "a|b"},
    };
    for (const auto &c : cases) {
        std::vector<const char *> argv = {"rellink"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const char *a : c.arguments)
            shown += std::string(" ") + a;
        rellink_options options;
        command_line_defaults(&options);
        int result = command_line_parse_argv((int)argv.size(), argv.data(), &options);
        EXPECT_EQ(result, c.result) << shown;
        EXPECT_STREQ(options.project_path, c.path) << shown;
        std::string named;
        if (result == COMMAND_LINE_TWO_FOLDERS)
            named = std::string(options.first_folder) + "|" + options.refused_argument;
        else if (result == COMMAND_LINE_UNKNOWN || result == COMMAND_LINE_BAD_VALUE)
            named = options.refused_argument;
        EXPECT_EQ(named, c.named) << shown;
    }

    // The folder alone fits as /PROJECTPATH= must: too long is refused.
    std::string long_folder(PROJECT_PATH_MAX + 1, 'p');
    std::string long_option = "/PROJECTPATH=" + long_folder;
    for (const std::string &argument : {long_folder, long_option}) {
        const char *argv[] = {"rellink", argument.c_str(), "/CONNECTOPTION=1"};
        rellink_options options;
        command_line_defaults(&options);
        EXPECT_EQ(command_line_parse_argv(3, argv, &options), COMMAND_LINE_PATH_TOO_LONG);
        EXPECT_STREQ(options.project_path, "");
        EXPECT_STREQ(options.refused_argument, argument.c_str());
        EXPECT_STREQ(options.refused_path.text, long_folder.c_str());
    }
}

}  // namespace

TEST(CommandLineOptions, UploadFolderInBothForms)
{
    std::string long_folder(PROJECT_PATH_MAX + 1, 'u');
    std::string long_option = "/UPLOAD=" + long_folder;
    struct {
        std::vector<const char *> arguments;
        int result;
        const char *upload;
        const char *named;
    } shell[] = {
        {{"hall", "--upload", "/tmp/up"}, COMMAND_LINE_OK, "/tmp/up", ""},
        {{"--upload=/tmp/up", "hall"}, COMMAND_LINE_OK, "/tmp/up", ""},
        {{"hall", "/UPLOAD=/tmp/up"}, COMMAND_LINE_OK, "/tmp/up", ""},
        {{"hall", "--upload", "-x"}, COMMAND_LINE_OK, "-x", ""},  // the folder after --upload, whatever it looks like
        {{"hall", "--upload"}, COMMAND_LINE_BAD_VALUE, "", "--upload"},
        {{"hall", "--upload="}, COMMAND_LINE_BAD_VALUE, "", "--upload="},
        {{"hall", "/UPLOAD="}, COMMAND_LINE_BAD_VALUE, "", "/UPLOAD="},
        {{"hall", long_option.c_str()}, COMMAND_LINE_BAD_VALUE, "", long_option.c_str()},
        {{"hall", "--uploads", "x"}, COMMAND_LINE_UNKNOWN, "", "--uploads"},
    };
    for (const auto &c : shell) {
        std::vector<const char *> argv = {"rellink"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        rellink_options options;
        command_line_defaults(&options);
        int result = command_line_parse_argv((int)argv.size(), argv.data(), &options);
        EXPECT_EQ(result, c.result) << c.arguments[1];
        EXPECT_STREQ(options.upload_folder, c.upload) << c.arguments[1];
        if (result != COMMAND_LINE_OK) {
            EXPECT_STREQ(options.refused_argument, c.named);
        }
    }
    // The environment's quoted form goes through the same reading.
    rellink_options options;
    command_line_defaults(&options);
    EXPECT_EQ(command_line_parse("\"/PROJECTPATH=C:\\P\" \"/UPLOAD=C:\\Up load\"", &options), COMMAND_LINE_OK);
    EXPECT_STREQ(options.upload_folder, "C:\\Up load");
    command_line_defaults(&options);
    EXPECT_EQ(command_line_parse(("\"/PROJECTPATH=C:\\P\" \"" + long_option + "\"").c_str(), &options),
              COMMAND_LINE_ERROR);
    EXPECT_STREQ(options.upload_folder, "");
}
