// The inventory step's decisions: which commands it runs in which order with
// which limits, the sudo prefix, the operating system detection's file
// order, and where it stops when the stop flag goes up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/databases.h"
#include "collectors/system_config.h"
#include "scripted_collector.h"

namespace {

// Joins words as the runner does when it records a run, so expected and recorded texts can be
// compared as strings.
std::string J(const std::vector<std::string>& words) { return ScriptedRunner::Join(words); }

// Has to run before the step: a tool that was not found keeps its bare name, and the run would
// then read "lvs" instead of "/sbin/lvs". The search's own runs are cleared by FindTools, so the
// recorded calls start with the step's first command.
void SetToolPaths(ScriptedCollector& c) {
    c.FindTools({{"ifconfig", "/sbin/ifconfig"},
                 {"ip", "/sbin/ip"},
                 {"dmidecode", "/usr/sbin/dmidecode"},
                 {"multipath", "/sbin/multipath"},
                 {"mount", "/bin/mount"},
                 {"blkid", "/sbin/blkid"},
                 {"dmsetup", "/sbin/dmsetup"},
                 {"lvs", "/sbin/lvs"},
                 {"pvs", "/sbin/pvs"}});
}

// Every run of one inventory step on a machine that answers nothing, for
// the given sudo prefix ("" or "sudo "). The listings run as RunWords, whose
// completion flags tell whether a listing was cut.
std::vector<RunCall> InventoryRuns(const std::string& sudo) {
    const std::vector<std::string> prefix =
        sudo.empty() ? std::vector<std::string>() : std::vector<std::string>{"sudo"};
    const std::string dataDir = kMsSqlDefaultDataDir;
    return {
        {"RunWords", "uname -r", 20, 40000},
        {"RunWords", "uname -a", 20, 40000},
        {"ReadAllText", "/etc/os-release", 0, 0},
        {"ReadAllText", "/etc/redhat-release", 0, 0},
        {"ReadAllText", "/etc/SuSE-release", 0, 0},
        {"RunWordsLines", "/sbin/ifconfig", 20, 40000},
        {"RunWordsLines", "/sbin/ip -s addr", 20, 40000},
        {"ReadAllText", "/proc/version", 0, 0},
        {"RunWords", "dpkg --get-selections", 20, 40000},
        {"RunWordsLines", J(RpmTagCountWords()), 20, 40000},
        {"RunWords", J(RpmPackageWords(ParseRpmTagCount({}))), 20, 40000},
        {"RunWords", "dpkg -l", 20, 40000},
        {"RunWords", "pkg_info", 20, 40000},
        {"RunWordsLines", J(DiskListingWords()), 20, 40000},
        {"RunCmd", kOracleAsmListing, 60, 40000},
        {"RunWords", sudo + "/usr/sbin/dmidecode -t 1", 20, 40000},
        {"RunWords", sudo + "/usr/sbin/dmidecode -t 3", 20, 40000},
        {"RunWords", sudo + "/usr/sbin/dmidecode -t 4", 20, 40000},
        {"RunWords", sudo + "/usr/sbin/dmidecode -t 7", 20, 40000},
        {"RunWords", sudo + "/usr/sbin/dmidecode -t 17", 20, 40000},
        {"RunWords", sudo + "ls -lR /dev/", 60, 20000},
        {"RunWords", "ls -lR /sys/block/", 60, 20000},
        {"RunWords", "cat /proc/partitions", 20, 40000},
        {"RunWords", "cat /proc/mdstat", 20, 40000},
        {"RunWords", sudo + "/sbin/multipath -ll", 20, 40000},
        {"RunWords", J(MountListingWords({sudo + "/bin/mount", "-l"}, "/proc/self/mountinfo")), 20, 40000},
        {"RunWords", sudo + "/sbin/blkid", 20, 40000},
        {"RunWords", sudo + "/sbin/dmsetup deps", 20, 40000},
        {"RunWords", sudo + "/sbin/lvs", 20, 40000},
        {"RunWords", sudo + "/sbin/pvs", 20, 40000},
        {"RunWords", J(MsSqlExecStartWords(prefix)), 20, 40000},
        {"RunWords", J(MsSqlBinaryCheckWords()), 20, 40000},
        {"RunWords", J(MsSqlErrorlogWords(prefix, dataDir)), 20, 40000},
        {"RunWords", J(MsSqlWorkingDirWords(prefix)), 20, 40000},
        {"RunRemoteCmdFromFile", oracleScriptName, 0, 40000},
    };
}

// Scripts every run of the inventory step to print nothing, unless the test
// scripted an answer already.
void ScriptInventoryRuns(ScriptedCollector& c, const std::string& sudo) {
    for (const RunCall& run : InventoryRuns(sudo)) c.runner.AnswerNothing({run.text});
}

// Both lists have to be complete and in order, since the runs are compared by position. One extra
// run early on would otherwise show as a mismatch in every later one.
void ExpectRuns(const std::vector<RunCall>& actual, const std::vector<RunCall>& expected) {
    // Ends only this function, not the calling test, and keeps the loop from reading past the end
    // of a shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Names the position and the expected command in each failure message, which the bare
        // comparisons below would not show.
        SCOPED_TRACE("run " + std::to_string(i) + ": " + expected[i].text);
        EXPECT_EQ(actual[i].form, expected[i].form);
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_EQ(actual[i].timeoutSec, expected[i].timeoutSec);
        EXPECT_EQ(actual[i].maxLines, expected[i].maxLines);
    }
}

