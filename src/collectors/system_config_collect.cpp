// The collector's member that takes the system configuration inventory:
// it runs the commands in their fixed order, hands the lines to the writers
// of system_config.h, and polls the stop flag between the groups.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "collectors/system_config.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "sudo_words.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
// The recursive listings are slow and long: a minute, and at most 20000 lines.
const int kListingTimeoutSec = 60;
const int kListingMaxLines = 20000;
const int kOracleAsmTimeoutSec = 60;

// The second name is the stem of the attributes: a listing line is written as AISINS_1 and the
// timestamp as AISINS_2, both inside an AISINSSOFT element.
const LineCopyElement kInstalledSoftware = {"AISINSSOFT", "AISINS"};
const LineCopyElement kDiskListing = {"AISDEVDISKS", "AISDEVD"};

// The lines of one inventory listing. A run cut by its watchdog, the local
// bound, a stop or a lost connection is written as far as it got, and the
// log says that the listing is not complete.
std::vector<std::string> ListingLines(CommandRunner& runner, const std::vector<std::string>& words, int timeoutSec,
                                      int maxLines, const std::string& uuid) {
    // A run counts as whole only when it completed and did not time out. Either sign alone is
    // enough for the log entry, and the lines that did arrive are returned in both cases, so
    // callers cannot tell a cut listing from a whole one.
    CmdResult result = runner.RunWords(words, timeoutSec, maxLines);
    if (!result.completed || result.timedOut) {
        std::string cmd;
        // The blank goes in front of each word once the text has begun, so dpkg and -l are logged
        // as "dpkg -l" with no blank at either end.
        for (const std::string& word : words) cmd += (cmd.empty() ? "" : " ") + word;
        Log("The listing was cut after " + std::to_string(result.lines.size()) + " lines. Cmd = " + cmd + ".",
            "GetAndSaveSystemConfigData", kLogSourceFile, __LINE__, uuid);
    }
    // The lines are a member of a local object, which a plain return would copy; the move hands
    // over a list of up to 40000 strings without that.
    return std::move(result.lines);
}
}  // namespace

std::vector<std::string> DataCollector::WithSudo(const std::vector<std::string>& words) const {
    return PrefixedWords(sudoPrefix, words);
}

// Asks for the element first, so a disabled one costs no command on the machine. A command that
// prints nothing leaves no element in the file, since the writer makes one per line.
void DataCollector::SaveLineCopyGroup(const LineCopyElement& element, const std::vector<std::string>& words,
                                      int timeoutSec, const std::string& ts, int maxLines) {
    if (!IsElementEnabled(element.name, true)) return;
    WriteLineCopyElements(dataFile, element, ListingLines(runner, words, timeoutSec, maxLines, uuid), ts);
}

