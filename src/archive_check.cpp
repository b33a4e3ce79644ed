// Comparing an archive's listing with the data files handed to bsdtar.
#include "archive_check.h"

#include <set>

std::vector<std::string> ListingEntries(const std::string& output) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string entry = output.substr(start, end - start);
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        if (!entry.empty()) entries.push_back(entry);
        start = end + 1;
    }
    return entries;
}

std::vector<std::string> MissingFromArchive(const std::vector<std::string>& listed,
                                            const std::vector<std::string>& entries) {
    const std::set<std::string> held(entries.begin(), entries.end());
    std::vector<std::string> missing;
    for (const std::string& name : listed) {
        if (held.count(name) == 0) missing.push_back(name);
    }
    return missing;
}
