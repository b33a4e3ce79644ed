// Disk occupancy, NFS statistics and the database probes end to end: the
// members run against the test target (this machine through the real sshd
// and plink), and the data file they wrote is checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "collector_fixture.h"
#include "datacollector.h"
#include "test_target.h"
#include "util.h"

namespace {

const char kTs[] = "2024-03-05 10:00:00.654321";

// How often needle occurs in text.
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// The attributes of every element called name in the data file, in order.
std::vector<std::map<std::string, std::string>> Elements(const std::string& xml, const std::string& name) {
    std::vector<std::map<std::string, std::string>> found;
    const std::regex element("<" + name + " ((?:[A-Z0-9_]+ = \"[^\"]*\" )*)></" + name + ">");
    const std::regex attr("([A-Z0-9_]+) = \"([^\"]*)\" ");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element); it != std::sregex_iterator(); ++it) {
        std::map<std::string, std::string> values;
        const std::string attrs = (*it)[1];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attr); a != std::sregex_iterator(); ++a) {
            values[(*a)[1]] = (*a)[2];
        }
        found.push_back(values);
    }
    return found;
}

std::vector<std::string> LocalLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The device of "/" in this machine's mount table, as the target sees it.
std::string RootDevice() {
    for (const std::string& line : LocalLines("/proc/mounts")) {
        std::istringstream fields(line);
        std::string device, mountPoint;
        fields >> device >> mountPoint;
        if (mountPoint == "/") return device;
    }
    return "";
}

void Finish(TargetCollector& c) {
    if (c->DataFile() != nullptr) c->CloseDataFile();
}

class DisksNfsE2E : public TargetSuite {};

TEST_F(DisksNfsE2E, OccupancyFromDfBlockDevicesAndMountStatistics) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    DataCollectorTestAccess::SetFullCmdPaths(*c);
    c->GetAndSaveDiskOccupancyData(kTs);
    Finish(c);
    const std::string xml = c.OnlyDataFile();
    ASSERT_FALSE(xml.empty());
    EXPECT_FALSE(DataCollectorTestAccess::Tools(*c).useAlternateDf);

    const auto du = Elements(xml, "AISDUINFO");
    ASSERT_FALSE(du.empty()) << xml;
    EXPECT_EQ(CountOf(xml, "<AISDUINFO "), static_cast<int>(du.size())) << "every element is well formed";
    bool sawRoot = false;
    for (const auto& e : du) {
        EXPECT_EQ(e.at("AISDU_7"), kTs);
        EXPECT_NE(e.at("AISDU_1"), "Filesystem") << "the header is no file system";
        EXPECT_TRUE(std::regex_match(e.at("AISDU_5"), std::regex("[0-9]+%|-"))) << e.at("AISDU_5");
        if (e.at("AISDU_6") == "/") {
            sawRoot = true;
            EXPECT_EQ(e.at("AISDU_1"), RootDevice());
        }
    }
    EXPECT_TRUE(sawRoot) << xml;
    EXPECT_LT(xml.find("AISDU_8 = \""), xml.find("AISDU_7 = \"")) << "AISDU_8 is written before AISDU_7";

    const auto lsblk = Elements(xml, "AISLSBLK_INFO");
    ASSERT_FALSE(lsblk.empty());
    EXPECT_TRUE(StartsWith(lsblk[0].at("AISLSBLK_1"), "NAME")) << lsblk[0].at("AISLSBLK_1");
    EXPECT_EQ(lsblk[0].at("AISLSBLK_2"), kTs);

    // PID 1's mounts are the machine's, whatever namespace the SSH session has.
    const std::vector<std::string> mountstats = LocalLines("/proc/1/mountstats");
    const auto stats = Elements(xml, "AISMOUNTSINFO");
    ASSERT_EQ(stats.size(), mountstats.size());
    EXPECT_EQ(stats[0].at("AISMOUNTS_1"), EscapeXml(mountstats[0], true, false));
    EXPECT_EQ(stats[0].at("AISMOUNTS_2"), kTs);
}

