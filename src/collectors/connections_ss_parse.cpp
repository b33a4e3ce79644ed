// Parsers of ss output, and what both connection collectors share: the
// process table lookup, the store with its limits, the summary line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collectors/connections.h"
#include "collectors/process_metrics.h"
#include "qv_hash.h"
#include "random_source.h"
#include "util.h"

namespace {

bool IsRecordProtocol(const std::string& token, uint16_t& protocol) {
    if (token == "tcp") {
        protocol = kProtocolTcp;
        return true;
    }
    if (token == "udp") {
        protocol = kProtocolUdp;
        return true;
    }
    return false;
}

std::string JoinTokens(const std::vector<std::string>& tokens, size_t first) {
    std::string text;
    for (size_t i = first; i < tokens.size(); ++i) {
        if (i > first) text += ' ';
        text += tokens[i];
    }
    return text;
}

// ss reads a process name from /proc/<pid>/stat only up to its first ')',
// so a name it prints holds no ')' but may hold quotes, commas, "pid=",
// "fd=", blanks and line feeds. What ss writes itself after the name,
// ",pid=N,fd=N)" (",N,N)" in old versions), holds no quote.
const char kSsUsersOpen[] = "((\"";

// The pid field of the first process in the column, taken from behind the
// closing quote of its name: the last quote before the first ')' that
// follows the opening "((\"". False when the column has no such entry.
bool SsOwnerPidText(const std::string& column, std::string& pidText) {
    const size_t open = column.find(kSsUsersOpen);
    if (open == std::string::npos) return false;
    const size_t nameStart = open + 3;
    const size_t entryEnd = column.find(')', nameStart);
    if (entryEnd == std::string::npos) return false;
    const size_t close = column.rfind('"', entryEnd);
    if (close == std::string::npos || close < nameStart || column[close + 1] != ',') return false;
    const size_t pidStart = close + 2;
    size_t pidEnd = column.find(',', pidStart);
    if (pidEnd == std::string::npos || pidEnd > entryEnd) pidEnd = entryEnd;
    pidText = column.substr(pidStart, pidEnd - pidStart);
    if (StartsWith(pidText, "pid=")) pidText = pidText.substr(4);
    return true;
}

// A line feed in a process name breaks ss's line in two; the name's part
// before it cannot end with ')', while a whole process column does (ss may
// pad it with blanks). A line cut at the reader's length cap ends anywhere.
bool EndsInsideProcessName(const std::string& line) {
    if (line.size() >= kMaxLineBytes) return false;
    if (line.find("users:" + std::string(kSsUsersOpen)) == std::string::npos) return false;
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') --end;
    return end == 0 || line[end - 1] != ')';
}

// ss's column heading, "State Recv-Q Send-Q ..." ("Netid State ..." when
// it lists more than one kind of socket). Known by its text, not its place:
// the output need not start with it.
bool IsSsHeading(const std::string& line) {
    const std::vector<std::string> tokens = Split(line, ' ', 3);
    if (tokens.size() < 2) return false;
    return (tokens[0] == "State" && tokens[1] == "Recv-Q") || (tokens[0] == "Netid" && tokens[1] == "State");
}

}  // namespace

std::string ConnectionKey(const ConnectionInfo& record) {
    // Sockets of different network namespaces may have the same addresses
    // (two containers on 0.0.0.0:80, a user's namespace on the host's
    // port): the namespace is part of the key. It follows a NUL, which no
    // address holds, in a fixed width, so keys of one namespace sort as
    // their addresses do and no two addresses meet in one key. The
    // protocol comes last: a TCP and a UDP socket on one address are two
    // connections, and keys of one protocol keep their order.
    char tail[21];
    std::snprintf(tail, sizeof tail, "%016llx%04x", static_cast<unsigned long long>(record.netNamespace),
                  static_cast<unsigned>(record.protocol));
    std::string key = record.foreignAddress + record.localAddress;
    key += '\0';
    key += tail;
    return key;
}

void AppendSsOutput(std::vector<std::string>& list, const std::vector<std::string>& output, const std::string& protocol,
                    int64_t namespaceInode) {
    const std::string prefix = std::to_string(namespaceInode) + " " + protocol + "   ";
    for (size_t i = 0; i < output.size(); ++i) {
        if (IsSsHeading(output[i])) continue;
        std::string line = output[i];
        // The rest of a broken name joins its line, the line feed a blank,
        // so no name can start a line of its own.
        while (EndsInsideProcessName(line) && i + 1 < output.size()) line += " " + output[++i];
        list.push_back(StartsWith(line, protocol) ? line : prefix + line);
    }
}

