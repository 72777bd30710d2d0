// Compilations one after another in one process (as the fuzzer and the
// benchmarks run them) give what each gives in a process of its own: the
// fixtures, which the example tests compare with relcomp run alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "compiler/driver/driver.h"

namespace fs = std::filesystem;

namespace {

const fs::path SOURCE_TOP = fs::path(__FILE__).parent_path() / ".." / ".." / "..";
const char *const OUTPUT_NAMES[] = {"_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP"};

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SecondCompilation : public ::testing::Test {
protected:
    fs::path work;

    void SetUp() override
    {
        char pattern[] = "/tmp/relcomp-second-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        work = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    // Compiles a copy of the project folder source (below the source tree) in
    // this process; returns the exit code and the copy's path in project.
    int compile(const std::string &source, fs::path *project)
    {
        *project = work / (std::to_string(count++) + "-" + fs::path(source).filename().string());
        fs::copy(SOURCE_TOP / source, *project, fs::copy_options::recursive);
        std::string option = "/PROJECTPATH=" + project->string();
        char name[] = "relcomp";
        char *argv[] = {name, &option[0], nullptr};
        ::testing::internal::CaptureStdout();
        int code = relcomp_start(2, argv);
        ::testing::internal::GetCapturedStdout();
        return code;
    }

    // The outputs of project are the fixture's, byte for byte, and no other.
    void expect_fixture(const fs::path &project, const std::string &fixture)
    {
        for (const char *name : OUTPUT_NAMES) {
            fs::path expected = SOURCE_TOP / "tests" / "fixtures" / fixture / name;
            fs::path written = project / "BIN" / "ZUZOV2" / name;
            ASSERT_EQ(fs::exists(expected), fs::exists(written)) << fixture << " " << name;
            if (fs::exists(expected)) {
                EXPECT_TRUE(read_file(expected) == read_file(written)) << fixture << " " << name;
            }
        }
    }

    int count = 0;
};

}  // namespace

// Each compilation follows others that leave every kind of state behind: a
// model with its own map and timers, definitions, tables and patterns,
// errors, a stop at an open conditional; none of it reaches the next one.
TEST_F(SecondCompilation, GivesWhatACompilationOfItsOwnGives)
{
    struct step {
        const char *project;
        const char *fixture;  // nullptr: a compilation that ends with errors
    };
    const step steps[] = {
        {"examples/sr3b261bd", "sr3b261bd"},     {"examples/tables_symbols", "tables_symbols"},
        {"docs/examples/errors-pass1", nullptr}, {"examples/default_model", "default_model"},
        {"examples/online_demo", "online_demo"}, {"examples/tables_symbols", "tables_symbols"},
        {"examples/sr3b261bd", "sr3b261bd"},
    };
    for (const step &s : steps) {
        fs::path project;
        int code = compile(s.project, &project);
        if (s.fixture == nullptr) {
            EXPECT_EQ(EXIT_ERRORS, code) << s.project;
            continue;
        }
        EXPECT_EQ(EXIT_DONE, code) << s.project;
        expect_fixture(project, s.fixture);
    }
    compiler_release();
}
