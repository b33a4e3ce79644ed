// The DataCollector members of the network namespaces: they run lsns on
// the Linux machine, hand the output to the parsers of namespaces.h and log
// the lines those skip.
#include <string>
#include <vector>

#include "collectors/namespaces.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "sudo_words.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
}  // namespace

void DataCollector::GetHostNetNamespace() {
    if (!IsKnownToolPath(toolPaths.lsnsPath)) {
        processMetrics.hostNetNamespace = -1;
        return;
    }
    const CmdResult result =
        runner.RunWords(PrefixedWords(sudoPrefix, {toolPaths.lsnsPath, "-t", "net", "-r", "-n", "-o", "ns", "-p", "1"}),
                        defaultCmdTimeoutSec);
    // A run that did not end on its own read nothing: what was known stays.
    if (LastRunAnswered()) processMetrics.hostNetNamespace = ParseHostNetNamespace(result.lines);
}

std::vector<NetNamespaceEntry> DataCollector::GetNetNamespaces() {
    // Without nsenter no namespace can be entered, so none is listed.
    if (!IsKnownToolPath(toolPaths.nsenterPath) || !IsKnownToolPath(toolPaths.lsnsPath)) return {};
    const CmdResult result =
        runner.RunWords(PrefixedWords(sudoPrefix, {toolPaths.lsnsPath, "-t", "net", "-r", "-n", "-o", "ns,pid,uid"}),
                        defaultCmdTimeoutSec);
    std::vector<std::string> skipped;
    std::vector<NetNamespaceEntry> entries = ParseNetNamespaces(result.lines, &skipped);
    for (const std::string& line : skipped) {
        LOG_MSG("Skipping a network namespace line without a process id: " + line, uuid);
    }
    return entries;
}
