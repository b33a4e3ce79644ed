// Executable paths of connection owners: the readlink script and the use
// of its output.
#include <boost/unordered_map.hpp>
#include <string>
#include <utility>
#include <vector>

#include "collectors/connections.h"
#include "collectors/process_metrics.h"
#include "qv_hash.h"
#include "sudo_words.h"
#include "util.h"

std::string BuildExePathScript(std::string pidList, std::string userName) {
    // The pid list holds only digits and blanks, so it needs no quoting of
    // its own; the doubled quotes reach the machine as single ones. The
    // path is a program's choice: it is printed quoted, so the shell never
    // splits or expands it, and on one line (CR and LF as blanks, as the
    // process script prints paths), so it cannot start a line of its own.
    const std::string readlink = IsRootUser(userName) ? "readlink" : "sudo readlink";
    return "pids=(`echo \"\"" + pidList + "\"\"`); " + "for ((i = 0; i < ${#pids[@]}; i++)); do " + "v=`" + readlink +
           " /proc/${pids[$i]}/exe`; printf '%s %s\\n' ${pids[$i]} \"\"${v//[$'\\r\\n']/ }\"\"; " + "done; ";
}

void ResolveExePaths(ConnectionMap& connections, PidHashTable* processes,
                     const std::function<std::vector<std::string>(const std::string& pidList)>& runScript,
                     ExePathFigures& figures) {
    std::vector<ConnectionInfo*> pending;
    boost::unordered_map<int32_t, std::string> paths;
    for (auto& entry : connections) {
        ConnectionInfo& connection = entry.second;
        if (connection.pid == 0) continue;
        const ProcessRecord* process = processes != nullptr ? findValueInHashTable(processes, connection.pid) : nullptr;
        if (process != nullptr && process->exe[0] != '\0') {
            connection.exePath = process->exe;
            ++figures.exeHits;
        } else {
            pending.push_back(&connection);
            paths[static_cast<int32_t>(connection.pid)];
        }
    }
    if (pending.empty()) return;

    // Each process once, however many sockets it holds.
    std::string pidList;
    for (const auto& entry : paths) {
        if (!pidList.empty()) pidList += ' ';
        pidList += std::to_string(entry.first);
    }

    for (const std::string& line : runScript(pidList)) {
        // "<pid> <path>"; a pid alone means readlink found nothing.
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 == line.size()) continue;
        int pid = 0;
        if (!TryParseInt(line.substr(0, blank), pid)) continue;
        std::string path = line.substr(blank + 1);
        if (processes != nullptr) {
            ProcessRecord* process = findValueInHashTable(processes, static_cast<uint32_t>(pid));
            if (process != nullptr) CopyCString(process->exe, path.c_str(), kProcExeSize);
        }
        paths[static_cast<int32_t>(pid)] = std::move(path);
    }

    for (ConnectionInfo* connection : pending) {
        const std::string& path = paths[static_cast<int32_t>(connection->pid)];
        if (path.empty()) {
            ++figures.exeFailures;
        } else {
            ++figures.resolvedCount;
            connection->exePath = path;
        }
    }
}
