// The decisions of the disk occupancy, NFS and database steps: the commands
// and their limits, the fall-backs when a command prints nothing, and which
// output lands in which element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/databases.h"
#include "collectors/disks_mounts.h"
#include "scripted_collector.h"

namespace {

// Gives the key under which the runner looks up a run of these words, so an answer and the
// collector's command meet only if both join to the same text: {"stat", "-f"} becomes "stat -f".
std::string J(const std::vector<std::string>& words) { return ScriptedRunner::Join(words); }

// The search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

TEST(DiskOccupancyCollectTest, DfThenLsblkThenMountstats) {
    ScriptedCollector c;
    c.FindTools({{"df", "/bin/df"}});
    c.runner.Answer("/bin/df -PTh",
                    {"Filesystem Type Size Used Avail Use% Mounted on", "/dev/vda1 ext4 20G 5.0G 14G 27% /"});
    c.runner.Answer("cat /proc/mounts", {"/dev/vda1 / ext4 rw,relatime 0 0"});
    c.runner.Answer("COLUMNS=\"999\" lsblk </dev/null", {"NAME MAJ:MIN", "vda 254:0"});
    c.runner.Answer("/proc/1/mountstats", {"device proc mounted on /proc with fstype proc"});
    c->GetAndSaveDiskOccupancyData("TS");
    EXPECT_EQ(c.runner.Texts(), (std::vector<std::string>{"/bin/df -PTh", "cat /proc/mounts",
                                                          "COLUMNS=\"999\" lsblk </dev/null", "/proc/1/mountstats"}));
    for (const RunCall& call : c.runner.calls) {
        if (call.text == "cat /proc/mounts") {
            EXPECT_EQ(call.timeoutSec, 20) << call.text;
        } else if (call.form != "ReadAllText") {
            EXPECT_EQ(call.timeoutSec, 60) << call.text;
        }
    }
    const std::string data = c.Data();
    EXPECT_TRUE(Contains(data, "<AISLSBLK_INFO AISLSBLK_1 = \"vda 254:0\" AISLSBLK_2 = \"TS\" ></AISLSBLK_INFO>"));
    EXPECT_TRUE(Contains(data, "AISMOUNTS_1 = \"device proc mounted on /proc with fstype proc\" "));
    EXPECT_TRUE(Contains(data, "/dev/vda1"));
    EXPECT_FALSE(DataCollectorTestAccess::Tools(*c).useAlternateDf);
}

// df rows are written only for file systems the mount table names; every
// other line but df's own header costs one log line and nothing else.
// Without a whole mount table the rows are read as df printed them, and
// one line says so.
TEST(DiskOccupancyCollectTest, DfRowsAreCheckedAgainstTheMountTable) {
    const char kUnchecked[] = "The mount table could not be read; df rows are taken as df printed them.";
    struct Case {
        const char* name;
        std::vector<std::string> mounts;
        bool mountsTimedOut;
        std::vector<std::string> written;  // AISDU_1 of each element, in order
        int logged;                        // skipped lines
    } cases[] = {
        {"every row named",
         {"/dev/vda1 / ext4 rw 0 0", "fake\\040ext4\\040100G\\04050G\\04050G\\04050%\\040/ /tmp/m fuse.x rw 0 0"},
         false,
         {"/dev/vda1", "fake ext4 100G 50G 50G 50% /"},
         1},
        {"an empty mount table", {}, false, {"/dev/vda1", "fake"}, 1},
        {"a mount table of no mount line", {"", "garbled"}, false, {"/dev/vda1", "fake"}, 1},
        {"a mount table cut by its watchdog", {"/dev/vda1 / ext4 rw 0 0"}, true, {"/dev/vda1", "fake"}, 1},
    };
    for (const Case& c : cases) {
        ScriptedCollector collector;
        collector.FindTools({{"df", "/bin/df"}});
        collector.runner.Answer(
            "/bin/df -PTh",
            {"Welcome to the build host", "Filesystem Type Size Used Avail Use% Mounted on",
             "/dev/vda1 ext4 20G 5.0G 14G 27% /", "fake ext4 100G 50G 50G 50% / fuse.x 1.0K 512 512 50% /tmp/m"});
        collector.runner.Answer("cat /proc/mounts", c.mounts);
        collector.runner.AnswerNothing({"COLUMNS=\"999\" lsblk </dev/null", "lsblk", "/proc/1/mountstats"});
        if (c.mountsTimedOut) collector.runner.TimeOut("cat /proc/mounts");
        collector->GetAndSaveDiskOccupancyData("TS");
        const bool checked = c.name == std::string("every row named");
        EXPECT_EQ(CountOf(ReadFile(collector.LogFile()), kUnchecked), checked ? 0 : 1) << c.name;
        const std::string data = collector.Data();
        std::vector<std::string> written;
        const std::string open = "<AISDUINFO AISDU_1 = \"";
        for (size_t at = data.find(open); at != std::string::npos; at = data.find(open, at + 1)) {
            const size_t start = at + open.size();
            written.push_back(data.substr(start, data.find('"', start) - start));
        }
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(CountOf(ReadFile(collector.LogFile()), "Skipping a df line that is no row of a mounted file system."),
                  c.logged)
            << c.name;
        EXPECT_TRUE(collector.Logged("Line = Welcome to the build host")) << c.name;
        EXPECT_FALSE(DataCollectorTestAccess::Tools(*collector).useAlternateDf) << c.name;
    }
}

TEST(DiskOccupancyCollectTest, SilentDfSwitchesToTheMountTableForGood) {
    ScriptedCollector c;
    c.FindTools({{"df", "/bin/df"}});
    c.runner.Answer("cat /proc/mounts", {"/dev/vda1 / ext4 rw,relatime 0 0", "proc /proc proc rw 0 0"});
    const std::string stat = J({"stat", "-f", "-c", kStatFormatWord, "'/'"});
    c.runner.Answer(stat, {"totalBlocks=1000 freeTotalBlocks=500 freeBlocks=400 blockSize=4096"});
    // df, and the wide lsblk, print nothing.
    c.runner.AnswerNothing({"/bin/df -PTh", "COLUMNS=\"999\" lsblk </dev/null", "lsblk", "/proc/1/mountstats"});
    c->GetAndSaveDiskOccupancyData("TS");
    EXPECT_TRUE(DataCollectorTestAccess::Tools(*c).useAlternateDf);
    EXPECT_TRUE(c.Logged("[INFO] Using alternate df collection."));
    ASSERT_TRUE(c.runner.Ran(stat));
    EXPECT_FALSE(c.runner.Ran(J({"stat", "-f", "-c", kStatFormatWord, "'/proc'"})));
    // lsblk without the wide columns when the first form prints nothing.
    EXPECT_TRUE(c.runner.Ran("lsblk"));
    EXPECT_TRUE(Contains(c.Data(), "/dev/vda1"));

    c.runner.calls.clear();
    c->GetAndSaveDiskOccupancyData("TS");
    EXPECT_FALSE(c.runner.Ran("/bin/df -PTh"));
    EXPECT_TRUE(c.runner.Ran("cat /proc/mounts"));
}

TEST(NfsCollectTest, ServerAndClientFilesFillTheirOwnElements) {
    ScriptedCollector c;
    c.runner.Answer("/proc/net/rpc/nfsd", {"rc 0 0 0"});
    c.runner.Answer("/proc/net/rpc/nfs", {"net 0 0 0 0"});
    c->GetAndSaveNfsInfo("TS");
    EXPECT_EQ(c.runner.Texts(), (std::vector<std::string>{"/proc/net/rpc/nfsd", "/proc/net/rpc/nfs"}));
    const std::string data = c.Data();
    // The two files hold different lines, so a mix-up of the server's and the client's element
    // would show here.
    EXPECT_TRUE(Contains(data, "<AISNFSDINFO AISNFSD_1 = \"rc 0 0 0\" AISNFSD_2 = \"TS\" ></AISNFSDINFO>"));
    EXPECT_TRUE(Contains(data, "<AISNFSINFO AISNFS_1 = \"net 0 0 0 0\" AISNFS_2 = \"TS\" ></AISNFSINFO>"));
}

TEST(NfsCollectTest, AStopMeanwhileClosesTheFile) {
    ScriptedCollector c;
    c.runner.AnswerNothing({"/proc/net/rpc/nfsd", "/proc/net/rpc/nfs"});
    c.StopAt("/proc/net/rpc/nfs");
    c->GetAndSaveNfsInfo("TS");
    EXPECT_EQ(c->DataFile(), nullptr);
}

// Long enough for the step to accept it as an errorlog: with these five lines it does not go on to
// ask the unit file for the working folder.
std::vector<std::string> Errorlog() {
    return {"Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)", "\tDeveloper Edition (64-bit) on Linux", "line 3",
            "line 4", "line 5"};
}

TEST(MsSqlCollectTest, BinaryFromTheUnitFileOrTheDefaultPathCheck) {
    const std::vector<std::string> sudo = {"sudo"};
    struct Case {
        const char* name;
        std::vector<std::string> execStart;
        std::vector<std::string> binaryCheck;
        const char* bin;
    } cases[] = {
        {"unit file", {"/opt/custom/sqlservr"}, {}, "/opt/custom/sqlservr"},
        {"default path exists", {}, {"exists"}, kMsSqlDefaultBinary},
        {"neither", {}, {}, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c("watcher");
        c.runner.Answer(J(MsSqlExecStartWords(sudo)), test.execStart);
        c.runner.Answer(J(MsSqlBinaryCheckWords()), test.binaryCheck);
        c.runner.Answer(J(MsSqlErrorlogWords(sudo, kMsSqlDefaultDataDir)), Errorlog());
        DataCollectorTestAccess::GetMsSqlInfo(*c, "TS");
        EXPECT_EQ(c.runner.Ran(J(MsSqlBinaryCheckWords())), test.execStart.empty());
        EXPECT_FALSE(c.runner.Ran(J(MsSqlWorkingDirWords(sudo))));
        EXPECT_TRUE(Contains(c.Data(), std::string(" bin = \"") + test.bin + "\"")) << c.Data();
    }
}

TEST(MsSqlCollectTest, ShortErrorlogAsksTheUnitFileForTheDataFolder) {
    ScriptedCollector c;
    const std::vector<std::string> none;
    c.runner.Answer(J(MsSqlWorkingDirWords(none)), {"/srv/mssql"});
    c.runner.Answer(J(MsSqlErrorlogWords(none, "/srv/mssql")), Errorlog());
    c.runner.AnswerNothing(
        {J(MsSqlExecStartWords(none)), J(MsSqlBinaryCheckWords()), J(MsSqlErrorlogWords(none, kMsSqlDefaultDataDir))});
    DataCollectorTestAccess::GetMsSqlInfo(*c, "TS");
    EXPECT_TRUE(c.runner.Ran(J(MsSqlErrorlogWords(none, kMsSqlDefaultDataDir))));
    EXPECT_TRUE(Contains(c.Data(), " errorlog = \"" + MsSqlErrorlogPath("/srv/mssql") + "\""));

    ScriptedCollector silent;
    silent.runner.AnswerNothing({J(MsSqlExecStartWords(none)), J(MsSqlBinaryCheckWords()),
                                 J(MsSqlErrorlogWords(none, kMsSqlDefaultDataDir)), J(MsSqlWorkingDirWords(none))});
    DataCollectorTestAccess::GetMsSqlInfo(*silent, "TS");
    EXPECT_FALSE(Contains(silent.Data(), "AISMSSQLINFO"));
}

TEST(OracleCollectTest, RunsTheScriptFileWithItsLineLimitAndLogsTheCount) {
    ScriptedCollector c;
    c.runner.Answer(oracleScriptName, {"not json"});
    DataCollectorTestAccess::GetOracleData(*c, "TS");
    ASSERT_EQ(c.runner.calls.size(), 1u);
    EXPECT_EQ(c.runner.calls[0].form, "RunRemoteCmdFromFile");
    EXPECT_EQ(c.runner.calls[0].maxLines, 40000);
    EXPECT_TRUE(c.Logged("Got 1 lines from oracle script"));
}

}  // namespace
