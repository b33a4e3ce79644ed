// Parsers of the release files. Pure: they take the lines a read returned.
#include "collectors/os_identification.h"
#include "util.h"

namespace {
struct OsReleaseKey {
    const char* prefix;
    std::string OsInfo::*field;
};

// Tested in this order, the first match wins ("ID=" before "ID_LIKE=" is
// harmless: "ID_LIKE=..." does not start with "ID=").
const OsReleaseKey kOsReleaseKeys[] = {
    {"ID=", &OsInfo::id},           {"VERSION_ID=", &OsInfo::versionId},
    {"ID_LIKE=", &OsInfo::idLike},  {"PRETTY_NAME=", &OsInfo::prettyName},
    {"VERSION=", &OsInfo::version}, {"VARIANT_ID=", &OsInfo::variantId},
};
}  // namespace

void ParseOsRelease(const std::vector<std::string>& lines, OsInfo& info) {
    for (const std::string& line : lines) {
        for (const OsReleaseKey& key : kOsReleaseKeys) {
            if (!StartsWith(line, key.prefix)) continue;
            std::string value = line.substr(std::string(key.prefix).size());
            info.*key.field = RemoveQuotes(value);
            break;
        }
    }
}

void ParseRedhatRelease(const std::vector<std::string>& lines, OsInfo& info) {
    if (lines.empty()) return;
    for (const std::string& line : lines) {
        info.prettyName = lines.front();
        const size_t release = line.find("release");
        if (release == std::string::npos) break;
        // The word and the blank after it.
        const size_t start = release + 8;
        if (start > line.size()) break;
        const size_t dot = line.find('.', release);
        if (dot == std::string::npos) break;
        // "release.7" puts the dot before the number would start: no number.
        info.versionId = dot > start ? line.substr(start, dot - start) : std::string();
        info.id = StartsWith(line, "Red Hat") ? "rhel" : "centos";
    }
}

void ParseSuseRelease(const std::vector<std::string>& lines, OsInfo& info) {
    bool first = true;
    for (const std::string& line : lines) {
        if (first) {
            info.prettyName = line;
            info.id = line.find("Enterprise") != std::string::npos ? "sles" : "opensuse";
            first = false;
        }
        // The file writes its keys at the start of the line: the value
        // follows "VERSION = " (10 characters) and "PATCHLEVEL = " (13).
        if (line.find("VERSION = ") != std::string::npos) info.versionId = line.substr(10);
        if (line.find("PATCHLEVEL = ") != std::string::npos) {
            info.patchLevel = line.substr(13);
            info.version = info.versionId + " SP" + info.patchLevel;
        }
    }
}