// The tools found, and over the df found a script that prints nothing and
// counts its runs in the file calls.
void SilentDf(TargetCollector& c, const std::string& calls) {
    DataCollectorTestAccess::SetFullCmdPaths(*c);
    const std::string found = DataCollectorTestAccess::Tools(*c).dfPath;
    ASSERT_NE(found.find('/'), std::string::npos) << found;
    const std::string df = c.Dir() + "/df";
    std::ofstream(df) << "#!/bin/sh\necho run >> '" << calls << "'\n";
    ASSERT_EQ(std::system(("chmod 755 '" + df + "'").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(c.BindOver(found, df));
}

TEST_F(DisksNfsE2E, SilentDfSwitchesToTheMountTableOnce) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const std::string calls = c.Dir() + "/df-calls";
    ASSERT_NO_FATAL_FAILURE(SilentDf(c, calls));

    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    const long long rootTotalKb = static_cast<long long>(root.f_blocks) * static_cast<long long>(root.f_frsize) / 1024;

    for (int step = 0; step < 2; ++step) {
        c->GetAndSaveDiskOccupancyData(kTs);
        EXPECT_TRUE(DataCollectorTestAccess::Tools(*c).useAlternateDf);
    }
    Finish(c);
    EXPECT_EQ(LocalLines(calls).size(), 1u) << "df is not run again once it printed nothing";
    EXPECT_EQ(CountOf(c.LogText(), "GetAndSaveDiskOccupancyData(), datacollector.cpp"), 1) << c.LogText();
    EXPECT_TRUE(std::regex_search(c.LogText(), std::regex("GetAndSaveDiskOccupancyData\\(\\), datacollector\\.cpp, "
                                                          "[0-9]+: \\[INFO\\] Using alternate df collection\\.")))
        << "logged without the uuid: " << c.LogText();

    const std::string xml = c.OnlyDataFile();
    int roots = 0;
    for (const auto& e : Elements(xml, "AISDUINFO")) {
        EXPECT_TRUE(StartsWith(e.at("AISDU_1"), "/dev/")) << e.at("AISDU_1");
        EXPECT_TRUE(std::regex_match(e.at("AISDU_2"), std::regex("-?[0-9]+k")));
        if (e.at("AISDU_6") != "/") continue;
        ++roots;
        EXPECT_EQ(e.at("AISDU_1"), RootDevice());
        EXPECT_EQ(e.at("AISDU_2"), std::to_string(rootTotalKb) + "k");
        EXPECT_TRUE(std::regex_match(e.at("AISDU_5"), std::regex("[0-9]+%"))) << e.at("AISDU_5");
        EXPECT_EQ(e.at("AISDU_8"), "ext4") << "this machine's root file system";
    }
    EXPECT_EQ(roots, 2) << "one record of / per step: " << xml;
}

// A mount point that any user can make with a user namespace or FUSE: a line
// feed in its name, which /proc/mounts writes as \012. Mounted inside the
// target's own mount namespace, so this machine never sees it.
TEST_F(DisksNfsE2E, AMountPointWithALineFeedIsSkippedWithOneLogLine) {
    TempDir dir;
    const std::string source = dir.path + "/source";
    const std::string mountPoint = dir.path + "/mnt\nx";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    const std::string sshd = target_->Get("SSHD_PID");
    const CapturedRun mount = RunCaptured({"nsenter", "-t", sshd, "-m", "mount", "--bind", source, mountPoint});
    ASSERT_EQ(mount.exitCode, 0) << mount.err;

    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    // The mount table's way, which a silent df switches to at once.
    ASSERT_NO_FATAL_FAILURE(SilentDf(c, c.Dir() + "/df-calls"));
    c->GetAndSaveDiskOccupancyData(kTs);
    EXPECT_TRUE(DataCollectorTestAccess::Tools(*c).useAlternateDf);
    Finish(c);
    RunCaptured({"nsenter", "-t", sshd, "-m", "umount", mountPoint});

    const std::string xml = c.OnlyDataFile();
    int roots = 0;
    for (const auto& e : Elements(xml, "AISDUINFO")) {
        EXPECT_EQ(e.at("AISDU_6").find(dir.path), std::string::npos) << e.at("AISDU_6");
        roots += e.at("AISDU_6") == "/" ? 1 : 0;
    }
    EXPECT_EQ(roots, 1) << "the other mounts are measured: " << xml;
    EXPECT_EQ(CountOf(c.LogText(), "Mount point holds a line break; skipped. Line = "), 1) << c.LogText();
    EXPECT_EQ(CountOf(c.LogText(), dir.path + "/mnt\\012x"), 1) << c.LogText();
    std::istringstream log(c.LogText());
    for (std::string line; std::getline(log, line);) {
        EXPECT_TRUE(std::regex_match(line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*\r")))
            << line;
    }
}

// A file system whose name is a whole df row (any user can choose the name
// of a FUSE mount; tmpfs takes any name too), mounted in the target's own
// mount namespace: its row is its own, and "/" keeps its real one.
TEST_F(DisksNfsE2E, AFileSystemNamedLikeARowForgesNoRow) {
    TempDir dir;
    const std::string mountPoint = dir.path + "/my  disk";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    const std::string name = "fake ext4 100G 50G 50G 50% /";
    const std::string sshd = target_->Get("SSHD_PID");
    const CapturedRun mount =
        RunCaptured({"nsenter", "-t", sshd, "-m", "mount", "-t", "tmpfs", "-o", "size=1m", name, mountPoint});
    ASSERT_EQ(mount.exitCode, 0) << mount.err;

    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    DataCollectorTestAccess::SetFullCmdPaths(*c);
    c->GetAndSaveDiskOccupancyData(kTs);
    Finish(c);
    RunCaptured({"nsenter", "-t", sshd, "-m", "umount", mountPoint});

    const std::string xml = c.OnlyDataFile();
    int roots = 0;
    int forged = 0;
    for (const auto& e : Elements(xml, "AISDUINFO")) {
        if (e.at("AISDU_6") == "/") {
            ++roots;
            EXPECT_EQ(e.at("AISDU_1"), RootDevice());
        }
        if (e.at("AISDU_1") == name) {
            ++forged;
            EXPECT_EQ(e.at("AISDU_6"), dir.path + "/my disk");
            EXPECT_EQ(e.at("AISDU_8"), "tmpfs");
            EXPECT_EQ(e.at("AISDU_2"), "1.0M");
        }
        EXPECT_NE(e.at("AISDU_1"), "fake") << xml;
    }
    EXPECT_EQ(roots, 1) << xml;
    EXPECT_EQ(forged, 1) << xml;
}

// df prints a TAB or a line feed of a mount point as '?': such a row is
// still matched against the mount table (which writes \011 and \012), and
// written with the mount point as df printed it.
TEST_F(DisksNfsE2E, MountPointsWithControlCharactersKeepTheirDfRows) {
    TempDir dir;
    const std::string sshd = target_->Get("SSHD_PID");
    const std::vector<std::string> points = {dir.path + "/tab\tx", dir.path + "/line\nfeed"};
    for (const std::string& point : points) {
        ASSERT_EQ(::mkdir(point.c_str(), 0755), 0);
        const CapturedRun mount =
            RunCaptured({"nsenter", "-t", sshd, "-m", "mount", "-t", "tmpfs", "-o", "size=1m", "ctl", point});
        ASSERT_EQ(mount.exitCode, 0) << mount.err;
    }

    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    DataCollectorTestAccess::SetFullCmdPaths(*c);
    c->GetAndSaveDiskOccupancyData(kTs);
    Finish(c);
    for (const std::string& point : points) RunCaptured({"nsenter", "-t", sshd, "-m", "umount", point});

    const std::string xml = c.OnlyDataFile();
    std::vector<std::string> written;
    for (const auto& e : Elements(xml, "AISDUINFO")) {
        if (e.at("AISDU_1") == "ctl") written.push_back(e.at("AISDU_6"));
    }
    EXPECT_EQ(written, (std::vector<std::string>{dir.path + "/tab?x", dir.path + "/line?feed"})) << xml;
    EXPECT_EQ(CountOf(c.LogText(), "no row of a mounted file system"), 0) << c.LogText();
}

TEST_F(DisksNfsE2E, NoNfsNoElementAndAPendingStopClosesTheFile) {
    for (Login login : {Login::Root, Login::Unprivileged}) {
        TargetCollector c(*target_, login);
        ASSERT_TRUE(c.Create());
        DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
        c->SetStopFlag(true);
        c->GetAndSaveNfsInfo(kTs);
        // The statistics files are absent here; the gate opened the file and
        // the stop check closed it before the cycle's own check.
        EXPECT_EQ(c->DataFile(), nullptr) << LoginName(login);
        const std::string xml = c.OnlyDataFile();
        EXPECT_TRUE(std::regex_match(xml, std::regex("<RAZuzid [^>]*>\r?\n</RAZuzid>"))) << xml;
    }
}

// The SQL Server of the fixture moved its data to "/var/opt/mssql data";
// the default folder holds only four lines of a setup run.
const char kMsSqlFixture[] = "mssql2019-ubuntu22.04";

class DatabasesE2E : public TargetSuite {
protected:
    static void SetUpTestSuite() {
        const std::string root = FixturePath(kMsSqlFixture);
        target_ = TestTarget::Start({"--overlay", "/lib/systemd/system=" + root + "/lib/systemd/system", "--overlay",
                                     "/var/opt=" + root + "/var/opt"});
    }
};

TEST_F(DatabasesE2E, MsSqlErrorlogFoundThroughTheUnitFile) {
    const std::string expected =
        "\n\t<AISMSSQLINFO product = \"2023-05-10 09:12:01.11 Server      Microsoft SQL Server 2019 (RTM-CU20) "
        "(KB5024276) - 15.0.4312.2 (X64) \" edition = \"\tDeveloper Edition (64-bit) on Linux (Ubuntu 22.04.2 LTS) "
        "&lt;X64&gt;\" license_info = \"2023-05-10 09:12:01.13 Server      SQL Server detected 1 sockets with 2 cores "
        "per socket and 4 logical processors per socket, 4 total logical processors; using 4 logical processors "
        "based on SQL Server licensing. This is an informational message; no user action is required.\" bin = "
        "\"ExecStartPre=/opt/mssql/bin/check-config\" errorlog = \"/var/opt/mssql data/log/errorlog\" timestamp = \"" +
        std::string(kTs) + "\"></AISMSSQLINFO>";
    for (Login login : {Login::Root, Login::Unprivileged}) {
        TargetCollector c(*target_, login);
        ASSERT_TRUE(c.Create());
        DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
        DataCollectorTestAccess::GetMsSqlInfo(*c, kTs);
        Finish(c);
        const std::string xml = c.OnlyDataFile();
        EXPECT_EQ(CountOf(xml, "<AISMSSQLINFO "), 1) << LoginName(login) << xml;
        EXPECT_NE(xml.find(expected), std::string::npos) << LoginName(login) << xml;
    }
}

TEST_F(DatabasesE2E, OracleScriptSectionsBecomeOneJsonElement) {
    // The target's stand-in script prints no database section.
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    DataCollectorTestAccess::GetOracleData(*c, kTs);
    EXPECT_NE(c.LogText().find("GetOracleData(), datacollector.cpp"), std::string::npos);
    EXPECT_NE(c.LogText().find("4711. Collecting Oracle info..."), std::string::npos) << c.LogText();
    EXPECT_NE(c.LogText().find("4711. Got 2 lines from oracle script"), std::string::npos) << c.LogText();
    Finish(c);
    EXPECT_EQ(c.OnlyDataFile().find("LINUX_ORACLE_DB_DATA"), std::string::npos);

    // The script of a machine with two databases, in the client's folder.
    const std::string script = target_->Get("PLINK_DIR") + "/get_oracle_info.sh";
    const std::string original = ReadFile(script);
    std::ofstream(script, std::ios::binary) << ReadFile(FixturePath("oracle19-two-databases/get_oracle_info.sh"));
    TargetCollector d(*target_, Login::Unprivileged);
    ASSERT_TRUE(d.Create());
    DataCollectorTestAccess::Retrieval(*d).AcceptHostKey();
    DataCollectorTestAccess::GetOracleData(*d, kTs);
    Finish(d);
    std::ofstream(script, std::ios::binary) << original;

    EXPECT_NE(d.LogText().find("Got 22 lines from oracle script"), std::string::npos) << d.LogText();
    EXPECT_NE(d.LogText().find("[WARN] Could not get database SID"), std::string::npos) << d.LogText();
    const std::string xml = d.OnlyDataFile();
    EXPECT_EQ(CountOf(xml, "<LINUX_ORACLE_DB_DATA "), 1) << xml;
    EXPECT_NE(xml.find("\n\t<LINUX_ORACLE_DB_DATA timestamp=\"" + std::string(kTs) +
                       "\" data_per_db='[{\"awrReport\":\"WORKLOAD REPOSITORY report for\\n"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name = &apos;O&apos;&apos;Brien&apos; &amp; dept &lt; 10\\n\",\"dbName\":\"ORCL\""),
              std::string::npos);
    // The JSON's final line feed reaches the file as CR LF just before the
    // apostrophe.
    EXPECT_NE(xml.find("\\\\ back\\n\"}]\r\n'></LINUX_ORACLE_DB_DATA>"), std::string::npos) << xml;
}

}  // namespace
