// The collector's members of the processor, host and cloud elements: they
// run the commands, hand the lines to the parsers and writers of
// cpu_cloud.h and log.
#include <exception>
#include <string>
#include <vector>

#include "collectors/cpu_cloud.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "util.h"

namespace {
// Gathers processor, host and cloud facts through the runner and writes them to the open data
// file. GetAndSaveCpuInfo drives the step: it refreshes the shared processor record, lets the
// writer pull host facts through callbacks, then saves the cloud and topology elements. A cut read
// or an element ended early abandons the rest of the step.
constexpr const char* kLogSourceFile = log_source::kDataCollector;
const char kSaveFunction[] = "GetAndSaveCpuInfo";
const int kMaxRecordedLines = 15;
// uname, the topology listing and the cloud script get a minute each.
const int kLongCmdTimeoutSec = 60;
// The quotes are doubled for RunCmd. The pattern "core" catches both "core id" and "cpu cores",
// and the "processor" lines are what opens each block in ParseCpuTopology.
const char kTopologyCmd[] = "cat /proc/cpuinfo | egrep \"\"core|physical id|processor|siblings\"\"";
}  // namespace

// Returns false only when the read was cut. An empty answer or a standard exception is logged and
// still gives true, so the caller writes the element from whatever the record holds.
bool DataCollector::GetCpuInfo() {
    try {
        LOG_MSG("Getting CPU info.", uuid);
        const std::vector<std::string> lines = runner.ReadAllText("/proc/cpuinfo");
        // The record keeps what an earlier read found.
        if (!LastRunAnswered()) return false;
        // Tested before parsing because ParseCpuInfo clears the record first, and an empty list
        // would wipe it.
        if (lines.empty()) {
            LOG_MSG("Getting CPU info failed", uuid);
            RecordMessage(2, runner.GetStdErrLines(), kMaxRecordedLines);
            return true;
        }
        ParseCpuInfo(lines, inventory.cpuInfo);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
    return true;
}

// Only reads the flag, under the lock, so that the writer can close its element before
// CheckStopFlag acts on the stop.
bool DataCollector::StopFlagIsSet() {
    CollectorLock lock(*this);
    return stopFlag;
}

std::vector<std::string> DataCollector::RunCpuHostQuery(CpuHostQuery query) {
    switch (query) {
        case CpuHostQuery::KernelName:
            return runner.RunCmd("uname -s", kLongCmdTimeoutSec);
        case CpuHostQuery::NodeName:
            return runner.RunCmd("uname -n", kLongCmdTimeoutSec);
        case CpuHostQuery::KernelRelease:
            return runner.RunCmd("uname -r", kLongCmdTimeoutSec);
        case CpuHostQuery::KernelVersion:
            return runner.RunCmd("uname -v", kLongCmdTimeoutSec);
        case CpuHostQuery::Machine:
            return runner.RunCmd("uname -m", kLongCmdTimeoutSec);
        case CpuHostQuery::Issue:
            return runner.RunWordsLines({"cat", "/etc/issue", "|", "awk", "'NR==1'"}, defaultCmdTimeoutSec);
        case CpuHostQuery::Uptime:
            return runner.RunWordsLines({"uptime"}, defaultCmdTimeoutSec);
        case CpuHostQuery::JavaHome:
            // The field list "2-" keeps later equals signs: JAVA_HOME=/opt/a=b gives /opt/a=b.
            return runner.RunWordsLines({"env", "|", "grep", "JAVA_HOME=", "|", "cut", "-d", "=", "-f", "2-"},
                                        defaultCmdTimeoutSec);
        case CpuHostQuery::HostName:
            return runner.RunWordsLines({"hostname", "-f"}, defaultCmdTimeoutSec);
    }
    // An empty list makes the writer use its fallback or leave the attribute out.
    return {};
}

void DataCollector::GetAndSaveCpuInfo(std::string stepTimestamp) {
    try {
        LOG_MSG("Saving all CPU related info.", uuid);
        if (IsElementEnabled("AISCPUINFO", true)) {
            // A cut read leaves the processor facts unread, and with them
            // the whole element.
            if (!GetCpuInfo()) return;
            CpuInfoSources sources;
            sources.run = [this](CpuHostQuery query) { return RunCpuHostQuery(query); };
            sources.stopRequested = [this]() { return StopFlagIsSet(); };
            // The writer asks this right after each query, so the answer belongs to that query's
            // run.
            sources.lastRunCut = [this]() { return !LastRunAnswered(); };
            sources.log = [this](const std::string& message) {
                Log(message, kSaveFunction, kLogSourceFile, __LINE__, uuid);
            };
            if (!WriteCpuInfoElement(dataFile, inventory.cpuInfo, startTime, agentVersion, stepTimestamp, sources)) {
                // The element is ended; now the stop may close the file.
                CheckStopFlag();
                return;
            }
        }
        if (CheckStopFlag()) return;
        // Both calls share this try block, so an exception from the cloud step also skips the
        // topology.
        SaveCloudInfo(stepTimestamp);
        SaveCpuTopology(stepTimestamp);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

void DataCollector::SaveCloudInfo(const std::string& ts) {
    if (!IsElementEnabled("AISCLOUDINFO", true)) return;
    const std::vector<std::string> lines = runner.RunCmd(GetCloudMetadataScript(), kLongCmdTimeoutSec);
    Log("Starting cloud config collection", kSaveFunction, kLogSourceFile, __LINE__, uuid);
    const std::string attributes = ParseCloudInfoAttributes(lines);
    // When only "Not a ..." lines came, the text is empty and no element is written.
    if (!attributes.empty()) WriteCloudInfo(dataFile, ts, attributes);
}

void DataCollector::SaveCpuTopology(const std::string& ts) {
    if (!IsElementEnabled("AISCPUPROC", true)) return;
    const std::vector<std::string> lines = runner.RunCmd(kTopologyCmd, kLongCmdTimeoutSec);
    std::string problemLine;
    // Parsing finishes before the first element is written. A block without "physical id" is still
    // written, with AISCPUP_2 = "-1".
    for (const CpuTopology& cpu : ParseCpuTopology(lines, problemLine)) WriteCpuProc(dataFile, cpu, startTime, ts);
    // Holds just the last bad line, so several of them give one log entry.
    if (!problemLine.empty()) Log(problemLine, kSaveFunction, kLogSourceFile, __LINE__, uuid);
}
