// The words of the package and disk listing commands and the rpm tag count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/system_config.h"

namespace {

// Joins each command's word list into one string and compares it whole with the expected shell
// text. The number read from the rpm tag count picks the package listing: nine tags give the long
// query format, while 8 and -1 give plain rpm -qia. Joined puts a blank after every word, so the
// expected texts end in one.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += w + " ";
    return text;
}

TEST(PackageCommandTest, RpmTagCountAndListing) {
    EXPECT_EQ(Joined(RpmTagCountWords()),
              "rpm --querytags | grep -E '^(NAME|VERSION|RELEASE|INSTALLTIME|SIZE|LICENSE|PACKAGER|VENDOR|SUMMARY)$' "
              "| wc -l ");
    EXPECT_EQ(ParseRpmTagCount({"9"}), 9);
    EXPECT_EQ(ParseRpmTagCount({"0"}), 0);
    // No output and an error text both give -1, which stays distinct from a real count of 0.
    EXPECT_EQ(ParseRpmTagCount({}), -1);
    EXPECT_EQ(ParseRpmTagCount({"bash: rpm: command not found"}), -1);

    EXPECT_EQ(Joined(RpmPackageWords(8)), "rpm -qia ");
    EXPECT_EQ(Joined(RpmPackageWords(-1)), "rpm -qia ");
    const std::string listing = Joined(RpmPackageWords(9));
    EXPECT_EQ(listing,
              "rpm -qa --queryformat 'Name: %{NAME}\\nVersion: %{VERSION}\\nRelease: %{RELEASE}\\nInstall Date: "
              "%{INSTALLTIME:date}\\nSize: %{SIZE}\\nLicense: %{LICENSE} \\nPackager: %{PACKAGER}\\nVendor: "
              "%{VENDOR}\\nSummary: %{SUMMARY}\\n' ");
    // The format carries a backslash and an n for rpm to expand; a real newline would break up the
    // command.
    EXPECT_EQ(listing.find('\n'), std::string::npos);

    EXPECT_EQ(Joined(DiskListingWords()), "ls -lR /dev/disk/ | grep -v '^$' | grep -v total ");
    EXPECT_STREQ(kOracleAsmListing, "ls -lR /dev/oracleasm/disks | grep -v '^$' | grep -v total");
}

}  // namespace
