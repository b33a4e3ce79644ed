// Identification of the Linux distribution and kernel: the record, and the
// parsers of the release files. The parsers are pure; DetectOs (a member of
// the collector) reads the files and runs uname.
#pragma once

#include <string>
#include <vector>

struct OsInfo {
    std::string id;
    std::string prettyName;
    std::string versionId;
    std::string version;
    std::string idLike;
    std::string variantId;
    std::string patchLevel;
    std::string kernelRelease;
    std::string unameAll;
};

// KEY=value lines of /etc/os-release; double quotes are dropped wherever
// they stand, a later key replaces an earlier one.
void ParseOsRelease(const std::vector<std::string>& lines, OsInfo& info);
// /etc/redhat-release: the name, the major version and rhel or centos.
void ParseRedhatRelease(const std::vector<std::string>& lines, OsInfo& info);
// /etc/SuSE-release: the name, VERSION = and PATCHLEVEL = lines.
void ParseSuseRelease(const std::vector<std::string>& lines, OsInfo& info);
