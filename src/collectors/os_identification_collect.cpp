// The collector's DetectOs: it runs uname and reads the release files on the
// Linux machine, and hands the lines to the parsers of os_identification.h.
#include <utility>

#include "collectors/os_identification.h"
#include "datacollector.h"

namespace {
// uname is quick; the release files are read with ReadAllText's own bound.
const int kUnameTimeoutSec = 20;
}  // namespace

bool DataCollector::DetectOs(OsInfo& info) {
    OsInfo detected;
    const unsigned cutBefore = runner.CutRuns();

    std::vector<std::string> lines = runner.RunWords({"uname", "-r"}, kUnameTimeoutSec).lines;
    if (!lines.empty()) detected.kernelRelease = lines.front();
    lines = runner.RunWords({"uname", "-a"}, kUnameTimeoutSec).lines;
    if (!lines.empty()) detected.unameAll = lines.front();

    ParseOsRelease(runner.ReadAllText("/etc/os-release"), detected);
    if (detected.id.empty()) ParseRedhatRelease(runner.ReadAllText("/etc/redhat-release"), detected);
    if (detected.id.empty()) ParseSuseRelease(runner.ReadAllText("/etc/SuSE-release"), detected);

    // A cut read would pass for a machine that has no such file.
    if (runner.CutRuns() != cutBefore) return false;
    info = std::move(detected);
    return true;
}
