// The outputs of a compilation as one set: written beside their places, put
// in place together, stale ones removed, every failure named with its cause
// and the earlier set left as it was. File failures are planned through the
// platform layer; whole compilations run in this process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/catalogue.h"
#include "common/compilation_record.h"
#include "compiler/driver/driver.h"
#include "compiler/driver/outputs.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

const char *const OUTPUT_NAMES[] = {"_MAIN.BIN", "_MAIN.K", "_MAIN.DBG", "_MAIN.LAP"};
const uint64_t LIMITS[RECORD_FILES] = {1 << 16, 1 << 16, 64 << 20, 64 << 20};
const char EARLIER[] = "earlier compilation\r\n";

class Outputs : public ::testing::Test {
protected:
    fs::path project;
    fs::path folder;

    void SetUp() override
    {
        compiler_release();  // whatever earlier tests left in the compiler's modules
        catalogue_set_language(LANGUAGE_ENGLISH);
        char pattern[] = "/tmp/relcomp-outputs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        project = pattern;
        folder = project / "BIN" / "ZUZOV2";
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        for (int operation = 0; operation < PLAT_FILE_OPERATIONS; operation++)
            plat_file_fail(operation, 0, 0);
        catalogue_set_language(-1);
        std::error_code ignored;
        fs::remove_all(project, ignored);
    }

    void write(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string path_of(const char *name) { return (folder / name).string(); }
    // The outputs' paths by record file kind.
    std::array<const char *, RECORD_FILES> paths()
    {
        for (int kind = 0; kind < RECORD_FILES; kind++)
            output_paths[kind] = path_of(OUTPUT_NAMES[kind]);
        return {output_paths[0].c_str(), output_paths[1].c_str(), output_paths[2].c_str(), output_paths[3].c_str()};
    }
    std::string output_paths[RECORD_FILES];

    // Every output holds the earlier compilation's text.
    void place_earlier_set()
    {
        for (const char *name : OUTPUT_NAMES)
            write(folder / name, EARLIER);
    }
    // The names in the output folder, the program text left out.
    std::vector<std::string> folder_names()
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "_MAIN.ZL2")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Compiles program; returns the exit code, the console in console.
    int compile(const std::string &program, std::string *console)
    {
        write(folder / "_MAIN.ZL2", program);
        std::string option = "/PROJECTPATH=" + project.string();
        std::vector<char> argument(option.begin(), option.end());
        argument.push_back('\0');
        char name[] = "relcomp";
        char *argv[] = {name, argument.data(), nullptr};
        ::testing::internal::CaptureStdout();
        int code = relcomp_start(2, argv);
        compiler_release();
        *console = ::testing::internal::GetCapturedStdout();
        return code;
    }
};

const char PROGRAM[] = "#LAMP=Q1\r\nI1=_LAMP_\r\n";

