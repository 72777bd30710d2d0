// The planned download against the exact one: the same memory for every
// model, firmware flag and table position, each block once, and a read-back
// that finds what the relay did not store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "common/channel_rellink.h"
#include "common/message_ids.h"
#include "link/device/download_plan.h"
#include "link/device/link_frames.h"
#include "link/device/download.h"
#include "link/device/program_check.h"
#include "link/frame/download_view.h"
#include "link/device/online.h"
#include "link/device/relay.h"
#include "tests/unit/rellink/device_fake.h"

namespace {

const uint8_t MARKER[13] = {0x20, 0x10, 0x00, 0x00, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01, 0x61, 0x01, 0x62};

// A program with an image of `length` bytes and, when tables is set, 16
// timers and `blocks` comparison blocks of every kind.
relay_program make_program(size_t length, bool tables, uint32_t blocks = 8)
{
    relay_program p;
    memset(&p, 0, sizeof p);
    for (size_t i = 0; i < length; i++)
        p.image[i] = (uint8_t)(i * 29 + 7);
    p.image_length = length;
    p.has_tables = tables;
    if (!tables)
        return p;
    p.timer_count = 16;
    for (uint16_t i = 0; i < 16; i++) {
        p.presets[i] = (uint16_t)(0x1234 + 0x0111 * i);
        p.time_bases[i] = (uint16_t)(i % 5 + 1);
    }
    const program_compare kinds[] = {
        {2, 5, 1, 250, 5},                           // a constant
        {4, 5, 1, 5, 17},                            // operand byte 0x60: taken as a constant
        {3, 5, 2, 5, 3},                             // two counters
        {1, 18, 4, 250, 0xFFFF}, {6, 5, 9, 5, 145},  // operand byte 0x160: not a constant
        {5, 18, 2, 18, 3},       {2, 5, 31, 250, 1000}, {3, 5, 8, 5, 17},
    };
    p.compare_count = blocks;
    for (uint32_t j = 0; j < blocks; j++)
        p.compares[j] = kinds[j % 8];
    return p;
}

struct relay_setup {
    const char *model;
    int firmware;
    long marker_at;   // -1: no marker in the area
    bool marker_cut;  // the marker's first byte missing: the image's tail lays it
};

// Memory as a relay might hold it: noise everywhere, the model's
// identification, STOP, and the marker where asked.
void prepare(const relay_setup &setup, unsigned seed)
{
    fake_install();
    std::mt19937 random(seed);
    for (uint8_t &byte : fake().memory)
        byte = (uint8_t)random();
    // Noise must not lay a marker of its own into the area.
    for (uint32_t a = 0x2F80; a <= 0x30FF; a++)
        if (fake().memory[a] == 0x20)
            fake().memory[a] = 0x21;
    fake().memory[0x6B00] = 0;
    fake_identify(setup.model, 12);
    if (setup.marker_at >= 0)
        memcpy(fake().memory + setup.marker_at, MARKER, sizeof MARKER);
    if (setup.marker_cut)
        fake().memory[setup.marker_at] = 0;
    relay_set_firmware(setup.firmware);
    ASSERT_EQ(relay_connect(), 0);
}

std::vector<uint8_t> memory_after(const relay_setup &setup, const relay_program &program, int fast, unsigned seed,
                                  uint32_t *table)
{
    prepare(setup, seed);
    relay_set_fast_download(fast);
    EXPECT_EQ(download_send(&program), 0) << setup.model << " fast " << fast;
    *table = relay_layout_get()->timer_table;
    return std::vector<uint8_t>(fake().memory, fake().memory + sizeof fake().memory);
}

class Planned : public FakeRelayTest {};

TEST_F(Planned, LeavesTheMemoryTheExactSequenceLeaves)
{
    relay_program tail_marker = make_program(1409, true);  // new firmware: last byte at 0x2F80
    tail_marker.image[1408] = 0x20;
    struct row {
        const char *what;
        relay_program program;
        relay_setup setup;
    };
    const row rows[] = {
        {"plain model", make_program(1442, true), {"SR2B201BD", 0, -1, false}},
        {"plain model, new firmware", make_program(1442, true), {"SR2B201BD", 1, -1, false}},
        {"'E' model", make_program(1442, true), {"SR2E201BD", 0, -1, false}},
        {"'E' model, new firmware", make_program(1442, true), {"SR2E121BD", 1, -1, false}},
        {"'D' model", make_program(1442, true), {"SR2D201BD", 0, -1, false}},
        {"'D' model, new firmware", make_program(1442, true), {"SR2D101BD", 1, -1, false}},
        {"marker at 0x3050", make_program(1442, true), {"SR2B201BD", 0, 0x3050 - 13, false}},
        {"timer 3's preset split at 0x30FF", make_program(1442, true), {"SR2E201BD", 0, 0x30ED - 13, false}},
        {"split, new firmware", make_program(1442, true), {"SR3B261BD", 1, 0x30ED - 13, false}},
        {"table in the image's last block", make_program(1442, true), {"SR2D201BD", 1, 0x2F80, false}},
        {"no side file", make_program(1442, false), {"SR2B201BD", 0, -1, false}},
        {"no side file, new firmware", make_program(1442, false), {"SR2B201BD", 1, -1, false}},
        {"image of 129 bytes", make_program(129, true, 2), {"SR2D201BD", 0, -1, false}},
        {"image of 129 bytes, new firmware", make_program(129, false), {"SR2B201BD", 1, -1, false}},
        {"image of 130 bytes", make_program(130, true, 0), {"SR2B201BD", 0, -1, false}},
        {"image of 130 bytes, new firmware", make_program(130, true, 1), {"SR2E201BD", 1, -1, false}},
        {"image tail lays the marker", tail_marker, {"SR2B201BD", 1, 0x2F80, true}},
    };
    unsigned seed = 1;
    for (const row &r : rows) {
        uint32_t exact_table = 0, fast_table = 0;
        std::vector<uint8_t> exact = memory_after(r.setup, r.program, 0, seed, &exact_table);
        std::vector<uint8_t> fast = memory_after(r.setup, r.program, 1, seed, &fast_table);
        EXPECT_EQ(fast_table, exact_table) << r.what;
        for (uint32_t a = 0; a < exact.size(); a++)
            if (fast[a] != exact[a]) {
                ADD_FAILURE() << r.what << ": first difference at " << std::hex << a;
                break;
            }
        seed++;
    }
}

// Block address of a request line, or -1 outside the window; *write and
// *length tell the request's kind and its data length.
long window_block(const std::string &line, bool *write, unsigned *length)
{
    unsigned function = std::stoul(line.substr(3, 2), nullptr, 16);
    uint32_t address = std::stoul(line.substr(5, 8), nullptr, 16);
    *write = function == 0x10;
    *length = std::stoul(line.substr(13, 2), nullptr, 16);
    return address >= 0x2A00 && address <= 0x65FF ? (long)(address & ~0x7Fu) : -1;
}

TEST_F(Planned, EachBlockIsReadAndWrittenOnceAndEverythingWrittenIsReadBack)
{
    const relay_program program = make_program(1442, true);
    const relay_setup setups[] = {{"SR2D201BD", 0, -1, false}, {"SR2E201BD", 1, 0x30ED - 13, false}};
    for (const relay_setup &setup : setups) {
        prepare(setup, 7);
        fake().requests.clear();
        relay_set_fast_download(1);
        ASSERT_EQ(download_send(&program), 0);
        std::map<long, int> block_writes, reads_before_write, reads_after_write;
        size_t line_characters = 0;
        for (const std::string &line : fake().requests) {
            line_characters += line.size();
            bool write;
            unsigned length;
            long block = window_block(line, &write, &length);
            if (block < 0)
                continue;
            if (write && length == 128)
                block_writes[block]++;
            else if (!write)
                (block_writes.count(block) ? reads_after_write : reads_before_write)[block]++;
        }
        for (const auto &[block, writes] : block_writes) {
            EXPECT_EQ(writes, 1) << setup.model << " block " << std::hex << block;
            EXPECT_LE(reads_before_write[block], 1) << setup.model << " block " << std::hex << block;
            EXPECT_EQ(reads_after_write[block], 1) << setup.model << " block " << std::hex << block;
        }
        // The exact sequence sends 178 requests for this program.
        EXPECT_LE(fake().requests.size(), 50u) << setup.model;
    }
}

TEST_F(Planned, ProgressGivesEachPhaseItsShare)
{
    static std::vector<unsigned> seen;
    seen.clear();
    const relay_program program = make_program(1442, true);
    prepare({"SR2B201BD", 0, -1, false}, 3);
    relay_set_progress_callback([](unsigned p, download_phase) { seen.push_back(p); });
    ASSERT_EQ(download_send(&program), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), 100u);
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_LE(seen[i - 1], seen[i]);
    auto within = [&](unsigned low, unsigned high) {
        for (unsigned p : seen)
            if (p > low && p < high)
                return true;
        return false;
    };
    EXPECT_TRUE(within(0, 45));    // the image
    EXPECT_TRUE(within(45, 60));   // the tables
    EXPECT_TRUE(within(60, 100));  // the read-back
}

