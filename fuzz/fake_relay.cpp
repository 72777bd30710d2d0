// The fuzz processes' relay: see fake_relay.h.
#include "fuzz/fake_relay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "fuzz/fuzz_input.h"
#include "link/device/link_frames.h"
#include "link/device/serial_port.h"

// Inside this window a read's count n stands for 2n bytes, outside it for n bytes. A request is
// station, function, four address bytes, n, up to 255 data bytes and the LRC; a reply is station,
// function, byte count, up to 2 x 255 bytes and the LRC.
enum {
    WINDOW_FIRST = 0x2A00,
    WINDOW_LAST = 0x65FF,
    REQUEST_BYTES_MAX = 8 + 255,
    REPLY_BYTES_MAX = 3 + 2 * 255 + 1,
};

// The queue keeps characters in the order they were queued, and only the front's time is checked.
// So a late character also holds back every character queued after it.
struct arriving {
    uint32_t at;  // virtual time of arrival
    uint8_t byte;
};

static uint8_t memory[FAKE_MEMORY_SIZE];
static std::deque<arriving> queue;
// Virtual milliseconds; only serial_wait_input_fake moves it forward.
static uint32_t now;
// The fault script: each request takes one mode byte from it, plus that mode's argument bytes.
static fuzz_reader script;
static int faults_used;
static unsigned requests;

uint32_t fake_relay_now(void)
{
    return now;
}

// The link's clock: the targets are linked with
// --wrap=_Z15plat_tick_countv (the C++ name of plat_tick_count), which sends
// every call from the link's objects here.
extern "C" uint32_t __wrap__Z15plat_tick_countv(void)
{
    return now;
}

uint8_t *fake_relay_memory(void)
{
    return memory;
}

void fake_relay_peek(uint32_t address, uint8_t *bytes, size_t length)
{
    // Addresses wrap around the ring, e.g. a two-byte peek at 0xFFFF reads 0xFFFF and then 0x0000.
    for (size_t i = 0; i < length; i++)
        bytes[i] = memory[(address + i) % FAKE_MEMORY_SIZE];
}

void fake_relay_poke(uint32_t address, const uint8_t *bytes, size_t length)
{
    for (size_t i = 0; i < length; i++)
        memory[(address + i) % FAKE_MEMORY_SIZE] = bytes[i];
}

int fake_relay_faults_used(void)
{
    return faults_used;
}

unsigned fake_relay_requests(void)
{
    return requests;
}

static void queue_at(uint32_t at, const uint8_t *bytes, size_t length)
{
    for (size_t i = 0; i < length; i++)
        queue.push_back(arriving{at, bytes[i]});
}

void fake_relay_queue(const uint8_t *bytes, size_t length)
{
    queue_at(now, bytes, length);
}

size_t fake_relay_pending(void)
{
    return queue.size();
}

void fake_relay_drop(void)
{
    queue.clear();
}

static int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes a message and its LRC as a line.
static size_t frame_line(const uint8_t *message, size_t length, uint8_t *line)
{
    // The LRC is the negated sum of the message bytes, so all bytes including the LRC sum to zero;
    // e.g. message 01 03 sums to 04 and gets LRC FC, giving ":0103FC\r\n". The line is ':', two
    // digits per byte and CR LF, so 2 x (length + 1) + 3 characters.
    static const char digits[] = "0123456789ABCDEF";
    uint8_t sum = 0;
    size_t used = 0;
    line[used++] = ':';
    for (size_t i = 0; i <= length; i++) {
        uint8_t byte = i < length ? message[i] : (uint8_t)-sum;
        sum = (uint8_t)(sum + byte);
        line[used++] = (uint8_t)digits[byte >> 4];
        line[used++] = (uint8_t)digits[byte & 15];
    }
    line[used++] = '\r';
    line[used++] = '\n';
    return used;
}

static bool in_window(uint32_t address)
{
    return address >= WINDOW_FIRST && address <= WINDOW_LAST;
}

// Checks one request line as the relay would need it and answers it into
// reply (the right reply, LRC excluded). Every fault of the line is a finding:
// the link must never send a broken request.
static size_t answer(const uint8_t *line, size_t length, uint8_t *reply)
{
    uint8_t request[REQUEST_BYTES_MAX + 1];
    if (length < 3 || line[0] != ':' || line[length - 2] != '\r' || line[length - 1] != '\n')
        fuzz_finding("request line without ':' or CR LF");
    size_t digits = length - 3;
    if (digits % 2 != 0 || digits / 2 > sizeof request)
        fuzz_finding("request line of an odd or too large number of digits");
    size_t count = digits / 2;
    uint8_t sum = 0;
    for (size_t i = 0; i < count; i++) {
        int high = hex_value(line[1 + 2 * i]), low = hex_value(line[2 + 2 * i]);
        if (high < 0 || low < 0)
            fuzz_finding("request line with a character that is no upper-case digit");
        request[i] = (uint8_t)(high << 4 | low);
        sum = (uint8_t)(sum + request[i]);
    }
    // The sum covers the LRC byte as well, so a right line sums to zero.
    if (count < 8 || sum != 0 || request[0] != 0x01)
        fuzz_finding("request too short, with a wrong LRC or station");
    // The address is big-endian over four bytes.
    uint32_t address = (uint32_t)request[2] << 24 | (uint32_t)request[3] << 16 | (uint32_t)request[4] << 8 | request[5];
    uint8_t n = request[6];
    if (request[1] == 0x03) {
        if (count != 8)
            fuzz_finding("read request not of 8 bytes");
        // E.g. n = 4 at 0x2A00 returns 8 bytes; at 0x2000 it returns 4.
        size_t bytes = in_window(address) ? 2u * n : n;
        reply[0] = 0x01;
        reply[1] = 0x03;
        reply[2] = (uint8_t)bytes;
        fake_relay_peek(address, reply + 3, bytes);
        return 3 + bytes;
    }
    if (request[1] != 0x10)
        fuzz_finding("request with an unknown function");
    if (count != 8u + n)
        fuzz_finding("write request whose length byte does not match its data");
    fake_relay_poke(address, request + 7, n);
    // A write is acknowledged by echoing its first seven bytes: station, function, address and n.
    memcpy(reply, request, 7);
    return 7;
}

