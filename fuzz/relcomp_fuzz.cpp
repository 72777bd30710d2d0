// Fuzz target: a whole compilation of an arbitrary program text with an
// arbitrary symbol file, through the compiler's own entry on a project folder
// of this process, then the release of every store (as the next compilation
// in the same process needs it).
//
// Input: the program text (_MAIN.ZL2), the marker line, the symbol file
// (_MAIN.SYM). Without a marker the project has no symbol file.
//
// Besides crashes and overruns it checks the exit code, and that the outputs
// exist after a clean compilation and are gone after one with errors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "compiler/driver/driver.h"
#include "fuzz/fuzz_input.h"
#include "platform/posix/window_hook.h"

namespace fs = std::filesystem;

static fs::path project;
static std::string program_path, symbol_path, image_path, listing_path;
static std::string project_option;

static void write_file(const std::string &path, const uint8_t *data, size_t length)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file || fwrite(data, 1, length, file) != length || fclose(file) != 0)
        fuzz_finding("the project folder cannot be written");
}

static void remove_project(void)
{
    std::error_code ignored;
    fs::remove_all(project, ignored);
}

// No key is ever pressed: the console is not asked.
static int no_key(void)
{
    return -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    project = fs::temp_directory_path() / ("relcomp_fuzz_" + std::to_string(std::random_device{}()));
    fs::create_directories(project / "BIN" / "ZUZOV2");
    fs::create_directories(project / "SYMBOLS");
    atexit(remove_project);
    program_path = (project / "BIN" / "ZUZOV2" / "_MAIN.ZL2").string();
    image_path = (project / "BIN" / "ZUZOV2" / "_MAIN.BIN").string();
    listing_path = (project / "BIN" / "ZUZOV2" / "_MAIN.LAP").string();
    symbol_path = (project / "SYMBOLS" / "_MAIN.SYM").string();
    project_option = "/PROJECTPATH=" + project.string();
    plat_set_key_source(no_key);
    // The compiler's report lines are not wanted: thousands per second.
    if (!freopen("/dev/null", "w", stdout))
        fuzz_finding("standard output cannot be silenced");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_section sections[2];
    int count = fuzz_sections(data, size, sections, 2);
    write_file(program_path, sections[0].data, sections[0].length);
    if (count == 2)
        write_file(symbol_path, sections[1].data, sections[1].length);
    else
        remove(symbol_path.c_str());

    char name[] = "relcomp";
    std::string option = project_option;
    char *argv[] = {name, &option[0], nullptr};
    int code = relcomp_start(2, argv);
    compiler_release();

    bool image = fs::exists(image_path), listing = fs::exists(listing_path);
    switch (code) {
    case EXIT_DONE:
        if (!image || !listing)
            fuzz_finding("a clean compilation left no image or listing");
        break;
    case EXIT_ERRORS:
        if (image || listing)
            fuzz_finding("a compilation with errors left its outputs");
        break;
    case EXIT_FATAL: break;
    default: fuzz_finding("an exit code a compilation of a readable project cannot have");
    }
    remove(image_path.c_str());
    remove(listing_path.c_str());
    return 0;
}