TEST_F(Planned, ReadBackFindsAByteTheRelayDidNotStore)
{
    const relay_program program = make_program(1442, true);
    struct row {
        const char *what;
        int firmware;
        uint32_t cell;
    };
    const row rows[] = {
        {"image byte below the window", 0, 0x1F00 + 100},
        {"image byte in the window", 1, 0x2A00 + 1000},
        {"timer preset", 0, 0x303B + 9 * 5},
        {"comparison operand below the window", 0, 0x1A44 + 15 * 3},
    };
    for (const row &r : rows) {
        prepare({"SR2B201BD", r.firmware, -1, false}, 11);
        fake().bad_cell = r.cell;
        relay_set_fast_download(1);
        uint8_t before = fake().memory[r.cell];
        EXPECT_EQ(download_send(&program), DOWNLOAD_VERIFY_FAILED) << r.what;
        uint32_t address;
        uint8_t held, expected;
        download_verify_failure(&address, &held, &expected);
        EXPECT_EQ(address, r.cell) << r.what;
        EXPECT_EQ(held, fake().memory[r.cell]) << r.what;
        EXPECT_EQ(held, (uint8_t)~expected) << r.what;
        (void)before;
        // The exact sequence has no read-back: the same relay takes it.
        prepare({"SR2B201BD", r.firmware, -1, false}, 11);
        fake().bad_cell = r.cell;
        relay_set_fast_download(0);
        EXPECT_EQ(download_send(&program), 0) << r.what;
    }
}

