// Parsing one process sample of a large machine (10,000 processes, about
// 290,000 lines) into the pid table and writing its AIP block, beside a
// baseline that only cuts the same text into lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collector_test_access.h"
#include "collectors/process_metrics.h"
#include "commandrunner.h"
#include "datacollector.h"
#include "util.h"

namespace {

// Times parsing a process sample into a collector's pid table and writing it out, with line
// cutting alone as the yardstick. Both benchmarks cut the same text, made once from captured
// blocks and then shared, so the difference between their times is the cost of parsing and
// writing. The second sets up a collector over a runner with canned answers; each iteration then
// cuts, parses and writes to /dev/null, and empties the table outside the timing.
const int kMaxLines = kProcessSampleMaxLines;
const int kProcesses = 10000;

// The captured blocks of a real machine, repeated under new pids (every
// third one with a long Java-like command line) until the runner's line
// limit is reached.
std::string MakeSampleText(int* processCount) {
    const std::vector<std::string> captured =
        ReadAllLines(std::string(LA_FIXTURES_DIR) + "/debian12-7.3/process_script/root_with_namespaces.txt", kMaxLines);
    std::vector<std::vector<std::string>> blocks;
    for (const std::string& line : captured) {
        if (line.compare(0, 8, "NEW PID:") == 0) blocks.emplace_back();
        if (!blocks.empty()) blocks.back().push_back(line);
    }
    std::string longArgs;
    // Adds 1270 characters: ten properties of 31 characters (one-digit numbers) and thirty of 32.
    for (int i = 0; i < 40; ++i) longArgs += " -Dproperty" + std::to_string(i) + "=/opt/app/lib/value";

    std::string text;
    int lines = 0;
    *processCount = 0;
    for (uint32_t pid = 1000; lines < kMaxLines && *processCount < kProcesses; ++pid) {
        // Pids rise by one, so the blocks are taken in turn: with 7 blocks, pid 1000 takes block 6
        // and pid 1001 block 0.
        const std::vector<std::string>& block = blocks[pid % blocks.size()];
        ++*processCount;
        bool cmdline = false;
        for (std::string line : block) {
            // The limit can fall inside a block, so the last process may be cut short although it
            // is already counted.
            if (lines == kMaxLines) break;
            if (line.compare(0, 8, "NEW PID:") == 0) line = "NEW PID:  " + std::to_string(pid);
            if (cmdline && !line.empty() && pid % 3 == 0) line += longArgs;
            // Set after the line was stored, so the flag applies to the line after the heading;
            // pid 1002 is the first whose command line can grow.
            cmdline = line == "STARTING CMDLINE:";
            text += line;
            text += '\n';
            ++lines;
        }
    }
    return text;
}

// As the runner cuts its output file: one string per line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // An empty line becomes an empty string, but a final line feed adds none: "a\n\nb\n" gives
        // "a", "" and "b".
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The first call builds the text and sets count; later calls reuse both, so callers may hold the
// returned reference throughout their run.
const std::string& SampleText(int* processCount = nullptr) {
    static int count = 0;
    static const std::string text = MakeSampleText(&count);
    if (processCount != nullptr) *processCount = count;
    return text;
}

void BM_SplitLinesBaseline(benchmark::State& state) {
    const std::string& text = SampleText();
    for (auto _ : state) {
        std::vector<std::string> lines = SplitLines(text);
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["lines"] = static_cast<double>(SplitLines(text).size());
}
BENCHMARK(BM_SplitLinesBaseline)->Unit(benchmark::kMillisecond);

// The machine the collector is initialised on: lsns is found and names pid
// 1's network namespace; every other command prints nothing.
class BenchRunner : public CommandRunner {
public:
    void BeginCall() override {}
    RunEnd LastRunEnd() const override { return RunEnd::Finished; }
    unsigned CutRuns() const override { return 0; }
    bool CallAborted() const override { return false; }
    unsigned BoundRuns() const override { return 0; }
    void AcceptHostKey() override {}
    std::vector<std::string> GetStdErrLines() const override { return {}; }
    bool LastRunTimedOut() const override { return false; }
    std::vector<std::string> RunRemoteCmdFromFile(int) override { return {}; }
    std::vector<std::string> RunCmd(const std::string&, int, int) override { return {}; }
    std::vector<std::string> ReadAllText(const std::string&) override { return {}; }
    CmdResult RunWords(const std::vector<std::string>& words, int timeoutSec, int maxLines, const std::string& envName,
                       const std::string& envValue) override {
        CmdResult result;
        result.lines = RunWordsLines(words, timeoutSec, maxLines, envName, envValue);
        return result;
    }
    std::vector<std::string> RunWordsLines(const std::vector<std::string>& words, int, int, const std::string&,
                                           const std::string&) override {
        if (words == std::vector<std::string>{"whereis", "-b", "lsns"}) return {"lsns: /usr/bin/lsns"};
        if (!words.empty() && words[0] == "/usr/bin/lsns") return {"4026531833"};
        return {};
    }
};

void BM_ParseIntoTableAndWriteAipBlock(benchmark::State& state) {
    int processCount = 0;
    const std::string& text = SampleText(&processCount);
    char folder[] = "/tmp/la-bench-XXXXXX";
    const std::string dir = mkdtemp(folder);
    BenchRunner runner;
    CollectorOptions options;
    options.runner = &runner;
    DataCollector* collector = NewDataCollector(options);
    collector->SetParameters("7.1", "cust", "bench", dir + "/logs/", dir + "/data", dir + "/dns/", dir + "/archives/",
                             dir + "/logarchives/", dir + "/bsdtar/", dir + "/plink/", dir + "/tmp/", "127.0.0.1",
                             "root", "secret", "bench");
    collector->Initialization();
    if (DataCollectorTestAccess::HostNetNamespace(*collector) != 4026531833LL)
        state.SkipWithError("the initialisation read no namespace");
    FILE* sink = std::fopen("/dev/null", "w");
    int32_t written = 0;
    for (auto _ : state) {
        const std::vector<std::string> lines = SplitLines(text);
        ParseProcessSections(
            lines,
            [&](uint32_t pid, PidSections& s) {
                DataCollectorTestAccess::CheckPidDataAndProcessIt(*collector, pid, s, 1700000000);
            },
            [](const std::string&) {});
        written = WriteUnsavedProcessRecords(sink, DataCollectorTestAccess::NewPidTable(*collector));
        state.PauseTiming();
        clearHashTable(DataCollectorTestAccess::NewPidTable(*collector));
        state.ResumeTiming();
    }
    std::fclose(sink);
    state.counters["processes"] = processCount;
    state.counters["written"] = written;
    DeleteDataCollector(collector);
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) {
    }
}
BENCHMARK(BM_ParseIntoTableAndWriteAipBlock)->Unit(benchmark::kMillisecond);

}  // namespace
