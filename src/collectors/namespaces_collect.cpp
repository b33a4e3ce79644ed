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
    // A run that did not end on its own, or ended with no line, read
    // nothing: what was known stays, so that no process or socket changes
    // its namespace mark (and no socket its key) for one failed listing. A
    // machine that never shows pid 1's namespace keeps -1.
    const bool answered = LastRunAnswered() && LsnsAnswered(result.lines);
    if (answered) {
        processMetrics.hostNetNamespace = ParseHostNetNamespace(result.lines);
    } else if (processMetrics.hostNetNamespace > 0) {
        LOG_MSG("lsns gave no answer: the host's network namespace stays " +
                    std::to_string(processMetrics.hostNetNamespace) + ".",
                uuid);
    } else if (LastRunAnswered()) {
        processMetrics.hostNetNamespace = -1;
    }
}

std::vector<NetNamespaceEntry> DataCollector::GetNetNamespaces() {
    // Without nsenter no namespace can be entered, so none is listed.
    if (!IsKnownToolPath(toolPaths.nsenterPath) || !IsKnownToolPath(toolPaths.lsnsPath)) return {};
    const CmdResult result = runner.RunWords(
        PrefixedWords(sudoPrefix, {toolPaths.lsnsPath, "-t", "net", "-r", "-n", "-o", "ns,pid"}), defaultCmdTimeoutSec);
    std::vector<std::string> skipped;
    std::vector<NetNamespaceEntry> entries = ParseNetNamespaces(result.lines, &skipped);
    for (const std::string& line : skipped) {
        LOG_MSG("Skipping a network namespace line without a process id: " + line, uuid);
    }
    // lsns lists at least its own namespace: no entry means no answer, and
    // the last list is sampled again.
    if (!LastRunAnswered() || entries.empty()) {
        LOG_MSG("lsns gave no namespace list: the " + std::to_string(connectionState.netNamespaces.size()) +
                    " namespaces of its last list are sampled.",
                uuid);
        return connectionState.netNamespaces;
    }
    connectionState.netNamespaces = entries;
    return entries;
}
