// Fuzz target: the link's reply reception and its memory reads and writes
// against arbitrary reply bytes.
//
// Input: a list of operations, the marker line, then the fault script of the
// fake relay (fake_relay.h). Operations, one byte each with its fields:
//   0 receive: capacity (u16), length (u16), that many raw characters
//   1 mem_read: address (u32), count (u8), capacity (u16)
//   2 mem_write: address (u32), length (u16), that many data bytes
//   3 mem_write_block: address (u32), length (u16), that many data bytes
// Addresses with bit 31 set keep only their low 16 bits, so that most land in
// the relay's memory map.
//
// Besides crashes and overruns (every buffer handed to the link is allocated
// at its exact size), it checks what must hold on a faultless line: every
// request is well formed (fake_relay.cpp), and a read or write over right
// replies succeeds and moves the right bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fake_relay.h"
#include "fuzz/fuzz_input.h"
#include "link/device/link_frames.h"

enum {
    OPERATIONS_MAX = 16,
    CAPACITY_MAX = 8192,
    WINDOW_FIRST = 0x2A00,
    WINDOW_LAST = 0x65FF,
};

static uint32_t read_address(fuzz_reader *reader)
{
    uint32_t address = fuzz_u32(reader);
    return address & 0x80000000u ? address & 0xFFFFu : address;
}

static bool in_window(uint32_t address)
{
    return address >= WINDOW_FIRST && address <= WINDOW_LAST;
}

static void receive(fuzz_reader *operations)
{
    size_t capacity = fuzz_u16(operations) % CAPACITY_MAX;
    size_t got;
    const uint8_t *raw = fuzz_bytes(operations, fuzz_u16(operations), &got);
    // A reply sent twice or late by an earlier fault may still be queued.
    bool alone = fake_relay_pending() == 0;
    fake_relay_queue(raw, got);
    std::vector<uint8_t> buffer(capacity);
    size_t count = 12345;
    int result = link_receive_frame(buffer.data(), capacity, &count);
    if (result != LINK_OK && count != 0)
        fuzz_finding("a failed reception left a count");
    // Without leftovers of earlier lines this line is all there is.
    if (result == LINK_OK && alone && 2 * count + 1 > got)
        fuzz_finding("a reception counted more bytes than the line carried");
    // What a broken line left is not the relay's answer to the next request
    // (within an exchange the link drains it itself).
    fake_relay_drop();
}

static void read_memory(fuzz_reader *operations)
{
    uint32_t address = read_address(operations);
    unsigned count = fuzz_u8(operations);
    size_t capacity = fuzz_u16(operations) % CAPACITY_MAX;
    std::vector<uint8_t> buffer(capacity);
    int result = mem_read(address, count, buffer.data(), capacity);
    if (result > 0 || result < MEM_BAD_COUNT)
        fuzz_finding("mem_read gave a code outside its range");
    if (fake_relay_faults_used())
        return;
    if (result != LINK_OK)
        fuzz_finding("mem_read failed over right replies");
    size_t expected = in_window(address) ? 2u * count : count;
    size_t compared = expected < capacity ? expected : capacity;
    std::vector<uint8_t> held(compared);
    fake_relay_peek(address, held.data(), compared);
    if (compared && memcmp(buffer.data(), held.data(), compared) != 0)
        fuzz_finding("mem_read gave other bytes than the relay holds");
}

static void write_memory(fuzz_reader *operations, bool block)
{
    uint32_t address = read_address(operations);
    size_t got;
    const uint8_t *bytes = fuzz_bytes(operations, fuzz_u16(operations) % 600, &got);
    std::vector<uint8_t> data(bytes, bytes + got);
    std::vector<uint8_t> before(fake_relay_memory(), fake_relay_memory() + FAKE_MEMORY_SIZE);
    int result = block ? mem_write_block(address, got, data.data()) : mem_write(address, got, data.data());
    if (result > 0 || result < MEM_PAIR_WRITE_FAILED)
        fuzz_finding("mem_write gave a code outside its range");
    if (fake_relay_faults_used())
        return;
    if (got > LINK_COUNT_MAX) {
        // More than one request can carry: refused without a word to the relay.
        if (result == LINK_OK)
            fuzz_finding("a write took more bytes than a request carries");
        return;
    }
    if (result != LINK_OK)
        fuzz_finding("mem_write failed over right replies");
    std::vector<uint8_t> held(got);
    fake_relay_peek(address, held.data(), got);
    if (held != data)
        fuzz_finding("mem_write did not leave its bytes in the relay");
    // Nothing else changed: the read-modify-writes put back what they read.
    std::vector<uint8_t> after(fake_relay_memory(), fake_relay_memory() + FAKE_MEMORY_SIZE);
    for (size_t i = 0; i < got; i++)
        after[(address + i) % FAKE_MEMORY_SIZE] = before[(address + i) % FAKE_MEMORY_SIZE];
    if (after != before)
        fuzz_finding("mem_write changed relay memory besides its own bytes");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fake_relay_install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_section sections[2];
    fuzz_sections(data, size, sections, 2);
    fake_relay_reset(sections[1].data, sections[1].length);
    // Memory with a pattern, so that a misplaced byte shows.
    uint8_t *memory = fake_relay_memory();
    for (size_t i = 0; i < FAKE_MEMORY_SIZE; i++)
        memory[i] = (uint8_t)(i * 7 + (i >> 8));
    fuzz_reader operations = fuzz_reader_of(sections[0]);
    for (int n = 0; n < OPERATIONS_MAX && !fuzz_reader_done(&operations); n++) {
        switch (fuzz_u8(&operations) % 4) {
        case 0: receive(&operations); break;
        case 1: read_memory(&operations); break;
        case 2: write_memory(&operations, false); break;
        case 3: write_memory(&operations, true); break;
        }
    }
    return 0;
}