TEST_F(Planned, AReplyLostDuringTheReadBackIsRetried)
{
    const relay_program program = make_program(1442, true);
    prepare({"SR2B201BD", 0, -1, false}, 5);
    fake().requests.clear();
    relay_set_fast_download(1);
    ASSERT_EQ(download_send(&program), 0);
    const size_t total = fake().requests.size();
    size_t last_write = 0;
    for (size_t i = 0; i < total; i++)
        if (fake().requests[i].compare(3, 2, "10") == 0)
            last_write = i + 1;
    ASSERT_LT(last_write, total);

    prepare({"SR2B201BD", 0, -1, false}, 5);
    fake().requests.clear();
    fake().replies[last_write + 2] = "";  // the second read of the read-back goes unanswered
    ASSERT_EQ(download_send(&program), 0);
    EXPECT_EQ(fake().requests.size(), total + 1);
    EXPECT_EQ(fake().requests[last_write + 1], fake().requests[last_write + 2]);

    // A relay that stops answering there fails as a link failure.
    prepare({"SR2B201BD", 0, -1, false}, 5);
    for (size_t n = last_write + 2; n < last_write + 2 + 4; n++)
        fake().replies[n] = "";
    EXPECT_EQ(download_send(&program), DOWNLOAD_VERIFY_LINK);
    EXPECT_EQ(download_message(DOWNLOAD_VERIFY_LINK), 2u);
}

TEST(DownloadPlan, OneBlockReadAndWriteForEveryTouchedBlockAndRunsBelowTheWindow)
{
    static download_plan plan;
    const relay_program program = make_program(1442, true);
    uint8_t area[PLAN_AREA_SIZE] = {};
    ASSERT_EQ(plan_build(&program, 0x1F00, 0x3046, area, &plan), PLAN_OK);
    EXPECT_FALSE(plan.table_found);
    EXPECT_EQ(plan.timer_table, 0x3046u);
    EXPECT_EQ(plan.image_write_count, 12u);
    ASSERT_EQ(plan.block_count, 3u);
    EXPECT_EQ(plan.blocks[0].address, 0x3000u);
    EXPECT_TRUE(plan.blocks[0].searched);
    EXPECT_EQ(plan.blocks[1].address, 0x3080u);
    EXPECT_TRUE(plan.blocks[1].searched);
    EXPECT_EQ(plan.blocks[2].address, 0x3100u);
    EXPECT_FALSE(plan.blocks[2].searched);
    // Each comparison block's two operand bytes with the neighbours they keep.
    ASSERT_EQ(plan.run_count, 8u);
    for (size_t j = 0; j < 8; j++) {
        EXPECT_EQ(plan.runs[j].address, 0x1A44u + 15 * j);
        EXPECT_EQ(plan.runs[j].length, 4u);
        const uint8_t changed[4] = {1, 0, 1, 0};
        EXPECT_EQ(memcmp(plan.runs[j].changed, changed, 4), 0);
    }
    ASSERT_EQ(plan.neighbour_read_count, 1u);
    EXPECT_EQ(plan.neighbour_reads[0].address, 0x1A45u);
    EXPECT_EQ(plan.neighbour_reads[0].length, 15u * 7 + 3);
    // Read back: the image in 12 reads, the operands in one, three blocks.
    EXPECT_EQ(plan.check_span_count, 13u);
    EXPECT_EQ(plan.check_block_count, 3u);

    // A preset across a block boundary changes both blocks.
    uint8_t marked[PLAN_AREA_SIZE] = {};
    memcpy(marked + (0x30ED - 13 - 0x2F80), MARKER, sizeof MARKER);
    ASSERT_EQ(plan_build(&program, 0x1F00, 0x3046, marked, &plan), PLAN_OK);
    EXPECT_TRUE(plan.table_found);
    EXPECT_EQ(plan.timer_table, 0x30EDu);
    EXPECT_EQ(plan.target[0x30FF], 0x34 + 2 * 0x11);
    EXPECT_EQ(plan.target[0x3100], 0x12 + 2 * 0x01);
    EXPECT_TRUE(plan.target_known[0x30FF] && plan.target_known[0x3100]);
}

// What the download shows with a faulty cell, through the recording frame.
std::vector<std::string> &shown = fake_shown;

