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

// The runs of the CPU step, each printing nothing unless the test scripted
// an answer.
void ScriptCpuStep(ScriptedRunner& runner) {
    runner.AnswerNothing({"/proc/cpuinfo", "uname -s", "uname -n", "uname -r", "uname -v", "uname -m",
                          "cat /etc/issue | awk 'NR==1'", "uptime", "env | grep JAVA_HOME= | cut -d = -f 2-",
                          "hostname -f", GetCloudMetadataScript(), kTopology});
}

TEST(CpuInfoCollectTest, RunsTheHostQueriesTheCloudScriptAndTheTopology) {
    ScriptedCollector c;
    c.runner.Answer("/proc/cpuinfo", {"processor\t: 0", "model name\t: Test CPU"});
    c.runner.Answer("hostname -f", {"db1.example.com"});
    c.runner.Answer(kTopology,
                    {"processor\t: 0", "physical id\t: 0", "siblings\t: 4", "core id\t: 0", "cpu cores\t: 2"});
    ScriptCpuStep(c.runner);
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
    DataCollectorTestAccess::GetCpuInfo(*c);
    ASSERT_EQ(DataCollectorTestAccess::CpuInfo(*c).cpuFamily, 6);
    c.runner.answers.erase("/proc/cpuinfo");
    c.runner.Fail("/proc/cpuinfo", {"cat: /proc/cpuinfo: Permission denied"});
    DataCollectorTestAccess::GetCpuInfo(*c);
    EXPECT_TRUE(c.Logged("Getting CPU info failed"));
    EXPECT_TRUE(c.Logged("Error message = cat: /proc/cpuinfo: Permission denied"));
    EXPECT_EQ(DataCollectorTestAccess::CpuInfo(*c).cpuFamily, 6);
}

TEST(CpuInfoCollectTest, EachStopPointEndsTheElementThenClosesTheFile) {
    // The run after which each stop poll of the element comes.
    for (const char* stopAfter : {"/proc/cpuinfo", "uname -r", "uptime"}) {
        SCOPED_TRACE(stopAfter);
        ScriptedCollector c;
        ScriptCpuStep(c.runner);
        c.StopAt(stopAfter);
        c->GetAndSaveCpuInfo("TS");
        ASSERT_FALSE(c.runner.calls.empty());
        EXPECT_EQ(c.runner.calls.back().text, stopAfter);
        EXPECT_EQ(c->DataFile(), nullptr);
        const std::string data = c.Data();
        EXPECT_TRUE(Contains(data, "></AISCPUINFO>\r\n</RAZuzid>")) << data;
    }
}

// A run that did not end on its own is no answer: the element ends after
// the attribute written last, as at a stop point, and no fallback value
// stands in for what was never heard.
TEST(CpuInfoCollectTest, ACutRunEndsTheElementAfterTheAttributeWrittenLast) {
    enum class Cut { StopDuring, Stall, Drop };
    const struct {
        const char* name;
        Cut how;
        const char* run;       // the run cut, or the one whose connection drops first
        const char* lastKept;  // the attribute the element ends after
        const char* firstLost;
    } cases[] = {
        {"a stop during uname -v", Cut::StopDuring, "uname -v", "AISCPU_9 = \"5.10\" ", "AISCPU_10"},
        {"uptime's client ended at the local bound", Cut::Stall, "uptime", "AISCPU_14 = \"Debian\" ", "AISCPU_15"},
        // Its silence was never the machine's: no "unknown" stands in for it.
        {"uname -v lost the connection", Cut::Drop, "uname -v", "AISCPU_9 = \"5.10\" ", "AISCPU_10"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c;
        ScriptCpuStep(c.runner);
        c.runner.Answer("/proc/cpuinfo", {"processor\t: 0", "model name\t: Test CPU"});
        c.runner.Answer("uname -r", {"5.10"});
        c.runner.Answer("uname -v", {"#1 SMP"});
        c.runner.Answer("uname -m", {"x86_64"});
        c.runner.Answer("cat /etc/issue | awk 'NR==1'", {"Debian"});
        c.runner.Answer("uptime", {"up 3 days"});
        if (test.how == Cut::StopDuring) c.runner.StopDuring(*c, test.run);
        if (test.how == Cut::Stall) c.runner.Stall(test.run);
        if (test.how == Cut::Drop) c.runner.Drop(test.run);
        c->GetAndSaveCpuInfo("TS");
        const std::string data = c.Data();
        EXPECT_TRUE(Contains(data, std::string(test.lastKept) + "></AISCPUINFO>")) << data;
        EXPECT_FALSE(Contains(data, test.firstLost)) << data;
        EXPECT_FALSE(Contains(data, "No Data")) << data;
        EXPECT_FALSE(c.Logged("uptime failed."));
        // Nothing after the element: the rest of the call starts no run.
        EXPECT_FALSE(c.runner.Ran(kTopology));
        EXPECT_FALSE(Contains(data, "<AISCPUPROC"));
    }
    // A cpuinfo read that was not started leaves the whole element unread.
    ScriptedCollector unread;
    unread.runner.Drop("true");
    unread.runner.RunCmd("true", 20, 40000);
    unread->GetAndSaveCpuInfo("TS");
    EXPECT_FALSE(Contains(unread.Data(), "<AISCPUINFO"));
    EXPECT_FALSE(unread.Logged("Getting CPU info failed"));
}

}  // namespace
