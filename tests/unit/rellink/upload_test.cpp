// Reading the relay's program back: the program check's named difference and
// the upload's files, over the fake relay with a project that relcomp wrote.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "link/device/download.h"
#include "link/device/program_check.h"
#include "link/device/relay.h"
#include "link/device/upload.h"
#include "link/frame/download_view.h"
#include "link/frame/upload_view.h"
#include "tests/unit/rellink/device_fake.h"

namespace {

// Resolved from this source file's own path, not the working directory: two levels up from
// tests/unit/rellink and then into fixtures, so the test finds its files wherever it is run from.
const std::filesystem::path FIXTURES = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fixtures";
// The test addresses image bytes from this base. SetUp picks firmware 0 to match it.
const uint32_t IMAGE_BASE = 0x1F00;  // firmware flag 0

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, not an
// error, so a missing fixture shows up later as a size or content mismatch.
std::vector<uint8_t> read_bytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture's compiled files (SR3B261BD: L6 [T1>=$1F]+[C1<>C2]=TL1) in a
// project, downloaded into a fresh fake relay of that model; the timer
// table located as at a connection without download.
class Upload : public FakeRelayTest {
protected:
    // The order matters. Both files are put into the project before the download reads them.
    // Identification, layout reset and firmware are set before relay_connect. The timer table is
    // located only after the download has filled the fake's memory.
    void SetUp() override
    {
        FakeRelayTest::SetUp();
        // English texts, because the check test compares its notes with English strings.
        catalogue_set_language(LANGUAGE_ENGLISH);
        image = read_bytes(FIXTURES / "sr3b261bd" / "_MAIN.BIN");
        parameters = read_bytes(FIXTURES / "sr3b261bd" / "_MAIN.K");
        project.put("_MAIN.BIN", image);
        project.put("_MAIN.K", parameters);
        // The fake answers as the model the fixture was compiled for, with 16 inputs.
        fake_identify("SR3B261BD", 16);
        relay_layout_reset();
        relay_set_firmware(0);
        ASSERT_EQ(relay_connect(), RELAY_OK);
        download_outcome outcome;
        ASSERT_EQ(download_project(project.root(), &outcome), DOWNLOAD_OK);
        ASSERT_EQ(relay_locate_timer_table(), RELAY_OK);
    }
    void TearDown() override
    {
        catalogue_set_language(-1);
        FakeRelayTest::TearDown();
    }
    // Returns 0 when relay_timer_table leaves the value untouched; its result is not checked.
    uint32_t timer_table() const
    {
        uint32_t table = 0;
        relay_timer_table(&table);
        return table;
    }
    FakeProject project;
    std::vector<uint8_t> image, parameters;
};

// Each row calls SetUp itself, so the byte one row changes is downloaded over again before the
// next row runs.
TEST_F(Upload, CheckNamesTheLineTimerOrBlockThatDiffers)
{
    struct row {
        const char *what;
        uint32_t address;  // 0: the timer table's first preset
        uint8_t value;
        const char *note;
    };
    // Each row changes one byte. The contact byte at IMAGE_BASE + 2 gets +1, and the note reads I2
    // for I1. The first preset gets +7. For the third row, the fixture's $1F is 31 and 0x20 is 32,
    // so the relay shows [T1>=32].
    const row rows[] = {
        {"one contact: I1 becomes I2", IMAGE_BASE + 2, 0,
         "ladder line 1 differs: the relay holds `I2+Q1./I2=Q1`, "
         "this project `I1+Q1./I2=Q1`."},
        {"a preset", 0, 0, "timer 1's preset differs: relay "},
        {"a comparison's constant", 0x3120, 0x20,
         "comparison block 1 differs: the relay holds `[T1>=32]`, this "
         "project `[T1>=31]`."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        // A zero address stands for the first preset, at the located timer table.
        uint32_t address = r.address ? r.address : timer_table();
        uint8_t value = r.value;
        // The contact and preset rows add to the byte that is already there, with the cast
        // wrapping at 256. The comparison row writes its fixed value.
        if (r.address == IMAGE_BASE + 2)
            value = static_cast<uint8_t>(fake().memory[address] + 1);
        else if (!r.address)
            value = static_cast<uint8_t>(fake().memory[address] + 7);
        fake().memory[address] = value;
        relay_locate_timer_table();
        uint32_t difference = 0;
        char note[1024];
        // The check must report the changed byte's own address as the first difference and fill
        // the note.
        ASSERT_EQ(check_program_noted(project.root(), &difference, note, sizeof note), CHECK_DIFFERENT);
        EXPECT_EQ(difference, address);
        // The preset row matches only the start of its sentence, because the preset values follow
        // it.
        EXPECT_NE(strstr(note, r.note), nullptr) << note;
        // 53 is the length of the quoted prefix, so the note must begin with it.
        EXPECT_EQ(strncmp(note, "The relay holds a program other than this project's: ", 53), 0) << note;
        TearDown();
    }
}

TEST_F(Upload, FilesAreTheProjectsAfterADownloadOfThem)
{
    // Static, so it lives outside the test's stack frame. Both compose calls below fill the same
    // object.
    static upload_files files;
    relay_held_program held;
    ASSERT_EQ(relay_read_held(&held, nullptr), UPLOAD_OK);
    relay_program donor;
    program_fault fault;
    // The project's compiled files serve as the donor. They supply what the relay's memory alone
    // does not tell, as the second half shows.
    ASSERT_EQ(program_load(project.file("_MAIN.BIN").c_str(), project.file("_MAIN.K").c_str(), PROGRAM_AS_COMPILED,
                           &donor, &fault),
              PROGRAM_OK);
    upload_compose(&held, &donor, "SR3B261BD", &files);
    // Compares the whole fixed-size image_file array, so the fixture's length must equal sizeof
    // image_file.
    EXPECT_EQ(std::vector<uint8_t>(files.image_file, files.image_file + sizeof files.image_file), image);
    EXPECT_EQ(std::vector<uint8_t>(files.parameters, files.parameters + files.parameters_length), parameters);
    ASSERT_EQ(files.decoded, DECODE_OK);
    EXPECT_FALSE(files.codes_guessed);
    EXPECT_STREQ(decode_line_text(&files.program, 6), "[T1>=31]+[C1<>C2]=TL1");

    // Without the project the relay does not tell a timer from a counter:
    // the same image and blocks, the first operand read as a counter.
    upload_compose(&held, nullptr, "SR3B261BD", &files);
    EXPECT_EQ(std::vector<uint8_t>(files.image_file, files.image_file + sizeof files.image_file), image);
    ASSERT_EQ(files.decoded, DECODE_OK);
    EXPECT_TRUE(files.codes_guessed);
    EXPECT_STREQ(decode_line_text(&files.program, 6), "[C1>=31]+[C1<>C2]=TL1");
    // Without the donor only the parameters' length is checked, not their bytes.
    EXPECT_EQ(files.parameters_length, parameters.size());
}

TEST_F(Upload, WritesAllFilesOrNoneAndSaysWhy)
{
    std::string folder = project.root() + std::string("/upload");
    struct row {
        const char *what;
        int prepare;  // 0 folder made, 1 none, 2 read-only, 3 a grid cell no ladder line gives
        upload_outcome outcome;
        const char *says;
    };
    const row rows[] = {
        {"written", 0, UPLOAD_WRITTEN, "The relay's program was written to "},
        {"missing folder", 1, UPLOAD_NOT_WRITTEN, "cannot be written: its folder does not exist."},
        {"read-only folder", 2, UPLOAD_NOT_WRITTEN, "Nothing was written to "},
        {"no program relcomp writes", 3, UPLOAD_IMAGE_ONLY, "but no program text: the relay holds no program"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.prepare == 2 && geteuid() == 0)
            continue;  // root writes into any folder
        // Each row starts from a fresh folder, with no files left by the row before.
        std::filesystem::remove_all(folder);
        if (r.prepare != 1)
            std::filesystem::create_directories(folder);
        if (r.prepare == 2)
            chmod(folder.c_str(), 0555);
        // The byte is saved before row 3 changes it and restored after the upload, so later rows
        // see the downloaded image.
        uint8_t kept = fake().memory[IMAGE_BASE + 2 + 12 * 100 + 3];
        if (r.prepare == 3)
            fake().memory[IMAGE_BASE + 2 + 12 * 100 + 3] = 0x0F;  // flags no contact cell holds
        fake_ui_record(false);
        EXPECT_EQ(upload_program(project.root(), folder.c_str()), r.outcome);
        fake().memory[IMAGE_BASE + 2 + 12 * 100 + 3] = kept;
        std::string shown;
        for (const std::string &line : fake_shown)
            shown += line + "\n";
        EXPECT_NE(shown.find(r.says), std::string::npos) << shown;
        // The test expects UPLOAD_WRITTEN and UPLOAD_IMAGE_ONLY to be non-negative and to end with
        // "end 0". UPLOAD_NOT_WRITTEN is negative and ends with "end -1".
        EXPECT_NE(shown.find(r.outcome >= 0 ? "end 0" : "end -1"), std::string::npos) << shown;
        bool image_written = std::filesystem::exists(folder + "/_MAIN.BIN");
        // _MAIN.BIN exists exactly when the outcome is non-negative. _MAIN.ZL2 exists only for a
        // full write, so the image-only row leaves the image without it.
        EXPECT_EQ(image_written, r.outcome >= 0);
        EXPECT_EQ(std::filesystem::exists(folder + "/_MAIN.ZL2"), r.outcome == UPLOAD_WRITTEN);
        if (image_written) {
            EXPECT_EQ(read_bytes(folder + "/_MAIN.BIN").size(), image.size());
        }
        // Write permission comes back before the listing and before the next row's remove_all.
        if (r.prepare == 2)
            chmod(folder.c_str(), 0755);
        // Nothing else is left in the folder: no temporary file.
        if (std::filesystem::exists(folder)) {
            // rfind at position 0 tests for a prefix: every entry must start with "_MAIN.".
            for (const auto &entry : std::filesystem::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename().string().rfind("_MAIN.", 0), 0u) << entry.path();
        }
    }
}

TEST_F(Upload, RelayThatStopsAnsweringWritesNothing)
{
    std::string folder = project.root() + std::string("/upload");
    std::filesystem::create_directories(folder);
    fake_ui_record(false);
    // Replies are keyed by request index. The third to sixth requests after those already made get
    // empty replies, so the relay falls silent partway through the read.
    fake().replies[fake().requests.size() + 3] = "";
    fake().replies[fake().requests.size() + 4] = "";
    fake().replies[fake().requests.size() + 5] = "";
    fake().replies[fake().requests.size() + 6] = "";
    // A failed read leaves the folder empty and ends the shown lines with "end -1".
    EXPECT_EQ(upload_program(project.root(), folder.c_str()), UPLOAD_NOT_READ);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(fake_shown.back(), "end -1");
}

}  // namespace
