// Parsers of lsns output.
#include <map>

#include "collectors/namespaces.h"
#include "util.h"

// Turns lsns output into namespace entries and sets the order in which they are examined. Parsing
// keeps the order of the lines and passes back those it cannot use; ordering is a separate step
// that rearranges the finished list in place by user. The tool path check looks at the text alone:
// a slash marks a path that was found, and the disk is not touched.
bool IsKnownToolPath(const std::string& path) { return !path.empty() && path.find('/') != std::string::npos; }

int64_t ParseHostNetNamespace(const std::vector<std::string>& lines) {
    if (lines.empty()) return -1;
    return ParseInt64(lines[0]);
}

std::vector<NetNamespaceEntry> ParseNetNamespaces(const std::vector<std::string>& lines,
                                                  std::vector<std::string>* skippedLines) {
    std::vector<NetNamespaceEntry> entries;
    for (const std::string& line : lines) {
        const std::vector<std::string> tokens = Split(line, ' ');
        // A namespace printed without a process id cannot be entered; one
        // such line must not cost the others.
        if (tokens.size() < 2) {
            if (skippedLines != nullptr) skippedLines->push_back(line);
            continue;
        }
        // Without a third column the user is -1, not 0, so the entry is never ranked with root's.
        entries.push_back(NetNamespaceEntry{ParseInt64(tokens[0]), ParseInt64(tokens[1]),
                                            tokens.size() > 2 ? ParseInt64(tokens[2]) : -1});
    }
    return entries;
}

void OrderNamespacesForSampling(std::vector<NetNamespaceEntry>& entries) {
    std::vector<NetNamespaceEntry> ordered;
    ordered.reserve(entries.size());
    // Each user's entries, users in the order of their first entry.
    std::vector<int64_t> users;
    std::map<int64_t, std::vector<NetNamespaceEntry>> byUser;
    for (const NetNamespaceEntry& entry : entries) {
        if (entry.uid == 0) {
            ordered.push_back(entry);
            continue;
        }
        std::vector<NetNamespaceEntry>& own = byUser[entry.uid];
        // The list is empty only before a user's first entry, so each user is noted once.
        if (own.empty()) users.push_back(entry.uid);
        own.push_back(entry);
    }
    // Users 0, 5, 5, 7, 0 come out as 0, 0, 5, 7, 5: root's were taken above, turn 0 takes one
    // each of 5 and 7, turn 1 the second of 5.
    for (size_t turn = 0; ordered.size() < entries.size(); ++turn) {
        for (int64_t uid : users) {
            const std::vector<NetNamespaceEntry>& own = byUser[uid];
            if (turn < own.size()) ordered.push_back(own[turn]);
        }
    }
    entries.swap(ordered);
}
