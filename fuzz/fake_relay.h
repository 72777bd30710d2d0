// A relay in the fuzz process: a serial backend for the link that checks every
// request line the link writes, applies it to an emulated memory and queues
// the reply as a script of faults says, on a virtual clock, so that timeouts
// and retry pauses cost no real time.
//
// The clock: the fuzz targets are linked so that plat_tick_count is
// fake_relay_now() (see fake_relay.cpp); waiting for input moves it on.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    FAKE_MEMORY_SIZE = 0x10000,     // a ring: addresses are taken modulo this
    FAKE_REPLY_DELAY_STEP_MS = 20,  // unit of the delay fault

    // Fault modes, one script byte each (taken modulo FAKE_MODES).
    FAKE_CORRECT = 0,  // the right reply at once
    FAKE_SILENT = 1,   // no reply
    FAKE_RAW = 2,      // length byte + that many characters, as they are
    FAKE_CHANGED = 3,  // the right reply with character p (byte) set to v (byte)
    FAKE_CUT = 4,      // the right reply cut after p (byte) characters
    FAKE_FRAMED = 5,   // length byte + message bytes, framed with a right LRC
    FAKE_LATE = 6,     // the right reply after d (byte) x 20 ms
    FAKE_TWICE = 7,    // the right reply sent twice
    FAKE_MODES = 8,
};

// Installs the backend in the serial layer and opens port 1 on it.
void fake_relay_install(void);
// Starts a run: memory cleared, the queue empty, the script of faults (one
// entry per request; right replies once it is used up).
void fake_relay_reset(const uint8_t *script, size_t length);
// The emulated memory, FAKE_MEMORY_SIZE bytes.
uint8_t *fake_relay_memory(void);
// Copies length bytes from or to the relay's memory at address.
void fake_relay_peek(uint32_t address, uint8_t *bytes, size_t length);
void fake_relay_poke(uint32_t address, const uint8_t *bytes, size_t length);
// Non-zero once any request of this run was answered other than right.
int fake_relay_faults_used(void);
// Requests received in this run.
unsigned fake_relay_requests(void);
// Queues raw characters to arrive now (for reception without a request).
void fake_relay_queue(const uint8_t *bytes, size_t length);
// Characters queued and not yet read, arrived or still on the way.
size_t fake_relay_pending(void);
// Forgets them.
void fake_relay_drop(void);
// The virtual clock in milliseconds.
uint32_t fake_relay_now(void);
