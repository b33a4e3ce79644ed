// Soak (label slow): 500 cycles of one collector against the test target,
// 60 seconds apart on the test clock (8 hours and 20 minutes of collection).
// After every cycle the process's resident memory, open descriptors, threads
// and child processes and the sizes of the collector's folders are sampled;
// the test fails when one grows faster than its stated slope once the first
// 50 cycles (every event's first run, the first archives) are behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "collector_fixture.h"

namespace {

// LA_SOAK_CYCLES sets another count (150 at least) for a shorter look.
int Cycles() {
    const char* asked = std::getenv("LA_SOAK_CYCLES");
    const int cycles = asked != nullptr ? std::atoi(asked) : 500;
    return cycles >= 150 ? cycles : 500;
}
const int kCycles = Cycles();
const int kWarmUp = 50;
const int64_t kStepSeconds = 60;

struct Sample {
    double rssKb, fds, threads, children, dataKb, logKb, tempKb, archiveKb;
};

double StatusField(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::atof(line.c_str() + name.size() + 1);
    }
    return -1;
}

double CountEntries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return -1;
    double count = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

double Children() {
    const std::string self = std::to_string(getpid());
    double count = 0;
    DIR* dir = opendir("/proc");
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && std::to_string(parent) == self) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

double FolderKb(const std::string& folder) {
    const CapturedRun run = RunCaptured({"du", "-sk", folder});
    return std::atof(run.out.c_str());
}

// Least-squares slope of one figure per cycle from cycle `from` on.
double Slope(const std::vector<Sample>& samples, double Sample::*field, size_t from = kWarmUp) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        const double x = static_cast<double>(i), y = samples[i].*field;
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

class SoakTest : public TargetSuite {};

TEST_F(SoakTest, FiveHundredCyclesGrowNothingButTheArchives) {
    TargetCollector c(*target_, Login::Root, "SOAK");
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization());
    std::vector<Sample> samples;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        c.clock.Set(cycle * kStepSeconds);
        c->CollectAndSaveData();
        samples.push_back({StatusField("VmRSS"), CountEntries("/proc/self/fd"), StatusField("Threads"), Children(),
                           FolderKb(c.DataDir()), FolderKb(c.Dir() + "/logs"), FolderKb(c.Dir() + "/tmp"),
                           FolderKb(c.ArchiveDir())});
        EXPECT_EQ(samples.back().children, 0) << "cycle " << cycle << " left a child behind";
        if (cycle % 50 == 49) {
            std::cout << "[ SOAK     ] cycle " << cycle + 1 << ": RSS " << samples.back().rssKb << " KB" << std::endl;
        }
        EXPECT_EQ(CountEntries(c.Dir() + "/tmp"), 0) << "cycle " << cycle << " left a temporary file";
    }
    struct Limit {
        const char* name;
        double Sample::*field;
        double maxSlope;  // per cycle
        size_t from;
    } limits[] = {
        // The allocator keeps what the largest samples (a busy machine's
        // process table) once needed: the resident size climbs to a plateau,
        // so its slope is taken over the second half of the run.
        {"RSS KB", &Sample::rssKb, 2.0, static_cast<size_t>(kCycles / 2)},  // 0.5 MB over 250 cycles
        {"open fds", &Sample::fds, 0.001, kWarmUp},                         // not one more
        {"threads", &Sample::threads, 0.001, kWarmUp},                      // not one more
        {"children", &Sample::children, 0.001, kWarmUp},                    // none left
        {"data folder KB", &Sample::dataKb, 0.5, kWarmUp},                  // archived every 5 minutes
        {"temporary folder KB", &Sample::tempKb, 0.001, kWarmUp},
    };
    const Sample& first = samples[kWarmUp];
    const Sample& last = samples.back();
    for (const Limit& limit : limits) {
        const double slope = Slope(samples, limit.field, limit.from);
        std::cout << "[ SOAK     ] " << limit.name << ": " << first.*limit.field << " at cycle " << kWarmUp << ", "
                  << samples[limit.from].*limit.field << " at cycle " << limit.from << ", " << last.*limit.field
                  << " at cycle " << kCycles << ", slope from cycle " << limit.from << " " << slope
                  << " per cycle (limit " << limit.maxSlope << ")" << std::endl;
        EXPECT_LE(slope, limit.maxSlope) << limit.name;
    }
    // The log grows to its 2,000,000-byte limit and starts again.
    double maxLogKb = 0;
    for (const Sample& sample : samples) maxLogKb = std::max(maxLogKb, sample.logKb);
    std::cout << "[ SOAK     ] log folder KB: at most " << maxLogKb << " (limit 2048)" << std::endl;
    EXPECT_LE(maxLogKb, 2048);
    std::cout << "[ SOAK     ] archive folder KB (grows by design until the host moves the archives): "
              << first.archiveKb << " -> " << last.archiveKb << ", slope " << Slope(samples, &Sample::archiveKb)
              << " per cycle" << std::endl;
}

}  // namespace
