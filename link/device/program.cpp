// Loading and checking the program files of a download.
#include "link/device/program.h"

#include <cstdlib>
#include <cstring>

#include "common/compilation_record.h"
#include "common/project_layout.h"

enum read_result { READ_OK = 0, READ_OPEN_FAILED = -1, READ_FAILED = -2 };

enum { RECORD_PATH_SIZE = 1024 };


// Every call also sets the cause back to PLAT_FILE_OK, so callers call it before read_file stores
// a cause, and a size or format refusal after a good read carries no read cause.
static void set_fault(program_fault *fault, program_file file, unsigned long found, unsigned long expected)
{
    fault->file = file;
    fault->found = found;
    fault->expected = expected;
    fault->cause = PLAT_FILE_OK;
}

// Reads up to capacity bytes of the file at path into buffer: only a regular
// file of at most PROGRAM_FILE_MAX bytes. *kept is what was stored, *total the
// file's length. READ_OK, or READ_OPEN_FAILED or READ_FAILED with the cause
// in the fault.
static read_result read_file(const char *path, uint8_t *buffer, size_t capacity, size_t *kept, unsigned long *total,
                             program_fault *fault)
{
    *kept = 0;
    *total = 0;
    char *bytes = nullptr;
    uint64_t length = 0;
    // A NULL path counts as missing, which read_file reports as READ_OPEN_FAILED.
    fault->cause = path ? plat_file_read_whole(path, PROGRAM_FILE_MAX, 0, &bytes, &length) : PLAT_FILE_MISSING;
    if (fault->cause != PLAT_FILE_OK) {
        // The limit goes into expected so that a file refused as too large can be reported with
        // the size it had to stay under.
        fault->expected = PROGRAM_FILE_MAX;
        // Only PLAT_FILE_OTHER and PLAT_FILE_TOO_LARGE count as failed reads; every other cause, a
        // missing file included, is an open failure.
        return fault->cause == PLAT_FILE_OTHER || fault->cause == PLAT_FILE_TOO_LARGE ? READ_FAILED : READ_OPEN_FAILED;
    }
    *kept = length < capacity ? (size_t)length : capacity;
    *total = (unsigned long)length;
    // A file longer than capacity is cut to capacity bytes, so the buffer is never overrun, while
    // *total keeps the full length for the callers' size checks.
    memcpy(buffer, bytes, *kept);
    free(bytes);
    return READ_OK;
}

static program_result load_image(const char *path, program_check check, relay_program *program, program_fault *fault)
{
    // Static, so the buffer stays off the stack. It holds the magic and the largest payload; a
    // longer file is cut by read_file and then refused through total below.
    static uint8_t bytes[PROGRAM_MAGIC_SIZE + PROGRAM_PAYLOAD_MAX];
    size_t kept;
    unsigned long total;
    set_fault(fault, PROGRAM_FILE_IMAGE, 0, 0);
    read_result read = read_file(path, bytes, sizeof bytes, &kept, &total, fault);
    // A missing image also ends here; relay_check_program tells that case apart by the fault's
    // cause.
    if (read == READ_OPEN_FAILED)
        return PROGRAM_OPEN_IMAGE;
    if (read != READ_OK)
        return check == PROGRAM_AS_COMPILED ? PROGRAM_READ_IMAGE : PROGRAM_READ_PAYLOAD;
    // The magic is compared only when enough bytes were read. A shorter file falls through to
    // PROGRAM_READ_MAGIC, unless the compiled check refuses its size first.
    if (kept >= PROGRAM_MAGIC_SIZE && memcmp(bytes, program_magic, sizeof program_magic) != 0)
        return PROGRAM_BAD_MAGIC;
    if (check == PROGRAM_AS_COMPILED) {
        // A shorter image would leave the rest of the relay's old program
        // behind the new one.
        if (total != PROGRAM_IMAGE_FILE_SIZE) {
            set_fault(fault, PROGRAM_FILE_IMAGE, total, PROGRAM_IMAGE_FILE_SIZE);
            return PROGRAM_IMAGE_SIZE;
        }
        // The format word is the two bytes right after the magic. The size check above ensures
        // they were read, and a refusal reports both bytes in found and expected.
        uint8_t first = bytes[PROGRAM_MAGIC_SIZE], second = bytes[PROGRAM_MAGIC_SIZE + 1];
        if (first != PROGRAM_FORMAT_WORD_FIRST ||
            (second != PROGRAM_FORMAT_WORD_OLD && second != PROGRAM_FORMAT_WORD_NEW)) {
            set_fault(fault, PROGRAM_FILE_IMAGE, first, second);
            return PROGRAM_FORMAT_WORD;
        }
    }
    if (kept < PROGRAM_MAGIC_SIZE)
        return PROGRAM_READ_MAGIC;
    // An image larger than any program area would run over the relay's
    // other memory; an empty one is no program.
    if (total <= PROGRAM_MAGIC_SIZE || total - PROGRAM_MAGIC_SIZE > PROGRAM_PAYLOAD_MAX)
        return PROGRAM_READ_PAYLOAD;
    // kept never exceeds total, and the payload check above holds total - magic to
    // PROGRAM_PAYLOAD_MAX, so the copy fits image. A 1452-byte compiled image leaves 1442 bytes:
    // the format word and the grid lines.
    program->image_length = kept - PROGRAM_MAGIC_SIZE;
    memcpy(program->image, bytes + PROGRAM_MAGIC_SIZE, program->image_length);
    return PROGRAM_OK;
}

