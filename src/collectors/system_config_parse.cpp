// Command words of the system configuration inventory's less obvious
// commands, and the parser of the rpm tag count. Pure.
#include <string>
#include <vector>

#include "collectors/system_config.h"
#include "util.h"

const char kOracleAsmListing[] = "ls -lR /dev/oracleasm/disks | grep -v '^$' | grep -v total";

std::vector<std::string> RpmTagCountWords() {
    return {"rpm",  "--querytags", "|",
            "grep", "-E",          "'^(NAME|VERSION|RELEASE|INSTALLTIME|SIZE|LICENSE|PACKAGER|VENDOR|SUMMARY)$'",
            "|",    "wc",          "-l"};
}

int64_t ParseRpmTagCount(const std::vector<std::string>& lines) {
    return lines.empty() ? -1 : ParseInt64(lines.front());
}

std::vector<std::string> RpmPackageWords(int64_t tagCount) {
    if (tagCount != 9) return {"rpm", "-qia"};
    // rpm turns each two-character \n into a line break: nine lines per
    // package, and no raw line feed in the command.
    const std::string format =
        "'Name: %{NAME}\\nVersion: %{VERSION}\\nRelease: %{RELEASE}\\nInstall Date: %{INSTALLTIME:date}\\n"
        "Size: %{SIZE}\\nLicense: %{LICENSE} \\nPackager: %{PACKAGER}\\nVendor: %{VENDOR}\\n"
        "Summary: %{SUMMARY}\\n'";
    return {"rpm", "-qa", "--queryformat", format};
}

std::vector<std::string> DiskListingWords() {
    return {"ls", "-lR", "/dev/disk/", "|", "grep", "-v", "'^$'", "|", "grep", "-v", "total"};
}
