// The size of a bench's input: its full size, or the small one of the suite's smoke run
// (VENDROLA_BENCH_SMOKE=1: every bench once on a small input, to see that it still runs).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

inline bool BenchSmoke() {
    const char* v = std::getenv("VENDROLA_BENCH_SMOKE");
    return v && *v && std::strcmp(v, "0") != 0;
}

inline size_t BenchSize(size_t full, size_t smoke) { return BenchSmoke() ? smoke : full; }
