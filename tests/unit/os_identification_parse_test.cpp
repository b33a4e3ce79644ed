// The release-file parsers on captured files of several distributions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/os_identification.h"
#include "scripted_collector.h"
#include "test_support.h"
#include "util.h"

namespace {

// Checks how the release files of a distribution are turned into an OsInfo. The table test scripts
// each case's fixtures as the answers for the real release-file paths and runs DetectOs, so it
// covers which file wins and when the next one is asked. The tests after it hand lines written in
// place straight to one parser, for input no fixture has. Each of them starts from a fresh OsInfo,
// so a field expected empty was left alone by the parser.
std::vector<std::string> Lines(const std::string& fixture) { return ReadAllLines(FixturePath(fixture), 1000); }

// A null fixture leaves its path without a scripted answer, while a name such as "no/such/file"
// scripts whatever reading a missing fixture gives. The name ends up in the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct OsCase {
    const char* name;
    const char* osRelease;      // fixture or null
    const char* redhatRelease;  // fixture or null
    const char* suseRelease;    // fixture or null
    OsInfo expected;
};

// DetectOs itself on a machine whose release files are the fixtures.
OsInfo Identify(const OsCase& c) {
    ScriptedCollector collector;
    // The kernel asked of uname, and every release file unreadable unless
    // the case names it.
    collector.runner.AnswerNothing(
        {"uname -r", "uname -a", "/etc/os-release", "/etc/redhat-release", "/etc/SuSE-release"});
    if (c.osRelease != nullptr) collector.runner.Answer("/etc/os-release", Lines(c.osRelease));
    if (c.redhatRelease != nullptr) collector.runner.Answer("/etc/redhat-release", Lines(c.redhatRelease));
    if (c.suseRelease != nullptr) collector.runner.Answer("/etc/SuSE-release", Lines(c.suseRelease));
    OsInfo info;
    DataCollectorTestAccess::DetectOs(*collector, info);
    return info;
}

// The trailing fields default to empty, so a case spells out only what it expects to be filled,
// and a field set by mistake still fails the comparison.
OsInfo Os(const char* id, const char* prettyName, const char* versionId, const char* version = "",
          const char* idLike = "", const char* variantId = "", const char* patchLevel = "") {
    OsInfo info;
    info.id = id;
    info.prettyName = prettyName;
    info.versionId = versionId;
    info.version = version;
    info.idLike = idLike;
    info.variantId = variantId;
    info.patchLevel = patchLevel;
    return info;
}

// From "release 7.9.2009" only the digits before the first dot are kept, giving "7". In the sles11
// case the redhat line sets prettyName first and the SuSE file then replaces it; its patch level 4
// also shows up in the version "11 SP4".
const OsCase kCases[] = {
    {"UbuntuQuotedValues", "ubuntu22.04-5.15/etc/os-release", nullptr, nullptr,
     Os("ubuntu", "Ubuntu 22.04.4 LTS", "22.04", "22.04.4 LTS (Jammy Jellyfish)", "debian")},
    {"DebianIgnoresRedhatFile", "debian12-7.3/etc/os-release", "rhel5-2.6.18/etc/redhat-release", nullptr,
     Os("debian", "Debian GNU/Linux 12 (bookworm)", "12", "12 (bookworm)")},
    {"CentosFromRedhatRelease", nullptr, "centos7-3.10/etc/redhat-release", nullptr,
     Os("centos", "CentOS Linux release 7.9.2009 (Core)", "7")},
    {"RhelFromRedhatRelease", nullptr, "rhel5-2.6.18/etc/redhat-release", nullptr,
     Os("rhel", "Red Hat Enterprise Linux Server release 5.11 (Tikanga)", "5")},
    // No ID= line: the redhat line replaces PRETTY_NAME, the rest stays.
    {"OsReleaseWithoutIdFallsBackToRedhat", "inventory/os-release-without-id", "rhel5-2.6.18/etc/redhat-release",
     nullptr, Os("rhel", "Red Hat Enterprise Linux Server release 5.11 (Tikanga)", "5", "8.9", "fedora", "server")},
    // "release" without a dot after it: only the name, then SuSE is asked.
    {"FedoraWithoutDotSetsNameOnly", nullptr, "fedora38-6.2/etc/redhat-release", nullptr,
     Os("", "Fedora release 38 (Thirty Eight)", "")},
    {"SuseEnterpriseWithPatchLevel", nullptr, "fedora38-6.2/etc/redhat-release", "sles11-3.0/etc/SuSE-release",
     Os("sles", "SUSE Linux Enterprise Server 11 (x86_64)", "11", "11 SP4", "", "", "4")},
    {"NothingReadable", "no/such/file", "no/such/file", "no/such/file", Os("", "", "")},
};