TEST(InventoryCollectTest, RunsEveryCommandInOrderWithItsLimits) {
    for (const char* user : {"root", "watcher"}) {
        SCOPED_TRACE(user);
        ScriptedCollector c(user);
        SetToolPaths(c);
        ScriptInventoryRuns(c, std::string(user) == "root" ? "" : "sudo ");
        c->GetAndSaveSystemConfigData("2024-03-01 10:00:00.1");
        ExpectRuns(c.runner.calls, InventoryRuns(std::string(user) == "root" ? "" : "sudo "));
        EXPECT_TRUE(c.Logged("Warning: /proc/version returned no data."));
        EXPECT_TRUE(c.Logged("Got 0 lines from oracle script"));
    }
}

TEST(InventoryCollectTest, EachStopPointEndsTheStepAtItsCommandAndClosesTheFile) {
    // The command after which each of the step's stop polls comes.
    for (const char* stopAfter : {"/proc/version", "/usr/sbin/dmidecode -t 1", "/usr/sbin/dmidecode -t 17",
                                  "cat /proc/partitions", "/sbin/multipath -ll", "/sbin/dmsetup deps"}) {
        SCOPED_TRACE(stopAfter);
        ScriptedCollector c;
        SetToolPaths(c);
        ScriptInventoryRuns(c, "");
        c.StopAt(stopAfter);
        c->GetAndSaveSystemConfigData("2024-03-01 10:00:00.1");
        ASSERT_FALSE(c.runner.calls.empty());
        EXPECT_EQ(c.runner.calls.back().text, stopAfter);
        EXPECT_EQ(c->DataFile(), nullptr);
        const std::string data = c.Data();
        EXPECT_EQ(data.substr(data.size() - 11), "\n</RAZuzid>");
        EXPECT_TRUE(c.Logged("Changing stopFlag from 0 to 1."));
    }
}

TEST(InventoryCollectTest, LinesBecomeTheirElements) {
    ScriptedCollector c("watcher");
    SetToolPaths(c);
    c.runner.Answer("sudo ls -lR /dev/", {"/dev:", "crw-r--r-- 1 root root 10, 235 autofs"});
    c.runner.Answer("sudo /usr/sbin/dmidecode -t 1", {"\tManufacturer: QEMU"});
    c.runner.Answer("/proc/version", {"Linux version 5.15.0"});
    ScriptInventoryRuns(c, "sudo ");
    c->GetAndSaveSystemConfigData("TS");
    const std::string data = c.Data();
    EXPECT_TRUE(Contains(data, "<AISDEV_FILES AISDEVF_1 = \"/dev:\" AISDEVF_2 = \"TS\" ></AISDEV_FILES>"));
    EXPECT_TRUE(Contains(data, "<AISDMI_SYSTEM AISDMIS_1 = \"\tManufacturer: QEMU\" AISDMIS_2 = \"TS\""));
    EXPECT_TRUE(Contains(data, "Linux version 5.15.0"));
    EXPECT_FALSE(c.Logged("Warning: /proc/version returned no data."));
}

struct OsCase {
    const char* name;
    // Path and lines of the release files that exist in this case; any other path reads as empty.
    std::vector<std::pair<std::string, std::vector<std::string>>> files;
    std::vector<std::string> reads;  // the release files read, in order
    const char* id;
    // The form differs by source: os-release gives 12 without its quotes, the CentOS text 6.10
    // gives only 6, and SUSE gives 11 without the patch level.
    const char* versionId;
};

TEST(DetectOsTest, ReadsTheReleaseFilesInOrderUntilOneNamesTheSystem) {
    const std::vector<OsCase> cases = {
        {"os-release", {{"/etc/os-release", {"ID=debian", "VERSION_ID=\"12\""}}}, {"/etc/os-release"}, "debian", "12"},
        {"redhat",
         {{"/etc/redhat-release", {"CentOS release 6.10 (Final)"}}},
         {"/etc/os-release", "/etc/redhat-release"},
         "centos",
         "6"},
        {"suse",
         {{"/etc/SuSE-release", {"SUSE Linux Enterprise Server 11 (x86_64)", "VERSION = 11", "PATCHLEVEL = 4"}}},
         {"/etc/os-release", "/etc/redhat-release", "/etc/SuSE-release"},
         "sles",
         "11"},
        {"none", {}, {"/etc/os-release", "/etc/redhat-release", "/etc/SuSE-release"}, "", ""},
    };
    for (const OsCase& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c;
        for (const auto& file : test.files) c.runner.Answer(file.first, file.second);
        c.runner.Answer("uname -r", {"6.1.0-18-amd64"});
        c.runner.AnswerNothing({"uname -a", "/etc/os-release", "/etc/redhat-release", "/etc/SuSE-release"});
        OsInfo info;
        DataCollectorTestAccess::DetectOs(*c, info);
        std::vector<std::string> reads;
        for (const RunCall& call : c.runner.calls) {
            if (call.form == "ReadAllText") reads.push_back(call.text);
        }
        EXPECT_EQ(reads, test.reads);
        EXPECT_EQ(info.id, test.id);
        EXPECT_EQ(info.versionId, test.versionId);
        EXPECT_EQ(info.kernelRelease, "6.1.0-18-amd64");
    }
}

}  // namespace