static int serial_open_fake(unsigned long, const char *, unsigned long, char, int, int)
{
    return 0;
}

static void serial_close_fake(void)
{
    queue.clear();
}

static int serial_set_dtr_fake(int)
{
    return 1;
}

static int serial_write_fake(const uint8_t *bytes, size_t length)
{
    requests++;
    uint8_t reply[REPLY_BYTES_MAX];
    size_t reply_length = answer(bytes, length, reply);
    uint8_t line[2 * (REPLY_BYTES_MAX + 1) + 3 + 256];
    size_t line_length = frame_line(reply, reply_length, line);
    // Once the script is used up, every request gets the right reply at once and faults_used stays
    // as it was.
    if (fuzz_reader_done(&script)) {
        queue_at(now, line, line_length);
        return 1;
    }
    // Any mode but FAKE_CORRECT marks the run, even if the damaged reply happens to be readable;
    // the download target then skips its success checks.
    int mode = fuzz_u8(&script) % FAKE_MODES;
    if (mode != FAKE_CORRECT)
        faults_used = 1;
    size_t got;
    switch (mode) {
    case FAKE_CORRECT: queue_at(now, line, line_length); break;
    case FAKE_SILENT: break;
    case FAKE_RAW: {
        const uint8_t *raw = fuzz_bytes(&script, fuzz_u8(&script), &got);
        queue_at(now, raw, got);
        break;
    }
    case FAKE_CHANGED: {
        // Taking the position modulo the line length keeps it inside the line, including ':' and
        // CR LF.
        size_t position = fuzz_u8(&script) % line_length;
        line[position] = fuzz_u8(&script);
        queue_at(now, line, line_length);
        break;
    }
    // The kept length is 0..line_length-1 characters, so the whole line never arrives.
    case FAKE_CUT: queue_at(now, line, fuzz_u8(&script) % line_length); break;
    case FAKE_FRAMED: {
        const uint8_t *message = fuzz_bytes(&script, fuzz_u8(&script), &got);
        // The new frame overwrites line, so only the framed script bytes are queued, not the right
        // reply.
        queue_at(now, line, frame_line(message, got, line));
        break;
    }
    // E.g. d = 3 queues the whole reply 60 ms after now.
    case FAKE_LATE: queue_at(now + (uint32_t)fuzz_u8(&script) * FAKE_REPLY_DELAY_STEP_MS, line, line_length); break;
    case FAKE_TWICE:
        queue_at(now, line, line_length);
        queue_at(now, line, line_length);
        break;
    }
    return 1;
}

static bool arrived(void)
{
    // A character has arrived once its time is not after the clock.
    return !queue.empty() && queue.front().at <= now;
}

static int serial_read_byte_fake(void)
{
    if (!arrived())
        return -1;
    int byte = queue.front().byte;
    queue.pop_front();
    return byte;
}

// Time passes while the link waits: up to the next arrival or the whole wait.
static int serial_wait_input_fake(uint32_t milliseconds)
{
    if (arrived())
        return 1;
    // A zero wait still moves the clock 1 ms, so a loop polling with zero waits keeps time
    // passing.
    uint32_t until = now + (milliseconds ? milliseconds : 1);
    // The clock stops at the next arrival if that comes before the wait ends: with now 100, a 50
    // ms wait and the front due at 120, now becomes 120 and the call returns 1.
    if (!queue.empty() && queue.front().at < until)
        until = queue.front().at;
    now = until;
    return arrived() ? 1 : 0;
}

// What has arrived is dropped; what is still on the way comes later.
static void serial_purge_fake(void)
{
    // Characters of a late reply are still in the queue after a purge and arrive later.
    while (arrived())
        queue.pop_front();
}

static const serial_backend FAKE_BACKEND = {
    serial_open_fake,      serial_close_fake,      serial_set_dtr_fake, serial_write_fake,
    serial_read_byte_fake, serial_wait_input_fake, serial_purge_fake,   nullptr,
};

void fake_relay_install(void)
{
    serial_set_backend(&FAKE_BACKEND);
    // The port is opened once here, and later runs keep it open; fake_relay_reset clears only
    // memory, queue, script and counters.
    if (relay_port_open(1) != SERIAL_OK)
        fuzz_finding("the fake port did not open");
}

void fake_relay_reset(const uint8_t *bytes, size_t length)
{
    // Must run before each fuzz input, so no memory, replies or fault flag carry over from the
    // last run.
    memset(memory, 0, sizeof memory);
    queue.clear();
    script = fuzz_reader{bytes, length, 0};
    faults_used = 0;
    requests = 0;
}
