#include "temp_files.h"

#include <cstdlib>

#include "dataretrieval.h"

namespace {
// Reads a run of digits at text[*at], at most ten; false when there is none.
bool ReadNumber(const std::string& text, size_t* at, uint64_t* value) {
    const size_t start = *at;
    *value = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 10) {
        *value = *value * 10 + static_cast<uint64_t>(text[*at] - '0');
        ++*at;
    }
    return *at > start && (*at == text.size() || text[*at] < '0' || text[*at] > '9');
}
}  // namespace

std::string MakeTempFileTag(uint32_t pid, unsigned long runner) {
    return std::to_string(pid) + "_" + std::to_string(runner);
}

bool ParseTempFileName(const std::string& name, const std::string& key, uint32_t* pid) {
    const std::string prefix = key + "_";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    size_t at = prefix.size();
    uint64_t owner = 0;
    uint64_t runner = 0;
    if (!ReadNumber(name, &at, &owner) || at >= name.size() || name[at] != '_') return false;
    ++at;
    if (!ReadNumber(name, &at, &runner) || at >= name.size() || name[at] != '_') return false;
    ++at;
    const std::string suffix = name.substr(at);
    if (suffix != stdoutFileName && suffix != stderrFileName) return false;
    if (owner == 0 || owner > UINT32_MAX) return false;
    *pid = static_cast<uint32_t>(owner);
    return true;
}