// A failure at any step of writing the new files: the failing output and the
// cause are named, no new file is left, and the earlier set is untouched.
TEST_F(Outputs, AFailedOutputLeavesTheEarlierSetAndNoNewFiles)
{
    struct {
        int operation;
        unsigned nth;
        int cause;
        const char *output;
        const char *shown;
    } cases[] = {
        {PLAT_FILE_WRITE, 3, PLAT_FILE_FULL, "_MAIN.DBG", "the disk is full"},  // image, parameters, debug
        {PLAT_FILE_WRITE, 5, PLAT_FILE_FULL, "_MAIN.LAP", "the disk is full"},  // the listing's CR LF
        {PLAT_FILE_CREATE, 1, PLAT_FILE_DENIED, "_MAIN.BIN", "access denied"},
        {PLAT_FILE_CREATE, 4, PLAT_FILE_NO_FOLDER, "_MAIN.LAP", "the folder does not exist"},
        {PLAT_FILE_CLOSE, 2, PLAT_FILE_FULL, "_MAIN.K", "the disk is full"},
        {PLAT_FILE_REPLACE, 1, PLAT_FILE_DENIED, "_MAIN.BIN", "access denied"},
        {PLAT_FILE_CLOSE, 1, PLAT_FILE_OTHER, "_MAIN.BIN", "system error "},
    };
    for (const auto &planned : cases) {
        SCOPED_TRACE(std::string(planned.output) + " " + planned.shown);
        place_earlier_set();
        plat_file_fail(planned.operation, planned.nth, planned.cause);
        std::string console;
        EXPECT_EQ(EXIT_FATAL, compile(PROGRAM, &console));
        plat_file_fail(planned.operation, 0, 0);
        std::string line = "impossible to " + std::string(planned.operation == PLAT_FILE_REPLACE ? "put" : "write") +
                           " the " + path_of(planned.output) + " file" +
                           (planned.operation == PLAT_FILE_REPLACE ? " in place" : "") + ": " + planned.shown;
        EXPECT_NE(std::string::npos, console.find(line)) << console;
        EXPECT_EQ(std::string::npos, console.find("error(s)")) << console;
        EXPECT_EQ(std::string::npos, console.find("no longer belong")) << console;
        EXPECT_EQ((std::vector<std::string>{"_MAIN.BIN", "_MAIN.DBG", "_MAIN.K", "_MAIN.LAP"}), folder_names());
        for (const char *name : OUTPUT_NAMES)
            EXPECT_EQ(EARLIER, read(folder / name)) << name;
    }
}

// A rename that fails after others were made cannot restore the earlier set:
// that is said, and nothing new is left behind.
TEST_F(Outputs, ARenameFailingHalfWayIsReportedAsAMixedSet)
{
    place_earlier_set();
    plat_file_fail(PLAT_FILE_REPLACE, 3, PLAT_FILE_DENIED);
    std::string console;
    EXPECT_EQ(EXIT_FATAL, compile(PROGRAM, &console));
    EXPECT_NE(std::string::npos, console.find("impossible to put the " + path_of("_MAIN.DBG") +
                                              " file in place: access denied\n"
                                              "the outputs no longer belong to one compilation: compile again\n"))
        << console;
    EXPECT_EQ((std::vector<std::string>{"_MAIN.BIN", "_MAIN.DBG", "_MAIN.K", "_MAIN.LAP"}), folder_names());
    EXPECT_EQ(1452u, read(folder / "_MAIN.BIN").size());
    EXPECT_EQ(EARLIER, read(folder / "_MAIN.DBG"));
}

// A folder where an output belongs is found before anything is changed.
TEST_F(Outputs, AFolderInPlaceOfAnOutputStopsBeforeTheFirstRename)
{
    place_earlier_set();
    fs::remove(folder / "_MAIN.LAP");
    fs::create_directory(folder / "_MAIN.LAP");
    std::string console;
    EXPECT_EQ(EXIT_FATAL, compile(PROGRAM, &console));
    EXPECT_NE(std::string::npos,
              console.find("impossible to put the " + path_of("_MAIN.LAP") + " file in place: a folder has this name"))
        << console;
    for (const char *name : {"_MAIN.BIN", "_MAIN.K", "_MAIN.DBG"})
        EXPECT_EQ(EARLIER, read(folder / name)) << name;
    EXPECT_EQ((std::vector<std::string>{"_MAIN.BIN", "_MAIN.DBG", "_MAIN.K", "_MAIN.LAP"}), folder_names());
}

// An output this compilation does not write is removed with the set; when it
// cannot be, the earlier set stays whole.
TEST_F(Outputs, AnOutputNotWrittenIsRemoved)
{
    std::string console;
    ASSERT_EQ(EXIT_DONE, compile(PROGRAM, &console)) << console;
    ASSERT_EQ("#LAMP=Q1\r\n", read(folder / "_MAIN.DBG"));
    std::string image = read(folder / "_MAIN.BIN");

    plat_file_fail(PLAT_FILE_REMOVE, 1, PLAT_FILE_DENIED);
    EXPECT_EQ(EXIT_FATAL, compile("I1=Q2\r\n", &console));
    EXPECT_NE(std::string::npos,
              console.find("impossible to remove the " + path_of("_MAIN.DBG") + " file: access denied"))
        << console;
    EXPECT_EQ(image, read(folder / "_MAIN.BIN"));
    EXPECT_EQ("#LAMP=Q1\r\n", read(folder / "_MAIN.DBG"));

    EXPECT_EQ(EXIT_DONE, compile("I1=Q2\r\n", &console)) << console;
    EXPECT_EQ((std::vector<std::string>{"_MAIN.BIN", "_MAIN.K", "_MAIN.LAP", "_MAIN.REC"}), folder_names());
    EXPECT_NE(image, read(folder / "_MAIN.BIN"));
}

