/*
 * Simulates a relay on the serial line for the link tests. The installed backend decodes each
 * written request frame, answers from a 64 KiB memory image (or with a reply the test scripted),
 * and queues the answer bytes in input, which read_byte and wait_input consume. Tests shape the
 * relay through fields such as replies, late, fail_* and bad_cell, and through fake_identify.
 * fake_install must run before any link call, because every backend function dereferences the
 * relay it sets. The file also records the download view's calls as strings and keeps a temporary
 * project directory.
 */
#include "tests/unit/rellink/device_fake.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "link/device/link_frames.h"
#include "link/device/online.h"
#include "link/device/download.h"
#include "link/device/relay.h"
#include "link/device/serial_port.h"
#include "platform/platform.h"

// Points at the static instance set up by fake_install; fake_remove leaves it in place.
static fake_relay *relay;

fake_relay &fake(void)
{
    return *relay;
}

// A frame is ':' followed by two upper-case hex digits per byte, then the LRC (the two's
// complement of the byte sum) and CR LF. For example, bytes 01 03 sum to 4, giving LRC FC and
// ":0103FC\r\n".
std::string fake_frame(const std::vector<uint8_t> &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string line = ":";
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
        line += hex[b >> 4];
        line += hex[b & 15];
        sum = (uint8_t)(sum + b);
    }
    uint8_t lrc = (uint8_t)-sum;
    line += hex[lrc >> 4];
    line += hex[lrc & 15];
    return line + "\r\n";
}

static std::vector<uint8_t> decode(const std::string &line)
{
    std::vector<uint8_t> bytes;
    // Hex pairs are read from after the ':' up to the CR, so the LRC pair ends up as the last
    // byte. The checksum itself is not checked.
    for (size_t i = 1; i + 1 < line.size() && line[i] != '\r'; i += 2)
        bytes.push_back((uint8_t)std::stoi(line.substr(i, 2), nullptr, 16));
    return bytes;
}

// The relay's answer to a well-formed request.
static std::string answer(const std::vector<uint8_t> &request)
{
    fake_relay &f = *relay;
    // Byte 1 is the function, bytes 2..5 a big-endian address, byte 6 the length, and byte 7 on
    // the data of a write.
    uint32_t address = (uint32_t)request[2] << 24 | request[3] << 16 | request[4] << 8 | request[5];
    if (request[1] == 0x03) {
        // Inside 0x2A00..0x65FF a read's length counts 16-bit words, so a length of 3 returns 6
        // bytes; elsewhere it counts bytes. Addresses wrap at 64 KiB.
        bool window = address >= 0x2A00 && address <= 0x65FF;
        size_t length = window ? 2u * request[6] : request[6];
        std::vector<uint8_t> reply = {0x01, 0x03, (uint8_t)length};
        for (size_t i = 0; i < length; i++)
            reply.push_back(f.memory[(address + i) & 0xFFFF]);
        return fake_frame(reply);
    }
    size_t length = request[6];
    // A write that overlaps fail_first..fail_last is counted in fail_seen, and the fail_nth such
    // write is refused: its header is echoed with first byte 2. Writes outside the range are never
    // counted.
    if (address <= f.fail_last && address + length > f.fail_first && ++f.fail_seen == f.fail_nth) {
        std::vector<uint8_t> refused(request.begin(), request.begin() + 7);
        refused[0] = 0x02;
        return fake_frame(refused);
    }
    for (size_t i = 0; i < length; i++)
        f.memory[(address + i) & 0xFFFF] =
            (long)((address + i) & 0xFFFF) == f.bad_cell ? (uint8_t)~request[7 + i] : request[7 + i];
    // Writing over 0x6C00 acts as a command: 3 sets bit 0 at 0x6B00, 1 clears it, and the command
    // cell always reads 0 afterwards.
    if (address <= 0x6C00 && address + length > 0x6C00) {
        if (f.memory[0x6C00] == 3)
            f.memory[0x6B00] |= 1;
        else if (f.memory[0x6C00] == 1)
            f.memory[0x6B00] &= 0xFE;
        f.memory[0x6C00] = 0;
    }
    // A write is acknowledged by echoing its first seven bytes.
    return fake_frame(std::vector<uint8_t>(request.begin(), request.begin() + 7));
}

static int fake_open(unsigned long, const char *, unsigned long, char, int, int)
{
    relay->opens++;
    relay->open = true;
    return 0;
}

static void fake_close(void)
{
    if (relay)
        relay->open = false;
}

static int fake_set_dtr(int)
{
    return 1;
}

// Requests are numbered from 1 in the order written. A late[n] entry is held back until the next
// purge, and a replies[n] entry replaces the computed answer. A request that decodes to fewer than
// 8 bytes gets no answer at all, and every write reports success.
static int fake_write(const uint8_t *bytes, size_t length)
{
    fake_relay &f = *relay;
    std::string line((const char *)bytes, length);
    f.requests.push_back(line);
    size_t number = f.requests.size();
    if (f.late.count(number))
        f.pending_late = f.late[number];
    if (f.replies.count(number)) {
        f.input += f.replies[number];
        return 1;
    }
    std::vector<uint8_t> request = decode(line);
    if (request.size() >= 8)
        f.input += answer(request);
    return 1;
}

