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

std::vector<std::string> MountListingWords(std::vector<std::string> mountWords, const std::string& mountInfoPath) {
    // The source is the second field after the "-" of a mountinfo line.
    // Written without double quotes (the command line's own quoting) and
    // the same for mawk, gawk and busybox awk.
    static const char kJoinBySourceLineFeeds[] =
        "'BEGIN{while((getline x<ARGV[1])>0){p=split(x,f);for(i=7;i<p&&f[i]!~/^-$/;i++);"
        "j=split(f[i+2],a,/\\\\012/)-1;n[++c]=j>0?j:0}ARGV[1]=z}"
        "k>0{l=l OFS $0;if(!--k)print l;next}{k=n[++m];if(k)l=$0;else print}END{if(k)print l}'";
    mountWords.insert(mountWords.end(), {"|", "awk", kJoinBySourceLineFeeds, mountInfoPath, "-"});
    return mountWords;
}
