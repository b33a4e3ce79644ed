// The DataCollector members of the system metrics: they read the /proc files
// on the Linux machine, hand the lines to the parsers and writers of
// system_metrics.h and log what happened.
#include <exception>
#include <string>
#include <vector>

#include "collectors/system_metrics.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
const int kMaxRecordedLines = 15;
}  // namespace

bool DataCollector::GetSystemMetrics(SysInfo& sample) {
    // A read that was not started, that a stop ended or whose client hung
    // until the local bound says nothing about the machine: it is no
    // failure (no stop), and the sample ends there.
    const auto cut = [this] {
        const CommandRunner::RunEnd end = runner.LastRunEnd();
        return end == CommandRunner::RunEnd::NotStarted || end == CommandRunner::RunEnd::Stopped ||
               end == CommandRunner::RunEnd::AtBound;
    };
    try {
        LOG_MSG("Getting CPU metrics.", uuid);
        std::vector<std::string> lines = runner.ReadAllText("/proc/stat");
        if (cut()) return false;
        if (!ParseProcStat(lines, sample)) {
            // Nothing to measure against: stop until the host clears the flag.
            LOG_MSG("Getting CPU metrics failed.", uuid);
            RecordMessage(1, lines, kMaxRecordedLines);
            RecordMessage(2, runner.GetStdErrLines(), kMaxRecordedLines);
            SetStopFlag(true);
        }
        if (CheckStopFlag()) return true;

        LOG_MSG("Getting memory metrics.", uuid);
        lines = runner.ReadAllText("/proc/meminfo");
        if (cut()) return false;
        if (CheckStopFlag()) return true;
        if (!ParseProcMeminfo(lines, sample)) {
            LOG_MSG("Getting memory metrics failed.", uuid);
            RecordMessage(1, lines, kMaxRecordedLines);
            RecordMessage(2, runner.GetStdErrLines(), kMaxRecordedLines);
            SetStopFlag(true);
        }
        if (CheckStopFlag()) return true;

        LOG_MSG("Getting disk metrics.", uuid);
        lines = runner.ReadAllText("/proc/diskstats");
        if (cut()) return false;
        if (lines.empty()) {
            LOG_MSG("Getting disk metrics failed.", uuid);
            RecordMessage(2, runner.GetStdErrLines(), kMaxRecordedLines);
        }
        ParseProcDiskstats(lines, sample);

        LOG_MSG("Getting network interface metrics.", uuid);
        lines = runner.ReadAllText("/proc/net/dev");
        if (cut()) return false;
        if (lines.empty()) {
            LOG_MSG("Getting network interface metrics failed.", uuid);
            RecordMessage(2, runner.GetStdErrLines(), kMaxRecordedLines);
        }
        ParseProcNetDev(lines, sample);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
    return true;
}

bool DataCollector::MakeFinalSystemMetrics() {
    try {
        const std::string timestamp = GetTimeString(2);
        // All slots taken: the cycle's count then passes the last slot and
        // starts again from 0, dropping the waiting records with this one.
        if (systemMetrics.sysInfoCount >= static_cast<uint32_t>(kSysInfoSlots)) return true;
        if (systemMetrics.sys_info_array == nullptr || systemMetrics.currentSample == nullptr ||
            systemMetrics.previousSample == nullptr)
            return true;
        const SysInfo& current = *systemMetrics.currentSample;
        const SysInfo& previous = *systemMetrics.previousSample;
        // Counters restart with a boot: their differences across it are no
        // interval. This sample begins a new series, as the first one did.
        if (!SameBoot(current, previous)) {
            LOG_MSG("The boot time changed from " + std::to_string(previous.bootTime) + " to " +
                        std::to_string(current.bootTime) +
                        ": the machine was restarted between the two samples, and no interval record is made of them.",
                    uuid);
            return false;
        }
        std::vector<std::string> warnings;
        MakeIntervalRecord(*systemMetrics.currentSample, *systemMetrics.previousSample, timestamp,
                           systemMetrics.sys_info_array[systemMetrics.sysInfoCount], warnings);
        for (const std::string& warning : warnings) LOG_MSG(warning, uuid);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
    return true;
}

void DataCollector::SaveSystemMetrics(std::string stepTimestamp, bool hourly) {
    try {
        LOG_MSG("Saving system metrics.", uuid);
        // Asked once per save: a file that failed to open stays unwritten
        // for the kinds it was asked for, while the records are consumed.
        SystemSaveGates gates;
        gates.cpu = IsElementEnabled("DAISINFO", true);
        gates.memory = IsElementEnabled("DAISMINFO", true);
        gates.disks = IsElementEnabled("DAISDINFO", true);
        gates.interfaces = IsElementEnabled("AISNETDIFF", true);

        const uint64_t memTotal = systemMetrics.currentSample != nullptr ? systemMetrics.currentSample->memTotal : 0;
        const uint32_t count = systemMetrics.sysInfoCount < static_cast<uint32_t>(kSysInfoSlots)
                                   ? systemMetrics.sysInfoCount
                                   : static_cast<uint32_t>(kSysInfoSlots);
        if (systemMetrics.sys_info_array != nullptr && systemMetrics.sys_info_last_update_time != nullptr &&
            systemMetrics.sysdisk_info_last_update_time != nullptr &&
            systemMetrics.sys_networking_info_last_update_time != nullptr) {
            const SystemLastUpdate lastUpdate{systemMetrics.sys_info_last_update_time,
                                              systemMetrics.sysdisk_info_last_update_time,
                                              systemMetrics.sys_networking_info_last_update_time};
            WriteSystemRecords(dataFile, systemMetrics.sys_info_array, count, memTotal, hourly, gates, lastUpdate);
        }
        systemMetrics.sysInfoCount = 0;

        if (IsElementEnabled("AISNUINFO", true)) {
            // Absolute counters, read afresh; a failed read writes nothing.
            const std::vector<std::string> lines = runner.ReadAllText("/proc/net/dev");
            WriteNetUsage(dataFile, lines, stepTimestamp);
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

bool DataCollector::TakeSystemSample() {
    systemMetrics.sampleSwap = systemMetrics.previousSample;
    systemMetrics.previousSample = systemMetrics.currentSample;
    systemMetrics.currentSample = systemMetrics.sampleSwap;
    if (GetSystemMetrics(*systemMetrics.currentSample)) return true;
    // A cut sample is no sample: the last one stays the base of the next
    // interval record.
    systemMetrics.currentSample = systemMetrics.previousSample;
    systemMetrics.previousSample = systemMetrics.sampleSwap;
    return false;
}

void DataCollector::CountIntervalRecord() {
    if (++systemMetrics.sysInfoCount > static_cast<uint32_t>(kSysInfoSlots)) systemMetrics.sysInfoCount = 0;
}

bool DataCollector::HourlySaveDue(int64_t now) {
    if (now - systemMetrics.lastHourlySaveTime < 3600) return false;
    systemMetrics.lastHourlySaveTime = now;
    return true;
}
