// Throughput of the IBPT reader (file to records) beside Python's csv module on the same file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ibpt/IBPTaxTable.h"

#include "bench/BenchSize.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Result {
    double load = 1e300;   // CarregarTabela: read, split into lines, records
    double parse = 1e300;  // LerLinhas alone on the lines already in the buffer
    int records = 0;
};

Result TimeReader(const std::string& file, int runs) {
    Result r;
    for (int i = 0; i < runs; ++i) {
        vendrola::TIBPTaxTable t;
        auto a = Clock::now();
        t.CarregarTabela(file);
        auto b = Clock::now();
        r.load = std::min(r.load, Seconds(a, b));
        a = Clock::now();
        r.records = t.LerLinhas();
        b = Clock::now();
        r.parse = std::min(r.parse, Seconds(a, b));
    }
    return r;
}

// Best seconds of Python's csv module over the file, or a negative number when python3 fails.
double TimePython(const std::string& file, int runs, long& rows) {
    std::string cmd = "python3 '" IBPT_CSV_BASELINE "' '" + file + "' " + std::to_string(runs);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double s = -1;
    rows = 0;
    if (std::fscanf(p, "%lf %ld", &s, &rows) != 2) s = -1;
    if (pclose(p) != 0) s = -1;
    return s;
}

void Report(const char* name, const std::string& file, int runs, int pyRuns) {
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;
    Result r = TimeReader(file, runs);
    long pyRows = 0;
    double py = TimePython(file, pyRuns, pyRows);
    std::printf("%s: %.1f MB, %d records\n", name, mb, r.records);
    std::printf("  TIBPTaxTable.CarregarTabela  %9.2f ms  %8.1f MB/s\n", r.load * 1e3, mb / r.load);
    std::printf("  TIBPTaxTable.LerLinhas       %9.2f ms  %8.1f MB/s\n", r.parse * 1e3, mb / r.parse);
    if (py > 0) {
        std::printf("  python3 csv.reader (cp1252)  %9.2f ms  %8.1f MB/s  (%ld rows)\n", py * 1e3,
                    mb / py, pyRows);
        std::printf("  ratio reader/python          %9.1fx\n", py / r.load);
    } else {
        std::printf("  python3 csv.reader: not run (python3 missing or failed)\n");
    }
}

// A table of a title and `lines` data lines, cycling through the lines of a published table.
std::string Generate(const std::string& source, int lines) {
    vcl::TStringList src;
    src.LoadFromFile(source);
    std::string out = src[0] + "\r\n";
    out.reserve(static_cast<size_t>(lines) * 170);
    const int data = src.Count() - 1;
    for (int i = 0; i < lines; ++i) {
        out += src[1 + i % data];
        out += "\r\n";
    }
    std::string path =
        (fs::temp_directory_path() / ("bench_ibpt_" + std::to_string(getpid()) + ".csv")).string();
    vcl::WriteFileBytes(path, out);
    return path;
}

}  // namespace

int main() {
    const std::string mg = std::string(VENDROLA_FIXTURES) + "/ibpt/TabelaIBPTaxMG24.1.A.csv";
    const bool smoke = BenchSmoke();
    Report("TabelaIBPTaxMG24.1.A.csv", mg, smoke ? 1 : 20, smoke ? 1 : 5);
    const std::string big = Generate(mg, smoke ? 2000 : 1000000);
    Report(smoke ? "generated, 2,000 data lines" : "generated, 1,000,000 data lines", big, smoke ? 1 : 3, 1);
    fs::remove(big);
    return 0;
}
