// Fuzz target: the download engine reading arbitrary _MAIN.BIN and _MAIN.K
// files and sending them to the fake relay, whose replies follow a fault
// script (fake_relay.h).
//
// Input sections, split at the marker line:
//   0 settings: flags (u8: bit 0 firmware flag, bit 1 connect first, bit 2
//     a side file, bit 3 an "SR3" relay, bits 4-5 model letter 'E', 'D' or
//     another), the relay's input count (u8), then bytes laid into the relay's
//     memory from 0x2F80 (where the timer table marker is searched);
//   1 _MAIN.BIN;   2 _MAIN.K;   3 the fault script.
//
// Besides crashes and overruns it checks, on a faultless line: the engine's
// answer to files it cannot use, success with files it can, the image and
// the timer and comparison tables in relay memory afterwards, and progress
// that only grows and ends at 100.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fake_relay.h"
#include "fuzz/fuzz_input.h"
#include "link/device/download.h"
#include "link/device/relay.h"

namespace fs = std::filesystem;

enum {
    MAGIC_SIZE = PROGRAM_MAGIC_SIZE,
    MARKER_AREA = 0x2F80,
    MARKER_AREA_SIZE = 384,
    IDENTIFICATION_LETTER = 3,
    IDENTIFICATION_INPUTS = 23,
    TIMER_ENTRY = 9,
    COMPARE_RECORD_WORDS = 5,
};


static fs::path folder;
static std::string image_path, side_path;
static int last_progress;
static bool progress_backwards;

static void write_file(const std::string &path, const uint8_t *data, size_t length)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file || fwrite(data, 1, length, file) != length || fclose(file) != 0)
        fuzz_finding("the download folder cannot be written");
}

static void remove_folder(void)
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

static void on_progress(unsigned percentage, download_phase)
{
    if ((int)percentage < last_progress || percentage > 100)
        progress_backwards = true;
    last_progress = (int)percentage;
}

static uint32_t u16_at(const uint8_t *bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8;
}

static uint32_t u32_at(const uint8_t *bytes)
{
    return u16_at(bytes) | u16_at(bytes + 2) << 16;
}

// What a side file holds, read the way the relay's tables need it.
struct side_model {
    bool usable;
    uint32_t timers, compares;
    const uint8_t *presets, *bases, *records;
};

static side_model read_side(fuzz_section side)
{
    side_model model = {};
    const uint8_t *at = side.data, *end = side.data + side.length;
    if (end - at < 4 || (model.timers = u32_at(at)) > RELAY_TIMERS_MAX)
        return model;
    at += 4;
    if ((size_t)(end - at) < 4u * model.timers)
        return model;
    model.presets = at;
    model.bases = at + 2 * model.timers;
    at += 4 * model.timers;
    if (end - at < 4 || (model.compares = u32_at(at)) > RELAY_COMPARES_MAX)
        return model;
    at += 4;
    if ((size_t)(end - at) < 4u * COMPARE_RECORD_WORDS * model.compares)
        return model;
    model.records = at;
    model.usable = true;
    return model;
}

static uint32_t memory_u16(uint32_t address)
{
    uint8_t bytes[2];
    fake_relay_peek(address, bytes, 2);
    return u16_at(bytes);
}

static uint8_t memory_u8(uint32_t address)
{
    uint8_t byte;
    fake_relay_peek(address, &byte, 1);
    return byte;
}

static bool overlaps(uint32_t first, uint32_t first_end, uint32_t second, uint32_t second_end)
{
    return first < second_end && second < first_end;
}

