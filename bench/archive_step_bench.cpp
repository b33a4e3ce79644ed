// What forcing the files to disk costs an archive step. A whole step (five
// data files of 60 KB packed by the real bsdtar, read back, deleted) beside
// the forced writes alone (the archive's bytes, the archive folder's entry,
// and a data file's bytes and final name as each cycle closes its file).
// Run it on the disk the folders live on, not on a tmpfs:
//   LA_BENCH_DIR=/var/tmp benchmarks --benchmark_filter=ArchiveStep
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "datacollector.h"
#include "platform/file.h"

namespace {

std::string BenchFolder(const std::string& name) {
    const char* base = std::getenv("LA_BENCH_DIR");
    const std::string folder = std::string(base != nullptr ? base : "/var/tmp") + "/la_bench_" + name;
    std::system(("rm -rf '" + folder + "'").c_str());
    DataCollector::CreateDirectories(folder + "/");
    return folder;
}

void WriteFile(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string line = "\r\n\t<AIPINFO AIP_1 = \"1234\" AIP_2 = \"/usr/sbin/sshd -D\" ></AIPINFO>";
    for (size_t written = 0; written < bytes; written += line.size()) out << line;
}

const size_t kDataFileBytes = 60 * 1024;
const int kFilesPerStep = 5;

// The whole step as a collector runs it, forced writes included.
void ArchiveStepWhole(benchmark::State& state) {
    const std::string root = BenchFolder("step");
    const std::string bsdtar = root + "/bsdtar/";
    DataCollector::CreateDirectories(bsdtar);
    std::ofstream(bsdtar + "bsdtar.exe") << "#!/bin/sh\nexec bsdtar \"$@\"\n";
    ::chmod((bsdtar + "bsdtar.exe").c_str(), 0755);
    DataCollector* c = NewDataCollector();
    if (!c->SetParameters("7.1", "cust", "sys1", root + "/logs/", root + "/data", root + "/dns/", root + "/archives/",
                          root + "/logarchives/", bsdtar, root + "/client/", root + "/tmp/", "127.0.0.1", "root", "pw",
                          "bench")) {
        state.SkipWithError("the collector was refused");
        return;
    }
    DataCollector::CreateDirectories(root + "/data/");
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Newer than every archive made so far, as a cycle's files are.
        for (int i = 0; i < kFilesPerStep; ++i) {
            char name[96];
            std::snprintf(name, sizeof name, "sys1_qv-statinfo-2099-01-01-00-%02d-%02d.xml", step % 60, i);
            WriteFile(root + "/data/" + name, kDataFileBytes);
        }
        ++step;
        state.ResumeTiming();
        c->CompressDataFiles();
    }
    DeleteDataCollector(c);
}
BENCHMARK(ArchiveStepWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only what the step forces to disk: the archive's bytes and its folder.
void ArchiveStepForcedWrites(benchmark::State& state) {
    const std::string folder = BenchFolder("forced");
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string archive = folder + "/a" + std::to_string(step++) + ".tgz";
        WriteFile(archive + "_not_done", static_cast<size_t>(state.range(0)));
        state.ResumeTiming();
        platform::SyncFile(archive + "_not_done");
        platform::RenameFile(archive + "_not_done", archive);
        platform::SyncFolder(folder);
    }
}
// A step's archive of five 60 KB files is some 40 KB; an hour of them, 1 MB.
BENCHMARK(ArchiveStepForcedWrites)->Arg(40 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// What each cycle adds when it closes its data file.
void DataFileForcedWrites(benchmark::State& state) {
    const std::string folder = BenchFolder("datafile");
    int file = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = folder + "/d" + std::to_string(file++) + ".xml";
        WriteFile(path + ".incomplete", kDataFileBytes);
        state.ResumeTiming();
        platform::SyncFile(path + ".incomplete");
        platform::RenameFile(path + ".incomplete", path);
        platform::SyncFolder(folder);
    }
}
BENCHMARK(DataFileForcedWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
