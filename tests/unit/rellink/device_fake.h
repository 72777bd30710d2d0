// A fake relay behind a fake serial backend, for the device link's unit
// tests: it answers read and write requests over a 64 KiB memory as the
// relay does, and lets a test replace the reply of request n (counted from
// 1) by any bytes, add bytes that arrive only after the next purge, or
// refuse the n-th write into an address range. FakeRelayTest runs each test
// on a fresh one; FakeProject is a project folder for the download's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/device/download.h"
#include "link/device/program_check.h"
#include "link/frame/download_view.h"

struct fake_relay {
    uint8_t memory[0x10000];
    std::vector<std::string> requests;      // lines as sent, CR LF included
    std::map<size_t, std::string> replies;  // request number -> raw reply ("" = none)
    std::map<size_t, std::string> late;     // request number -> bytes after the next purge
    std::string pending_late;
    std::string input;  // bytes waiting to be read
    int purges = 0;
    int opens = 0;
    bool open = false;
    // Refuse the fail_nth write (counted from 1) that touches
    // [fail_first, fail_last] with a wrong station byte (not retried).
    uint32_t fail_first = 1, fail_last = 0;
    int fail_nth = 0, fail_seen = 0;
    // A faulty memory cell: what a write puts there is stored inverted.
    long bad_cell = -1;
};

// Installs a fresh fake as the serial backend, shortens the byte timeout to
// timeout_ms and resets the layout and the online state.
fake_relay &fake_install(uint32_t timeout_ms = 20);
// Back to the platform backend and the real timeout.
void fake_remove(void);
fake_relay &fake(void);

// ':' + hex of bytes + LRC + CR LF.
std::string fake_frame(const std::vector<uint8_t> &bytes);
// The request number of the first sent line equal to line, or 0.
size_t fake_find_request(const std::string &line);
// Puts a model name and its input count into the identification block.
void fake_identify(const char *model, int inputs);
// The 16-bit value at address, low byte first.
unsigned fake_word(uint32_t address);

// What the link showed through the recording frame, a line per call
// ("status 4 0", "bar", "text ...", "end -1"; "N%" for progress).
extern std::vector<std::string> fake_shown;
// Empties fake_shown and hands the recording frame to the link; without
// progress its percentages are not recorded.
void fake_ui_record(bool with_progress);

// A test against a fresh fake relay; afterwards the link has no frame and
// the platform's backend again.
class FakeRelayTest : public ::testing::Test {
protected:
    void SetUp() override { fake_install(); }
    void TearDown() override
    {
        download_view_set(nullptr);
        fake_remove();
    }
};

// A project folder with BIN/ZUZOV2 of its own, removed at the end.
class FakeProject {
public:
    FakeProject();
    ~FakeProject();
    FakeProject(const FakeProject &) = delete;
    FakeProject &operator=(const FakeProject &) = delete;
    std::string file(const char *name) const;
    // Writes bytes as BIN/ZUZOV2/name (an empty file for none).
    void put(const char *name, const std::vector<uint8_t> &bytes) const;
    const char *root() const { return root_.c_str(); }

private:
    std::string root_;
};
