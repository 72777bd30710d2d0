// The record of one compilation: relcomp writes it beside its outputs after
// the last of them is in place, naming each output's size and hash (or its
// absence) and the model and firmware level it compiled for. A reader
// compares the outputs with it to refuse a folder that holds the files of
// two compilations (a run killed between two renames, two runs at once).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

constexpr char PROJECT_EXT_RECORD[] = ".REC";

enum { RECORD_IMAGE, RECORD_PARAMETERS, RECORD_DEBUG, RECORD_LISTING, RECORD_FILES };
enum {
    RECORD_TEXT_MAX = 1024,  // a record is a few short lines; a larger file is none
    RECORD_MODEL_MAX = 32,
};

struct compilation_record {
    bool present[RECORD_FILES];
    uint64_t size[RECORD_FILES];
    uint64_t hash[RECORD_FILES];
    char model[RECORD_MODEL_MAX];  // "" when the program text names no model
    int32_t firmware_level;
};

// The extension (".BIN", ...) of record file kind.
const char *record_file_extension(int kind);
// The hash the record keeps of a file's bytes: start with RECORD_HASH_START
// and feed the bytes in order, in any pieces.
enum : uint64_t { RECORD_HASH_START = 14695981039346656037ull };
uint64_t record_hash(uint64_t hash, const void *bytes, size_t length);
// Writes the record's text into buffer (size bytes); its length, or -1 when
// it does not fit.
int record_format(const compilation_record *record, char *buffer, size_t size);
// Reads a record's text. False when it is not a record that relcomp writes.
bool record_parse(const char *text, size_t length, compilation_record *record);

// Results of record_compare.
enum record_match {
    RECORD_MATCHES = 0,
    RECORD_FILE_DIFFERS = -1,     // a file's size or hash is not the record's (*kind says which)
    RECORD_FILE_MISSING = -2,     // the record names a file that is not there
    RECORD_FILE_UNEXPECTED = -3,  // a file is there that the compilation did not write
    RECORD_FILE_UNREADABLE = -4,  // a file cannot be read
};
// Compares the files at paths (indexed by record file kind) with the record,
// reading each whole (regular files only). RECORD_MATCHES, or the first
// mismatch with its kind; for RECORD_FILE_UNREADABLE *cause says why.
// limits[kind]: the most bytes each file may hold (beyond: unreadable,
// PLAT_FILE_TOO_LARGE).
record_match record_compare(const compilation_record *record, const char *const paths[RECORD_FILES],
                            const uint64_t limits[RECORD_FILES], int *kind, plat_file_result *cause);
