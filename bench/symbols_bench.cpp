// Compile time of programs that lean on the symbol file and on assignment
// patterns, each compiled in this process through the compiler's own entry.
//
// symbols n:  a symbol file of n lines "_Si_ : value ; comment" and a program
//             of n lines, each with one |Si| reference in a scattered order:
//             n - 50 definitions "#Bi=|Sk|" and 50 ladder lines "|Sk|=Qj".
// patterns n: a program of n lines "#Vi=_Pi_", each name new, so that every
//             line takes the next value of the pattern "###P=1:65000", and 50
//             ladder lines, the first 8 comparing with V names.
// lookups n:  n lookups of random keys in a symbol text of n lines, through
//             symbols_lookup alone.
// Prints lines (or lookups) per second for each size, best of a few runs.
// Usage: symbols_bench [n ...]   (default 25000 50000 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/driver/driver.h"
#include "compiler/frontend/symbols.h"

namespace fs = std::filesystem;

enum { LADDER_LINES = 50, COMPARISON_BLOCKS = 8, RUNS_PER_SIZE = 3, PATTERN_LIMIT = 65000 };

// Scatters 0..n-1 so that consecutive references hit distant lines.
static unsigned scatter(unsigned i, unsigned n)
{
    return (unsigned)(((unsigned long long)i * 7919u + 13u) % n);
}

static int write_file(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    FILE *file = fopen(path.string().c_str(), "wb");
    if (file == NULL)
        return -1;
    size_t written = fwrite(text.data(), 1, text.size(), file);
    return fclose(file) == 0 && written == text.size() ? 0 : -1;
}

static std::string symbol_file_text(unsigned n)
{
    std::string text;
    char line[96];
    for (unsigned i = 0; i < n; i++) {
        snprintf(line, sizeof line, "_S%u_ : %c%c ; symbol number %u\r\n", i, "IMQ"[i % 3], "123456789"[i % 9], i);
        text += line;
    }
    return text;
}

static int write_symbols_project(const fs::path &project, unsigned n)
{
    std::string program = "$CPU=SR3B261BD\r\n";
    char line[96];
    for (unsigned i = 0; i + LADDER_LINES < n; i++) {
        snprintf(line, sizeof line, "#B%u=|S%u|\r\n", i, scatter(i, n));
        program += line;
    }
    for (unsigned i = 0; i < LADDER_LINES; i++) {
        // Keys i * 3 + 1 name M operands, which a contact may use.
        snprintf(line, sizeof line, "|S%u|=Q%u\r\n", (scatter(i, n / 3) * 3 + 1) % n, 1 + i % 9);
        program += line;
    }
    if (write_file(project / "BIN" / "ZUZOV2" / "_MAIN.ZL2", program) != 0)
        return -1;
    return write_file(project / "SYMBOLS" / "_MAIN.SYM", symbol_file_text(n));
}

static int write_patterns_project(const fs::path &project, unsigned n)
{
    char line[96];
    snprintf(line, sizeof line, "$CPU=SR3B261BD\r\n###P=1:%u\r\n", (unsigned)PATTERN_LIMIT);
    std::string program = line;
    for (unsigned i = 0; i < n; i++) {
        snprintf(line, sizeof line, "#V%u=_P%u_\r\n", i, i);
        program += line;
    }
    for (unsigned i = 0; i < LADDER_LINES; i++) {
        if (i < COMPARISON_BLOCKS)
            snprintf(line, sizeof line, "[C1>_V%u_]=Q%u\r\n", scatter(i, n), 1 + i % 9);
        else
            snprintf(line, sizeof line, "I%u=Q%u\r\n", 1 + i % 9, 1 + i % 9);
        program += line;
    }
    std::error_code ignored;
    fs::remove(project / "SYMBOLS" / "_MAIN.SYM", ignored);
    return write_file(project / "BIN" / "ZUZOV2" / "_MAIN.ZL2", program);
}

struct timing {
    double wall;       // seconds
    double processor;  // seconds of processor time of this process
};