// After errors every output is removed; one that stays is named, and the run
// ends with -1, since -2 tells the environment that they are gone.
TEST_F(Outputs, AfterErrorsAnOutputThatStaysEndsWithMinusOne)
{
    struct {
        bool folder_in_place;  // else a planned failure
        const char *shown;
    } cases[] = {{false, "access denied"}, {true, "a folder has this name"}};
    for (const auto &planned : cases) {
        SCOPED_TRACE(planned.shown);
        place_earlier_set();
        if (planned.folder_in_place) {
            fs::remove(folder / "_MAIN.K");
            fs::create_directories(folder / "_MAIN.K" / "inside");
        } else {
            plat_file_fail(PLAT_FILE_REMOVE, 2, PLAT_FILE_DENIED);  // removed in turn: image, listing
        }
        std::string console;
        EXPECT_EQ(EXIT_FATAL, compile("#B\r\n", &console));
        std::string line = "impossible to remove the " + path_of(planned.folder_in_place ? "_MAIN.K" : "_MAIN.LAP") +
                           " file: " + planned.shown;
        EXPECT_NE(std::string::npos, console.find(line)) << console;
        EXPECT_NE(std::string::npos, console.find("1 error(s), 0 warning(s)")) << console;
        EXPECT_EQ(1u, folder_names().size());
        fs::remove_all(folder / (planned.folder_in_place ? "_MAIN.K" : "_MAIN.LAP"));
    }
    std::string console;
    EXPECT_EQ(EXIT_ERRORS, compile("#B\r\n", &console));
    EXPECT_TRUE(folder_names().empty());
}

// Each output replaces a symbolic link in its place; the file the link named
// is not written.
TEST_F(Outputs, ASymbolicLinkInPlaceOfAnOutputIsReplaced)
{
    fs::path outside = project / "outside.bin";
    write(outside, EARLIER);
    fs::create_symlink(outside, folder / "_MAIN.BIN");
    std::string console;
    EXPECT_EQ(EXIT_DONE, compile(PROGRAM, &console)) << console;
    EXPECT_FALSE(fs::is_symlink(folder / "_MAIN.BIN"));
    EXPECT_EQ(1452u, read(folder / "_MAIN.BIN").size());
    EXPECT_EQ(EARLIER, read(outside));
}

// The record names what the compilation wrote: each output's size and hash,
// an output not written as absent, the model and firmware level.
TEST_F(Outputs, TheRecordNamesTheSetOfOneCompilation)
{
    std::string console;
    ASSERT_EQ(EXIT_DONE, compile("$CPU=sr2d201bd\r\n$FIRMWARE=4\r\nI1=Q2\r\n", &console)) << console;
    compilation_record record;
    std::string text = read(folder / "_MAIN.REC");
    ASSERT_TRUE(record_parse(text.data(), text.size(), &record)) << text;
    EXPECT_STREQ("SR2D201BD", record.model);
    EXPECT_EQ(4, record.firmware_level);
    EXPECT_FALSE(record.present[RECORD_DEBUG]);
    EXPECT_EQ(read(folder / "_MAIN.BIN").size(), record.size[RECORD_IMAGE]);
    int kind = -1;
    plat_file_result cause;
    EXPECT_EQ(RECORD_MATCHES, record_compare(&record, paths().data(), LIMITS, &kind, &cause));
    // Another compilation's image beside this one's side files.
    std::string other = read(folder / "_MAIN.BIN");
    other[other.size() - 1] ^= 1;
    write(folder / "_MAIN.BIN", other);
    EXPECT_EQ(RECORD_FILE_DIFFERS, record_compare(&record, paths().data(), LIMITS, &kind, &cause));
    EXPECT_EQ(RECORD_IMAGE, kind);
    write(folder / "_MAIN.DBG", "#A=Q1\r\n");
    fs::remove(folder / "_MAIN.BIN");
    EXPECT_EQ(RECORD_FILE_MISSING, record_compare(&record, paths().data(), LIMITS, &kind, &cause));
    // A text that is not what relcomp writes is no record.
    for (const std::string &bad : {text.substr(0, text.size() - 5), text + "x", std::string("model X\r\n"),
                                   text.replace(text.find("firmware 4"), 10, "firmware z")})
        EXPECT_FALSE(record_parse(bad.data(), bad.size(), &record)) << bad;
}

