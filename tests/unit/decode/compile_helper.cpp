// Compilations in this process and targets from the compiler's model table.
#include "compile_helper.h"

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "common/catalogue.h"
#include "compiler/driver/driver.h"
#include "compiler/frontend/target.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, since the stream iterator starts at end.
std::vector<uint8_t> read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The compiler takes these without $CPU=: the rows SR2B201B and SR2B201FU.
const char DEFAULT_MODEL_ROW[] = "SR2B201B";

}  // namespace

scratch_project::scratch_project()
{
    // /dev/shm is used when it is a directory, otherwise /tmp.
    std::string pattern = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/decode-XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        root = name.data();
    fs::create_directories(fs::path(root) / "BIN" / "ZUZOV2");
    // English for the whole life of the project, so console messages read the same in every
    // locale; the destructor undoes it with -1.
    catalogue_set_language(LANGUAGE_ENGLISH);
}

scratch_project::~scratch_project()
{
    catalogue_set_language(-1);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

compiled_program scratch_project::compile(const std::string &text)
{
    fs::path folder = fs::path(root) / "BIN" / "ZUZOV2";
    // Overwritten on every call, so one project can compile several programs in turn.
    std::ofstream(folder / "_MAIN.ZL2", std::ios::binary) << text;
    std::string option = "/PROJECTPATH=" + root;
    // relcomp_start takes char **, so each argument is copied into writable storage.
    std::vector<char> argument(option.begin(), option.end());
    argument.push_back('\0');
    char program_name[] = "relcomp";
    char *argv[] = {program_name, argument.data(), nullptr};
    compiled_program result;
    ::testing::internal::CaptureStdout();
    result.exit_code = relcomp_start(2, argv);
    compiler_release();
    result.console = ::testing::internal::GetCapturedStdout();
    // The outputs are read only on EXIT_DONE; otherwise image and parameters stay empty.
    if (result.exit_code == EXIT_DONE) {
        result.image = read_file(folder / "_MAIN.BIN");
        result.parameters = read_file(folder / "_MAIN.K");
    }
    return result;
}

bool model_counts(const char *name, decode_counts *counts)
{
    const char *wanted = name ? name : DEFAULT_MODEL_ROW;
    for (const model_row &row : model_table) {
        // Case-insensitive, so "sr3b261bd" from a $CPU= line finds row SR3B261BD.
        if (strcasecmp(row.name, wanted) != 0)
            continue;
        *counts = decode_counts{};
        counts->inputs = row.digital_inputs + row.analogue_inputs;
        counts->analogue_inputs = row.analogue_inputs;
        counts->outputs = row.outputs;
        counts->display = row.display;
        counts->keys = row.display ? 4 : 0;
        counts->texts = row.display ? 16 : 0;
        counts->clocks = row.clock ? 8 : 0;
        counts->fast_counters = row.fast_counters;
        counts->analogue_comparators = row.analogue_comparators;
        counts->extension_inputs = row.extension_inputs;
        counts->extension_outputs = row.extension_outputs;
        return true;
    }
    // counts is left untouched when no row matches.
    return false;
}

decode_target target_of(const char *model, const decode_counts &counts)
{
    decode_target target{};
    target.model = model;
    // base holds the model's own counts, or the defaults for NULL. With an unknown model the
    // result is ignored and base stays zeroed from target{}.
    model_counts(model, &target.base);
    // counts holds what the program was compiled with, which may differ from base, as $NO=12 does
    // in the text tests.
    target.counts = counts;
    return target;
}
