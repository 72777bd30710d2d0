// Fuzz target: rellink's command line, in both its forms, and its settings:
// the project's settings file and the user's store.
//
// Input sections, split at the marker line: 0 a quoted command line as the
// environment writes it; 1 the shell's arguments, NUL between them; 2 the
// project's CONF/ZUZOV2.SET; 3 the user's store file.
//
// Besides crashes and overruns it checks what a parse that succeeds promises
// (a project path that fits, instance numbers in range) and that the settings
// always end within their ranges.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "link/frame/command_line.h"
#include "link/frame/settings.h"

namespace fs = std::filesystem;

enum { ARGUMENTS_TAKEN = 24 };

static fs::path folder;
static std::string settings_path, store_path;

static void remove_folder(void)
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

static void write_file(const std::string &path, fuzz_section section)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file || fwrite(section.data, 1, section.length, file) != section.length || fclose(file) != 0)
        fuzz_finding("the settings folder cannot be written");
}

static void check_options(int result, const rellink_options *options)
{
    if (result != COMMAND_LINE_OK && result != COMMAND_LINE_ERROR && result != COMMAND_LINE_HELP &&
        result != COMMAND_LINE_VERSION && result != COMMAND_LINE_UNKNOWN && result != COMMAND_LINE_TWO_FOLDERS &&
        result != COMMAND_LINE_BAD_VALUE && result != COMMAND_LINE_PATH_TOO_LONG)
        fuzz_finding("the command line parse gave a code outside its range");
    if (((result == COMMAND_LINE_UNKNOWN || result == COMMAND_LINE_BAD_VALUE) && !options->refused_argument) ||
        (result == COMMAND_LINE_TWO_FOLDERS && (!options->refused_argument || !options->first_folder)))
        fuzz_finding("a refused command line names no argument");
    if (strnlen(options->project_path, sizeof options->project_path) >= sizeof options->project_path ||
        strnlen(options->project_name, sizeof options->project_name) >= sizeof options->project_name)
        fuzz_finding("an option text is not terminated within its buffer");
    if (result == COMMAND_LINE_PATH_TOO_LONG) {
        // Refused whole, never cut to name another folder.
        if (options->project_path[0] != 0 || !options->refused_path.text ||
            options->refused_path.length <= PROJECT_PATH_MAX)
            fuzz_finding("a project path too long was taken or not kept whole");
        return;
    }
    if (result != COMMAND_LINE_OK) {
        if (options->host != 0)
            fuzz_finding("a command line with an error named a host window");
        return;
    }
    if (options->project_path[0] == 0 || options->executor_instance >= EXECUTOR_INSTANCES ||
        options->client_instance >= CLIENT_INSTANCES)
        fuzz_finding("a command line taken as good has options out of range");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = fs::temp_directory_path() / ("options_fuzz_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder / "CONF");
    fs::create_directories(folder / "config" / "VOSK" / "ORVAN7");
    atexit(remove_folder);
    settings_path = (folder / "CONF" / "ZUZOV2.SET").string();
    store_path = (folder / "config" / "VOSK" / "ORVAN7" / "target19.conf").string();
    setenv("XDG_CONFIG_HOME", (folder / "config").string().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_section sections[4];
    fuzz_sections(data, size, sections, 4);

    std::string line((const char *)sections[0].data, sections[0].length);
    rellink_options options;
    command_line_defaults(&options);
    check_options(command_line_parse(line.c_str(), &options), &options);

    std::string joined((const char *)sections[1].data, sections[1].length);
    std::vector<const char *> argv = {"rellink"};
    for (size_t at = 0; at <= joined.size() && argv.size() < ARGUMENTS_TAKEN; at = joined.find('\0', at) + 1) {
        argv.push_back(joined.c_str() + at);
        if (joined.find('\0', at) == std::string::npos)
            break;
    }
    command_line_defaults(&options);
    check_options(command_line_parse_argv((int)argv.size(), argv.data(), &options), &options);

    write_file(settings_path, sections[2]);
    write_file(store_path, sections[3]);
    settings_read(settings_path.c_str());
    if (settings_port() < SETTINGS_PORT_LOWEST || settings_port() > SETTINGS_PORT_HIGHEST || settings_firmware() > 1)
        fuzz_finding("settings out of their ranges");
    return 0;
}
