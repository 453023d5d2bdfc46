// Runs one Windows test program of the win32 build under Wine, bounded by a timeout:
//   wine_run [--timeout SECONDS] NAME.exe [ARGS...]
// Prints the program's output and exits with its exit code (1 when it hung or is missing).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "tests/wine/WineRunner.h"

int main(int argc, char** argv) {
    int timeout = 120, i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--timeout") == 0) {
        timeout = std::atoi(argv[i + 1]);
        i += 2;
    }
    if (i >= argc) {
        std::cerr << "usage: wine_run [--timeout SECONDS] NAME.exe [ARGS...]\n";
        return 1;
    }
    std::string exe = argv[i][0] == '/' ? argv[i] : winetest::Win32Exe(argv[i]);
    if (!winetest::FileExists(exe)) {
        std::cerr << exe << " is missing: build the win32 tree first (scripts/build)\n";
        return 1;
    }
    std::vector<std::string> args(argv + i + 1, argv + argc);
    winetest::TWineOptions opt;
    opt.TimeoutMs = timeout * 1000;
    auto r = winetest::RunWine(exe, args, opt);
    std::cout << r.Out;
    std::cerr << r.Err;
    if (r.TimedOut) {
        std::cerr << exe << ": killed after " << timeout << " s\n";
        return 1;
    }
    return r.ExitCode;
}