void SortAndRemoveRepeats(std::vector<std::string>& lines) {
    // A line whose text after the namespace number came before is the same
    // socket (the owner's pid and fd name it) seen from two namespaces: the
    // login's own namespace, which the host run read, is listed by lsns
    // under a pid other than 1 when pid 1 lives elsewhere. The first run's
    // line stays: the host run always reads that socket, while the other
    // namespace is only one of those sampled, so a socket keeps one key from
    // sample to sample.
    std::set<std::string> seen;
    std::vector<bool> repeated(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t blank = lines[i].find(' ');
        const std::string text = blank == std::string::npos ? lines[i] : lines[i].substr(blank);
        if (!seen.insert(text).second) repeated[i] = true;
    }
    size_t kept = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (repeated[i]) continue;
        if (kept != i) lines[kept] = std::move(lines[i]);
        ++kept;
    }
    lines.resize(kept);
    std::sort(lines.begin(), lines.end());
}

// A uniform number in [0, bound): a draw gives 32 bits, so wider draws are
// put together from several, and the top that would favour low values is
// drawn again.
uint64_t RandomBelow(uint64_t bound) {
    if (bound <= 1) return 0;
    const uint64_t randRange = uint64_t{1} << 32;
    uint64_t range = 1;
    uint64_t value = 0;
    for (;;) {
        while (range < bound) {
            value = value * randRange + RandomWord();
            range *= randRange;
        }
        const uint64_t usable = range - range % bound;
        if (value < usable) return value % bound;
        // Keep the part of the draw that is still uniform and add to it.
        value -= usable;
        range -= usable;
    }
}

void SampleConnectionLines(std::vector<std::string>& lines, size_t limit, const std::string& keptState) {
    RandomShuffle(lines);
    if (lines.size() <= limit) return;
    // Token 2 of a prefixed line is ss's state column.
    std::stable_partition(lines.begin(), lines.end(), [&keptState](const std::string& line) {
        const std::vector<std::string> tokens = Split(line, ' ', 3);
        return tokens.size() == 3 && tokens[2] == keptState;
    });
}

std::vector<std::string> CombineConnectionLines(const std::vector<std::string>& tcp,
                                                const std::vector<std::string>& udp) {
    std::vector<std::string> combined;
    const size_t tcpTaken = std::min(tcp.size(), static_cast<size_t>(kConnTcpLimit));
    const size_t udpTaken = std::min(udp.size(), static_cast<size_t>(kConnUdpLimit));
    combined.reserve(tcpTaken + udpTaken);
    combined.insert(combined.end(), tcp.begin(), tcp.begin() + static_cast<std::ptrdiff_t>(tcpTaken));
    combined.insert(combined.end(), udp.begin(), udp.begin() + static_cast<std::ptrdiff_t>(udpTaken));
    return combined;
}

