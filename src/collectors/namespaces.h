// Network namespaces of the Linux machine as lsns lists them. Pure parsers
// of lsns output; the DataCollector members run lsns and keep the results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One network namespace with a process inside it, and that process's user;
// a number is -1 when its text held no digits (or, for the user, is absent).
struct NetNamespaceEntry {
    int64_t inode;
    int64_t pid;
    int64_t uid = -1;
};

inline bool operator==(const NetNamespaceEntry& a, const NetNamespaceEntry& b) {
    return a.inode == b.inode && a.pid == b.pid;
}

// A tool path found on the machine: a bare name means it was not found.
bool IsKnownToolPath(const std::string& path);

// "lsns -t net -r -n -o ns -p 1": the first line's leading number, -1 when
// there is no line or it starts with no number.
int64_t ParseHostNetNamespace(const std::vector<std::string>& lines);

// "lsns -t net -r -n -o ns,pid,uid": one entry per line, in order. A line
// with fewer than two tokens is skipped and handed to skippedLines (when
// given); the entries of the other lines are kept.
std::vector<NetNamespaceEntry> ParseNetNamespaces(const std::vector<std::string>& lines,
                                                  std::vector<std::string>* skippedLines);

// Puts the (shuffled) entries in the order in which they are examined:
// first root's namespaces, which no other account can make, then those of
// the other users in turns, one of each user per turn, so that one account
// making many namespaces takes no more turns than any other. Within a user
// the order stays as it was.
void OrderNamespacesForSampling(std::vector<NetNamespaceEntry>& entries);
