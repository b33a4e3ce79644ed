// The words of the package, disk and mount listing commands and the rpm
// tag count; the mount listing's join run by bash and awk on fixture text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "collectors/system_config.h"
#include "test_support.h"
#include "util.h"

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

// mount prints a source as it was given, line feeds included: each mount
// must come back as one line, its line feeds as blanks, and a listing
// without any stays byte for byte.
TEST(MountListingTest, LineFeedsOfASourceJoinItsLines) {
    if (!Exists("/bin/bash") || std::system("command -v awk >/dev/null") != 0) GTEST_SKIP() << "no bash or awk";
    const std::string folder = FixturePath("synthetic-edges/mount-linefeeds");
    const std::vector<std::string> listing = ReadAllLines(folder + "/mount-l.txt", 100);
    struct Case {
        const char* name;
        std::string mountInfo;
        std::vector<std::string> expected;
    } cases[] = {
        {"sources with line feeds",
         folder + "/mountinfo",
         {"/dev/vda1 on / type ext4 (rw,relatime)",
          "src forged on /x type ext4 (rw) on /home/u/m type fuse.sshfs (rw,nosuid,nodev,relatime,user_id=1000)",
          "two  lf on /home/u/a?b type tmpfs (rw,relatime)", "back\\012slash on /home/u/back type tmpfs (rw,relatime)",
          "end  on /home/u/end type tmpfs (rw,relatime)"}},
        // Without a readable mount table nothing is joined.
        {"no mount table", folder + "/none", listing},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::vector<std::string> words = MountListingWords({"cat", "'" + folder + "/mount-l.txt'"}, c.mountInfo);
        const std::string out = dir.path + "/out";
        const std::string cmd = "bash '" + dir.Write("cmd.sh", Joined(words)) + "' >'" + out + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()) & 0xff00, 0) << c.name;
        EXPECT_EQ(ReadAllLines(out, 100), c.expected) << c.name;
    }
    // A listing of an ordinary machine is copied unchanged.
    const std::string plain =
        dir.Write("plain", "/dev/vda1 on / type ext4 (rw,relatime)\nproc on /proc type proc (rw)\n");
    const std::string out = dir.path + "/plain.out";
    const std::string script =
        dir.Write("plain.sh", Joined(MountListingWords({"cat", "'" + plain + "'"}, "/proc/self/mountinfo")));
    const std::string cmd = "bash '" + script + "' >'" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFile(out), ReadFile(plain));
}

}  // namespace