bool ParseSsLine(const std::string& line, int64_t hostNetNamespace, ConnectionRunState& run, ConnectionInfo& record) {
    // Token 0 is the namespace inode put in front, token 1 the protocol,
    // then ss's own columns: state, two queues, local, peer, process.
    const std::vector<std::string> tokens = Split(line, ' ');
    if (tokens.size() < 2) return false;
    uint16_t protocol = 0;
    if (!IsRecordProtocol(tokens[1], protocol)) {
        if (tokens[1] != "tcp6" && tokens[1] != "udp6") run.unknownTypeError = "Unknown type. Line = " + line;
        return false;
    }
    if (tokens.size() < 7) {
        run.tokenCountError = "No. of tokens is less than 7. Line = " + line;
        return false;
    }
    if (protocol == kProtocolTcp ? run.tcpCount >= kConnTcpLimit : run.udpCount >= kConnUdpLimit) return false;

    record = ConnectionInfo();
    record.protocol = protocol;
    record.state = Utf8Prefix(tokens[2], kConnStateSize);
    record.localAddress = Utf8Prefix(tokens[5], kConnAddressSize);
    record.foreignAddress = Utf8Prefix(tokens[6], kConnAddressSize);
    record.netNamespace = std::strtoull(tokens[0].c_str(), nullptr, 10);
    record.otherNetNamespace =
        (hostNetNamespace >= 0 && static_cast<uint64_t>(hostNetNamespace) != record.netNamespace) ? 1 : 0;

    // A socket bound to an interface may print its local address in two
    // tokens, "*" and "%eth0:68"; the peer and the process column then come
    // one token later.
    size_t processStart = 7;
    if (tokens.size() >= 8 && tokens[5] == "*") {
        const std::vector<std::string> pieces = Split(tokens[6], ':', 2);
        if (pieces.size() == 2 && StartsWith(pieces[0], "%")) {
            record.localAddress = Utf8Prefix("*:" + pieces[1], kConnAddressSize);
            record.foreignAddress = Utf8Prefix(tokens[7], kConnAddressSize);
            processStart = 8;
        }
    }
    if (tokens.size() <= processStart) return true;  // no process column

    const std::string processText = JoinTokens(tokens, processStart);
    record.programInfo = Utf8Prefix(processText, kConnProgramInfoSize);
    // users:(("name",pid=812,fd=3)): the first pid is the owner.
    const std::vector<std::string> pieces = Split(processText, ',', 3);
    if (pieces.size() < 3) {
        run.processColumnError = "program info does not include enough ','. Line = " + line;
        return true;
    }
    std::string pidText;
    const bool quotedName = SsOwnerPidText(processText, pidText);
    ++run.withPid;
    int pid = 0;
    if (!quotedName) {
        run.processColumnError = "No quoted process name before the pid. Line = " + line;
        return true;
    }
    if (!TryParseInt(pidText, pid)) {
        run.processColumnError = "Failed to get a pid from pid string. Pid string = " + pidText + ". Line = " + line;
        return true;
    }
    record.pid = static_cast<uint32_t>(pid);
    return true;
}

void FillFromProcessTable(ConnectionInfo& record, PidHashTable* processes, bool withNamespace) {
    if (record.pid == 0 || processes == nullptr) return;
    const ProcessRecord* process = findValueInHashTable(processes, record.pid);
    if (process == nullptr) return;
    if (withNamespace) {
        record.netNamespace = process->netNamespace;
        record.otherNetNamespace = process->otherNetNamespace;
    }
    record.cgroup = process->cgroup;
    record.cmdline = process->cmdline;
    record.packageName = process->package;
    record.exePath = process->exe;
    const ProcessRecord* parent = findValueInHashTable(processes, static_cast<uint32_t>(process->ppid));
    if (parent == nullptr) return;
    record.parentCmdline = parent->cmdline;
    record.parentPackageName = parent->package;
    record.parentExePath = parent->exe;
}

bool StoreConnection(ConnectionMap& connections, ConnectionRunState& run, ConnectionInfo record) {
    if (run.tcpCount + run.udpCount >= kConnTotalLimit) return false;
    if (record.protocol == kProtocolTcp)
        ++run.tcpCount;
    else
        ++run.udpCount;
    std::string key = ConnectionKey(record);
    connections[std::move(key)] = std::move(record);
    return true;
}

std::string ConnectionSummaryMessage(int64_t cmdTimeMs, int64_t exeNameMs, const ConnectionRunState& run,
                                     int32_t exeHits, int32_t resolvedCount, int32_t exeFailures) {
    // No package lookup exists: its time, hits and failures stay 0.
    const int64_t pkgNameMs = 0;
    const int32_t pkgHits = 0;
    const int32_t pkgFailures = 0;
    return "Getting connection info is done. Cmd time = " + std::to_string(cmdTimeMs) + " (conn), " +
           std::to_string(exeNameMs) + " (exeName), " + std::to_string(pkgNameMs) +
           " (pkgName). # of conn with PID = " + std::to_string(run.withPid) +
           ". # of hits = " + std::to_string(exeHits) + " (exePath), " + std::to_string(pkgHits) +
           " (pkgName). # of PIDs not in cache = " + std::to_string(resolvedCount) +
           ". # of failure = " + std::to_string(exeFailures) + " (exePath), " + std::to_string(pkgFailures) +
           " (pkgName)" + ". TCP count = " + std::to_string(run.tcpCount) +
           ". UDP count = " + std::to_string(run.udpCount) + ".";
}
