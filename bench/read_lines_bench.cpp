// The memory a command's output costs when read back: a machine where any
// user runs 100 processes with 1.8 MB command lines, and a 400 MB output of
// which only 2 lines are wanted. The peak resident size is a process-wide
// high-water mark, so run each case alone:
//   benchmarks --benchmark_filter=ReadAllLines/Hostile
//   benchmarks --benchmark_filter=ReadAllLines/TwoLinesOf400MB
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "util.h"

namespace {

double PeakRssMb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// Written in pieces, so the file never sits in memory as a whole.
std::string WriteOutput(const char* name, int lines, size_t lineBytes) {
    const std::string path = std::string("/tmp/la_bench_") + name + ".txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const std::string piece(1 << 20, 'a');
    for (int i = 0; i < lines; ++i) {
        for (size_t left = lineBytes; left > 0;) {
            const size_t n = left < piece.size() ? left : piece.size();
            std::fwrite(piece.data(), 1, n, file);
            left -= n;
        }
        std::fputc('\n', file);
    }
    std::fclose(file);
    return path;
}

void Run(benchmark::State& state, const std::string& path, int maxLines) {
    const double before = PeakRssMb();
    size_t kept = 0;
    for (auto _ : state) {
        const std::vector<std::string> lines = ReadAllLines(path, maxLines);
        kept = lines.size();
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["lines"] = static_cast<double>(kept);
    state.counters["peak_rss_MB"] = PeakRssMb();
    state.counters["rss_growth_MB"] = PeakRssMb() - before;
    std::remove(path.c_str());
}

void BM_ReadAllLines_Hostile(benchmark::State& state) { Run(state, WriteOutput("hostile", 100, 1800000), 40000); }
BENCHMARK(BM_ReadAllLines_Hostile)->Name("ReadAllLines/Hostile")->Unit(benchmark::kMillisecond);

void BM_ReadAllLines_TwoLines(benchmark::State& state) { Run(state, WriteOutput("big", 2, 200000000), 2); }
BENCHMARK(BM_ReadAllLines_TwoLines)->Name("ReadAllLines/TwoLinesOf400MB")->Unit(benchmark::kMillisecond);

}  // namespace
