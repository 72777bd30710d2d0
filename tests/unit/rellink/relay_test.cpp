// Relay operations against the fake relay: identification and layout, RUN
// and STOP, and the download of image and side files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "common/compilation_record.h"
#include "link/device/link_frames.h"
#include "link/device/download.h"
#include "link/device/program_check.h"
#include "link/frame/download_view.h"
#include "link/device/relay.h"
#include "tests/unit/rellink/device_fake.h"

namespace {

// Files of one test, unique per process so that parallel runs do not meet.
class Files {
public:
    // The random number keeps the names of parallel test processes apart. All files share this
    // prefix inside the gtest temporary folder.
    Files()
    {
        std::random_device random;
        dir_ = ::testing::TempDir() + "device_relay_" + std::to_string(random()) + "_";
    }
    // Only paths made through write are removed, once per call that made them.
    ~Files()
    {
        for (const std::string &path : made_)
            remove(path.c_str());
    }
    // Creates or truncates the file. An empty vector skips fwrite and leaves an empty file. The
    // path is recorded even when the same name is written again.
    std::string write(const char *name, const std::vector<uint8_t> &bytes)
    {
        std::string path = dir_ + name;
        FILE *file = fopen(path.c_str(), "wb");
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
        made_.push_back(path);
        return path;
    }
    // A path no call to write produces, for the tests of absent files.
    std::string missing(const char *name) const { return dir_ + name + ".missing"; }

private:
    std::string dir_;
    std::vector<std::string> made_;
};

// The default magic is nine letters plus the literal's terminating NUL, so ten bytes are copied.
// Payload byte i is the low byte of i * 13 + 1, so neighbours differ and a shifted copy shows:
// byte 128 is 1665 & 0xFF = 0x81.
std::vector<uint8_t> image_file(size_t payload, const char magic[10] = "OVZL2FILE")
{
    std::vector<uint8_t> bytes(magic, magic + 10);
    for (size_t i = 0; i < payload; i++)
        bytes.push_back((uint8_t)(i * 13 + 1));
    return bytes;
}

// Appends value little-endian: 0x12345678 gives 78 56 34 12.
void put32(std::vector<uint8_t> &bytes, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes.push_back((uint8_t)(value >> (8 * i)));
}

// One comparison block as the side file holds it: five 32-bit fields in this order, 20 bytes in
// all.
struct compare_block {
    uint32_t op, first_code, first_number, second_code, second_value;
};

// Something other than a regular file (or one too large to read) in a file's place.
enum place { PLACE_NONE, PLACE_FOLDER, PLACE_FIFO, PLACE_DEV_ZERO, PLACE_LINK_LOOP, PLACE_SPARSE };

// Puts something other than a plain file at path: a folder, a fifo, a link to /dev/zero, or two
// links naming each other. It can also create an empty file that truncate grows to size, so it
// reports that size although its bytes were never written. A failing ASSERT returns from this
// function only.
void put_in_place(const std::string &path, place kind, off_t size = 0)
{
    switch (kind) {
    case PLACE_NONE: break;
    case PLACE_FOLDER: std::filesystem::create_directory(path); break;
    case PLACE_FIFO: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
    case PLACE_DEV_ZERO: std::filesystem::create_symlink("/dev/zero", path); break;
    case PLACE_LINK_LOOP:
        std::filesystem::create_symlink(path + ".other", path);
        std::filesystem::create_symlink(path, path + ".other");
        break;
    case PLACE_SPARSE: {
        FILE *file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fclose(file);
        ASSERT_EQ(truncate(path.c_str(), size), 0);  // a hole: takes no disk
        break;
    }
    }
}

// Builds a side file: a 32-bit timer count, a 16-bit preset per timer, a 16-bit time base per
// timer, a 32-bit block count, then 20 bytes per block. With 16 timers the block count sits at
// offset 68 and the first block at 72, the offsets SideFileFailures cuts at. A block_count other
// than ~0u is written in place of the real number of blocks.
std::vector<uint8_t> side_file(uint32_t timers, const std::vector<compare_block> &blocks, uint32_t block_count = ~0u)
{
    std::vector<uint8_t> bytes;
    put32(bytes, timers);
    for (uint32_t i = 0; i < timers; i++) {  // presets 1000 + i
        bytes.push_back((uint8_t)(1000 + i));
        bytes.push_back((uint8_t)((1000 + i) >> 8));
    }
    for (uint32_t i = 0; i < timers; i++) {  // time bases 1..5
        bytes.push_back((uint8_t)(i % 5 + 1));
        bytes.push_back(0);
    }
    put32(bytes, block_count == ~0u ? (uint32_t)blocks.size() : block_count);
    for (const compare_block &b : blocks) {
        put32(bytes, b.op);
        put32(bytes, b.first_code);
        put32(bytes, b.first_number);
        put32(bytes, b.second_code);
        put32(bytes, b.second_value);
    }
    return bytes;
}

// Collects the reported percentages in order. SetUp clears it for each test, and the image test
// clears it again for each firmware.
std::vector<unsigned> progress_seen;
void record_progress(unsigned percentage, download_phase)
{
    progress_seen.push_back(percentage);
}

// Each test of this fixture and of Download gets its own Files, whose files are removed when the
// test object goes.
class Relay : public FakeRelayTest {
protected:
    void SetUp() override
    {
        FakeRelayTest::SetUp();
        progress_seen.clear();
    }
    Files files;
};

// Each row gives the identification put into the fake, the firmware setting and the layout connect
// must derive. z_base is the inputs plus the extension inputs plus 2 (16 + 8 + 2 = 26), m_base is
// z_base + 4, and q_base is m_base + 140. The timer table is 0x3398 for firmware 1; otherwise it
// is 0x3046 for models flagged ed and 0x303B for the rest.
TEST_F(Relay, ConnectSetsTheLayoutFromTheIdentification)
{
    struct row {
        const char *model;
        int inputs;
        int firmware;
        unsigned extension;
        bool ed;
        int z, m, q;
        uint32_t timer_table;
    };
    const row rows[] = {
        {"SR2B201BD", 12, 0, 0, false, 14, 18, 158, 0x303B}, {"SR2B121BD", 8, 1, 0, false, 10, 14, 154, 0x3398},
        {"SR3B261BD", 16, 0, 8, false, 26, 30, 170, 0x303B}, {"SR2E201BD", 12, 0, 0, true, 14, 18, 158, 0x3046},
        {"SR2D101BD", 6, 0, 0, true, 8, 12, 152, 0x3046},    {"SR2D101BD", 6, 1, 0, true, 8, 12, 152, 0x3398},
    };
    for (const row &r : rows) {
        fake_install();
        fake_identify(r.model, r.inputs);
        relay_set_firmware(r.firmware);
        ASSERT_EQ(relay_connect(), 0) << r.model;
        const relay_layout *l = relay_layout_get();
        EXPECT_EQ(l->input_count, (unsigned)r.inputs) << r.model;
        EXPECT_EQ(l->extension_inputs, r.extension) << r.model;
        EXPECT_EQ(l->ed_model, r.ed) << r.model;
        EXPECT_EQ(l->input_base, 1) << r.model;
        EXPECT_EQ(l->z_base, r.z) << r.model;
        EXPECT_EQ(l->m_base, r.m) << r.model;
        EXPECT_EQ(l->q_base, r.q) << r.model;
        EXPECT_EQ(l->timer_table, r.timer_table) << r.model;
        EXPECT_STREQ(l->model, r.model);
    }
    // The name ends before the input count, and at the first byte that is
    // no printable ASCII.
    fake_install();
    // With 64 'A' bytes from 0x6600 and 12 at offset 23, the expected name is the 23 letters in
    // front of that byte.
    memset(fake().memory + 0x6600, 'A', 64);
    fake().memory[0x6600 + 23] = 12;
    ASSERT_EQ(relay_connect(), 0);
    EXPECT_EQ(std::string(relay_layout_get()->model), std::string(23, 'A'));
    // The literal is split so that \x01 stays one byte; joined, the hex escape would also swallow
    // the digits 201BD. The name stops at that byte, leaving "SR2B".
    fake_identify("SR2B\x01"
                  "201BD",
                  12);
    ASSERT_EQ(relay_connect(), 0);
    EXPECT_STREQ(relay_layout_get()->model, "SR2B");
}

TEST_F(Relay, LayoutStartsWithEightInputsAndIdentificationOnlySetsIt)
{
    // Before any connect, the layout has the bases of an 8-input model, the same ones the
    // SR2B121BD row derives.
    const relay_layout *l = relay_layout_get();
    EXPECT_EQ(l->z_base, 10);
    EXPECT_EQ(l->m_base, 14);
    EXPECT_EQ(l->q_base, 154);
    EXPECT_EQ(l->timer_table, 0x303Bu);

    fake_identify("SR3B101BD", 6);
    ASSERT_EQ(relay_connect(), 0);
    fake_identify("SR2B121BD", 10);
    ASSERT_EQ(relay_connect(), 0);
    // The extension count of 8 from the SR3B identification stays after the next, SR2B
    // identification.
    EXPECT_EQ(relay_layout_get()->extension_inputs, 8u);

    // The replies from the third request on stay out for four attempts, so this connect fails. The
    // layout keeps the 10 inputs and the non-ed flag of the last good identification.
    fake().replies = {{3, ""}, {4, ""}, {5, ""}, {6, ""}};
    fake_identify("SR2E121BD", 20);
    EXPECT_EQ(relay_connect(), RELAY_FAILED);
    EXPECT_EQ(relay_layout_get()->input_count, 10u);
    EXPECT_FALSE(relay_layout_get()->ed_model);
}

TEST_F(Relay, RunStopAndRunState)
{
    EXPECT_EQ(relay_run_state(), 0);
    EXPECT_EQ(relay_run(), 0);
    EXPECT_EQ(relay_run_state(), 1);
    EXPECT_EQ(relay_stop(), 0);
    EXPECT_EQ(relay_run_state(), 0);
    // requests[1] and requests[3] are the RUN and STOP writes, each between run-state reads. The
    // STOP frame equals STOP_LINE used by the download tests.
    EXPECT_EQ(fake().requests[1], ":011000006C000203007E\r\n");
    EXPECT_EQ(fake().requests[3], ":011000006C0002010080\r\n");

    // Five requests have been made by now. Requests 6 to 13 go silent, four attempts each for the
    // RUN and for the run-state read after it, so both report RELAY_FAILED.
    for (size_t n = 6; n <= 13; n++)
        fake().replies[n] = "";
    EXPECT_EQ(relay_run(), RELAY_FAILED);
    EXPECT_EQ(relay_run_state(), RELAY_FAILED);
}

// Progress starts with 0, then reports offset * 90 / size before each 128-byte block, and ends
// with 100. For 1000 bytes, offsets 0, 128, ..., 896 give 0, 11, 23, ..., 80. The program area
// starts at 0x1F00 for firmware 0 and 0x2A00 for firmware 1, and the byte behind the payload stays
// 0.
TEST_F(Relay, ImageGoesToTheProgramAreaOfTheFirmwareWithProgress)
{
    const std::vector<uint8_t> bytes = image_file(1000);
    const std::string image = files.write("_MAIN.BIN", bytes);
    for (int firmware = 0; firmware <= 1; firmware++) {
        fake_install();
        progress_seen.clear();
        relay_set_fast_download(0);
        relay_set_firmware(firmware);
        relay_set_progress_callback(record_progress);
        ASSERT_EQ(download_image(image.c_str(), nullptr), 0);
        uint32_t base = firmware ? 0x2A00 : 0x1F00;
        EXPECT_EQ(relay_layout_get()->image_base, base);
        EXPECT_EQ(memcmp(fake().memory + base, bytes.data() + 10, 1000), 0);
        EXPECT_EQ(fake().memory[base + 1000], 0);
        EXPECT_EQ(progress_seen, (std::vector<unsigned>{0, 0, 11, 23, 34, 46, 57, 69, 80, 100}));
    }
}

// 129 bytes make one full 128-byte block and a one-byte tail at base + 128. Filling memory with
// 0xC3 shows whether writing the tail disturbs its neighbour. Of the three requests, the second is
// a read.
TEST_F(Relay, ImageTailOfOneByteKeepsItsNeighbours)
{
    const std::string image = files.write("_MAIN.BIN", image_file(129));
    for (int firmware = 0; firmware <= 1; firmware++) {
        fake_install();
        memset(fake().memory, 0xC3, sizeof fake().memory);
        relay_set_fast_download(0);
        relay_set_firmware(firmware);
        ASSERT_EQ(download_image(image.c_str(), nullptr), 0);
        uint32_t tail = firmware ? 0x2A80 : 0x1F80;
        ASSERT_EQ(fake().requests.size(), 3u);
        // Below the window the neighbour is read; inside it the whole block.
        EXPECT_EQ(fake().requests[1].substr(0, 13), firmware ? ":010300002A80" : ":010300001F81");
        // The tail is payload byte 128, 0x81, and the next byte keeps its 0xC3.
        EXPECT_EQ(fake().memory[tail], (uint8_t)(128 * 13 + 1));
        EXPECT_EQ(fake().memory[tail + 1], 0xC3);
    }
}

// Each failure has its own result code and message number, and none sends anything to the relay.
// In wrong_nul a blank takes the place of the NUL that ends the real magic.
TEST_F(Relay, ImageFileFailures)
{
    char wrong_nul[10] = {'O', 'V', 'Z', 'L', '2', 'F', 'I', 'L', 'E', ' '};
    struct row {
        const char *what;
        std::string path;
        int code;
        unsigned message;
    };
    const row rows[] = {
        {"missing", files.missing("_MAIN.BIN"), DOWNLOAD_OPEN_IMAGE, 9},
        {"shorter than the magic", files.write("short.BIN", {'O', 'V', 'Z'}), DOWNLOAD_READ_MAGIC, 10},
        {"magic with a blank for its NUL", files.write("nul.BIN", image_file(20, wrong_nul)), DOWNLOAD_BAD_MAGIC, 11},
        {"magic only", files.write("magic.BIN", image_file(0)), DOWNLOAD_READ_PAYLOAD, 10},
        {"larger than a program area", files.write("large.BIN", image_file(PROGRAM_PAYLOAD_MAX + 1)),
         DOWNLOAD_READ_PAYLOAD, 10},
    };
    for (const row &r : rows) {
        fake_install();
        EXPECT_EQ(download_image(r.path.c_str(), nullptr), r.code) << r.what;
        EXPECT_EQ(download_message(r.code), r.message) << r.what;
        EXPECT_TRUE(fake().requests.empty()) << r.what;
    }
}

// In both download modes, each row must leave the timer table at the model's default or 13 bytes
// behind the copied marker: 0x3050 - 13 gives 0x3050, and 0x2F80 gives 0x2F8D. Entries are 9 bytes
// apart, with the preset word, the time base word at +4 and a word holding 1 at +7.
TEST_F(Relay, TimerEntriesGoToTheTableOfTheModelOrBehindTheMarker)
{
    const std::string image = files.write("_MAIN.BIN", image_file(24));
    const std::string side = files.write("_MAIN.K", side_file(16, {}));
    const uint8_t marker[13] = {0x20, 0x10, 0x00, 0x00, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01, 0x61, 0x01, 0x62};
    struct row {
        const char *what;
        const char *model;
        int firmware;
        uint32_t marker_at;  // 0: none
        uint32_t table;
    };
    const row rows[] = {
        {"'D' model, no marker", "SR2D201BD", 0, 0, 0x3046},
        {"other model, no marker", "SR2B201BD", 0, 0, 0x303B},
        {"new firmware, no marker", "SR2B201BD", 1, 0, 0x3398},
        {"marker found", "SR2B201BD", 0, 0x3050 - 13, 0x3050},
        {"marker first in the area", "SR2D201BD", 1, 0x2F80, 0x2F8D},
    };
    for (const row &r : rows) {
        for (int fast = 0; fast <= 1; fast++) {
            fake_install();
            relay_set_fast_download(fast);
            fake_identify(r.model, 12);
            relay_set_firmware(r.firmware);
            ASSERT_EQ(relay_connect(), 0);
            if (r.marker_at)
                memcpy(fake().memory + r.marker_at, marker, sizeof marker);
            ASSERT_EQ(download_image(image.c_str(), side.c_str()), 0) << r.what;
            EXPECT_EQ(relay_layout_get()->timer_table, r.table) << r.what;
            for (uint32_t i = 0; i < 16; i++) {
                uint32_t entry = r.table + 9 * i;
                EXPECT_EQ(fake_word(entry), 1000 + i) << r.what << " timer " << i;
                EXPECT_EQ(fake_word(entry + 4), i % 5 + 1) << r.what << " timer " << i;
                EXPECT_EQ(fake_word(entry + 7), 1u) << r.what << " timer " << i;
            }
        }
    }
}

// The marker starts at 0x30F0 and its run of 0x01 bytes continues to 0x3110, yet in both modes the
// table found is 0x30FF.
TEST_F(Relay, TimerSearchStopsAtTheEndOfTheArea)
{
    const std::string image = files.write("_MAIN.BIN", image_file(24));
    const std::string side = files.write("_MAIN.K", side_file(0, {}));
    for (int fast = 0; fast <= 1; fast++) {
        fake_install();
        relay_set_fast_download(fast);
        fake().memory[0x30F0] = 0x20;
        fake().memory[0x30F1] = 0x10;
        memset(fake().memory + 0x30F4, 0x01, 0x3110 - 0x30F4);  // the run goes on past the area
        ASSERT_EQ(download_image(image.c_str(), side.c_str()), 0);
        EXPECT_EQ(relay_layout_get()->timer_table, 0x30FFu) << fast;
    }
}

// Operator bytes land 6 bytes apart from 0x3122, constants 6 apart from 0x3120, and operand bytes
// 15 apart from 0x1A44 and 0x1A46. The first block gives 0x40 and 0x60 with constant 5. The third
// writes 0x42 and 0x44 and a constant of 0.
TEST_F(Relay, ComparisonBlocksWriteOperatorOperandsAndConstant)
{
    const std::string image = files.write("_MAIN.BIN", image_file(24));
    const std::string side =
        files.write("_MAIN.K", side_file(16, {
                                                 {2, 5, 1, 250, 5},  // C1 >= 5
                                                 {4, 5, 1, 5, 17},   // d' is 0x60 all the same: e kept
                                                 {3, 5, 2, 5, 3},    // C2 = C3: no constant
                                             }));
    for (int fast = 0; fast <= 1; fast++) {
        fake_install();
        relay_set_fast_download(fast);
        // The 0xC3 fills reveal any single-byte write that spills onto a neighbour.
        memset(fake().memory + 0x1A40, 0xC3, 0x40);
        memset(fake().memory + 0x3120, 0xC3, 0x20);
        ASSERT_EQ(download_image(image.c_str(), side.c_str()), 0);
        const uint8_t *m = fake().memory;
        EXPECT_EQ(m[0x3122], 2);
        EXPECT_EQ(m[0x1A44], 0x40);
        EXPECT_EQ(m[0x1A46], 0x60);
        EXPECT_EQ(fake_word(0x3120), 5u);
        EXPECT_EQ(m[0x3122 + 6], 4);
        EXPECT_EQ(m[0x1A46 + 15], 0x60);
        EXPECT_EQ(fake_word(0x3120 + 6), 17u);
        EXPECT_EQ(m[0x3122 + 12], 3);
        EXPECT_EQ(m[0x1A44 + 30], 0x42);
        EXPECT_EQ(m[0x1A46 + 30], 0x44);
        EXPECT_EQ(fake_word(0x3120 + 12), 0u);
        // Single bytes below the window keep their neighbours.
        EXPECT_EQ(m[0x1A45], 0xC3);
        EXPECT_EQ(m[0x1A47], 0xC3);
        EXPECT_EQ(m[0x3123], 0xC3);
    }
}

// Offsets follow the 16-timer layout: presets from 4 to 36, time bases to 68, the block count to
// 72, and 4 bytes per block field. Each cut leaves the named field incomplete. 17 timers and 9
// blocks exceed what the relay holds and fail at their counts. All these read failures map to
// message 2.
TEST_F(Relay, SideFileFailures)
{
    const std::string image = files.write("_MAIN.BIN", image_file(24));
    const std::vector<uint8_t> full = side_file(16, {{2, 5, 1, 250, 5}});
    auto cut = [&](size_t length) { return std::vector<uint8_t>(full.begin(), full.begin() + length); };
    struct row {
        const char *what;
        std::vector<uint8_t> side;
        int code;
    };
    const row rows[] = {
        {"no timer count", cut(3), DOWNLOAD_READ_TIMER_COUNT},
        {"more timers than the relay has", side_file(17, {}), DOWNLOAD_READ_TIMER_COUNT},
        {"presets cut", cut(4 + 9), DOWNLOAD_READ_TIMER},
        {"time bases cut", cut(36 + 31), DOWNLOAD_READ_TIMER},
        {"no block count", cut(68 + 2), DOWNLOAD_READ_COMPARE_COUNT},
        {"more blocks than the relay has", side_file(16, {}, 9), DOWNLOAD_READ_COMPARE_COUNT},
        {"no operator", cut(72 + 3), DOWNLOAD_READ_OPERATOR},
        {"no first code", cut(76 + 3), DOWNLOAD_READ_FIRST_CODE},
        {"no first number", cut(80 + 3), DOWNLOAD_READ_FIRST_NUMBER},
        {"no second code", cut(84 + 3), DOWNLOAD_READ_SECOND_CODE},
        {"no second value", cut(88 + 3), DOWNLOAD_READ_SECOND_VALUE},
    };
    for (const row &r : rows) {
        fake_install();
        const std::string side = files.write("cut.K", r.side);
        EXPECT_EQ(download_image(image.c_str(), side.c_str()), r.code) << r.what;
        EXPECT_EQ(download_message(r.code), 2u) << r.what;
    }
    fake_install();
    EXPECT_EQ(download_image(image.c_str(), files.missing("_MAIN.K").c_str()), DOWNLOAD_OPEN_SIDE);
}

// With a 300-byte image, the block at 0x1F80 is the second one written. The one-block side file
// gives each phase a range to fail in; first, last and nth tell the fake which request in that
// range fails. Each phase reports its own code, all with message 2.
TEST_F(Relay, RelayWriteFailuresOfEachPhase)
{
    const std::string image = files.write("_MAIN.BIN", image_file(300));
    const std::string side = files.write("_MAIN.K", side_file(16, {{2, 5, 1, 250, 5}}));
    struct row {
        const char *what;
        uint32_t first, last;
        int nth;
        int code;
    };
    const row rows[] = {
        {"image", 0x1F80, 0x1F80, 1, DOWNLOAD_WRITE_IMAGE},
        {"timer preset", 0x303B, 0x303C, 1, DOWNLOAD_WRITE_TIMER},
        {"comparison operator", 0x3122, 0x3122, 1, DOWNLOAD_WRITE_OPERATOR},
        {"first operand", 0x1A44, 0x1A44, 1, DOWNLOAD_WRITE_FIRST},
        {"second operand", 0x1A46, 0x1A46, 1, DOWNLOAD_WRITE_SECOND},
        {"constant", 0x3120, 0x3121, 2, DOWNLOAD_WRITE_CONSTANT},
    };
    for (const row &r : rows) {
        fake_install();
        relay_set_fast_download(0);
        fake().fail_first = r.first;
        fake().fail_last = r.last;
        fake().fail_nth = r.nth;
        EXPECT_EQ(download_image(image.c_str(), side.c_str()), r.code) << r.what;
        EXPECT_EQ(download_message(r.code), 2u) << r.what;
    }
}

// What the download shows, through the recording frame.
std::vector<std::string> &shown = fake_shown;

// The image file relcomp writes: magic, format word 78 0E, 1440 grid bytes.
std::vector<uint8_t> compiled_image(uint8_t format = 0x0E)
{
    // The payload begins with 0x78 and the format byte, making a 1452-byte file. The warnings
    // below show 0x0E marks a compilation below firmware 4 and 0x0F one for 4 or later.
    std::vector<uint8_t> bytes = image_file(1442);
    bytes[10] = 0x78;
    bytes[11] = format;
    return bytes;
}

// Records what the download shows into shown and uses English texts. TearDown sets the language
// back to -1 before the base fixture tears down.
class Download : public Relay {
protected:
    void SetUp() override
    {
        Relay::SetUp();
        fake_ui_record(true);
        catalogue_set_language(LANGUAGE_ENGLISH);
    }
    void TearDown() override
    {
        catalogue_set_language(-1);
        Relay::TearDown();
    }
    FakeProject project;
};

// The STOP write, the same frame RunStopAndRunState sees as its fourth request.
const std::string STOP_LINE = ":011000006C0002010080\r\n";

// The relay runs at first, and the download sends STOP first and again last. Progress uses 1442
// bytes, so the block at offset 128 reports 128 * 90 / 1442 = 7.
TEST_F(Download, ProgramShowsItsStepsAndLeavesTheRelayInStop)
{
    const std::vector<uint8_t> bytes = compiled_image();
    project.put("_MAIN.BIN", bytes);
    project.put("_MAIN.K", side_file(16, {}));
    fake().memory[0x6B00] = 1;  // running
    relay_set_fast_download(0);
    ASSERT_EQ(download_program(project.root()), 0);
    std::vector<std::string> expected = {"status 4 0", "bar", "0%"};
    for (unsigned offset = 0; offset < 1442; offset += 128)
        expected.push_back(std::to_string(offset * 90 / 1442) + "%");
    expected.insert(expected.end(), {"100%", "close"});
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(fake().requests.front(), STOP_LINE);
    EXPECT_EQ(fake().requests.back(), STOP_LINE);
    EXPECT_EQ(memcmp(fake().memory + 0x1F00, bytes.data() + 10, 1442), 0);
}

// Each row must be refused before any request, showing the steps, then a text naming the file and
// reason, then "end -1". The sizes follow the layout: a 1000-byte payload image holds 1010 bytes
// against 1452. Two blocks make a 112-byte side file and one block 92, and the trailing byte gives
// 93 against the 92 its count implies.
TEST_F(Download, FilesThatAreNotWhatTheCompilerWritesAreRefusedBeforeTheRelayIsTouched)
{
    std::vector<uint8_t> wrong_magic = compiled_image();
    wrong_magic[2] = 'X';
    const std::vector<uint8_t> two_blocks = side_file(16, {{2, 5, 1, 250, 5}, {3, 5, 2, 5, 3}});
    std::vector<uint8_t> trailing = side_file(16, {{2, 5, 1, 250, 5}});
    trailing.push_back(0);
    std::vector<uint8_t> time_base_6 = side_file(16, {});
    // Time bases start at offset 36, two bytes each, so offset 40 belongs to the third timer; the
    // message counts timers from 1.
    time_base_6[36 + 2 * 2] = 6;  // timer 3
    const std::vector<uint8_t> debug_nul = {'#', 'M', '2', '=', 'M', '1', 0, 'X', '\r', '\n'};
    const std::string not_regular = "is not a regular file but a pipe, a device or a socket";
    struct row {
        const char *what;
        std::vector<uint8_t> image;  // empty: no file
        std::vector<uint8_t> side;
        const char *file;
        std::string reason;
        place in_place = PLACE_NONE;  // put in the place of file
        off_t size = 0;               // of a PLACE_SPARSE
        std::vector<uint8_t> debug = {};
    };
    const row rows[] = {
        {"no image", {}, two_blocks, "_MAIN.BIN", "does not exist"},
        {"image of an older size", image_file(1000), two_blocks, "_MAIN.BIN", "holds 1010 bytes instead of 1452"},
        {"image cut after the magic", image_file(0), two_blocks, "_MAIN.BIN", "holds 10 bytes instead of 1452"},
        {"another file", wrong_magic, two_blocks, "_MAIN.BIN", "does not begin with the mark of a compiled program"},
        {"unknown format word", compiled_image(0x10), two_blocks, "_MAIN.BIN",
         "has a format word that no compilation writes (78 10)"},
        {"no side file", compiled_image(), {}, "_MAIN.K", "does not exist"},
        {"15 timers", compiled_image(), side_file(15, {}), "_MAIN.K", "names 15 timers instead of 16"},
        {"9 blocks", compiled_image(), side_file(16, {}, 9), "_MAIN.K", "names 9 comparison blocks, more than 8"},
        {"a block missing", compiled_image(), std::vector<uint8_t>(two_blocks.begin(), two_blocks.end() - 20),
         "_MAIN.K", "holds 92 bytes instead of 112"},
        {"a byte after the last block", compiled_image(), trailing, "_MAIN.K", "holds 93 bytes instead of 92"},
        {"tables cut", compiled_image(), std::vector<uint8_t>(two_blocks.begin(), two_blocks.begin() + 40), "_MAIN.K",
         "holds 40 bytes instead of 72"},
        {"a time base relcomp never writes", compiled_image(), time_base_6, "_MAIN.K",
         "gives timer 3 the time base 6, which no compilation writes (0 to 5)"},
        {"image a folder", {}, two_blocks, "_MAIN.BIN", "is a folder", PLACE_FOLDER},
        {"image a pipe", {}, two_blocks, "_MAIN.BIN", not_regular, PLACE_FIFO},
        {"image /dev/zero", {}, two_blocks, "_MAIN.BIN", not_regular, PLACE_DEV_ZERO},
        {"image a loop of links", {}, two_blocks, "_MAIN.BIN", "is a loop of symbolic links", PLACE_LINK_LOOP},
        {"image beyond its limit",
         {},
         two_blocks,
         "_MAIN.BIN",
         "is larger than 65536 bytes, the limit for this file",
         PLACE_SPARSE,
         65537},
        {"side file a pipe", compiled_image(), {}, "_MAIN.K", not_regular, PLACE_FIFO},
        {"side file /dev/zero", compiled_image(), {}, "_MAIN.K", not_regular, PLACE_DEV_ZERO},
        {"side file a loop of links", compiled_image(), {}, "_MAIN.K", "is a loop of symbolic links", PLACE_LINK_LOOP},
        {"debug text a folder", compiled_image(), two_blocks, "_MAIN.DBG", "is a folder", PLACE_FOLDER},
        {"debug text a pipe", compiled_image(), two_blocks, "_MAIN.DBG", not_regular, PLACE_FIFO},
        {"debug text /dev/zero", compiled_image(), two_blocks, "_MAIN.DBG", not_regular, PLACE_DEV_ZERO},
        {"debug text a loop of links", compiled_image(), two_blocks, "_MAIN.DBG", "is a loop of symbolic links",
         PLACE_LINK_LOOP},
        {"debug text beyond its limit", compiled_image(), two_blocks, "_MAIN.DBG",
         "is larger than 67108864 bytes, the limit for this file", PLACE_SPARSE, (off_t)PROGRAM_DEBUG_FILE_MAX + 1},
        {"debug text with a NUL", compiled_image(), two_blocks, "_MAIN.DBG",
         "holds a NUL byte at offset 6 and so is not a definitions text", PLACE_NONE, 0, debug_nul},
    };
    for (const row &r : rows) {
        FakeProject p;
        if (!r.image.empty())
            p.put("_MAIN.BIN", r.image);
        if (!r.side.empty())
            p.put("_MAIN.K", r.side);
        if (!r.debug.empty())
            p.put("_MAIN.DBG", r.debug);
        // Runs after the files are written, so a row with no image or side file gets the other
        // object in that empty place. PLACE_NONE leaves the place alone.
        put_in_place(p.file(r.file), r.in_place, r.size);
        fake_install();
        shown.clear();
        EXPECT_LT(download_program(p.root()), 0) << r.what;
        EXPECT_TRUE(fake().requests.empty()) << r.what;
        const std::string text =
            "text Nothing was sent to the relay: the file " + p.file(r.file) + " " + r.reason + ".";
        EXPECT_EQ(shown, (std::vector<std::string>{"status 4 0", "bar", "close", text, "end -1"})) << r.what;
    }
    // A readable debug text, and none at all, are both fine.
    for (bool with_debug : {true, false}) {
        FakeProject p;
        // Format 0x0F is accepted as well as 0x0E, with the debug text present or absent.
        p.put("_MAIN.BIN", compiled_image(0x0F));
        p.put("_MAIN.K", two_blocks);
        if (with_debug)
            p.put("_MAIN.DBG", std::vector<uint8_t>{'#', 'A', '=', 'I', '1', '\r', '\n'});
        fake_install();
        EXPECT_EQ(download_program(p.root()), 0) << with_debug;
    }
}

TEST_F(Download, NothingIsWrittenIntoARelayThatDidNotConfirmItsStop)
{
    project.put("_MAIN.BIN", compiled_image());
    project.put("_MAIN.K", side_file(16, {}));
    for (int fast : {0, 1}) {
        fake_install();
        shown.clear();
        relay_set_fast_download(fast);
        // The fake fails the first request touching 0x6C00..0x6C01, the opening STOP. Both modes
        // must then end without writing anything else.
        fake().fail_first = 0x6C00;
        fake().fail_last = 0x6C01;
        fake().fail_nth = 1;
        EXPECT_EQ(download_program(project.root()), DOWNLOAD_STOP_FAILED);
        const std::vector<std::string> ending = {"close", "text Communication error during downloading", "end -1"};
        if (fast == 0) {
            // The exact way stops the relay first of all.
            EXPECT_EQ(fake().requests, std::vector<std::string>{STOP_LINE});
            EXPECT_EQ(shown, (std::vector<std::string>{"status 4 0", "bar", "close",
                                                       "text Communication error during downloading", "end -1"}));
            continue;
        }
        // The planned way reads what the relay holds first: the STOP is its
        // first write, and nothing follows it.
        ASSERT_FALSE(fake().requests.empty());
        EXPECT_EQ(fake().requests.back(), STOP_LINE);
        // Characters 3 and 4 of a frame hold the function field. Every request before the STOP
        // carries "03", like the read frames elsewhere in these tests.
        for (size_t i = 0; i + 1 < fake().requests.size(); i++)
            EXPECT_EQ(fake().requests[i].compare(3, 2, "03"), 0) << fake().requests[i];
        ASSERT_GE(shown.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(shown.end() - 3, shown.end()), ending);
    }
    // The remaining check runs in the planned mode.
    relay_set_fast_download(1);

    // The stop after the download: the program is there, the user is told.
    fake_install();
    shown.clear();
    fake().fail_first = 0x6C00;
    fake().fail_last = 0x6C01;
    // With nth 2, the opening STOP succeeds and the closing one fails. The program counts as
    // downloaded, and a warning is the last line shown.
    fake().fail_nth = 2;
    EXPECT_EQ(download_program(project.root()), 0);
    EXPECT_EQ(shown.back(), "warning The program has been downloaded, but the relay did not confirm the stop command: "
                            "it may not be in STOP.");
    EXPECT_EQ(fake().requests.back(), STOP_LINE);
}

// The record relcomp writes beside the image and the side file, naming the
// model it compiled for ("" for a text without $CPU=).
void put_record(const FakeProject &p, const char *model, const std::vector<uint8_t> &image,
                const std::vector<uint8_t> &side)
{
    // Sets both file entries to the size and hash of the bytes given, so the record matches the
    // project's files. The model is copied bounded by its field, the firmware level is 1, and the
    // formatted text becomes _MAIN.REC.
    compilation_record record = {};
    const std::vector<uint8_t> *files[] = {&image, &side};
    for (int kind : {RECORD_IMAGE, RECORD_PARAMETERS}) {
        record.present[kind] = true;
        record.size[kind] = files[kind]->size();
        record.hash[kind] = record_hash(RECORD_HASH_START, files[kind]->data(), files[kind]->size());
    }
    snprintf(record.model, sizeof record.model, "%s", model);
    record.firmware_level = 1;
    char text[RECORD_TEXT_MAX];
    int length = record_format(&record, text, sizeof text);
    ASSERT_GT(length, 0);
    p.put("_MAIN.REC", std::vector<uint8_t>(text, text + length));
}

// What the download told the user, without its steps and progress.
std::vector<std::string> told(void)
{
    // rfind from position 0 tests for a prefix only. Steps, progress and end lines are left out.
    std::vector<std::string> lines;
    for (const std::string &line : shown)
        if (line.rfind("warning ", 0) == 0 || line.rfind("note ", 0) == 0 || line.rfind("log ", 0) == 0 ||
            line.rfind("text ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Requests are cleared after connect, so only the download's count. The rows show the model
// compared without regard to case. An empty model on either side skips the comparison with "log
// 142", and without a record nothing is said.
TEST_F(Download, AProgramOfAnotherModelIsRefusedBeforeTheRelayIsTouched)
{
    const std::vector<uint8_t> image = compiled_image(), side = side_file(16, {});
    const std::string refused = "text Nothing was sent to the relay: the program was compiled for the model SR2B201BD, "
                                "but the relay is a SR2A101FU. Compile the project for the relay's model ($CPU=), or "
                                "connect the relay it was written for.";
    const std::string sent_all_the_same =
        "warning The program was compiled for the model SR2B201BD, but the relay is a SR2A101FU: it was downloaded "
        "all the same, as the model check is off. Its lines may drive other outputs than the ones wired.";
    const std::string not_compared = "log 142";
    struct row {
        const char *what;
        const char *program;  // the record's model; NULL: no record
        const char *relay;
        int model_check;
        download_result result;
        std::vector<std::string> told;
    };
    const row rows[] = {
        {"another model", "SR2B201BD", "SR2A101FU", 1, DOWNLOAD_OTHER_MODEL, {refused}},
        {"the same model, case ignored", "sr2b201bd", "SR2B201BD", 1, DOWNLOAD_OK, {}},
        {"another model, the check off", "SR2B201BD", "SR2A101FU", 0, DOWNLOAD_OK, {sent_all_the_same}},
        {"a text without $CPU=", "", "SR2A101FU", 1, DOWNLOAD_OK, {not_compared}},
        {"outputs without a record (the frame logs that)", nullptr, "SR2A101FU", 1, DOWNLOAD_OK, {}},
        {"a relay that names no model", "SR2B201BD", "", 1, DOWNLOAD_OK, {not_compared}},
    };
    for (const row &r : rows) {
        FakeProject p;
        p.put("_MAIN.BIN", image);
        p.put("_MAIN.K", side);
        if (r.program)
            put_record(p, r.program, image, side);
        fake_install();
        fake_identify(r.relay, 6);
        ASSERT_EQ(relay_connect(), RELAY_OK) << r.what;
        fake().requests.clear();
        relay_set_model_check(r.model_check);
        shown.clear();
        EXPECT_EQ(download_program(p.root()), r.result) << r.what;
        EXPECT_EQ(told(), r.told) << r.what;
        if (r.result == DOWNLOAD_OK) {
            EXPECT_EQ(memcmp(fake().memory + 0x1F00, image.data() + 10, image.size() - 10), 0) << r.what;
        } else {
            // Not even the STOP: the relay runs on with its own program.
            EXPECT_TRUE(fake().requests.empty()) << r.what;
            EXPECT_EQ(shown.back(), "end -1") << r.what;
        }
    }
}

// The program area follows the firmware setting, not the format byte. A mismatch only warns, and
// STOP is still the last request.
TEST_F(Download, AnImageForTheOtherFirmwareIsDownloadedWithAWarning)
{
    struct row {
        uint8_t format;
        int firmware;
        uint32_t base;
        std::vector<std::string> told;
    };
    const row rows[] = {
        {0x0F,
         0,
         0x1F00,
         {"warning The program was compiled for firmware 4 or later, but the setting Firmware>=4 (newfirmware) is 0: "
          "it was downloaded all the same. Compile with the relay's firmware level ($FIRMWARE=) or correct the "
          "setting."}},
        {0x0E,
         1,
         0x2A00,
         {"warning The program was compiled for a firmware below 4, but the setting Firmware>=4 (newfirmware) is 1: "
          "it was downloaded all the same. Compile with the relay's firmware level ($FIRMWARE=) or correct the "
          "setting."}},
        {0x0E, 0, 0x1F00, {}},
        {0x0F, 1, 0x2A00, {}},
    };
    for (const row &r : rows) {
        FakeProject p;
        const std::vector<uint8_t> image = compiled_image(r.format), side = side_file(16, {});
        p.put("_MAIN.BIN", image);
        p.put("_MAIN.K", side);
        put_record(p, "SR2B201BD", image, side);
        fake_install();
        fake_identify("SR2B201BD", 12);
        relay_set_firmware(r.firmware);
        ASSERT_EQ(relay_connect(), RELAY_OK);
        shown.clear();
        EXPECT_EQ(download_program(p.root()), DOWNLOAD_OK) << r.firmware;
        EXPECT_EQ(told(), r.told) << r.firmware;
        EXPECT_EQ(memcmp(fake().memory + r.base, image.data() + 10, image.size() - 10), 0) << r.firmware;
        EXPECT_EQ(fake().requests.back(), STOP_LINE) << r.firmware;
    }
}

// Ages count seconds before the image's time, so -5 makes a file five seconds newer. Only the
// newer file is named. With none newer, or no text at all, nothing is told, and the image is
// downloaded each time.
TEST_F(Download, AProgramTextNewerThanTheImageIsNotedAndTheImageDownloaded)
{
    namespace fs = std::filesystem;
    struct row {
        const char *what;
        int text_age, symbols_age;  // seconds before the image was written; 0: no such file
        const char *changed;        // the file the note names, NULL: none
    };
    const row rows[] = {
        {"text edited after the compilation", -5, 0, "BIN/ZUZOV2/_MAIN.ZL2"},
        {"symbols edited after the compilation", 10, -5, "SYMBOLS/_MAIN.SYM"},
        {"both older", 10, 10, nullptr},
        {"no text at all", 0, 0, nullptr},
    };
    for (const row &r : rows) {
        FakeProject p;
        const std::vector<uint8_t> image = compiled_image(), side = side_file(16, {});
        p.put("_MAIN.BIN", image);
        p.put("_MAIN.K", side);
        const fs::file_time_type compiled = fs::last_write_time(p.file("_MAIN.BIN"));
        if (r.text_age) {
            // p.file places _MAIN.ZL2 where the expected note finds it, under BIN/ZUZOV2.
            p.put("_MAIN.ZL2", {'\r', '\n'});
            fs::last_write_time(p.file("_MAIN.ZL2"), compiled - std::chrono::seconds(r.text_age));
        }
        if (r.symbols_age) {
            const std::string symbols = std::string(p.root()) + "/SYMBOLS/_MAIN.SYM";
            fs::create_directories(std::string(p.root()) + "/SYMBOLS");
            FILE *f = fopen(symbols.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fclose(f);
            fs::last_write_time(symbols, compiled - std::chrono::seconds(r.symbols_age));
        }
        fake_install();
        shown.clear();
        EXPECT_EQ(download_program(p.root()), DOWNLOAD_OK) << r.what;
        std::vector<std::string> expected;
        if (r.changed)
            expected.push_back("note The program text changed after the last compilation: " + std::string(p.root()) +
                               "/" + r.changed + " is newer than " + p.file("_MAIN.BIN") +
                               ". The older outputs are downloaded; compile again to send the change.");
        EXPECT_EQ(told(), expected) << r.what;
        EXPECT_EQ(memcmp(fake().memory + 0x1F00, image.data() + 10, image.size() - 10), 0) << r.what;
    }
}

}  // namespace
