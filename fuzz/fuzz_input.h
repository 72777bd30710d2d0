// Helpers shared by the fuzz targets: an input cut into sections at a marker
// line, and a reader that takes small numbers from a section and answers 0
// once the section is used up (so every input, however short, is a run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Marker between the sections of one input: a line of its own, easy to write
// in a seed file and unlikely in a program text or a relay file.
static const char FUZZ_SECTION_MARK[] = "\n--8<--\n";
enum { FUZZ_SECTION_MARK_LENGTH = sizeof FUZZ_SECTION_MARK - 1 };

struct fuzz_section {
    const uint8_t *data;
    size_t length;
};

// Cuts data into at most capacity sections; the last one takes the rest,
// markers included. Sections that are not there are empty. Returns how many
// sections the input had.
static inline int fuzz_sections(const uint8_t *data, size_t length, fuzz_section *sections, int capacity)
{
    for (int i = 0; i < capacity; i++)
        sections[i] = fuzz_section{data + length, 0};
    int count = 0;
    size_t start = 0;
    while (count < capacity - 1) {
        const uint8_t *found = nullptr;
        for (size_t at = start; at + FUZZ_SECTION_MARK_LENGTH <= length; at++)
            if (memcmp(data + at, FUZZ_SECTION_MARK, FUZZ_SECTION_MARK_LENGTH) == 0) {
                found = data + at;
                break;
            }
        if (!found)
            break;
        sections[count++] = fuzz_section{data + start, (size_t)(found - (data + start))};
        start = (size_t)(found - data) + FUZZ_SECTION_MARK_LENGTH;
    }
    sections[count++] = fuzz_section{data + start, length - start};
    return count;
}

struct fuzz_reader {
    const uint8_t *data;
    size_t length;
    size_t at;
};

static inline fuzz_reader fuzz_reader_of(fuzz_section section)
{
    return fuzz_reader{section.data, section.length, 0};
}

static inline bool fuzz_reader_done(const fuzz_reader *reader)
{
    return reader->at >= reader->length;
}

static inline uint8_t fuzz_u8(fuzz_reader *reader)
{
    return reader->at < reader->length ? reader->data[reader->at++] : 0;
}

// Little-endian, as the seeds write them.
static inline uint16_t fuzz_u16(fuzz_reader *reader)
{
    uint16_t low = fuzz_u8(reader);
    return (uint16_t)(low | fuzz_u8(reader) << 8);
}

static inline uint32_t fuzz_u32(fuzz_reader *reader)
{
    uint32_t low = fuzz_u16(reader);
    return low | (uint32_t)fuzz_u16(reader) << 16;
}

// Up to want bytes, pointing into the input; *got says how many there were.
static inline const uint8_t *fuzz_bytes(fuzz_reader *reader, size_t want, size_t *got)
{
    size_t left = reader->length - (reader->at < reader->length ? reader->at : reader->length);
    *got = want < left ? want : left;
    const uint8_t *bytes = reader->data + reader->at;
    reader->at += *got;
    return bytes;
}

// Ends the run as a finding with a line saying what was wrong.
[[noreturn]] void fuzz_finding(const char *what);