TEST_F(Planned, AFailedReadBackEndsTheDownloadWithItsMessageAndTheRelayInStop)
{
    FakeProject project;
    std::vector<uint8_t> image = {'O', 'V', 'Z', 'L', '2', 'F', 'I', 'L', 'E', 0, 0x78, 0x0E};
    for (int i = 0; i < 1440; i++)
        image.push_back((uint8_t)(i * 7 + 1));
    std::vector<uint8_t> side(72, 0);
    side[0] = 16;
    project.put("_MAIN.BIN", image);
    project.put("_MAIN.K", side);
    client_window_set(0, 0);             // standalone: the status window's bar
    fake().bad_cell = 0x1F00 + 2 + 300;  // grid byte 300
    fake_ui_record(false);
    catalogue_set_language(LANGUAGE_ENGLISH);
    EXPECT_EQ(download_program(project.root()), DOWNLOAD_VERIFY_FAILED);
    catalogue_set_language(-1);
    char text[128];
    snprintf(text, sizeof text, "text Verification failed at address 0x%04X: the relay holds %02X instead of %02X",
             0x1F00 + 2 + 300, (uint8_t) ~(300 * 7 + 1), (uint8_t)(300 * 7 + 1));
    EXPECT_EQ(shown, (std::vector<std::string>{"status 4 0", "bar", "close", text, "end -1"}));
    // Read first (the relay held noise), stopped before the first write, and
    // not written to since the read-back.
    auto first_write = std::find_if(fake().requests.begin(), fake().requests.end(),
                                    [](const std::string &line) { return line.compare(3, 2, "10") == 0; });
    ASSERT_NE(first_write, fake().requests.end());
    EXPECT_EQ(*first_write, ":011000006C0002010080\r\n");
    EXPECT_EQ(fake().requests.back().compare(3, 2, "03"), 0);
}

// A project folder holding the files relcomp would write for program.
class CompiledProject : public FakeProject {
public:
    explicit CompiledProject(const relay_program &program)
    {
        static const uint8_t magic[] = {'O', 'V', 'Z', 'L', '2', 'F', 'I', 'L', 'E', 0};
        // Sized first: GCC 12 warns falsely about an insert after the magic.
        std::vector<uint8_t> image(sizeof magic + program.image_length);
        std::copy(magic, magic + sizeof magic, image.begin());
        std::copy(program.image, program.image + program.image_length, image.begin() + sizeof magic);
        std::vector<uint8_t> side;
        auto append = [&](uint32_t value, int size) {
            for (int i = 0; i < size; i++)
                side.push_back((uint8_t)(value >> (8 * i)));
        };
        append(program.timer_count, 4);
        for (uint32_t i = 0; i < program.timer_count; i++)
            append(program.presets[i], 2);
        for (uint32_t i = 0; i < program.timer_count; i++)
            append(program.time_bases[i], 2);
        append(program.compare_count, 4);
        for (uint32_t j = 0; j < program.compare_count; j++) {
            const program_compare &c = program.compares[j];
            for (uint32_t field : {c.op, c.first_code, c.first_number, c.second_code, c.second_value})
                append(field, 4);
        }
        put("_MAIN.BIN", image);
        put("_MAIN.K", side);
    }
};

// The program relcomp writes: a 1442-byte image beginning with the format word.
relay_program compiled_program(void)
{
    relay_program program = make_program(1442, true);
    program.image[0] = 0x78;
    program.image[1] = 0x0E;
    return program;
}

bool reads_only(size_t from)
{
    for (size_t i = from; i < fake().requests.size(); i++)
        if (fake().requests[i].compare(3, 2, "03") != 0)
            return false;
    return true;
}

TEST_F(Planned, CheckFindsTheProgramTheRelayHoldsWithReadsOnly)
{
    catalogue_set_language(LANGUAGE_ENGLISH);
    const relay_program program = compiled_program();
    CompiledProject project(program);
    struct row {
        const char *what;
        relay_setup setup;
        long changed;  // an address the relay holds otherwise, -1: none
        int result;
    };
    const row rows[] = {
        {"same program", {"SR2D201BD", 0, -1, false}, -1, CHECK_SAME},
        {"same program, new firmware, marker", {"SR2B201BD", 1, 0x3050 - 13, false}, -1, CHECK_SAME},
        {"one grid byte", {"SR2D201BD", 0, -1, false}, 0x1F00 + 700, CHECK_DIFFERENT},
        {"a timer preset alone", {"SR2B201BD", 0, 0x3050 - 13, false}, 0x3050 + 9 * 4, CHECK_DIFFERENT},
        {"a preset's high byte across a block", {"SR2E201BD", 0, 0x30ED - 13, false}, 0x3100, CHECK_DIFFERENT},
        {"a time base", {"SR2B201BD", 1, -1, false}, 0x3398 + 9 * 15 + 4, CHECK_DIFFERENT},
        {"a comparison operand below the window", {"SR2D201BD", 0, -1, false}, 0x1A44 + 15 * 7, CHECK_DIFFERENT},
        {"a comparison constant", {"SR2D201BD", 1, -1, false}, 0x3120 + 6 * 6 + 1, CHECK_DIFFERENT},
    };
    for (const row &r : rows) {
        prepare(r.setup, 21);
        relay_set_fast_download(1);
        ASSERT_EQ(download_send(&program), 0) << r.what;
        if (r.changed >= 0)
            fake().memory[r.changed] ^= 0x5A;
        // As at a connection without a download: the table, then the check.
        relay_layout_reset();
        relay_set_firmware(r.setup.firmware);
        ASSERT_EQ(relay_connect(), 0);
        const size_t before = fake().requests.size();
        ASSERT_EQ(relay_locate_timer_table(), 0);
        uint32_t difference = 0;
        char note[256];
        EXPECT_EQ(check_program_noted(project.root(), &difference, note, sizeof note), r.result) << r.what;
        EXPECT_TRUE(reads_only(before)) << r.what;
        // The marker area is read once for both; a full program costs few reads.
        EXPECT_EQ(std::count(fake().requests.begin() + before, fake().requests.end(), fake().requests[before]), 1)
            << r.what;
        // A difference costs the reads that name it: the image, timers and blocks once more.
        EXPECT_LE(fake().requests.size() - before, r.result == CHECK_SAME ? 20u : 40u) << r.what;
        if (r.result == CHECK_DIFFERENT) {
            EXPECT_EQ(difference, (uint32_t)r.changed) << r.what;
            char expected[128];
            snprintf(expected, sizeof expected,
                     "The relay holds a program other than this project's (first difference at 0x%04X)",
                     (unsigned)r.changed);
            EXPECT_STREQ(note, expected) << r.what;
        }
    }
    catalogue_set_language(-1);
}

