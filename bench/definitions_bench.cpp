// Compile time of programs made mostly of definitions and references to them.
//
// For each kind of names and each size, writes a project whose program text
// holds n lines, compiles it in this process through the compiler's own
// entry, and prints lines per second. The kinds:
//   plain   n/2 definitions "#Ai=Ik", n/2 definitions "#Bi=_Ai_" (each a
//           reference resolved through the definitions text) and a few
//           ladder lines using the B names;
//   hash    the same with names that hold '#': "#A#i=Ik", "#B#i=_A#i_";
//   table   one table line "##N:#A1=1" (N = n - 1, at most 65535) whose
//           names hold '#', and one ladder line;
//   equals  references whose names hold '=': "#Ai=X=Ik", "#Bi=_Ai=X_".
// Usage: definitions_bench [--names=plain|hash|table|equals] [lines ...]
//        (default: every kind, 10000 100000 200000 lines)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/driver/driver.h"

namespace fs = std::filesystem;

enum { LADDER_LINES = 50, RUNS_PER_SIZE = 5 };

enum { NAMES_PLAIN, NAMES_HASH, NAMES_TABLE, NAMES_EQUALS, NAME_KINDS };
static const char *const KIND_NAMES[NAME_KINDS] = {"plain", "hash", "table", "equals"};

static void write_definitions(FILE *file, unsigned lines, int kind)
{
    if (kind == NAMES_TABLE) {
        unsigned entries = lines - 1 < 65535u ? lines - 1 : 65535u;
        fprintf(file, "##%u:#A1=1\r\nI1=Q1\r\n", entries);
        return;
    }
    unsigned pairs = (lines - LADDER_LINES) / 2;
    const char *mark = kind == NAMES_HASH ? "#" : "";
    for (unsigned i = 0; i < pairs; i++) {
        if (kind == NAMES_EQUALS)
            fprintf(file, "#A%u=X=I%u\r\n", i, 1 + i % 9);
        else
            fprintf(file, "#A%s%u=I%u\r\n", mark, i, 1 + i % 9);
    }
    for (unsigned i = 0; i < pairs; i++) {
        if (kind == NAMES_EQUALS)
            fprintf(file, "#B%u=_A%u=X_\r\n", i, i);
        else
            fprintf(file, "#B%s%u=_A%s%u_\r\n", mark, i, mark, i);
    }
    for (unsigned i = 0; i < LADDER_LINES - 1; i++) {
        if (kind == NAMES_EQUALS)
            fprintf(file, "I%u=Q%u\r\n", 1 + i % 9, 1 + i % 9);
        else
            fprintf(file, "_B%s%u_=Q%u\r\n", mark, (i * 7919u) % pairs, 1 + i % 9);
    }
}

static int write_program(const fs::path &project, unsigned lines, int kind)
{
    fs::create_directories(project / "BIN" / "ZUZOV2");
    std::string path = (project / "BIN" / "ZUZOV2" / "_MAIN.ZL2").string();
    FILE *file = fopen(path.c_str(), "wb");
    if (file == NULL)
        return -1;
    fprintf(file, "$CPU=SR3B261BD\r\n");
    write_definitions(file, lines, kind);
    return fclose(file) == 0 ? 0 : -1;
}

struct timing {
    double wall;       // seconds
    double processor;  // seconds of processor time of this process
};

// Times one compilation; 0, or -1 when it did not succeed.
static int compile_once(const fs::path &project, timing *taken)
{
    std::string option = "/PROJECTPATH=" + project.string();
    char program_name[] = "relcomp";
    std::vector<char> argument(option.begin(), option.end());
    argument.push_back('\0');
    char *argv[] = {program_name, argument.data(), NULL};

    std::clock_t processor_start = std::clock();
    auto start = std::chrono::steady_clock::now();
    int code = relcomp_start(2, argv);
    auto end = std::chrono::steady_clock::now();
    std::clock_t processor_end = std::clock();
    compiler_release();
    if (code != EXIT_DONE) {
        fprintf(stderr, "compilation ended with %d\n", code);
        return -1;
    }
    taken->wall = std::chrono::duration<double>(end - start).count();
    taken->processor = (double)(processor_end - processor_start) / CLOCKS_PER_SEC;
    return 0;
}

int main(int argc, char **argv)
{
    std::vector<unsigned> sizes;
    std::vector<int> kinds;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--names=", 8) == 0) {
            for (int kind = 0; kind < NAME_KINDS; kind++)
                if (strcmp(argv[i] + 8, KIND_NAMES[kind]) == 0)
                    kinds.push_back(kind);
            if (kinds.empty()) {
                fprintf(stderr, "unknown kind of names: %s\n", argv[i] + 8);
                return 2;
            }
        } else {
            sizes.push_back((unsigned)strtoul(argv[i], NULL, 10));
        }
    }
    if (sizes.empty())
        sizes = {10000, 100000, 200000};
    if (kinds.empty())
        kinds = {NAMES_PLAIN, NAMES_HASH, NAMES_TABLE, NAMES_EQUALS};

    fs::path project = fs::temp_directory_path() / ("definitions_bench_" + std::to_string(std::rand()));
    std::vector<std::string> results;
    int status = 0;
    for (int kind : kinds) {
        for (unsigned lines : sizes) {
            if (lines < 2 * LADDER_LINES || write_program(project, lines, kind) != 0) {
                fprintf(stderr, "cannot write a program of %u lines\n", lines);
                status = 1;
                break;
            }
            timing best = {-1, -1};
            for (int run = 0; run < RUNS_PER_SIZE; run++) {
                timing taken;
                if (compile_once(project, &taken) != 0) {
                    status = 1;
                    break;
                }
                if (best.wall < 0 || taken.wall < best.wall)
                    best.wall = taken.wall;
                if (best.processor < 0 || taken.processor < best.processor)
                    best.processor = taken.processor;
            }
            if (status != 0)
                break;
            // A table line makes its entries in one line: they are counted.
            unsigned counted = kind == NAMES_TABLE ? (lines - 1 < 65535u ? lines - 1 : 65535u) + 2 : lines;
            char line[200];
            snprintf(line, sizeof line,
                     "%-6s %7u lines: wall %7.3f s %10.0f lines/s   processor %7.3f s %10.0f lines/s", KIND_NAMES[kind],
                     counted, best.wall, counted / best.wall, best.processor,
                     best.processor > 0 ? counted / best.processor : 0.0);
            results.push_back(line);
        }
        if (status != 0)
            break;
    }
    std::error_code ignored;
    fs::remove_all(project, ignored);

    // The compiler's own console output is interleaved above; the figures last.
    printf("\ndefinitions benchmark: whole compilations (both passes, all outputs), best of %d runs\n", RUNS_PER_SIZE);
    for (const std::string &line : results)
        printf("%s\n", line.c_str());
    return status;
}
