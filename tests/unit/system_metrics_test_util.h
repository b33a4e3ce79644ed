// Helpers of the system metrics tests: fixture /proc files of real kernels,
// samples parsed from them, and a FILE* whose text can be compared.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "collectors/system_metrics.h"
#include "test_support.h"
#include "util.h"

namespace sysmetrics_test {

using ::FixturePath;
using ::MemFile;

using Lines = std::vector<std::string>;

// The lines of tests/fixtures/<machine>/proc/<file>, as a read returns them.
inline Lines ProcLines(const std::string& machine, const std::string& file) {
    return ReadAllLines(FixturePath(machine + "/proc/" + file), 40000);
}

// A record is 30+ kB: keep it off the stack.
inline std::unique_ptr<SysInfo> NewSample() { return std::unique_ptr<SysInfo>(new SysInfo()); }

// A sample of the four files of one fixture machine.
inline std::unique_ptr<SysInfo> SampleOf(const std::string& machine) {
    std::unique_ptr<SysInfo> sample = NewSample();
    ParseProcStat(ProcLines(machine, "stat"), *sample);
    ParseProcMeminfo(ProcLines(machine, "meminfo"), *sample);
    ParseProcDiskstats(ProcLines(machine, "diskstats"), *sample);
    ParseProcNetDev(ProcLines(machine, "net/dev"), *sample);
    return sample;
}

// How often needle occurs in text.
inline int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

}  // namespace sysmetrics_test