void DataCollector::GetAndSaveSystemConfigData(std::string stepTimestamp) {
    try {
        const std::string& ts = stepTimestamp;
        const int t = defaultCmdTimeoutSec;
        LOG_MSG("Saving all system config data.", uuid);
        DetectOs(inventory.osInfo);

        if (IsElementEnabled("AISIFCONFIG", true)) {
            WriteIfconfigElements(dataFile, runner.RunWordsLines({toolPaths.ifconfigPath}, t), ts);
        }
        // These two are written also without lines, so a run that did not
        // end on its own writes neither: nothing was heard.
        if (IsElementEnabled("AISIPADDR", true)) {
            const std::vector<std::string> lines = runner.RunWordsLines({toolPaths.ipPath, "-s", "addr"}, t);
            if (LastRunAnswered()) WriteIpAddrElement(dataFile, lines, ts);
        }
        if (IsElementEnabled("AISOSVERSION", true)) {
            const std::vector<std::string> lines = runner.ReadAllText("/proc/version");
            if (LastRunAnswered()) {
                if (lines.empty()) LOG_MSG("Warning: /proc/version returned no data.", uuid);
                WriteOsVersionElement(dataFile, lines.empty() ? std::string() : lines.front(), ts, inventory.osInfo);
            }
        } else {
            LOG_MSG("Warning: Not saving OS Info", uuid);
        }
        if (CheckStopFlag()) return;

        if (IsElementEnabled(kInstalledSoftware.name, true)) {
            // Whichever package tools the machine has; a missing one prints nothing.
            WriteLineCopyElements(dataFile, kInstalledSoftware,
                                  ListingLines(runner, {"dpkg", "--get-selections"}, t, 40000, uuid), ts);
            const int64_t tagCount = ParseRpmTagCount(runner.RunWordsLines(RpmTagCountWords(), t));
            WriteLineCopyElements(dataFile, kInstalledSoftware,
                                  ListingLines(runner, RpmPackageWords(tagCount), t, 40000, uuid), ts);
            WriteLineCopyElements(dataFile, kInstalledSoftware, ListingLines(runner, {"dpkg", "-l"}, t, 40000, uuid),
                                  ts);
            WriteLineCopyElements(dataFile, kInstalledSoftware, ListingLines(runner, {"pkg_info"}, t, 40000, uuid), ts);
        }
        if (IsElementEnabled(kDiskListing.name, true)) {
            WriteLineCopyElements(dataFile, kDiskListing, runner.RunWordsLines(DiskListingWords(), t), ts);
            WriteLineCopyElements(dataFile, kDiskListing, runner.RunCmd(kOracleAsmListing, kOracleAsmTimeoutSec), ts);
        }

        SaveLineCopyGroup({"AISDMI_SYSTEM", "AISDMIS"}, WithSudo({toolPaths.dmidecodePath, "-t", "1"}), t, ts);
        if (CheckStopFlag()) return;
        SaveLineCopyGroup({"AISDMI_CHASSIS", "AISDMIC"}, WithSudo({toolPaths.dmidecodePath, "-t", "3"}), t, ts);
        SaveLineCopyGroup({"AISDMI_PROCESSOR", "AISDMIP"}, WithSudo({toolPaths.dmidecodePath, "-t", "4"}), t, ts);
        SaveLineCopyGroup({"AISDMI_CACHE", "AISDMICA"}, WithSudo({toolPaths.dmidecodePath, "-t", "7"}), t, ts);
        SaveLineCopyGroup({"AISDMI_MEM", "AISDMIM"}, WithSudo({toolPaths.dmidecodePath, "-t", "17"}), t, ts);
        if (CheckStopFlag()) return;

        SaveLineCopyGroup({"AISDEV_FILES", "AISDEVF"}, WithSudo({"ls", "-lR", "/dev/"}), kListingTimeoutSec, ts,
                          kListingMaxLines);
        SaveLineCopyGroup({"AISSYSB_FILES", "AISSYSB"}, {"ls", "-lR", "/sys/block/"}, kListingTimeoutSec, ts,
                          kListingMaxLines);
        SaveLineCopyGroup({"AISPARTI_INFO", "AISPARTI"}, {"cat", "/proc/partitions"}, t, ts);
        if (CheckStopFlag()) return;

        SaveLineCopyGroup({"AISMDSTAT_INFO", "AISMDSTAT"}, {"cat", "/proc/mdstat"}, t, ts);
        SaveLineCopyGroup({"AISMPATH_INFO", "AISMPATH"}, WithSudo({toolPaths.multipathPath, "-ll"}), t, ts);
        if (CheckStopFlag()) return;

        SaveLineCopyGroup({"AISMOUNT_INFO", "AISMOUNT"},
                          MountListingWords(WithSudo({toolPaths.mountPath, "-l"}), "/proc/self/mountinfo"), t, ts);
        SaveLineCopyGroup({"AISBLKID_INFO", "AISBLKID"}, WithSudo({toolPaths.blkidPath}), t, ts);
        SaveLineCopyGroup({"AISDMSETUPDEPS_INFO", "AISDMSETUPDEPS"}, WithSudo({toolPaths.dmsetupPath, "deps"}), t, ts);
        if (CheckStopFlag()) return;

        SaveLineCopyGroup({"AISLVSINFO", "AISLVS"}, WithSudo({toolPaths.lvsPath}), t, ts);
        SaveLineCopyGroup({"AISPVSINFO", "AISPVS"}, WithSudo({toolPaths.pvsPath}), t, ts);

        GetMsSqlInfo(stepTimestamp);
        GetOracleData(stepTimestamp);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}