TEST_F(Planned, CheckWithoutAProgramToCompareOrAnAnswer)
{
    catalogue_set_language(LANGUAGE_ENGLISH);
    const relay_program program = compiled_program();
    uint32_t difference;
    char note[512];
    {
        CompiledProject project(program);
        remove(project.file("_MAIN.BIN").c_str());
        prepare({"SR2B201BD", 0, -1, false}, 4);
        const size_t before = fake().requests.size();
        EXPECT_EQ(check_program_noted(project.root(), &difference, note, sizeof note), CHECK_NOT_COMPILED);
        EXPECT_STREQ(note, "The project has not been compiled: the relay's program was not checked.");
        EXPECT_EQ(fake().requests.size(), before);

        project.put("_MAIN.BIN", std::vector<uint8_t>(100, 0));
        EXPECT_EQ(check_program_noted(project.root(), &difference, note, sizeof note), CHECK_FILE_REFUSED);
        EXPECT_EQ(std::string(note), "The relay's program was not checked: the file " + project.file("_MAIN.BIN") +
                                         " does not begin with the mark of a compiled program.");
        EXPECT_EQ(fake().requests.size(), before);

        // A pipe in the image's place is neither waited on nor taken for a
        // missing program; nor is a time base that no compilation writes.
        remove(project.file("_MAIN.BIN").c_str());
        ASSERT_EQ(mkfifo(project.file("_MAIN.BIN").c_str(), 0600), 0);
        EXPECT_EQ(check_program_noted(project.root(), &difference, note, sizeof note), CHECK_FILE_REFUSED);
        EXPECT_EQ(std::string(note), "The relay's program was not checked: the file " + project.file("_MAIN.BIN") +
                                         " is not a regular file but a pipe, a device or a socket.");
        EXPECT_EQ(fake().requests.size(), before);
    }
    // A relay that stops answering: the check says so.
    CompiledProject project(program);
    prepare({"SR2B201BD", 0, -1, false}, 4);
    for (size_t n = fake().requests.size() + 2; n < fake().requests.size() + 2 + 4; n++)
        fake().replies[n] = "";
    EXPECT_EQ(check_program_noted(project.root(), &difference, note, sizeof note), CHECK_LINK_FAILED);
    EXPECT_STREQ(note, "The relay's program could not be checked: the relay does not answer.");
    catalogue_set_language(-1);
}

// Without a download the timer table is where the relay's marker says;
// without a marker (or an answer) it stays where the model puts it.
TEST_F(Planned, TimerTableAtConnectionFollowsTheMarker)
{
    struct row {
        relay_setup setup;
        bool silent;
        uint32_t table;
    };
    const row rows[] = {
        {{"SR2B201BD", 0, 0x3050 - 13, false}, false, 0x3050}, {{"SR2D201BD", 1, 0x30ED - 13, false}, false, 0x30ED},
        {{"SR2B201BD", 0, -1, false}, false, 0x303B},          {{"SR2E201BD", 0, -1, false}, false, 0x3046},
        {{"SR2B201BD", 0, 0x3050 - 13, false}, true, 0x303B},
    };
    for (const row &r : rows) {
        prepare(r.setup, 9);
        const size_t before = fake().requests.size();
        if (r.silent)
            for (size_t n = before + 1; n < before + 1 + 4; n++)
                fake().replies[n] = "";
        EXPECT_EQ(relay_locate_timer_table(), r.silent ? -1 : 0) << r.setup.model;
        EXPECT_EQ(relay_layout_get()->timer_table, r.table) << r.setup.model;
        EXPECT_TRUE(reads_only(before));
        if (!r.silent) {
            EXPECT_EQ(fake().requests.size() - before, 3u);
        }
    }
}