// One whole compilation; 0, or -1 when it did not succeed.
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

// The best wall and processor times of a few compilations; 0 or -1.
static int best_compile(const fs::path &project, timing *best)
{
    *best = timing{-1, -1};
    for (int run = 0; run < RUNS_PER_SIZE; run++) {
        timing taken;
        if (compile_once(project, &taken) != 0)
            return -1;
        if (best->wall < 0 || taken.wall < best->wall)
            best->wall = taken.wall;
        if (best->processor < 0 || taken.processor < best->processor)
            best->processor = taken.processor;
    }
    return 0;
}

// Seconds for n lookups of scattered keys in a symbol text of n lines
// (the first one builds the index), or -1.
static double lookups_once(const fs::path &folder, unsigned n)
{
    fs::path path = folder / "lookups.SYM";
    if (write_file(path, symbol_file_text(n)) != 0)
        return -1;
    symbols_state symbols{};
    if (load_symbol_file(&symbols, path.string().c_str()) != 0)
        return -1;
    char key[32];
    char value[SYMBOL_VALUE_MAX + 1];
    unsigned found = 0;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < n; i++) {
        // One key in ten is not in the file.
        snprintf(key, sizeof key, i % 10 == 9 ? "_X%u_" : "_S%u_", scatter(i, n));
        found += symbols_lookup(&symbols, key, value) == 0;
    }
    auto end = std::chrono::steady_clock::now();
    symbols_reset(&symbols);
    if (found != n - n / 10)
        return -1;
    return std::chrono::duration<double>(end - start).count();
}

int main(int argc, char **argv)
{
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back((unsigned)strtoul(argv[i], NULL, 10));
    if (sizes.empty())
        sizes = {25000, 50000, 100000};

    fs::path project = fs::temp_directory_path() / ("symbols_bench_" + std::to_string(std::time(NULL)));
    std::vector<std::string> results;
    int status = 0;
    char line[200];
    for (unsigned n : sizes) {
        if (n <= 2 * LADDER_LINES || n > PATTERN_LIMIT * 2) {
            fprintf(stderr, "sizes run from %u to %u\n", 2 * LADDER_LINES + 1, 2 * PATTERN_LIMIT);
            status = 1;
            break;
        }
        timing symbols, patterns;
        unsigned assignments = n / 2;  // the pattern runs out at 65000
        unsigned pattern_lines = assignments + LADDER_LINES + 2;
        if (write_symbols_project(project, n) != 0 || best_compile(project, &symbols) != 0 ||
            write_patterns_project(project, assignments) != 0 || best_compile(project, &patterns) != 0) {
            status = 1;
            break;
        }
        double lookups = lookups_once(project, n);
        if (lookups < 0) {
            status = 1;
            break;
        }
        snprintf(line, sizeof line,
                 "symbols  %7u lines, %7u |NAME|:      wall %6.3f s %8.0f lines/s, processor %6.3f s %8.0f lines/s", n,
                 n, symbols.wall, n / symbols.wall, symbols.processor, n / symbols.processor);
        results.push_back(line);
        snprintf(line, sizeof line,
                 "patterns %7u lines, %7u assignments: wall %6.3f s %8.0f lines/s, processor %6.3f s %8.0f lines/s",
                 pattern_lines, assignments, patterns.wall, pattern_lines / patterns.wall, patterns.processor,
                 pattern_lines / patterns.processor);
        results.push_back(line);
        snprintf(line, sizeof line, "lookups  %7u keys in %7u lines:      wall %6.3f s %8.0f lookups/s", n, n, lookups,
                 n / lookups);
        results.push_back(line);
    }
    std::error_code ignored;
    fs::remove_all(project, ignored);

    // The compiler's own console output is interleaved above; the figures last.
    printf("\nsymbols benchmark: whole compilations (both passes, all outputs), best of %d runs;\n"
           "lookups through symbols_lookup alone, index built by the first\n",
           RUNS_PER_SIZE);
    for (const std::string &result : results)
        printf("%s\n", result.c_str());
    return status;
}