// The timer and comparison tables in relay memory after a download, where
// no later write of the same download covers them.
static void check_tables(const side_model &side)
{
    const uint32_t table = relay_layout_get()->timer_table;
    const uint32_t table_end = table + TIMER_ENTRY * side.timers;
    const bool apart = !overlaps(table, table_end, RELAY_COMPARE_CONSTANT,
                                 RELAY_COMPARE_CONSTANT + RELAY_COMPARE_STEP_TABLE * side.compares) &&
                       !overlaps(table, table_end, RELAY_COMPARE_FIRST,
                                 RELAY_COMPARE_FIRST + RELAY_COMPARE_STEP_OPERANDS * side.compares + 3);
    if (!apart)
        return;
    for (uint32_t i = 0; i < side.timers; i++) {
        uint32_t entry = table + TIMER_ENTRY * i;
        if (memory_u16(entry) != u16_at(side.presets + 2 * i) ||
            memory_u8(entry + RELAY_TIMER_TIME_BASE) != side.bases[2 * i] ||
            memory_u16(entry + RELAY_TIMER_ENABLE) != 1)
            fuzz_finding("a timer entry in relay memory differs from the side file");
    }
    for (uint32_t j = 0; j < side.compares; j++) {
        const uint8_t *record = side.records + 4 * COMPARE_RECORD_WORDS * j;
        uint32_t op = u32_at(record), first = u32_at(record + 8), second_code = u32_at(record + 12),
                 second = u32_at(record + 16);
        // The constant is kept when the whole operand value, not only the
        // byte written, marks a constant.
        uint32_t second_value = second_code == 250 ? 0x60 : 2 * second + 0x3E;
        uint8_t second_byte = (uint8_t)second_value;
        uint32_t constant = second_value == 0x60 ? second & 0xFFFF : 0;
        if (memory_u8(RELAY_COMPARE_OPERATOR + RELAY_COMPARE_STEP_TABLE * j) != (uint8_t)op ||
            memory_u8(RELAY_COMPARE_FIRST + RELAY_COMPARE_STEP_OPERANDS * j) != (uint8_t)(2 * first + 0x3E) ||
            memory_u8(RELAY_COMPARE_SECOND + RELAY_COMPARE_STEP_OPERANDS * j) != second_byte ||
            memory_u16(RELAY_COMPARE_CONSTANT + RELAY_COMPARE_STEP_TABLE * j) != constant)
            fuzz_finding("a comparison block in relay memory differs from the side file");
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = fs::temp_directory_path() / ("download_fuzz_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    atexit(remove_folder);
    image_path = (folder / "_MAIN.BIN").string();
    side_path = (folder / "_MAIN.K").string();
    fake_relay_install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_section sections[4];
    fuzz_sections(data, size, sections, 4);
    fuzz_reader settings = fuzz_reader_of(sections[0]);
    uint8_t flags = fuzz_u8(&settings);
    uint8_t inputs = fuzz_u8(&settings);
    size_t marker_length;
    const uint8_t *marker = fuzz_bytes(&settings, MARKER_AREA_SIZE, &marker_length);

    fake_relay_reset(sections[3].data, sections[3].length);
    uint8_t identification[RELAY_IDENTIFICATION_SIZE] = {};
    memcpy(identification, flags & 8 ? "SR3B261BD" : "SR2B121BD", 9);
    identification[IDENTIFICATION_LETTER] = "ED?"[(flags >> 4) % 3];
    identification[IDENTIFICATION_INPUTS] = inputs;
    fake_relay_poke(RELAY_IDENTIFICATION, identification, sizeof identification);
    fake_relay_poke(MARKER_AREA, marker, marker_length);

    const fuzz_section image = sections[1], side = sections[2];
    write_file(image_path, image.data, image.length);
    bool with_side = flags & 4;
    if (with_side)
        write_file(side_path, side.data, side.length);

    relay_layout_reset();
    download_reset();
    relay_set_progress_callback(on_progress);
    relay_set_firmware(flags & 1);
    if (flags & 2)
        relay_connect();
    last_progress = 0;
    progress_backwards = false;
    int result = download_image(image_path.c_str(), with_side ? side_path.c_str() : nullptr);

    // DOWNLOAD_READ_HELD is the lowest code a download gives.
    if (result > 0 || result < DOWNLOAD_READ_HELD)
        fuzz_finding("download_image gave a code outside its range");
    if (progress_backwards)
        fuzz_finding("download progress went backwards or past 100");
    if (result == 0 && last_progress != 100)
        fuzz_finding("a download ended without progress 100");

    int expected_image = 0;
    if (image.length < MAGIC_SIZE)
        expected_image = DOWNLOAD_READ_MAGIC;
    else if (memcmp(image.data, program_magic, MAGIC_SIZE) != 0)
        expected_image = DOWNLOAD_BAD_MAGIC;
    else if (image.length == MAGIC_SIZE || image.length - MAGIC_SIZE > PROGRAM_PAYLOAD_MAX)
        expected_image = DOWNLOAD_READ_PAYLOAD;
    if (expected_image != 0) {
        if (result != expected_image)
            fuzz_finding("an unusable image file gave another code");
        return 0;
    }
    if (fake_relay_faults_used())
        return 0;
    side_model model = with_side ? read_side(side) : side_model{true, 0, 0, nullptr, nullptr, nullptr};
    if (!model.usable) {
        if (result == 0 || result == DOWNLOAD_WRITE_IMAGE)
            fuzz_finding("an unusable side file was not refused");
        return 0;
    }
    if (result != 0)
        fuzz_finding("a download of usable files over a faultless line failed");
    if (!with_side) {
        std::vector<uint8_t> held(image.length - MAGIC_SIZE);
        fake_relay_peek(relay_layout_get()->image_base, held.data(), held.size());
        if (memcmp(held.data(), image.data + MAGIC_SIZE, held.size()) != 0)
            fuzz_finding("the image in relay memory differs from the file");
    } else {
        check_tables(model);
    }
    return 0;
}
