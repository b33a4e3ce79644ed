// Network connections of the Linux machine: the record, the limits, the
// parsers of ss and netstat output, the readlink script that finds the
// executables of connection owners, and the AISNINFO writer.
//
// Everything here is pure: it takes the lines a command returned, a pid
// table to read (and, for the executable paths, to update) and an open
// FILE*. The DataCollector members in connections_collect.cpp run the
// commands, keep the maps and counters, and log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct PidHashTable;

// One socket of the Linux machine. A new record has empty texts and every
// number 0; the maps copy it field by field.
struct ConnectionInfo {
    uint16_t protocol = 0;       // 6 TCP, 17 UDP
    std::string localAddress;    // at most 80 characters
    std::string foreignAddress;  // at most 80 characters
    std::string state;           // at most 16 characters
    uint32_t pid = 0;            // 0 when the tool names no process
    std::string programInfo;     // at most 256 characters
    std::string exePath;
    std::string packageName;  // copied from the process record, which never holds one
    std::string cmdline;
    std::string parentExePath;
    std::string parentPackageName;
    std::string parentCmdline;
    uint64_t netNamespace = 0;
    std::string cgroup;
    uint32_t otherNetNamespace = 0;
    int64_t lastWritten = 0;  // Unix seconds of the last AISNINFO of this connection
};

using ConnectionMap = std::map<std::string, ConnectionInfo>;

const uint16_t kProtocolTcp = 6;
const uint16_t kProtocolUdp = 17;

const size_t kConnAddressSize = 80;
const size_t kConnStateSize = 16;
const size_t kConnProgramInfoSize = 256;

const int kConnTcpLimit = 1224;
const int kConnUdpLimit = 312;
const int kConnTotalLimit = 1536;
const size_t kConnNamespaceLimit = 10;
const int kConnWatchdogSec = 60;
// After a time-out the collection runs hourly, with this longer watchdog.
const int kConnSlowWatchdogSec = 180;
const int64_t kConnSlowPeriodSec = 3600;
const int64_t kConnRewriteIntervalSec = 580;

// The key of a connection in the maps: foreign address, then local address,
// then the network namespace, then the protocol.
std::string ConnectionKey(const ConnectionInfo& record);

// What one collector run counts and the last error text of each kind.
struct ConnectionRunState {
    int32_t tcpCount = 0;
    int32_t udpCount = 0;
    int32_t withPid = 0;
    std::string unknownTypeError;
    std::string tokenCountError;
    std::string processColumnError;
};

// --- ss (connections_ss_parse.cpp)

// Appends one ss run's output to a list: every line not starting with
// protocol ("tcp" or "udp") gets the namespace inode, a blank, the protocol
// and three blanks in front; ss's heading is dropped wherever it is.
void AppendSsOutput(std::vector<std::string>& list, const std::vector<std::string>& output, const std::string& protocol,
                    int64_t namespaceInode);

// Keeps each socket once: of lines that differ only in their namespace
// number (one socket seen from two namespaces), the later; then sorts
// byte-wise.
void SortAndRemoveRepeats(std::vector<std::string>& lines);

// A uniform number in [0, bound) from the thread's engine (random_source.h),
// which Initialization seeds.
uint64_t RandomBelow(uint64_t bound);

// A uniformly random permutation in place (Fisher-Yates on RandomBelow).
template <typename T>
void RandomShuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) {
        std::swap(items[i - 1], items[static_cast<size_t>(RandomBelow(i))]);
    }
}

// Shuffles one protocol's prefixed lines for the sample. When there are
// more than limit, the lines whose state is keptState (a listening socket)
// go first, each group in random order: a socket that stays is then in
// every sample however many short-lived ones come and go.
void SampleConnectionLines(std::vector<std::string>& lines, size_t limit, const std::string& keptState);

// The first kConnTcpLimit TCP lines, then the first kConnUdpLimit UDP lines.
std::vector<std::string> CombineConnectionLines(const std::vector<std::string>& tcp,
                                                const std::vector<std::string>& udp);

// Parses one prefixed ss line into a fresh record. False when the line is
// skipped (the reason, if it has one, lands in run's error texts); a record
// whose process column is unreadable is still made, with pid 0.
bool ParseSsLine(const std::string& line, int64_t hostNetNamespace, ConnectionRunState& run, ConnectionInfo& record);

// --- netstat (connections_netstat_parse.cpp)

// Parses one netstat -atunp socket line (not a heading) into a fresh record.
bool ParseNetstatLine(const std::string& line, ConnectionRunState& run, ConnectionInfo& record);

// --- shared by both collectors (connections_ss_parse.cpp)

// Copies what the last process collection knows of record.pid (and of its
// parent) into the record; withNamespace also takes the process's network
// namespace, for collectors whose output names none.
void FillFromProcessTable(ConnectionInfo& record, PidHashTable* processes, bool withNamespace);

// Counts a parsed record and stores it under its key, a later record
// replacing an earlier one. False (nothing stored) once the run already
// holds kConnTotalLimit records: the parse loop ends there.
bool StoreConnection(ConnectionMap& connections, ConnectionRunState& run, ConnectionInfo record);

// The summary line both collectors log after their run.
std::string ConnectionSummaryMessage(int64_t cmdTimeMs, int64_t exeNameMs, const ConnectionRunState& run,
                                     int32_t exeHits, int32_t resolvedCount, int32_t exeFailures);

// --- executable paths (connections_exe_parse.cpp)

struct ExePathFigures {
    int64_t exeNameMs = 0;
    int32_t exeHits = 0;
    int32_t resolvedCount = 0;
    int32_t exeFailures = 0;
};

// The bash script that prints "<pid> <readlink of /proc/<pid>/exe>" for each
// pid of pidList (decimal numbers separated by blanks); through sudo unless
// the user is root. Its double quotes are doubled for the SSH client's
// double-quoted command argument.
std::string BuildExePathScript(std::string pidList, std::string userName);

// Gives every connection with a pid its executable path: from the process
// table when it has one there, else from one run of the script over all
// other pids (runScript gets the pid list and returns the output lines; it
// is not called when every path was cached). Paths found by the script are
// written back into the process records. Figures are added to.
void ResolveExePaths(ConnectionMap& connections, PidHashTable* processes,
                     const std::function<std::vector<std::string>(const std::string& pidList)>& runScript,
                     ExePathFigures& figures);

// --- writing (connections_write.cpp)

// AISN_13 values.
const unsigned kConnStatusNew = 0;
const unsigned kConnStatusOpen = 1;
const unsigned kConnStatusEnded = 2;

// One AISNINFO element, preceded by its line feed.
void WriteAisnInfo(FILE* file, const ConnectionInfo& record, unsigned status, const std::string& timestamp);

// Writes the elements of one save: new connections, open ones whose last
// element is kConnRewriteIntervalSec or more old, then ended ones, and
// updates lastWritten in both maps. Returns the number of elements.
int32_t WriteConnectionChanges(FILE* file, ConnectionMap& current, ConnectionMap& previous, int64_t now,
                               const std::string& timestamp);