// Little-endian fields taken one after the other from the side file's bytes.
struct field_reader {
    const uint8_t *bytes;
    size_t length;
    size_t at;
};

static bool take(field_reader *reader, unsigned size, uint32_t *value)
{
    // at must not exceed length, or the unsigned difference wraps. A failed take leaves both at
    // and *value unchanged.
    if (reader->length - reader->at < size)
        return false;
    *value = 0;
    for (unsigned i = 0; i < size; i++)
        *value |= (uint32_t)reader->bytes[reader->at + i] << (8 * i);
    reader->at += size;
    return true;
}

// The structure relcomp writes: 16 timers, at most 8 blocks, nothing missing
// and nothing after the last block.
static program_result check_side_structure(const uint8_t *bytes, size_t kept, unsigned long total, program_fault *fault)
{
    field_reader reader = {bytes, kept, 0};
    uint32_t timers = 0, blocks = 0;
    // The count is checked only when four bytes exist, so a wrong count is named even in a short
    // file. A file under four bytes is refused by the size check next.
    if (take(&reader, 4, &timers) && timers != PROGRAM_TIMERS) {
        set_fault(fault, PROGRAM_FILE_SIDE, timers, PROGRAM_TIMERS);
        return PROGRAM_TIMER_COUNT;
    }
    if (total < PROGRAM_SIDE_HEADER) {
        set_fault(fault, PROGRAM_FILE_SIDE, total, PROGRAM_SIDE_HEADER);
        return PROGRAM_SIDE_SIZE;
    }
    // The header is laid out as the count (0-3), 16 presets (4-35), 16 time bases (36-67) and the
    // block count (68-71). total >= 72 and the 232-byte buffer ensure these four bytes were kept.
    reader.at = PROGRAM_SIDE_HEADER - 4;
    take(&reader, 4, &blocks);
    if (blocks > PROGRAM_COMPARES_MAX) {
        set_fault(fault, PROGRAM_FILE_SIDE, blocks, PROGRAM_COMPARES_MAX);
        return PROGRAM_COMPARE_COUNT;
    }
    // Three blocks, for example, must give exactly 72 + 3 * 20 = 132 bytes; anything longer or
    // shorter is refused.
    unsigned long expected = PROGRAM_SIDE_HEADER + PROGRAM_COMPARE_RECORD * (unsigned long)blocks;
    if (total != expected) {
        set_fault(fault, PROGRAM_FILE_SIDE, total, expected);
        return PROGRAM_SIDE_SIZE;
    }
    // A time base the relay does not know would run its timer at no step
    // that the program text gave.
    for (uint32_t timer = 0; timer < PROGRAM_TIMERS; timer++) {
        uint32_t base = 0;
        // The time bases lie at fixed offsets: timer 15 is read at 36 + 30 = 66. In the fault,
        // found is the timer counted from 1 and expected is the base found.
        reader.at = PROGRAM_TIME_BASES + 2 * timer;
        take(&reader, 2, &base);
        if (base > PROGRAM_TIME_BASE_MAX) {
            set_fault(fault, PROGRAM_FILE_SIDE, timer + 1, base);
            return PROGRAM_TIME_BASE;
        }
    }
    return PROGRAM_OK;
}

