// Compile time of programs made mostly of definitions and references to them.
//
// For each size, writes a project whose program text holds n/2 definitions
// "#Ai=Ik", n/2 definitions "#Bi=_Ai_" (each a reference resolved through the
// definitions text) and a few ladder lines using the B names, compiles it in
// this process through the compiler's own entry, and prints lines per second.
// Usage: definitions_bench [lines ...]   (default 10000 100000 200000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/driver/driver.h"

namespace fs = std::filesystem;

enum { LADDER_LINES = 50, RUNS_PER_SIZE = 5 };

static int write_program(const fs::path &project, unsigned lines)
{
    fs::create_directories(project / "BIN" / "ZUZOV2");
    std::string path = (project / "BIN" / "ZUZOV2" / "_MAIN.ZL2").string();
    FILE *file = fopen(path.c_str(), "wb");
    if (file == NULL)
        return -1;
    unsigned pairs = (lines - LADDER_LINES) / 2;
    fprintf(file, "$CPU=SR3B261BD\r\n");
    for (unsigned i = 0; i < pairs; i++)
        fprintf(file, "#A%u=I%u\r\n", i, 1 + i % 9);
    for (unsigned i = 0; i < pairs; i++)
        fprintf(file, "#B%u=_A%u_\r\n", i, i);
    for (unsigned i = 0; i < LADDER_LINES - 1; i++)
        fprintf(file, "_B%u_=Q%u\r\n", (i * 7919u) % pairs, 1 + i % 9);
    return fclose(file) == 0 ? 0 : -1;
}

struct timing {
    double wall;        // seconds
    double processor;   // seconds of processor time of this process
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
    for (int i = 1; i < argc; i++)
        sizes.push_back((unsigned)strtoul(argv[i], NULL, 10));
    if (sizes.empty())
        sizes = {10000, 100000, 200000};

    fs::path project = fs::temp_directory_path() / ("definitions_bench_" + std::to_string(std::rand()));
    std::vector<std::string> results;
    int status = 0;
    for (unsigned lines : sizes) {
        if (lines < 2 * LADDER_LINES || write_program(project, lines) != 0) {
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
        char line[200];
        snprintf(line, sizeof line, "%7u lines: wall %7.3f s %10.0f lines/s   processor %7.3f s %10.0f lines/s",
                 lines, best.wall, lines / best.wall, best.processor,
                 best.processor > 0 ? lines / best.processor : 0.0);
        results.push_back(line);
    }
    std::error_code ignored;
    fs::remove_all(project, ignored);

    // The compiler's own console output is interleaved above; the figures last.
    printf("\ndefinitions benchmark: whole compilations (both passes, all outputs), best of %d runs\n",
           RUNS_PER_SIZE);
    for (const std::string &line : results)
        printf("%s\n", line.c_str());
    return status;
}
