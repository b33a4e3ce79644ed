// The processor, host and cloud step's decisions: the commands and their
// limits, the failure of the cpuinfo read, and its stop points inside the
// AISCPUINFO element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/cpu_cloud.h"
#include "scripted_collector.h"

namespace {

const char kTopology[] = "cat /proc/cpuinfo | egrep \"\"core|physical id|processor|siblings\"\"";

TEST(CpuInfoCollectTest, RunsTheHostQueriesTheCloudScriptAndTheTopology) {
    ScriptedCollector c;
    c.runner.Answer("/proc/cpuinfo", {"processor\t: 0", "model name\t: Test CPU"});
    c.runner.Answer("hostname -f", {"db1.example.com"});
    c.runner.Answer(kTopology, {"processor\t: 0", "physical id\t: 0", "siblings\t: 4", "core id\t: 0",
                                "cpu cores\t: 2"});
    c->GetAndSaveCpuInfo("TS");
    const std::vector<RunCall> expected = {
        {"ReadAllText", "/proc/cpuinfo", 0, 0},
        {"RunCmd", "uname -s", 60, 40000},
        {"RunCmd", "uname -n", 60, 40000},
        {"RunCmd", "uname -r", 60, 40000},
        {"RunCmd", "uname -v", 60, 40000},
        {"RunCmd", "uname -m", 60, 40000},
        {"RunWordsLines", "cat /etc/issue | awk 'NR==1'", 20, 40000},
        {"RunWordsLines", "uptime", 20, 40000},
        {"RunWordsLines", "env | grep JAVA_HOME= | cut -d = -f 2-", 20, 40000},
        {"RunWordsLines", "hostname -f", 20, 40000},
        {"RunCmd", GetCloudMetadataScript(), 60, 40000},
        {"RunCmd", kTopology, 60, 40000},
    };
    ASSERT_EQ(c.runner.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].text.substr(0, 40));
        EXPECT_EQ(c.runner.calls[i].form, expected[i].form);
        EXPECT_EQ(c.runner.calls[i].text, expected[i].text);
        EXPECT_EQ(c.runner.calls[i].timeoutSec, expected[i].timeoutSec);
    }
    const std::string data = c.Data();
    EXPECT_TRUE(Contains(data, "AISCPU_19 = \"db1.example.com\""));
    EXPECT_TRUE(Contains(data, "AISCPU_15 = \"No Data\""));
    EXPECT_TRUE(Contains(data, "<AISCPUPROC AISCPUP_1 = \"0\" AISCPUP_2 = \"0\" AISCPUP_3 = \"4\" "));
    EXPECT_TRUE(c.Logged("uptime failed."));
}

TEST(CpuInfoCollectTest, AFailedCpuinfoReadLogsItsErrorLinesAndKeepsTheRecord) {
    ScriptedCollector c;
    c.runner.Answer("/proc/cpuinfo", {"processor\t: 0", "cpu family\t: 6"});
    c->GetCpuInfo();
    ASSERT_EQ(c->CpuInfo().cpuFamily, 6);
    c.runner.answers.erase("/proc/cpuinfo");
    c.runner.Fail("/proc/cpuinfo", {"cat: /proc/cpuinfo: Permission denied"});
    c->GetCpuInfo();
    EXPECT_TRUE(c.Logged("Getting CPU info failed"));
    EXPECT_TRUE(c.Logged("Error message = cat: /proc/cpuinfo: Permission denied"));
    EXPECT_EQ(c->CpuInfo().cpuFamily, 6);
}

TEST(CpuInfoCollectTest, EachStopPointEndsTheElementThenClosesTheFile) {
    // The run after which each stop poll of the element comes.
    for (const char* stopAfter : {"/proc/cpuinfo", "uname -r", "uptime"}) {
        SCOPED_TRACE(stopAfter);
        ScriptedCollector c;
        c.StopAt(stopAfter);
        c->GetAndSaveCpuInfo("TS");
        ASSERT_FALSE(c.runner.calls.empty());
        EXPECT_EQ(c.runner.calls.back().text, stopAfter);
        EXPECT_EQ(c->DataFile(), nullptr);
        const std::string data = c.Data();
        EXPECT_TRUE(Contains(data, "></AISCPUINFO>\r\n</RAZuzid>")) << data;
    }
}

}  // namespace
