// The collector's member that takes the system configuration inventory:
// it runs the commands in their fixed order, hands the lines to the writers
// of system_config.h, and polls the stop flag between the groups.
#include "collectors/system_config.h"

#include <exception>
#include <string>
#include <vector>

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

const LineCopyElement kInstalledSoftware = {"AISINSSOFT", "AISINS"};
const LineCopyElement kDiskListing = {"AISDEVDISKS", "AISDEVD"};
}  // namespace

std::vector<std::string> DataCollector::WithSudo(const std::vector<std::string>& words) const {
    return PrefixedWords(sudoPrefix, words);
}

void DataCollector::SaveLineCopyGroup(const LineCopyElement& element, const std::vector<std::string>& words,
                                      int timeoutSec, const std::string& ts, int maxLines) {
    if (!IsElementEnabled(element.name, true)) return;
    WriteLineCopyElements(dataFile, element, runner.RunWordsLines(words, timeoutSec, maxLines), ts);
}

void DataCollector::GetAndSaveSystemConfigData(std::string stepTimestamp) {
    try {
        const std::string& ts = stepTimestamp;
        const int t = defaultCmdTimeoutSec;
        LOG_MSG("Saving all system config data.", uuid);
        DetectOs(osInfo);

        if (IsElementEnabled("AISIFCONFIG", true)) {
            WriteIfconfigElements(dataFile, runner.RunWordsLines({ifconfigPath}, t), ts);
        }
        if (IsElementEnabled("AISIPADDR", true)) {
            WriteIpAddrElement(dataFile, runner.RunWordsLines({ipPath, "-s", "addr"}, t), ts);
        }
        if (IsElementEnabled("AISOSVERSION", true)) {
            const std::vector<std::string> lines = runner.ReadAllText("/proc/version");
            if (lines.empty()) LOG_MSG("Warning: /proc/version returned no data.", uuid);
            WriteOsVersionElement(dataFile, lines.empty() ? std::string() : lines.front(), ts, osInfo);
        } else {
            LOG_MSG("Warning: Not saving OS Info", uuid);
        }
        if (CheckStopFlag()) return;

        if (IsElementEnabled(kInstalledSoftware.name, true)) {
            // Whichever package tools the machine has; a missing one prints nothing.
            WriteLineCopyElements(dataFile, kInstalledSoftware,
                                  runner.RunWordsLines({"dpkg", "--get-selections"}, t), ts);
            const int64_t tagCount = ParseRpmTagCount(runner.RunWordsLines(RpmTagCountWords(), t));
            WriteLineCopyElements(dataFile, kInstalledSoftware,
                                  runner.RunWordsLines(RpmPackageWords(tagCount), t), ts);
            WriteLineCopyElements(dataFile, kInstalledSoftware, runner.RunWordsLines({"dpkg", "-l"}, t), ts);
            WriteLineCopyElements(dataFile, kInstalledSoftware, runner.RunWordsLines({"pkg_info"}, t), ts);
        }
        if (IsElementEnabled(kDiskListing.name, true)) {
            WriteLineCopyElements(dataFile, kDiskListing, runner.RunWordsLines(DiskListingWords(), t), ts);
            WriteLineCopyElements(dataFile, kDiskListing, runner.RunCmd(kOracleAsmListing, kOracleAsmTimeoutSec),
                                  ts);
        }

        SaveLineCopyGroup({"AISDMI_SYSTEM", "AISDMIS"}, WithSudo({dmidecodePath, "-t", "1"}), t, ts);
        if (CheckStopFlag()) return;
        SaveLineCopyGroup({"AISDMI_CHASSIS", "AISDMIC"}, WithSudo({dmidecodePath, "-t", "3"}), t, ts);
        SaveLineCopyGroup({"AISDMI_PROCESSOR", "AISDMIP"}, WithSudo({dmidecodePath, "-t", "4"}), t, ts);
        SaveLineCopyGroup({"AISDMI_CACHE", "AISDMICA"}, WithSudo({dmidecodePath, "-t", "7"}), t, ts);
        SaveLineCopyGroup({"AISDMI_MEM", "AISDMIM"}, WithSudo({dmidecodePath, "-t", "17"}), t, ts);
        if (CheckStopFlag()) return;

        SaveLineCopyGroup({"AISDEV_FILES", "AISDEVF"}, WithSudo({"ls", "-lR", "/dev/"}), kListingTimeoutSec, ts,
                          kListingMaxLines);
        SaveLineCopyGroup({"AISSYSB_FILES", "AISSYSB"}, {"ls", "-lR", "/sys/block/"}, kListingTimeoutSec, ts,
                          kListingMaxLines);
        SaveLineCopyGroup({"AISPARTI_INFO", "AISPARTI"}, {"cat", "/proc/partitions"}, t, ts);
        if (CheckStopFlag()) return;

        SaveLineCopyGroup({"AISMDSTAT_INFO", "AISMDSTAT"}, {"cat", "/proc/mdstat"}, t, ts);
        SaveLineCopyGroup({"AISMPATH_INFO", "AISMPATH"}, WithSudo({multipathPath, "-ll"}), t, ts);
        if (CheckStopFlag()) return;

        SaveLineCopyGroup({"AISMOUNT_INFO", "AISMOUNT"}, WithSudo({mountPath, "-l"}), t, ts);
        SaveLineCopyGroup({"AISBLKID_INFO", "AISBLKID"}, WithSudo({blkidPath}), t, ts);
        SaveLineCopyGroup({"AISDMSETUPDEPS_INFO", "AISDMSETUPDEPS"}, WithSudo({dmsetupPath, "deps"}), t, ts);
        if (CheckStopFlag()) return;

        SaveLineCopyGroup({"AISLVSINFO", "AISLVS"}, WithSudo({lvsPath}), t, ts);
        SaveLineCopyGroup({"AISPVSINFO", "AISPVS"}, WithSudo({pvsPath}), t, ts);

        GetMsSqlInfo(stepTimestamp);
        GetOracleData(stepTimestamp);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}