// The request numbers (from 1) of the first `count` reads inside the marker
// area: the timer table search's reads.
std::vector<size_t> marker_reads(size_t count)
{
    std::vector<size_t> found;
    for (size_t i = 0; i < fake().requests.size() && found.size() < count; i++) {
        const std::string &line = fake().requests[i];
        unsigned long address = strtoul(line.substr(9, 4).c_str(), nullptr, 16);
        if (line.compare(3, 2, "03") == 0 && address >= 0x2F80 && address <= 0x30FF)
            found.push_back(i + 1);
    }
    return found;
}

// Replies in good form that the search cannot take.
const std::vector<std::pair<const char *, std::string>> BAD_REPLIES = {
    {"bad LRC", ":0103000000\r\n"},
    {"wrong station", fake_frame({0x02, 0x03, 0x00})},
    {"wrong function", fake_frame({0x01, 0x04, 0x00})},
    {"empty line", ":\r\n"},
};

// One bad reply to any read of the search is asked again; a search that
// still cannot read the area fails the download before any table is
// written, never falling back on the default table over the marker.
TEST_F(Planned, TimerTableSearchAsksAgainAndNeverTakesTheDefaultOnAFailure)
{
    const relay_program program = make_program(1442, true);
    const relay_setup setup = {"SR2B201BD", 0, 0x3050 - 13, false};
    for (int fast = 0; fast <= 1; fast++) {
        uint32_t table = 0;
        const std::vector<uint8_t> expected = memory_after(setup, program, fast, 31, &table);
        ASSERT_EQ(table, 0x3050u);
        const std::vector<size_t> reads = marker_reads(fast ? 3 : 6);
        ASSERT_EQ(reads.size(), fast ? 3u : 6u);
        for (size_t n : reads)
            for (const auto &bad : BAD_REPLIES) {
                prepare(setup, 31);
                relay_set_fast_download(fast);
                fake().replies[n] = bad.second;
                EXPECT_EQ(download_send(&program), DOWNLOAD_OK) << bad.first << " at " << n << " fast " << fast;
                EXPECT_EQ(relay_layout_get()->timer_table, 0x3050u) << bad.first << " at " << n;
                EXPECT_TRUE(memcmp(fake().memory, expected.data(), expected.size()) == 0)
                    << bad.first << " at " << n << " fast " << fast;
            }
        // Every attempt of one read refused: the download fails, and neither
        // the default table nor the marker were written.
        prepare(setup, 31);
        const std::vector<uint8_t> before(fake().memory, fake().memory + sizeof fake().memory);
        relay_set_fast_download(fast);
        for (size_t n = reads[1]; n < reads[1] + 4; n++)
            fake().replies[n] = BAD_REPLIES[0].second;
        EXPECT_EQ(download_send(&program), DOWNLOAD_TIMER_SEARCH_FAILED) << "fast " << fast;
        EXPECT_TRUE(memcmp(fake().memory + 0x3000, before.data() + 0x3000, 0x200) == 0) << "fast " << fast;
        EXPECT_TRUE(reads_only(reads[1])) << "fast " << fast;
    }
}

// Without a download: a search that cannot read the area leaves the table
// unknown, and a timer is neither read nor written at the default table;
// once the area answers again, the timer's own table is used.
TEST_F(Planned, TimerAccessAfterAFailedSearchSearchesAgain)
{
    prepare({"SR2B201BD", 0, 0x3050 - 13, false}, 9);
    fake().memory[0x3050 + 9] = 0x34;  // timer 2's preset in the marked table
    fake().memory[0x3050 + 10] = 0x12;
    size_t first = fake().requests.size() + 1;
    for (size_t n = first; n < first + 4; n++)
        fake().replies[n] = BAD_REPLIES[0].second;
    EXPECT_EQ(relay_locate_timer_table(), RELAY_FAILED);
    // The relay still refuses: the timer answers a link failure, and the
    // default table is left alone.
    const std::vector<uint8_t> before(fake().memory, fake().memory + sizeof fake().memory);
    first = fake().requests.size() + 1;
    for (size_t n = first; n < first + 8; n++)  // the first read of each search, every attempt
        fake().replies[n] = BAD_REPLIES[1].second;
    int32_t value = 0;
    EXPECT_EQ(read_relay_variable("T2", &value), ONLINE_LINK_FAILED);
    EXPECT_EQ(write_relay_variable("T2", 5000), ONLINE_LINK_FAILED);
    EXPECT_TRUE(memcmp(fake().memory, before.data(), before.size()) == 0);
    // It answers again: the search finds the marked table.
    EXPECT_GE(read_relay_variable("T2", &value), 0);
    EXPECT_EQ((uint32_t)value >> 16, 0x1234u);
    EXPECT_EQ(relay_layout_get()->timer_table, 0x3050u);
}

// --- the update: only what the relay does not hold yet ----------------------------------------

