// The environment's system library as the dialogue module calls it: one
// entry, taking the address of a request block, answering in the block. The
// stand-in in tools/ovcore includes this header too, so both sides agree on
// the layouts.
#pragma once

#include <cstddef>
#include <cstdint>

// Request codes, in the order in which the module first sends them.
enum {
    OVCORE_TAKEN_INSTANCES = 0x8500,  // data back: bit n set when instance n is taken
    OVCORE_PROJECT_NAME = 0x8200,     // data: address of the project name
    OVCORE_MODULE_NAME = 0x8600,      // data: address of "rellink"
    OVCORE_REGISTER = 0x0800,         // data: address of the registration record; status back: N
    OVCORE_CLIENT_WINDOW = 0x8E01,    // argument: client index; data back: window or 0
    OVCORE_SERVICE_CYCLE = 0x0A00,    // argument: cycle index; status back
    OVCORE_WITHDRAW = 0x0900
};

// Status words of a service cycle.
enum { OVCORE_CYCLE_END = 1, OVCORE_CYCLE_END_OTHER = 0xFFFE, OVCORE_CYCLE_IDLE = 0xFFFF };

#pragma pack(push, 1)
// 18 bytes in the 32-bit build; the data field is pointer-wide elsewhere
// (22 bytes in a 64-bit build), since it carries addresses and windows.
struct ovcore_request {
    uint16_t function;  // request code in, status word out
    uint16_t argument;
    uint16_t instance;  // executor instance 0..3
    uint8_t reserved[8];
    uintptr_t data;  // an address in, a result out
};

// The executor callback: four words, request kind and sub-code in w1's high
// and low byte; every word is written back.
typedef void (*ovcore_callback)(uint16_t *w1, uint16_t *w2, uint16_t *w3, uint16_t *w4);

// 76 bytes in the 32-bit build (80 in a 64-bit one: the callback's address
// is pointer-wide, the rest follows in the same order).
struct ovcore_registration {
    ovcore_callback callback;
    uint32_t zero_a;
    uint8_t reserved_a[48];
    uint32_t process_id;
    uint32_t zero_b;
    uint8_t reserved_b[12];
};
#pragma pack(pop)

enum { OVCORE_ADDRESS = sizeof(void *) };
static_assert(offsetof(ovcore_request, argument) == 2, "argument at 2");
static_assert(offsetof(ovcore_request, instance) == 4, "instance at 4");
static_assert(offsetof(ovcore_request, reserved) == 6, "reserved at 6");
static_assert(offsetof(ovcore_request, data) == 14, "data at 14");
static_assert(sizeof(ovcore_request) == 14 + OVCORE_ADDRESS, "request block: 14 bytes and an address");
static_assert(offsetof(ovcore_registration, zero_a) == OVCORE_ADDRESS, "word after the callback");
static_assert(offsetof(ovcore_registration, reserved_a) == OVCORE_ADDRESS + 4, "48 zeros");
static_assert(offsetof(ovcore_registration, process_id) == OVCORE_ADDRESS + 52, "process id");
static_assert(offsetof(ovcore_registration, zero_b) == OVCORE_ADDRESS + 56, "word after the process id");
static_assert(offsetof(ovcore_registration, reserved_b) == OVCORE_ADDRESS + 60, "12 zeros");
static_assert(sizeof(ovcore_registration) == OVCORE_ADDRESS + 72, "registration: an address and 72 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit layouts the library was built for.
static_assert(sizeof(ovcore_request) == 18, "request block is 18 bytes");
static_assert(sizeof(ovcore_registration) == 76, "registration record is 76 bytes");
static_assert(offsetof(ovcore_registration, process_id) == 56, "process id at 56");
#endif

// The library's one entry (ordinal 1 on Windows), C calling convention.
typedef void (*ovcore_entry_function)(ovcore_request *block);
extern "C" void ovcore_entry(ovcore_request *block);