static program_result load_side(const char *path, program_check check, relay_program *program, program_fault *fault)
{
    // The buffer holds PROGRAM_SIDE_MAX (232) bytes. In the given mode, bytes past the parsed
    // tables are ignored.
    uint8_t bytes[PROGRAM_SIDE_MAX];
    size_t kept;
    unsigned long total;
    set_fault(fault, PROGRAM_FILE_SIDE, 0, 0);
    read_result read = read_file(path, bytes, sizeof bytes, &kept, &total, fault);
    if (read == READ_OPEN_FAILED)
        return PROGRAM_OPEN_SIDE;
    if (read != READ_OK)
        return check == PROGRAM_AS_COMPILED ? PROGRAM_READ_SIDE : PROGRAM_TIMER_COUNT;
    // The structure check runs only in the compiled mode; the parse below runs in both modes.
    if (check == PROGRAM_AS_COMPILED) {
        program_result checked = check_side_structure(bytes, kept, total, fault);
        if (checked != PROGRAM_OK)
            return checked;
    }
    // The parse starts again at offset 0 and reads timer_count presets followed by timer_count
    // time bases. Only a count of 16, which the compiled mode requires, puts the bases at offset
    // 36.
    field_reader reader = {bytes, kept, 0};
    uint32_t value;
    // The relay has 16 timer entries and 8 comparison blocks; more would
    // write over what follows them.
    if (!take(&reader, 4, &program->timer_count) || program->timer_count > PROGRAM_TIMERS)
        return PROGRAM_TIMER_COUNT;
    for (uint32_t i = 0; i < program->timer_count; i++) {
        if (!take(&reader, 2, &value))
            return PROGRAM_READ_TIMER;
        program->presets[i] = (uint16_t)value;
    }
    for (uint32_t i = 0; i < program->timer_count; i++) {
        if (!take(&reader, 2, &value))
            return PROGRAM_READ_TIMER;
        program->time_bases[i] = (uint16_t)value;
    }
    if (!take(&reader, 4, &program->compare_count) || program->compare_count > PROGRAM_COMPARES_MAX)
        return PROGRAM_COMPARE_COUNT;
    // Each block is five 4-byte fields in this order; a short block is refused with a code that
    // names the first missing field.
    for (uint32_t j = 0; j < program->compare_count; j++) {
        program_compare *c = &program->compares[j];
        if (!take(&reader, 4, &c->op))
            return PROGRAM_READ_OPERATOR;
        if (!take(&reader, 4, &c->first_code))
            return PROGRAM_READ_FIRST_CODE;
        if (!take(&reader, 4, &c->first_number))
            return PROGRAM_READ_FIRST_NUMBER;
        if (!take(&reader, 4, &c->second_code))
            return PROGRAM_READ_SECOND_CODE;
        if (!take(&reader, 4, &c->second_value))
            return PROGRAM_READ_SECOND_VALUE;
    }
    // has_tables is set only after a full parse. A failed parse leaves program partly filled, but
    // with a non-OK result.
    program->has_tables = true;
    return PROGRAM_OK;
}

program_result program_load(const char *image_path, const char *side_path, program_check check, relay_program *program,
                            program_fault *fault)
{
    program_fault unused;
    if (!fault)
        fault = &unused;
    set_fault(fault, PROGRAM_FILE_IMAGE, 0, 0);
    // Zeroing first means a program loaded without a side file has has_tables false and zero
    // counts.
    memset(program, 0, sizeof *program);
    program_result result = load_image(image_path, check, program, fault);
    // The side file is read only once the image has loaded.
    if (result == PROGRAM_OK && side_path)
        result = load_side(side_path, check, program, fault);
    return result;
}

program_result program_read_debug(const char *path, char **text, size_t *length, program_fault *fault)
{
    *text = nullptr;
    *length = 0;
    // expected is preset to the debug limit for any read refusal.
    set_fault(fault, PROGRAM_FILE_DEBUG, 0, PROGRAM_DEBUG_FILE_MAX);
    char *bytes = nullptr;
    uint64_t count = 0;
    fault->cause = plat_file_read_whole(path, PROGRAM_DEBUG_FILE_MAX, 1, &bytes, &count);
    if (fault->cause != PLAT_FILE_OK)
        return PROGRAM_READ_DEBUG;
    // relcomp writes definitions only: a NUL would end the text there and
    // hide every definition after it.
    const void *nul = memchr(bytes, 0, (size_t)count);
    if (nul) {
        // found is the offset of the first NUL. The buffer is released and *text stays NULL.
        fault->found = (unsigned long)(static_cast<const char *>(nul) - bytes);
        free(bytes);
        return PROGRAM_DEBUG_NUL;
    }
    *text = bytes;
    *length = (size_t)count;
    return PROGRAM_OK;
}

