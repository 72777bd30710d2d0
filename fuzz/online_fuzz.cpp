// Fuzz target: _MAIN.DBG loading, the name lookup in it, and the online reads
// and writes of the variables it names against the fake relay, whose replies
// follow a fault script (fake_relay.h).
//
// Input sections, split at the marker line: 0 the _MAIN.DBG file; 1 the
// requests; 2 the fault script. Requests, one byte each with its fields:
//   0 name_lookup: type (u8), number (u16), mode (u8, bit 0: 'W')
//   1 name_lookup_form: type (u8), number (u16), form (u8, bit 0: second)
//   2 write then read back the operand of the last lookup: value (u32)
//   3 write then read back an operand given here: length (u8), text, value (u32)
//   4 host_read_request: w1 to w4 (u16 each)
//   5 host_write_request: w1 to w4 (u16 each)
//
// Besides crashes and overruns it checks: a looked-up operand is one line's
// value of at most 63 characters, and on a faultless line a variable that
// was written reads back with the value written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "common/operand.h"
#include "fuzz/fake_relay.h"
#include "fuzz/fuzz_input.h"
#include "link/device/online.h"
#include "link/device/download.h"
#include "link/device/relay.h"
#include "link/frame/debug_text.h"

namespace fs = std::filesystem;

enum { REQUESTS_MAX = 24, OPERAND_TEXT_MAX = 80 };

static fs::path project;
static std::string debug_path;

static void remove_project(void)
{
    std::error_code ignored;
    fs::remove_all(project, ignored);
}

static void check_value(const char *value)
{
    if (!value)
        return;
    size_t length = strnlen(value, ONLINE_VALUE_SIZE);
    if (length >= ONLINE_VALUE_SIZE)
        fuzz_finding("a looked-up operand is longer than its buffer");
    if (memchr(value, '\n', length))
        fuzz_finding("a looked-up operand runs over its line");
    if (!debug_text() || !strstr(debug_text(), value))
        fuzz_finding("a looked-up operand is not in the debug text");
}

// Writes value to the operand, reads it back, and on a faultless line wants
// the written value again.
static void write_and_read(const char *operand, uint32_t value)
{
    char text[OPERAND_TEXT_MAX];
    snprintf(text, sizeof text, "%s", operand);
    int32_t index = 0;
    int length = 0, negated = 0;
    int code = parse_operand(text, &length, &index, &negated);

    int written = write_relay_variable(operand, (int32_t)value);
    // ONLINE_BAD_ENTRY is the lowest code: a text that is not one operand.
    if (written > 0 || written < ONLINE_BAD_ENTRY)
        fuzz_finding("write_relay_variable gave a code outside its range");
    int32_t read = 0;
    int status = read_relay_variable(operand, &read);
    if (status < ONLINE_BAD_ENTRY)
        fuzz_finding("read_relay_variable gave a code outside its range");
    if (written != ONLINE_OK || fake_relay_faults_used())
        return;
    if (status < 0)
        fuzz_finding("a variable that was written cannot be read back");
    bool same;
    switch (code) {
    case OPERAND_M:
    case OPERAND_Q: same = read == (value != 0 ? 1 : 0) || value == 2; break;
    case OPERAND_C: same = (uint32_t)read == (value & 0xFFFF); break;
    case OPERAND_T: same = ((uint32_t)read >> 16) == (value & 0xFFFF) && (uint32_t)status == (value >> 16); break;
    default: same = true; break;
    }
    if (!same)
        fuzz_finding("a variable read back another value than was written");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    project = fs::temp_directory_path() / ("online_fuzz_" + std::to_string(std::random_device{}()));
    fs::create_directories(project / "BIN" / "ZUZOV2");
    atexit(remove_project);
    debug_path = (project / "BIN" / "ZUZOV2" / "_MAIN.DBG").string();
    fake_relay_install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_section sections[3];
    fuzz_sections(data, size, sections, 3);
    FILE *file = fopen(debug_path.c_str(), "wb");
    if (!file || fwrite(sections[0].data, 1, sections[0].length, file) != sections[0].length || fclose(file) != 0)
        fuzz_finding("the project folder cannot be written");
    // A NUL byte, which no compilation writes, refuses the debug text.
    bool text = sections[0].length == 0 || memchr(sections[0].data, 0, sections[0].length) == nullptr;
    debug_text_result loaded = debug_text_load(project.string().c_str());
    if (!text) {
        if (loaded != DEBUG_TEXT_NOT_READ)
            fuzz_finding("a _MAIN.DBG with a NUL byte was not refused");
        return 0;
    }
    if (loaded != DEBUG_TEXT_OK)
        fuzz_finding("a readable _MAIN.DBG did not load");
    fake_relay_reset(sections[2].data, sections[2].length);
    relay_layout_reset();
    download_reset();
    online_reset();

    fuzz_reader requests = fuzz_reader_of(sections[1]);
    char last[ONLINE_VALUE_SIZE] = "";
    for (int n = 0; n < REQUESTS_MAX && !fuzz_reader_done(&requests); n++) {
        switch (fuzz_u8(&requests) % 6) {
        case 0:
        case 1: {
            bool lookup = requests.data[requests.at - 1] % 6 == 0;
            int type = fuzz_u8(&requests);
            unsigned number = fuzz_u16(&requests);
            uint8_t choice = fuzz_u8(&requests);
            const char *value =
                lookup ? name_lookup(type, number, choice & 1 ? 'W' : 'R')
                       : name_lookup_form(type, number, choice & 1 ? ONLINE_FORM_SECOND : ONLINE_FORM_FIRST);
            check_value(value);
            if (value)
                snprintf(last, sizeof last, "%s", value);
            break;
        }
        case 2: write_and_read(last, fuzz_u32(&requests)); break;
        case 3: {
            size_t got;
            const uint8_t *bytes = fuzz_bytes(&requests, fuzz_u8(&requests) % OPERAND_TEXT_MAX, &got);
            std::string operand((const char *)bytes, got);
            write_and_read(operand.c_str(), fuzz_u32(&requests));
            break;
        }
        case 4:
        case 5: {
            bool read = requests.data[requests.at - 1] % 6 == 4;
            uint16_t w1 = fuzz_u16(&requests), w2 = fuzz_u16(&requests), w3 = fuzz_u16(&requests),
                     w4 = fuzz_u16(&requests);
            if (read)
                host_read_request(&w1, &w2, &w3, &w4);
            else
                host_write_request(&w1, &w2, &w3, &w4);
            break;
        }
        }
    }
    debug_text_free();
    return 0;
}