static int fake_read_byte(void)
{
    // -1 means no byte is waiting.
    if (relay->input.empty())
        return -1;
    int byte = (uint8_t)relay->input[0];
    relay->input.erase(0, 1);
    return byte;
}

static int fake_wait_input(uint32_t milliseconds)
{
    // Input only grows inside fake_write, so an empty queue stays empty: the sleep just uses up
    // the timeout before 0 is returned.
    if (!relay->input.empty())
        return 1;
    plat_sleep(milliseconds);
    return !relay->input.empty();
}

static void fake_purge(void)
{
    // The purge empties input and then lets the held-back late reply arrive, so the bytes still
    // under way land after the purge.
    relay->purges++;
    relay->input.clear();
    relay->input += relay->pending_late;  // the rest of a reply still under way
    relay->pending_late.clear();
}

static const serial_backend fake_backend = {
    fake_open, fake_close, fake_set_dtr, fake_write, fake_read_byte, fake_wait_input, fake_purge, nullptr,
};

fake_relay &fake_install(uint32_t timeout_ms)
{
    // The one instance is reset and its memory zeroed on every call, so nothing carries over
    // between tests; the serial, download and online modules are reset along with it.
    static fake_relay instance;
    instance = fake_relay{};
    memset(instance.memory, 0, sizeof instance.memory);
    relay = &instance;
    serial_set_backend(&fake_backend);
    link_set_byte_timeout(timeout_ms);
    relay_layout_reset();
    download_reset();
    online_reset();
    online_set_debug_text(nullptr);
    send_activity = 0;
    receive_activity = 0;
    return instance;
}

void fake_remove(void)
{
    // The byte timeout returns to 0 along with the backend.
    serial_set_backend(nullptr);
    link_set_byte_timeout(0);
}

size_t fake_find_request(const std::string &line)
{
    // Answers the 1-based number of the first request equal to line, or 0 when none was written.
    for (size_t i = 0; i < relay->requests.size(); i++)
        if (relay->requests[i] == line)
            return i + 1;
    return 0;
}

void fake_identify(const char *model, int inputs)
{
    // The identity block at 0x6600 is 64 bytes zeroed, then the model text at its start and the
    // input count at offset 23.
    memset(relay->memory + 0x6600, 0, 64);
    memcpy(relay->memory + 0x6600, model, strlen(model));
    relay->memory[0x6600 + 23] = (uint8_t)inputs;
}

unsigned fake_word(uint32_t address)
{
    // Reads a little-endian 16-bit word: low byte at address, high byte at address+1.
    return relay->memory[address] | relay->memory[address + 1] << 8;
}

// Each view call appends one line here, in the form "status 12 3", "42%" or "end 0", so tests
// compare the sequence of calls.
std::vector<std::string> fake_shown;

static void shown_status(unsigned message, unsigned seconds)
{
    fake_shown.push_back("status " + std::to_string(message) + " " + std::to_string(seconds));
}
static void shown_close(void)
{
    fake_shown.push_back("close");
}
static void shown_bar(void)
{
    fake_shown.push_back("bar");
}
static void shown_progress(unsigned percentage)
{
    fake_shown.push_back(std::to_string(percentage) + "%");
}
// Percentages are discarded so that tests can check the other calls without the progress steps.
static void progress_unseen(unsigned) {}
static void shown_message(unsigned message)
{
    fake_shown.push_back("message " + std::to_string(message));
}
static void shown_end(int code)
{
    fake_shown.push_back("end " + std::to_string(code));
}
static void shown_text(const char *text)
{
    fake_shown.push_back(std::string("text ") + text);
}
static void shown_warning(const char *text)
{
    fake_shown.push_back(std::string("warning ") + text);
}

static void shown_note(const char *text)
{
    fake_shown.push_back(std::string("note ") + text);
}
static void shown_log(unsigned message, const char *argument)
{
    fake_shown.push_back("log " + std::to_string(message) + (argument ? std::string(" ") + argument : ""));
}

void fake_ui_record(bool with_progress)
{
    // The two tables differ only in the progress entry.
    static const download_view_ops with = {shown_status, shown_close, shown_bar,     shown_progress, shown_message,
                                           shown_end,    shown_text,  shown_warning, shown_note,     shown_log};
    static const download_view_ops without = {shown_status, shown_close, shown_bar,     progress_unseen, shown_message,
                                              shown_end,    shown_text,  shown_warning, shown_note,      shown_log};
    fake_shown.clear();
    download_view_set(with_progress ? &with : &without);
}

FakeProject::FakeProject()
{
    // A random suffix keeps parallel test runs from sharing a directory; BIN/ZUZOV2 is created at
    // once so put can write there.
    root_ = ::testing::TempDir() + "fake_project_" + std::to_string(std::random_device()());
    std::filesystem::create_directories(root_ + "/BIN/ZUZOV2");
}

FakeProject::~FakeProject()
{
    // The whole tree is removed when the project goes out of scope.
    std::filesystem::remove_all(root_);
}

std::string FakeProject::file(const char *name) const
{
    return root_ + "/BIN/ZUZOV2/" + name;
}

void FakeProject::put(const char *name, const std::vector<uint8_t> &bytes) const
{
    FILE *f = fopen(file(name).c_str(), "wb");
    // ASSERT_NE returns from put when the file cannot be opened, and the failure names the path.
    // An empty byte vector leaves an empty file.
    ASSERT_NE(f, nullptr) << file(name);
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}
