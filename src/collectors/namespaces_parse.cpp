// Parsers of lsns output.
#include "collectors/namespaces.h"
#include "util.h"

// Turns lsns output into namespace entries and sets the order in which they are examined. Parsing
// keeps the order of the lines and passes back those it cannot use; ordering is a separate step
// that rearranges the finished list in place by user. The tool path check looks at the text alone:
// a slash marks a path that was found, and the disk is not touched.
bool IsKnownToolPath(const std::string& path) { return !path.empty() && path.find('/') != std::string::npos; }

bool LsnsAnswered(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.find_first_not_of(' ') != std::string::npos) return true;
    }
    return false;
}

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
        entries.push_back(NetNamespaceEntry{ParseInt64(tokens[0]), ParseInt64(tokens[1])});
    }
    return entries;
}
