// Whole compilations run in this process on a temporary project folder, and
// targets filled from the compiler's model table: what the tests of reading
// a program back compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/program_decode.h"

struct compiled_program {
    int exit_code;
    std::vector<uint8_t> image;       // _MAIN.BIN
    std::vector<uint8_t> parameters;  // _MAIN.K
    std::string console;
};

// A project folder of its own under a memory file system when there is one
// (the outputs are synced), removed at the end.
class scratch_project {
public:
    scratch_project();
    ~scratch_project();
    scratch_project(const scratch_project &) = delete;
    scratch_project &operator=(const scratch_project &) = delete;
    // Writes text as _MAIN.ZL2 and compiles it.
    compiled_program compile(const std::string &text);

private:
    std::string root;
};

// The counts $CPU= name gives, as the compiler's model table has them; the
// compiler's defaults for NULL. false for a name the table does not have.
bool model_counts(const char *name, decode_counts *counts);
// The target of a program for model (NULL: none) compiled with counts.
decode_target target_of(const char *model, const decode_counts &counts);
