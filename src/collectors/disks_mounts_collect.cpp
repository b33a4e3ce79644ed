// The DataCollector members of the disk occupancy step: they run df (or
// cat /proc/mounts and stat), lsblk and a read of /proc/1/mountstats on the
// Linux machine, and hand the lines to the parsers and writers of
// disks_mounts.h.
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "collectors/disks_mounts.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "platform/cmdline.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
const int kDiskCmdTimeoutSec = 60;
}  // namespace

void DataCollector::GetAndSaveDiskOccupancyData(std::string stepTimestamp) {
    try {
        if (IsElementEnabled("AISDUINFO", true)) {
            if (!toolPaths.useAlternateDf) {
                const CmdResult df = runner.RunWords({toolPaths.dfPath, "-PTh"}, kDiskCmdTimeoutSec);
                // Only df's own silence counts (a watchdog's time-out
                // too), not a run that was cut or whose connection dropped.
                if (df.lines.empty() && LastRunAnswered()) {
                    // A df that prints nothing will not print later either:
                    // measure the mount table from now on.
                    LOG_MSG("[INFO] Using alternate df collection.", "");
                    toolPaths.useAlternateDf = true;
                } else {
                    // A row stands for a mounted file system only when the
                    // mount table names its mount point: a name such as
                    // "fake ext4 100G 50G 50G 50% /" (FUSE lets a user choose
                    // it) must not make a row of its own.
                    const CmdResult mounts = runner.RunWords({"cat", "/proc/mounts"}, defaultCmdTimeoutSec);
                    const std::set<std::string> mountPoints = DfMountPoints(mounts.lines);
                    // Without the whole table no row could be checked: the
                    // rows are then read as df printed them.
                    const bool checked = mounts.completed && !mountPoints.empty();
                    if (!checked) {
                        LOG_MSG("The mount table could not be read; df rows are taken as df printed them.", uuid);
                    }
                    DfRow row;
                    for (const std::string& line : df.lines) {
                        const DfLineKind kind =
                            checked ? ParseCheckedDfLine(line, mountPoints, row) : ParseUncheckedDfLine(line, row);
                        if (kind == DfLineKind::kRow) {
                            WriteAisDuInfo(dataFile, row, stepTimestamp);
                        } else if (kind == DfLineKind::kRejected) {
                            LOG_MSG("Skipping a df line that is no row of a mounted file system. Line = " + line, uuid);
                        }
                    }
                }
            }
            if (toolPaths.useAlternateDf) {
                for (const MountRecord& record : GetMountedFileSystems()) {
                    WriteAisDuInfo(dataFile, record, stepTimestamp);
                }
            }
        }

        if (IsElementEnabled("AISLSBLK_INFO", true)) {
            std::vector<std::string> lines =
                runner.RunWords({"lsblk", "</dev/null"}, kDiskCmdTimeoutSec, 40000, "COLUMNS", "999").lines;
            if (lines.empty()) lines = runner.RunWordsLines({"lsblk"}, kDiskCmdTimeoutSec);
            WriteLsblkLines(dataFile, lines, stepTimestamp);
        }

        if (IsElementEnabled("AISMOUNTSINFO", true)) {
            WriteMountStatsLines(dataFile, runner.ReadAllText("/proc/1/mountstats"), stepTimestamp);
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

std::vector<MountRecord> DataCollector::GetMountedFileSystems() {
    std::vector<MountRecord> records;
    const CmdResult mounts = runner.RunWords({"cat", "/proc/mounts"}, defaultCmdTimeoutSec);
    MountTableEntry entry;
    for (const std::string& line : mounts.lines) {
        if (!ParseMountLine(line, entry) || !IsMeasuredFileSystem(entry)) continue;
        // Decoded, a mount point may hold a line break, which no command
        // line can carry to stat.
        if (!platform::CanCarryOnCommandLine(entry.mountPoint)) {
            LOG_MSG("Mount point holds a line break; skipped. Line = " + line, uuid);
            continue;
        }
        const CmdResult stat = runner.RunWords({"stat", "-f", "-c", kStatFormatWord, QuoteShellWord(entry.mountPoint)},
                                               defaultCmdTimeoutSec);
        if (stat.lines.empty()) continue;
        records.push_back(MakeMountRecord(entry, stat.lines.front()));
    }
    return records;
}