// A request line's address and data length (for a read outside the window
// its count, inside it whole blocks).
struct request_range {
    bool write;
    uint32_t address;
    unsigned length;
};

request_range range_of(const std::string &line)
{
    request_range r;
    r.write = line.compare(3, 2, "10") == 0;
    r.address = std::stoul(line.substr(5, 8), nullptr, 16);
    unsigned count = std::stoul(line.substr(13, 2), nullptr, 16);
    r.length = !r.write && r.address >= 0x2A00 && r.address <= 0x65FF ? 2 * count : count;
    return r;
}

// The relay's memory after `program` went the exact way onto `start`.
std::vector<uint8_t> exact_onto(const relay_setup &setup, unsigned seed, const std::vector<uint8_t> &start,
                                const relay_program &program, uint32_t *table)
{
    prepare(setup, seed);
    memcpy(fake().memory, start.data(), start.size());
    relay_set_fast_download(0);
    EXPECT_EQ(download_send(&program), 0) << setup.model;
    *table = relay_layout_get()->timer_table;
    return std::vector<uint8_t>(fake().memory, fake().memory + sizeof fake().memory);
}

class Update : public FakeRelayTest {};

TEST_F(Update, LeavesTheExactMemoryAndWritesOnlyWhatDiffers)
{
    relay_program tail_marker = make_program(1409, true);
    tail_marker.image[1408] = 0x20;
    struct row {
        const char *what;
        relay_program program;
        relay_setup setup;
    };
    const row rows[] = {
        {"plain model", make_program(1442, true), {"SR2B201BD", 0, -1, false}},
        {"plain model, new firmware", make_program(1442, true), {"SR2B201BD", 1, -1, false}},
        {"'E' model", make_program(1442, true), {"SR2E201BD", 0, -1, false}},
        {"'D' model, new firmware", make_program(1442, true), {"SR2D101BD", 1, -1, false}},
        {"marker at 0x3050", make_program(1442, true), {"SR2B201BD", 0, 0x3050 - 13, false}},
        {"timer 3's preset split at 0x30FF", make_program(1442, true), {"SR2E201BD", 0, 0x30ED - 13, false}},
        {"split, new firmware", make_program(1442, true), {"SR3B261BD", 1, 0x30ED - 13, false}},
        {"table in the image's last block", make_program(1442, true), {"SR2D201BD", 1, 0x2F80, false}},
        {"no side file", make_program(1442, false), {"SR2B201BD", 0, -1, false}},
        {"image of 129 bytes", make_program(129, true, 2), {"SR2D201BD", 0, -1, false}},
        {"image of 129 bytes, new firmware", make_program(129, false), {"SR2B201BD", 1, -1, false}},
        {"image of 130 bytes", make_program(130, true, 0), {"SR2B201BD", 0, -1, false}},
        {"image of 130 bytes, new firmware", make_program(130, true, 1), {"SR2E201BD", 1, -1, false}},
        {"image tail lays the marker", tail_marker, {"SR2B201BD", 1, 0x2F80, true}},
    };
    enum change { UNCHANGED, TIMER_PRESET, CONTACT, EVERYWHERE };
    const char *const change_names[] = {"unchanged", "one timer preset", "one contact", "differs everywhere"};
    unsigned seed = 40;
    for (const row &r : rows)
        for (int c = UNCHANGED; c <= EVERYWHERE; c++) {
            const std::string what = std::string(r.what) + ", " + change_names[c];
            relay_program changed = r.program;
            if (c == TIMER_PRESET && !changed.has_tables)
                continue;
            if (c == TIMER_PRESET)
                changed.presets[2] ^= 0x0101;  // both bytes: timer 3's preset is the one split at 0x30FF
            if (c == CONTACT)
                changed.image[changed.image_length / 2] ^= 0x10;
            // The relay holds the program as the exact way left it, or noise.
            prepare(r.setup, seed);
            if (c != EVERYWHERE) {
                relay_set_fast_download(0);
                ASSERT_EQ(download_send(&r.program), 0) << what;
            }
            const std::vector<uint8_t> start(fake().memory, fake().memory + sizeof fake().memory);
            uint32_t exact_table = 0;
            const std::vector<uint8_t> expected = exact_onto(r.setup, seed, start, changed, &exact_table);

            prepare(r.setup, seed);
            memcpy(fake().memory, start.data(), start.size());
            fake().requests.clear();
            relay_set_fast_download(1);
            bool unchanged = false;
            ASSERT_EQ(download_send_changes(&changed, &unchanged), 0) << what;
            EXPECT_EQ(unchanged, c == UNCHANGED) << what;
            EXPECT_EQ(relay_layout_get()->timer_table, exact_table) << what;
            for (uint32_t a = 0; a < expected.size(); a++)
                if (fake().memory[a] != expected[a]) {
                    ADD_FAILURE() << what << ": first difference at " << std::hex << a;
                    break;
                }
            // Every write holds a byte that changes; every read after the
            // first write reads back a written byte; no change, no write.
            std::vector<request_range> writes;
            size_t reads_after = 0;
            for (const std::string &line : fake().requests) {
                request_range q = range_of(line);
                bool touches_change = false, touches_written = false;
                for (uint32_t a = q.address; a < q.address + q.length; a++) {
                    touches_change = touches_change || start[a] != expected[a];
                    for (const request_range &w : writes)
                        touches_written = touches_written || (a >= w.address && a < w.address + w.length);
                }
                if (q.write) {
                    EXPECT_TRUE(touches_change) << what << ": " << line;
                    writes.push_back(q);
                } else if (!writes.empty()) {
                    EXPECT_TRUE(touches_written) << what << ": " << line;
                    reads_after++;
                }
            }
            if (c == UNCHANGED)
                EXPECT_TRUE(writes.empty()) << what;
            if (c == TIMER_PRESET || c == CONTACT) {
                EXPECT_GE(writes.size(), 1u) << what;
                EXPECT_LE(writes.size(), 2u) << what;
                EXPECT_EQ(reads_after, writes.size()) << what;
            }
            seed++;
        }
}

