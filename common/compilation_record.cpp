/*
 * Writes, reads and checks a text record of one compilation's outputs: the model, the firmware
 * level and, for each output file, its size and FNV-1a hash or "none". record_format and
 * record_parse use the same line layout, so a formatted record parses back to the same fields.
 * record_compare measures each file on disk through measure_file and stops at the first one that
 * disagrees with the record, naming it through kind.
 */
#include "common/compilation_record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

static const char RECORD_HEADING[] = "; the outputs of one compilation by relcomp\r\n";
static const char *const EXTENSIONS[RECORD_FILES] = {".BIN", ".K", ".DBG", ".LAP"};
enum : uint64_t { HASH_PRIME = 1099511628211ull };

const char *record_file_extension(int kind)
{
    return kind >= 0 && kind < RECORD_FILES ? EXTENSIONS[kind] : "";
}

// FNV-1a: enough to tell two compilations' files apart, which is all the
// record is for; it is no protection against a file made to match.
uint64_t record_hash(uint64_t hash, const void *bytes, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ p[i]) * HASH_PRIME;
    return hash;
}

int record_format(const compilation_record *record, char *buffer, size_t size)
{
    size_t used = 0;
    // An empty model is written as "-", which record_parse turns back into an empty model.
    int n = snprintf(buffer, size, "%smodel %s\r\nfirmware %ld\r\n", RECORD_HEADING,
                     record->model[0] ? record->model : "-", (long)record->firmware_level);
    // used grows only by pieces that fit, so a truncated or failed snprintf ends the loop and
    // gives -1; the pass with kind equal to RECORD_FILES only counts the last file line.
    for (int kind = 0; n >= 0 && (size_t)n < size - used; kind++) {
        used += (size_t)n;
        if (kind == RECORD_FILES)
            return (int)used;
        if (record->present[kind])
            n = snprintf(buffer + used, size - used, "_MAIN%s %" PRIu64 " %016" PRIx64 "\r\n", EXTENSIONS[kind],
                         record->size[kind], record->hash[kind]);
        else
            n = snprintf(buffer + used, size - used, "_MAIN%s none\r\n", EXTENSIONS[kind]);
    }
    return -1;
}

// The next line of text (without its CR LF) into line; false at the end or
// for a line too long to be a record's.
static bool next_line(const char *text, size_t length, size_t *at, char *line, size_t size)
{
    if (*at >= length)
        return false;
    size_t n = 0;
    while (*at < length && text[*at] != '\n') {
        // A NUL byte or a line of size characters or more rejects the text; a CR anywhere in the
        // line is dropped.
        if (text[*at] == '\0' || n + 1 >= size)
            return false;
        if (text[*at] != '\r')
            line[n++] = text[*at];
        (*at)++;
    }
    (*at)++;
    line[n] = 0;
    return true;
}

bool record_parse(const char *text, size_t length, compilation_record *record)
{
    // Zeroed first, so a rejected text leaves an empty record and every file not present.
    memset(record, 0, sizeof *record);
    if (length > RECORD_TEXT_MAX || length < sizeof RECORD_HEADING - 1 ||
        memcmp(text, RECORD_HEADING, sizeof RECORD_HEADING - 1) != 0)
        return false;
    size_t at = sizeof RECORD_HEADING - 1;
    char line[128], model[RECORD_MODEL_MAX];
    long firmware;
    char end;
    // A return of exactly 1 means %c found nothing after the token: a model of 32 or more
    // characters, or text after it, fills end too and the line is rejected.
    if (!next_line(text, length, &at, line, sizeof line) || sscanf(line, "model %31s%c", model, &end) != 1)
        return false;
    if (strcmp(model, "-") != 0)
        snprintf(record->model, sizeof record->model, "%s", model);
    if (!next_line(text, length, &at, line, sizeof line) || sscanf(line, "firmware %ld%c", &firmware, &end) != 1)
        return false;
    record->firmware_level = (int32_t)firmware;
    for (int kind = 0; kind < RECORD_FILES; kind++) {
        char name[16], none[8];
        snprintf(name, sizeof name, "_MAIN%s ", EXTENSIONS[kind]);
        if (!next_line(text, length, &at, line, sizeof line) || strncmp(line, name, strlen(name)) != 0)
            return false;
        const char *rest = line + strlen(name);
        if (sscanf(rest, "%7s%c", none, &end) == 1 && strcmp(none, "none") == 0)
            continue;
        char digits[17];
        // Needs a decimal size and exactly 16 lowercase hexadecimal digits with nothing after, as
        // record_format writes them with %016.
        if (sscanf(rest, "%" SCNu64 " %16[0-9a-f]%c", &record->size[kind], digits, &end) != 2 || strlen(digits) != 16)
            return false;
        record->hash[kind] = strtoull(digits, nullptr, 16);
        record->present[kind] = true;
    }
    // True only when nothing follows the last file line.
    return at >= length;
}

// The size and hash of the file at path: 1, 0 when there is none, -1 when it
// cannot be read (also when it is no regular file: a pipe is never waited on).
static int measure_file(const char *path, uint64_t limit, uint64_t *size, uint64_t *hash, plat_file_result *cause)
{
    char *bytes = nullptr;
    uint64_t length = 0;
    plat_file_result read = plat_file_read_whole(path, limit, 0, &bytes, &length);
    *cause = read;
    // A missing file is no error here; record_compare decides from present whether it was
    // expected.
    if (read == PLAT_FILE_MISSING)
        return 0;
    if (read != PLAT_FILE_OK)
        return -1;
    *size = length;
    *hash = record_hash(RECORD_HASH_START, bytes, (size_t)length);
    free(bytes);
    return 1;
}

record_match record_compare(const compilation_record *record, const char *const paths[RECORD_FILES],
                            const uint64_t limits[RECORD_FILES], int *kind, plat_file_result *cause)
{
    // kind doubles as the loop counter, so on a mismatch it names the file, and on RECORD_MATCHES
    // it equals RECORD_FILES; cause holds the read result of the last file measured.
    for (*kind = 0; *kind < RECORD_FILES; (*kind)++) {
        uint64_t size = 0, hash = 0;
        int found = measure_file(paths[*kind], limits[*kind], &size, &hash, cause);
        if (found < 0)
            return RECORD_FILE_UNREADABLE;
        if (found == 0 && record->present[*kind])
            return RECORD_FILE_MISSING;
        if (found == 1 && !record->present[*kind])
            return RECORD_FILE_UNEXPECTED;
        if (found == 1 && (size != record->size[*kind] || hash != record->hash[*kind]))
            return RECORD_FILE_DIFFERS;
    }
    return RECORD_MATCHES;
}
