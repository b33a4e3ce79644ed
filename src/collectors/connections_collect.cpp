// The DataCollector members of the connection family: they run ss, nsenter,
// netstat and the readlink script on the Linux machine, hand the output to
// the parsers of connections.h, keep the connection maps and counters, and
// log.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "collectors/connections.h"
#include "collectors/namespaces.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "sudo_words.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;

// The parsers overwrite these texts rather than append, so each holds only the last failure of its
// kind and a run logs at most three lines, however many socket lines were bad. `function` and
// `line` are the caller's, so the log names the collector.
void LogErrorTexts(const ConnectionRunState& run, const char* function, int line, const std::string& uuid) {
    for (const std::string* text : {&run.unknownTypeError, &run.tokenCountError, &run.processColumnError}) {
        if (!text->empty()) Log(*text, function, kLogSourceFile, line, uuid);
    }
}
}  // namespace

// Asked again before each ss or netstat command, so a timeout in the TCP run already changes the
// limit for the UDP run that follows it in the same cycle.
int DataCollector::ConnectionWatchdogSec() const {
    return connectionState.connectionTimedOut ? kConnSlowWatchdogSec : kConnWatchdogSec;
}

void DataCollector::SwitchToInfrequentConnections(const std::string& message, const char* function, int line) {
    Log(message, function, kLogSourceFile, line, uuid);
    connectionState.connectionTimedOut = true;
    eventMap[EventName(Event::ConnectionCollection)].period = kConnSlowPeriodSec;
}