TEST_F(Update, ABadCellOrALostReplyIsHandledAsInTheWholeDownload)
{
    const relay_program program = make_program(1442, true);
    relay_program changed = program;
    changed.presets[5] = 0x4321;
    const relay_setup setup = {"SR2B201BD", 0, 0x3050 - 13, false};
    const uint32_t preset = 0x3050 + 9 * 5;
    auto holding = [&]() {
        prepare(setup, 8);
        relay_set_fast_download(0);
        ASSERT_EQ(download_send(&program), 0);
        relay_set_fast_download(1);
        fake().requests.clear();
    };
    bool unchanged = false;
    uint32_t address;
    uint8_t held, expected;

    // A cell that stores the new preset inverted: the read-back finds it.
    holding();
    fake().bad_cell = preset;
    EXPECT_EQ(download_send_changes(&changed, &unchanged), DOWNLOAD_VERIFY_FAILED);
    download_verify_failure(&address, &held, &expected);
    EXPECT_EQ(address, preset);
    EXPECT_EQ(expected, 0x21);
    EXPECT_EQ(held, (uint8_t)~0x21);
    // A bad cell that the update does not write holds its byte still.
    holding();
    fake().bad_cell = 0x1F00 + 100;
    EXPECT_EQ(download_send_changes(&changed, &unchanged), 0);
    EXPECT_EQ(fake().memory[0x1F00 + 100], program.image[100]);

    // A reply lost while reading what the relay holds is asked again.
    holding();
    fake().replies[5] = "";
    EXPECT_EQ(download_send_changes(&changed, &unchanged), 0);
    EXPECT_EQ(fake().requests[4], fake().requests[5]);
    EXPECT_EQ(fake_word(preset), 0x4321u);

    // A relay that stops answering there, or in the marker area: nothing is
    // written, and the message says so.
    for (size_t first : {2, 5}) {
        holding();
        for (size_t n = first; n < first + 4; n++)
            fake().replies[n] = "";
        EXPECT_EQ(download_send_changes(&changed, &unchanged), DOWNLOAD_READ_HELD) << first;
        EXPECT_TRUE(reads_only(0)) << first;
    }
    EXPECT_EQ(download_message(DOWNLOAD_READ_HELD), (unsigned)RELLINK_MSG_HELD_UNREAD);
}

// With a host's view: a relay that holds the program keeps running and is
// not written; one changed preset stops it and writes that block alone.
TEST_F(Update, DownloadOfTheProgramTheRelayHoldsLeavesItRunning)
{
    catalogue_set_language(LANGUAGE_ENGLISH);
    relay_program program = compiled_program();
    CompiledProject project(program);
    prepare({"SR2B201BD", 0, 0x3050 - 13, false}, 12);
    relay_set_fast_download(0);
    ASSERT_EQ(download_send(&program), 0);
    relay_set_fast_download(1);
    fake().memory[0x6B00] = 1;  // running
    fake().requests.clear();
    client_window_set(0, 0);
    fake_ui_record(false);
    EXPECT_EQ(download_program(project.root()), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "status 4 0", "bar", "close",
                         "note The relay already holds this program: nothing was written, and the relay was not "
                         "stopped."}));
    EXPECT_TRUE(reads_only(0));
    EXPECT_LE(fake().requests.size(), 17u);
    EXPECT_EQ(fake().memory[0x6B00], 1);

    program.presets[7] = 777;
    CompiledProject changed(program);
    fake().requests.clear();
    fake_ui_record(false);
    EXPECT_EQ(download_program(changed.root()), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"status 4 0", "bar", "close"}));
    std::vector<std::string> writes;
    for (const std::string &line : fake().requests)
        if (line.compare(3, 2, "10") == 0)
            writes.push_back(line.substr(0, 15));
    EXPECT_EQ(writes, (std::vector<std::string>{":011000006C0002", ":01100000308080", ":011000006C0002"}));
    EXPECT_EQ(fake_word(0x3050 + 9 * 7), 777u);
    EXPECT_EQ(fake().memory[0x6B00], 0);
    catalogue_set_language(-1);
}

}  // namespace
