// The inventory collectors end to end: processor, host and cloud elements
// and the configuration inventory of the test target, whose fake curl
// answers as an AWS instance (token mode) and whose fake dmidecode prints
// fixed tables; a second target has CentOS release files and no cloud.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "collector_fixture.h"
#include "datacollector.h"
#include "test_support.h"
#include "test_target.h"
#include "util.h"

namespace {

// Runs the inventory collection against a test target and searches the resulting data file for the
// expected XML text. A suite starts its target once with options for the fake tools, and its tests
// share it through target_, while each test or login gets a collector of its own. The order
// matters: Create(), then AcceptHostKey(), then the collection, and the data file is closed before
// it is read because the checks want the root's end tag as its last bytes. Since the target is
// this machine, expected values such as the kernel release are read locally at run time. kTs is
// passed in as the time stamp and must come back unchanged.
const char kTs[] = "2024-03-01 22:00:01.5";

// Counts matches that do not overlap, as the search resumes behind each hit: "aa" is found twice
// in "aaaa". The text searched for must not be empty, or the position would never advance and the
// loop would not end.
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Without a line end find() gives npos and substr() keeps the whole output, so empty output gives
// "". The exit code is not looked at.
std::string LocalFirstLine(const std::vector<std::string>& argv) {
    const CapturedRun run = RunCaptured(argv);
    return run.out.substr(0, run.out.find('\n'));
}

// Every element the family writes is closed, and the root is closed last.
void ExpectWellFormed(const std::string& xml, const std::vector<std::string>& names) {
    // The space after the name keeps a longer name with the same beginning out of the count. A
    // name that is missing altogether passes with 0 == 0, so tests that need an element check for
    // it themselves.
    for (const std::string& name : names) {
        EXPECT_EQ(CountOf(xml, "<" + name + " "), CountOf(xml, "></" + name + ">")) << name;
    }
    const std::string end = "</RAZuzid>";
    // Must come before the subtraction below, which would wrap around for a text shorter than the
    // end tag.
    ASSERT_GE(xml.size(), end.size());
    EXPECT_EQ(xml.substr(xml.size() - end.size()), end);
}

class InventoryE2E : public TargetSuite {
protected:
    static void SetUpTestSuite() {
        target_ = TestTarget::Start({"--curl-variant", "aws", "--fake-dmidecode", "always"});
    }
};

TEST_F(InventoryE2E, CpuHostAndCloudElements) {
    TargetCollector c(*target_, Login::Unprivileged);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    ASSERT_TRUE(c->Initialization());
    const std::string startTime = DataCollectorTestAccess::StartTime(*c);
    ASSERT_FALSE(startTime.empty());
    c->GetAndSaveCpuInfo(kTs);
    c->CloseDataFile();
    const std::string xml = c.OnlyDataFile();
    ExpectWellFormed(xml, {"AISCPUINFO", "AISCLOUDINFO", "AISCPUPROC"});

    ASSERT_EQ(CountOf(xml, "<AISCPUINFO "), 1) << xml;
    const std::string modelName =
        LocalFirstLine({"sh", "-c", "grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//'"});
    if (!modelName.empty()) {
        EXPECT_NE(xml.find("AISCPU_2 = \"" + EscapeXml(modelName, true, false) + "\" "), std::string::npos) << xml;
    }
    EXPECT_NE(xml.find("AISCPU_7 = \"Linux\" AISCPU_8 = \"" + LocalFirstLine({"uname", "-n"}) + "\" AISCPU_9 = \"" +
                       LocalFirstLine({"uname", "-r"}) + "\" "),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("AISCPU_12 = \"" + startTime + "\" AISCPU_13 = \"7.1\" "), std::string::npos);
    EXPECT_NE(xml.find("AISCPU_17 = \"2024-03-01 22:00:01.5\" "), std::string::npos);
    EXPECT_EQ(xml.find("AISCPU_18"), std::string::npos);

    // The fake metadata service in token mode, through the real shell.
    EXPECT_NE(xml.find("\n\t<AISCLOUDINFO AISCLOUD_5 = \"2024-03-01 22:00:01.5\" AISCLOUD_1 = \"AWS\" "
                       "AISCLOUD_2 = \"i-0123456789abcdef0\" AISCLOUD_3 = \"t3.medium\" AISCLOUD_4 = \"203.0.113.10\" "
                       "AISCLOUD_7 = \"123456789012\" AISCLOUD_6 = '{\"accountId\":\"123456789012\","),
              std::string::npos)
        << xml;

    const int processors = std::stoi(LocalFirstLine({"sh", "-c", "grep -c ^processor /proc/cpuinfo"}));
    EXPECT_EQ(CountOf(xml, "<AISCPUPROC AISCPUP_1 = \""), processors);
    EXPECT_NE(xml.find("<AISCPUPROC AISCPUP_1 = \"0\" "), std::string::npos);

    const std::string log = c.LogText();
    for (const char* line :
         {"GetAndSaveCpuInfo(), datacollector.cpp", "Saving all CPU related info.", "GetCpuInfo(), datacollector.cpp",
          "Getting CPU info.", "Starting cloud config collection"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Getting CPU info failed"), std::string::npos) << log;
}

TEST_F(InventoryE2E, StopBeforeTheHostFactsLeavesAWellFormedFile) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    c->SetStopFlag(true);
    c->GetAndSaveCpuInfo(kTs);
    EXPECT_EQ(c->DataFile(), nullptr);  // the stop closed it
    const std::string xml = c.OnlyDataFile();
    EXPECT_NE(xml.find(" CPU_FAMILY = \""), std::string::npos) << xml;
    ExpectWellFormed(xml, {"AISCPUINFO"});
    EXPECT_NE(xml.find("\" ></AISCPUINFO>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("AISCPU_7"), std::string::npos);
    EXPECT_EQ(xml.find("AISCLOUDINFO"), std::string::npos);
}

// mount -l prints a mount source as it was given, line feeds included; the
// listing still holds one AISMOUNT_INFO per mount, the source's line feeds
// as blanks, as root and through sudo.
TEST_F(InventoryE2E, AMountSourceWithLineFeedsStaysOneMountElement) {
    TempDir dir;
    const std::string point = dir.path + "/m";
    ASSERT_EQ(::mkdir(point.c_str(), 0755), 0);
    const std::string sshd = target_->Get("SSHD_PID");
    const CapturedRun mount = RunCaptured({"nsenter", "-t", sshd, "-m", "mount", "-t", "tmpfs", "-o", "size=1m",
                                           "src\nforged on /x type ext4 (rw)", point});
    ASSERT_EQ(mount.exitCode, 0) << mount.err;
    for (Login login : {Login::Root, Login::Unprivileged}) {
        TargetCollector c(*target_, login);
        ASSERT_TRUE(c.Create());
        DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
        DataCollectorTestAccess::SetFullCmdPaths(*c);
        c->GetAndSaveSystemConfigData(kTs);
        c->CloseDataFile();
        const std::string xml = c.OnlyDataFile();
        const char* who = LoginName(login);
        // Every element is one whole mount: source, mount point and type.
        // (Their number changes with the network namespaces that other
        // tests of the machine add and remove.)
        const std::string open = "<AISMOUNT_INFO AISMOUNT_1 = \"";
        int elements = 0;
        for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
            const size_t start = at + open.size();
            const std::string line = xml.substr(start, xml.find('"', start) - start);
            EXPECT_TRUE(line.find(" on ") != std::string::npos && line.find(" type ") != std::string::npos)
                << who << ": " << line;
            ++elements;
        }
        EXPECT_GT(elements, 1) << who;
        EXPECT_EQ(
            CountOf(xml, "<AISMOUNT_INFO AISMOUNT_1 = \"src forged on /x type ext4 (rw) on " + point + " type tmpfs ("),
            1)
            << who << xml;
        EXPECT_EQ(CountOf(xml, "AISMOUNT_1 = \"src\""), 0) << who;
        EXPECT_EQ(CountOf(xml, "AISMOUNT_1 = \"forged on"), 0) << who;
    }
    RunCaptured({"nsenter", "-t", sshd, "-m", "umount", point});
}

TEST_F(InventoryE2E, ConfigurationInventoryAsRootAndThroughSudo) {
    for (Login login : {Login::Root, Login::Unprivileged}) {
        TargetCollector c(*target_, login);
        ASSERT_TRUE(c.Create());
        DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
        DataCollectorTestAccess::SetFullCmdPaths(*c);
        c->GetAndSaveSystemConfigData(kTs);
        c->CloseDataFile();
        const std::string xml = c.OnlyDataFile();
        ExpectWellFormed(xml, {"AISIFCONFIG", "AISIPADDR", "AISOSVERSION", "AISINSSOFT", "AISDEVDISKS", "AISDMI_SYSTEM",
                               "AISDMI_CHASSIS", "AISDMI_PROCESSOR", "AISDMI_CACHE", "AISDMI_MEM", "AISDEV_FILES",
                               "AISSYSB_FILES", "AISPARTI_INFO", "AISMDSTAT_INFO", "AISMOUNT_INFO"});
        const char* who = LoginName(login);

        OsInfo local;  // the target is this machine
        ParseOsRelease(ReadAllLines("/etc/os-release", 1000), local);
        ASSERT_FALSE(local.id.empty());
        EXPECT_EQ(DataCollectorTestAccess::DetectedOs(*c).id, local.id) << who;
        EXPECT_EQ(DataCollectorTestAccess::DetectedOs(*c).prettyName, local.prettyName) << who;
        EXPECT_EQ(DataCollectorTestAccess::DetectedOs(*c).kernelRelease, LocalFirstLine({"uname", "-r"})) << who;
        EXPECT_EQ(CountOf(xml, "<AISOSVERSION "), 1) << who;
        EXPECT_NE(xml.find("AISOSV_NAME = \"" + EscapeXml(local.id, true, false) + "\" AISOSV_NAME_LONG = \"" +
                           EscapeXml(local.prettyName, true, false) + "\""),
                  std::string::npos)
            << who;
        std::ifstream version("/proc/version");
        std::string procVersion;
        std::getline(version, procVersion);
        EXPECT_NE(xml.find("<AISOSVERSION AISOSV_1 = \"" + EscapeXml(procVersion, true, false) +
                           "\" AIS_TIMESTAMP = \"2024-03-01 22:00:01.5\""),
                  std::string::npos)
            << who;

        EXPECT_EQ(CountOf(xml, "<AISIPADDR data= \""), 1) << who;
        EXPECT_GT(CountOf(xml, "<AISIFCONFIG AISIFC_1 = \""), 0) << who;
        // dpkg machine: its selections are listed, rpm gives nothing.
        EXPECT_NE(xml.find("<AISINSSOFT AISINS_1 = \""), std::string::npos) << who;
        EXPECT_EQ(xml.find("AISINS_1 = \"Name: "), std::string::npos) << who;
        // The fake dmidecode answers only to root: through sudo for the user.
        EXPECT_NE(xml.find("<AISDMI_SYSTEM AISDMIS_1 = \"\tManufacturer: QEMU\" AISDMIS_2 = \"2024-03-01 22:00:01.5\" "
                           "></AISDMI_SYSTEM>"),
                  std::string::npos)
            << who;
        EXPECT_GT(CountOf(xml, "<AISDMI_MEM "), 0) << who;
        EXPECT_NE(xml.find("<AISPARTI_INFO AISPARTI_1 = \"major minor  #blocks  name\" "), std::string::npos) << who;
        EXPECT_GT(CountOf(xml, "<AISDEV_FILES "), 0) << who;
        EXPECT_GT(CountOf(xml, "<AISMOUNT_INFO "), 0) << who;

        const std::string log = c.LogText();
        EXPECT_NE(log.find("GetAndSaveSystemConfigData(), datacollector.cpp"), std::string::npos) << log;
        EXPECT_NE(log.find("Saving all system config data."), std::string::npos) << log;
        EXPECT_EQ(log.find("Warning: /proc/version returned no data."), std::string::npos) << log;
    }
}

class InventoryCentosE2E : public TargetSuite {
protected:
    static void SetUpTestSuite() {
        target_ = TestTarget::Start({"--etc-overlay", FixturePath("inventory/etc-centos7"), "--curl-variant", "none"});
    }
};

TEST_F(InventoryCentosE2E, RedhatReleaseAndNoCloud) {
    TargetCollector c(*target_, Login::Unprivileged);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    OsInfo os;
    DataCollectorTestAccess::DetectOs(*c, os);
    // The os-release of the overlay has no ID= line.
    EXPECT_EQ(os.id, "centos");
    EXPECT_EQ(os.versionId, "7");
    EXPECT_EQ(os.prettyName, "CentOS Linux release 7.9.2009 (Core)");
    EXPECT_EQ(os.version, "7 (Core)");
    EXPECT_EQ(os.unameAll, LocalFirstLine({"uname", "-a"}));

    c->GetAndSaveCpuInfo(kTs);
    c->CloseDataFile();
    const std::string xml = c.OnlyDataFile();
    EXPECT_EQ(CountOf(xml, "<AISCPUINFO "), 1) << xml;
    EXPECT_EQ(xml.find("AISCLOUDINFO"), std::string::npos) << xml;
    EXPECT_GT(CountOf(xml, "<AISCPUPROC "), 0) << xml;
}

// Something at the metadata address answers every request with an error
// page: status 403 and a body. No provider may be taken for it.
class InventoryForbiddenE2E : public TargetSuite {
protected:
    static void SetUpTestSuite() { target_ = TestTarget::Start({"--curl-variant", "forbidden"}); }
};

TEST_F(InventoryForbiddenE2E, AnErrorPageIsNoCloud) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    c->GetAndSaveCpuInfo(kTs);
    c->CloseDataFile();
    const std::string xml = c.OnlyDataFile();
    EXPECT_EQ(CountOf(xml, "<AISCPUINFO "), 1) << xml;
    EXPECT_EQ(xml.find("AISCLOUDINFO"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("Forbidden"), std::string::npos) << xml;
}

}  // namespace