class OsIdentificationTest : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsIdentificationTest, FillsTheDistributionFields) {
    const OsCase& c = GetParam();
    const OsInfo info = Identify(c);
    EXPECT_EQ(info.id, c.expected.id);
    EXPECT_EQ(info.prettyName, c.expected.prettyName);
    EXPECT_EQ(info.versionId, c.expected.versionId);
    EXPECT_EQ(info.version, c.expected.version);
    EXPECT_EQ(info.idLike, c.expected.idLike);
    EXPECT_EQ(info.variantId, c.expected.variantId);
    EXPECT_EQ(info.patchLevel, c.expected.patchLevel);
    // DetectOs has to leave these two fields untouched; no case expects a value for them.
    EXPECT_EQ(info.kernelRelease, "");
    EXPECT_EQ(info.unameAll, "");
}

INSTANTIATE_TEST_SUITE_P(Distributions, OsIdentificationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OsCase>& info) { return std::string(info.param.name); });

TEST(OsReleaseTest, QuotesAndRepeatedKeys) {
    OsInfo info;
    // Double quotes go wherever they stand, single quotes and blanks stay;
    // a repeated key wins; ID_LIKE= is not taken for ID=.
    ParseOsRelease({"ID=\"first\"", "ID_LIKE=\"rhel fedora\"", "PRETTY_NAME='It''s \"Linux\" '", "ID=sec\"ond",
                    "VERSION_ID", "NAME=x"},
                   info);
    EXPECT_EQ(info.id, "second");
    EXPECT_EQ(info.idLike, "rhel fedora");
    EXPECT_EQ(info.prettyName, "'It''s Linux '");
    // The VERSION_ID line has no equals sign and therefore sets nothing.
    EXPECT_EQ(info.versionId, "");
}

// The id hangs on a dot after "release": "CentOS release." gets one and "CentOS release" does not.
// A line naming Red Hat gives "rhel", the Rocky and CentOS lines give "centos".
TEST(RedhatReleaseTest, ShortAndOddLines) {
    struct Case {
        const char* line;
        const char* id;
        const char* versionId;
    };
    const Case cases[] = {
        {"Red Hat Enterprise Linux Server release 7.9 (Maipo)", "rhel", "7"},
        {"Rocky Linux release 9.3 (Blue Onyx)", "centos", "9"},
        {"CentOS release", "", ""},
        {"CentOS release.", "centos", ""},  // the number would start at the end
        {"X release.5", "centos", ""},      // the dot stands before the number: no number
        {"no version word 1.2", "", ""},
    };
    for (const Case& c : cases) {
        OsInfo info;
        ParseRedhatRelease({c.line}, info);
        // The whole line becomes prettyName, even where neither id nor version is found.
        EXPECT_EQ(info.prettyName, c.line);
        EXPECT_EQ(info.id, c.id) << c.line;
        EXPECT_EQ(info.versionId, c.versionId) << c.line;
    }
}

// The version number is kept whole here, "13.2" and not "13", unlike in the redhat parser. Without
// a patch level, version stays empty too.
TEST(SuseReleaseTest, OpenSuseWithoutPatchLevel) {
    OsInfo info;
    ParseSuseRelease({"openSUSE 13.2 (x86_64)", "VERSION = 13.2", "CODENAME = Harlequin"}, info);
    EXPECT_EQ(info.id, "opensuse");
    EXPECT_EQ(info.versionId, "13.2");
    EXPECT_EQ(info.version, "");
    EXPECT_EQ(info.patchLevel, "");
}

}  // namespace