// A run that dies at any step of putting its outputs in place leaves either
// the earlier set with its record, or files that do not match the record in
// the folder; the next run removes the new files the dead one left.
TEST_F(Outputs, ARunKilledWhilePlacingItsOutputsLeavesNoSetThatMatchesItsRecord)
{
    const char *const steps[] = {"create the record", "place _MAIN.BIN", "place _MAIN.K",
                                 "place _MAIN.DBG",   "place _MAIN.LAP", "place the record"};
    for (int step = 0; step < 6; step++) {
        SCOPED_TRACE(steps[step]);
        std::string console;
        ASSERT_EQ(EXIT_DONE, compile("$TPRED 1=100\r\n#A=Q1\r\nI1=T1\r\n", &console)) << console;
        int operation = step == 0 ? PLAT_FILE_CREATE : PLAT_FILE_REPLACE;
        unsigned nth = step == 0 ? 5 : (unsigned)step;
        EXPECT_EXIT(
            {
                plat_file_fail(operation, nth, PLAT_FILE_PLANNED_EXIT);
                std::string ignored;
                compile("$TPRED 1=200\r\n#A=Q2\r\nI2=T1\r\n", &ignored);
            },
            ::testing::ExitedWithCode(PLAT_FILE_PLANNED_EXIT_CODE), "");
        compilation_record record;
        std::string text = read(folder / "_MAIN.REC");
        ASSERT_TRUE(record_parse(text.data(), text.size(), &record));
        int kind;
        plat_file_result cause;
        EXPECT_EQ(step <= 1, record_compare(&record, paths().data(), LIMITS, &kind, &cause) == RECORD_MATCHES);
        EXPECT_GT(folder_names().size(), 5u);  // the dead run's new files
        ASSERT_EQ(EXIT_DONE, compile("I1=Q1\r\n", &console)) << console;
        EXPECT_EQ((std::vector<std::string>{"_MAIN.BIN", "_MAIN.K", "_MAIN.LAP", "_MAIN.REC"}), folder_names());
    }
}

// A second compilation waits for the first one's output step; one that
// still holds it after the wait is named, and the outputs stay as they were.
TEST_F(Outputs, ASecondCompilationWaitsForTheFolderLock)
{
    place_earlier_set();
    plat_lock_result failure;
    plat_file_result cause;
    plat_lock *held = plat_folder_lock(folder.string().c_str(), 0, &failure, &cause);
    ASSERT_NE(nullptr, held);
    outputs_set_lock_wait(200);
    std::string console;
    EXPECT_EQ(EXIT_FATAL, compile(PROGRAM, &console));
    EXPECT_NE(std::string::npos, console.find("the outputs in " + folder.string() +
                                              " are being written by another compilation: gave up after 1 s"))
        << console;
    for (const char *name : OUTPUT_NAMES)
        EXPECT_EQ(EARLIER, read(folder / name)) << name;
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        plat_folder_unlock(held);
    });
    outputs_set_lock_wait(0);
    EXPECT_EQ(EXIT_DONE, compile(PROGRAM, &console)) << console;
    release.join();
    EXPECT_NE(EARLIER, read(folder / "_MAIN.BIN"));
}

}  // namespace
