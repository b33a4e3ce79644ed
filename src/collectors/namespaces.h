// Network namespaces of the Linux machine as lsns lists them. Pure parsers
// of lsns output; the DataCollector members run lsns and keep the results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One network namespace with a process inside it; a number is -1 when its
// text held no digits.
struct NetNamespaceEntry {
    int64_t inode;
    int64_t pid;
};

inline bool operator==(const NetNamespaceEntry& a, const NetNamespaceEntry& b) {
    return a.inode == b.inode && a.pid == b.pid;
}

// A tool path found on the machine: a bare name means it was not found.
bool IsKnownToolPath(const std::string& path);

// "lsns -t net -r -n -o ns -p 1": the first line's leading number, -1 when
// there is no line or it starts with no number.
int64_t ParseHostNetNamespace(const std::vector<std::string>& lines);

// Whether lsns answered at all: lsns exits with an error and prints nothing
// now and then (a process ending during its scan, some control characters
// in a process name), and such a run says nothing about the namespaces. Any
// real listing holds a line, since lsns itself runs in a network namespace.
bool LsnsAnswered(const std::vector<std::string>& lines);

// "lsns -t net -r -n -o ns,pid": one entry per line, in order. A line with
// fewer than two tokens is skipped and handed to skippedLines (when given);
// the entries of the other lines are kept, further tokens ignored.
std::vector<NetNamespaceEntry> ParseNetNamespaces(const std::vector<std::string>& lines,
                                                  std::vector<std::string>* skippedLines);