void DataCollector::GetSsInfo() {
    try {
        if (!IsElementEnabled("AISNINFO", false)) return;
        connectionState.currentConnections.clear();
        LOG_MSG("Getting connection info.", uuid);

        ConnectionRunState run;
        ExePathFigures figures;
        const int64_t started = GetCurrentTimeMs();
        std::vector<NetNamespaceEntry> namespaces = GetNetNamespaces();

        std::vector<std::string> tcp;
        std::vector<std::string> udp;
        CmdResult result =
            runner.RunWords(PrefixedWords(sudoPrefix, {toolPaths.ssPath, "-atnp"}), ConnectionWatchdogSec());
        if (result.timedOut) {
            SwitchToInfrequentConnections("Detected timeout for ss (TCP), switching to infrequent ss collection.",
                                          __func__, __LINE__);
        }
        AppendSsOutput(tcp, result.lines, "tcp", processMetrics.hostNetNamespace);
        result = runner.RunWords(PrefixedWords(sudoPrefix, {toolPaths.ssPath, "-aunp"}), ConnectionWatchdogSec());
        if (result.timedOut) {
            SwitchToInfrequentConnections("Detected timeout for ss (UDP), switching to infrequent ss collection.",
                                          __func__, __LINE__);
        }
        AppendSsOutput(udp, result.lines, "udp", processMetrics.hostNetNamespace);

        if (namespaces.size() >= 2) {
            RandomShuffle(namespaces);
            LOG_MSG("Running ss for up to 10 of " + std::to_string(namespaces.size()) + " namespaces.", uuid);
            const size_t examined = std::min(namespaces.size(), kConnNamespaceLimit);
            for (size_t i = 0; i < examined; ++i) {
                const NetNamespaceEntry& entry = namespaces[i];
                if (entry.pid == 1) continue;  // the host's namespace, already read
                const std::string pid = std::to_string(entry.pid);
                result = runner.RunWords(
                    PrefixedWords(sudoPrefix, {toolPaths.nsenterPath, "-t", pid, "-n", toolPaths.ssPath, "-atnp"}),
                    ConnectionWatchdogSec());
                if (result.timedOut) {
                    SwitchToInfrequentConnections(
                        "Detected timeout for ss (TCP), switching to infrequent ss collection.", __func__, __LINE__);
                    break;
                }
                AppendSsOutput(tcp, result.lines, "tcp", entry.inode);
                result = runner.RunWords(
                    PrefixedWords(sudoPrefix, {toolPaths.nsenterPath, "-t", pid, "-n", toolPaths.ssPath, "-aunp"}),
                    ConnectionWatchdogSec());
                if (result.timedOut) {
                    SwitchToInfrequentConnections(
                        "Detected timeout for ss (UDP), switching to infrequent ss collection.", __func__, __LINE__);
                    break;
                }
                AppendSsOutput(udp, result.lines, "udp", entry.inode);
            }
            // A socket may be visible from several namespaces.
            SortAndRemoveRepeats(tcp);
            SortAndRemoveRepeats(udp);
        }
        // Machines with more sockets than the limits get a new random
        // sample every cycle, which takes the listening sockets first.
        SampleConnectionLines(tcp, kConnTcpLimit, "LISTEN");
        SampleConnectionLines(udp, kConnUdpLimit, "UNCONN");
        const std::vector<std::string> lines = CombineConnectionLines(tcp, udp);
        const int64_t cmdTimeMs = GetCurrentTimeMs() - started;

        for (const std::string& line : lines) {
            if (CheckStopFlag()) break;
            ConnectionInfo record;
            if (!ParseSsLine(line, processMetrics.hostNetNamespace, run, record)) continue;
            FillFromProcessTable(record, processMetrics.newPidTable, false);
            if (!StoreConnection(connectionState.currentConnections, run, std::move(record))) break;
            ++connectionState.ssConnCount;
        }

        GetExePathAndPkgName(connectionState.currentConnections, figures.exeNameMs, figures.exeHits,
                             figures.resolvedCount, figures.exeFailures);
        LOG_MSG(ConnectionSummaryMessage(cmdTimeMs, figures.exeNameMs, run, figures.exeHits, figures.resolvedCount,
                                         figures.exeFailures),
                uuid);
        LogErrorTexts(run, __func__, __LINE__, uuid);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

// The fallback when ss stored nothing. It enters no other namespaces, and as its lines name none,
// a record takes its namespace from the owner's process record.
void DataCollector::GetNetstatInfo() {
    try {
        if (!IsElementEnabled("AISNINFO", false)) return;
        connectionState.currentConnections.clear();
        LOG_MSG("Getting connection info.", uuid);

        ConnectionRunState run;
        ExePathFigures figures;
        // netstat has no tool path of its own: the remote PATH finds it.
        const CmdResult result =
            runner.RunWords(PrefixedWords(sudoPrefix, {"netstat", "-atunp"}), ConnectionWatchdogSec());
        if (result.timedOut) {
            SwitchToInfrequentConnections("Detected timeout for netstat, switching to infrequent netstat collection.",
                                          __func__, __LINE__);
        }

        for (size_t i = 0; i < result.lines.size(); ++i) {
            if (CheckStopFlag()) break;
            if (i < 2) continue;  // the two heading lines
            const std::string& line = result.lines[i];
            ConnectionInfo record;
            if (!ParseNetstatLine(line, run, record)) continue;
            FillFromProcessTable(record, processMetrics.newPidTable, true);
            if (!StoreConnection(connectionState.currentConnections, run, std::move(record))) break;
            ++connectionState.netstatConnCount;
        }

        GetExePathAndPkgName(connectionState.currentConnections, figures.exeNameMs, figures.exeHits,
                             figures.resolvedCount, figures.exeFailures);
        // This collector does not time its command.
        LOG_MSG(ConnectionSummaryMessage(0, figures.exeNameMs, run, figures.exeHits, figures.resolvedCount,
                                         figures.exeFailures),
                uuid);
        LogErrorTexts(run, __func__, __LINE__, uuid);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

// Paths come from the process table where it has them; the remaining pids go to the machine in one
// script, each once, as in "812 1004". Paths found are also written to the table, so later lookups
// there hit.
void DataCollector::GetExePathAndPkgName(std::map<std::string, ConnectionInfo>& connections, int64_t& exeNameMs,
                                         int32_t& exeHits, int32_t& resolvedCount, int32_t& exeFailures) {
    ExePathFigures figures;
    figures.exeNameMs = exeNameMs;
    figures.exeHits = exeHits;
    figures.resolvedCount = resolvedCount;
    figures.exeFailures = exeFailures;
    try {
        ResolveExePaths(
            connections, processMetrics.newPidTable,
            [&](const std::string& pidList) {
                const int64_t started = GetCurrentTimeMs();
                const std::string script = BuildExePathScript(pidList, GetUserName());
                // Uses the normal watchdog even after the switch to slow collection, and a timeout
                // here does not cause that switch.
                std::vector<std::string> lines = runner.RunCmd(script, kConnWatchdogSec);
                figures.exeNameMs = GetCurrentTimeMs() - started;
                return lines;
            },
            figures);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
    // Outside the try block, so figures gathered before an exception still reach the caller's
    // summary.
    exeNameMs = figures.exeNameMs;
    exeHits = figures.exeHits;
    resolvedCount = figures.resolvedCount;
    exeFailures = figures.exeFailures;
}

void DataCollector::SaveConnectionDataToFile(std::string timestamp) {
    try {
        if (!IsElementEnabled("AISNINFO", true)) return;
        LOG_MSG("Saving connection data. # of netstat conn = " + std::to_string(connectionState.netstatConnCount) +
                    ", ss conn = " + std::to_string(connectionState.ssConnCount) + ".",
                uuid);
        const int64_t now = GetCurrentTimeSec();
        WriteConnectionChanges(dataFile, connectionState.currentConnections, connectionState.previousConnections, now,
                               timestamp);
        // Reset after the write, because SampleConnections reads a zero ssConnCount as "ss found
        // nothing" and then runs netstat.
        connectionState.netstatConnCount = 0;
        connectionState.ssConnCount = 0;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

// Returns true only when currentConnections holds a new, complete sample. With collection disabled
// both counters stay 0 and the result is false.
bool DataCollector::SampleConnections() {
    connectionState.previousConnections = connectionState.currentConnections;
    // CutRuns is a running count, so only its change matters. Read before both collectors, it also
    // rejects a sample whose ss run was cut but whose netstat run was whole.
    const unsigned cutBefore = runner.CutRuns();
    GetSsInfo();
    if (connectionState.ssConnCount == 0) GetNetstatInfo();
    // A sample with a cut run lacks what that run would have listed: it
    // would report those connections as ended.
    const bool whole = runner.CutRuns() == cutBefore;
    // A sample without any connection is treated as a failed one, since accepting it would end
    // every known connection.
    if (whole && (connectionState.ssConnCount != 0 || connectionState.netstatConnCount != 0)) return true;
    connectionState.ssConnCount = 0;
    connectionState.netstatConnCount = 0;
    // Puts the last good sample back as the base of comparison. If sample A is good, B is cut and
    // C is good, C is compared with A.
    connectionState.currentConnections = connectionState.previousConnections;
    return false;
}