program_result program_check_debug(const char *path, program_fault *fault)
{
    // Read whole and checked: a file that cannot serve the variables is
    // found here, not after the program has been sent.
    char *text;
    size_t length;
    program_result result = program_read_debug(path, &text, &length, fault);
    // program_read_debug sets text to NULL before it can fail, so freeing it here is harmless.
    free(text);
    // A missing _MAIN.DBG is no refusal. Any other read failure, or a NUL in the text, still
    // refuses.
    if (result == PROGRAM_READ_DEBUG && fault->cause == PLAT_FILE_MISSING)
        return PROGRAM_OK;
    return result;
}

int program_check_record(const char *project_path, program_fault *fault, compilation_record *found)
{
    static const char *const extensions[RECORD_FILES] = {PROJECT_EXT_IMAGE, PROJECT_EXT_PARAMETERS, PROJECT_EXT_DEBUG,
                                                         PROJECT_EXT_LISTING};
    // record_compare's kind indexes files and limits, so these tables, path_list and limits must
    // keep one order: image, parameters, debug, listing.
    static const program_file files[RECORD_FILES] = {PROGRAM_FILE_IMAGE, PROGRAM_FILE_SIDE, PROGRAM_FILE_DEBUG,
                                                     PROGRAM_FILE_LISTING};
    char paths[RECORD_FILES][RECORD_PATH_SIZE], record_path[RECORD_PATH_SIZE];
    const char *path_list[RECORD_FILES];
    // The fault names the record file until a compared file is found wrong.
    fault->file = PROGRAM_FILE_RECORD;
    fault->found = fault->expected = 0;
    fault->cause = PLAT_FILE_OK;
    int n = project_main_path(record_path, sizeof record_path, project_path, PROJECT_EXT_RECORD);
    // A path that does not fit its buffer is treated as a bad record.
    if (n < 0 || (size_t)n >= sizeof record_path)
        return PROGRAM_BAD_RECORD;
    for (int kind = 0; kind < RECORD_FILES; kind++) {
        n = project_main_path(paths[kind], sizeof paths[kind], project_path, extensions[kind]);
        if (n < 0 || (size_t)n >= sizeof paths[kind])
            return PROGRAM_BAD_RECORD;
        path_list[kind] = paths[kind];
    }
    // Only a regular file, and no more than a record can hold.
    char *text = nullptr;
    uint64_t length = 0;
    plat_file_result read = plat_file_read_whole(record_path, RECORD_TEXT_MAX, 0, &text, &length);
    // PROGRAM_NO_RECORD is positive, so program_record_refusal lets such outputs through.
    if (read == PLAT_FILE_MISSING)
        return PROGRAM_NO_RECORD;
    // The cause is kept so that an unreadable record says why. It is cleared once the record has
    // parsed.
    fault->cause = read;
    compilation_record record;
    // record_parse runs only on a record read whole.
    bool parsed = read == PLAT_FILE_OK && record_parse(text, (size_t)length, &record);
    free(text);
    if (!parsed)
        return PROGRAM_BAD_RECORD;
    fault->cause = PLAT_FILE_OK;
    int kind = 0;
    plat_file_result cause = PLAT_FILE_OK;
    static const uint64_t limits[RECORD_FILES] = {PROGRAM_FILE_MAX, PROGRAM_FILE_MAX, PROGRAM_DEBUG_FILE_MAX,
                                                  PROGRAM_DEBUG_FILE_MAX};
    record_match match = record_compare(&record, path_list, limits, &kind, &cause);
    if (match == RECORD_MATCHES) {
        if (found)
            *found = record;
        return PROGRAM_OK;
    }
    // kind names the first file that is not the record's.
    fault->file = files[kind];
    // A file that cannot be read at all is refused for that, not as a mix.
    if (match == RECORD_FILE_UNREADABLE) {
        fault->cause = cause;
        fault->expected = (unsigned long)limits[kind];
    }
    return PROGRAM_NOT_RECORDED;
}

const char *program_file_extension(program_file file)
{
    switch (file) {
    case PROGRAM_FILE_IMAGE: return PROJECT_EXT_IMAGE;
    case PROGRAM_FILE_SIDE: return PROJECT_EXT_PARAMETERS;
    case PROGRAM_FILE_DEBUG: return PROJECT_EXT_DEBUG;
    case PROGRAM_FILE_LISTING: return PROJECT_EXT_LISTING;
    case PROGRAM_FILE_RECORD: return PROJECT_EXT_RECORD;
    }
    // A value outside the enum gives an empty extension.
    return "";
}

program_result program_record_refusal(const char *project_path, program_fault *fault)
{
    int recorded = program_check_record(project_path, fault, nullptr);
    // Only negative results refuse, so PROGRAM_NO_RECORD (1) becomes PROGRAM_OK.
    return recorded < 0 ? static_cast<program_result>(recorded) : PROGRAM_OK;
}
