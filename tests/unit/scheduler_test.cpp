// The cycle's own handler: an exception that no step handles ends the
// cycle with the data file closed and well-formed, and the call returns 300.
// A call cut short by the rest-of-call rule: the steps it skipped stay due,
// and what the initialisation could not find is found at the next call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "collectors/process_metrics.h"
#include "linuxagentless.h"
#include "process_metrics_test_util.h"
#include "scripted_collector.h"
#include "system_metrics_test_util.h"
#include "util.h"

namespace {

using proctest::Records;
using sysmetrics_test::ProcLines;

TEST(CycleCollectTest, AnExceptionNoStepHandlesClosesTheDataFileAndEndsTheCycle) {
    ScriptedCollector c;
    DataCollectorTestAccess::BuildEventTable(*c);
    // Only the inventory is due: its processor element opens the data file,
    // then the first read of the operating system detection throws.
    OnlyDue(*c, {"sys_config_collection"}, INT64_MAX / 2);
    c.runner.Throw("/etc/os-release");
    // The processor element's commands print nothing.
    c.runner.answerNothingElse = true;

    EXPECT_EQ(c->CollectAndSaveData(), 300);
    EXPECT_TRUE(c.runner.Ran("/etc/os-release"));
    EXPECT_EQ(c->DataFile(), nullptr);
    const std::string data = c.Data();
    EXPECT_NE(data.find("<AISCPUINFO "), std::string::npos) << data;
    EXPECT_EQ(data.substr(data.size() - std::string("</RAZuzid>").size()), "</RAZuzid>") << data;
    EXPECT_TRUE(c.Logged("Exception = unknown exception."));
    EXPECT_TRUE(c.Logged("The function is stopped by an exception."));
    // Nothing after the failed step ran.
    EXPECT_FALSE(c.runner.Ran("/etc/redhat-release"));
}

// ---- a call cut short: the rest-of-call rule costs the runs it skips, and
// nothing that lasts

const char* const kTools[] = {"ifconfig", "ip",    "ss",      "dmidecode", "pvs",  "lvs",    "multipath",
                              "mount",    "blkid", "dmsetup", "df",        "lsns", "nsenter"};
const char kHostNamespace[] = "/usr/bin/lsns -t net -r -n -o ns -p 1";

// A machine that answers every command of the initialisation and of a cycle
// that matters here.
void ScriptMachine(ScriptedRunner& runner, const std::string& sampleFixture = "debian10-4.19") {
    runner.Answer("uname -r", {"6.1.0-18-amd64"});
    runner.Answer("uname -a", {"Linux db1 6.1.0-18-amd64 #1 SMP x86_64 GNU/Linux"});
    runner.Answer("/etc/os-release", ReadAllLines(FixturePath("debian12-7.3/etc/os-release"), 100));
    for (const char* file : {"stat", "meminfo", "diskstats", "net/dev"}) {
        runner.Answer(std::string("/proc/") + file, ProcLines(sampleFixture, file));
    }
    for (const char* tool : kTools)
        runner.Answer(std::string("whereis -b ") + tool, {tool + std::string(": /usr/bin/") + tool});
    runner.Answer("cat /proc/1/cgroup", {"0::/init.scope"});
    runner.Answer("/proc/cpuinfo", {"processor\t: 0", "cpu family\t: 6", "model name\t: Test CPU"});
    runner.Answer(kHostNamespace, {"4026531840"});
    runner.Answer(BuildProcessMetricsScript("root", true),
                  proctest::ScriptOutput("debian12-7.3", "root_with_namespaces.txt"));
    runner.Answer("/proc/version", {"Linux version 6.1.0-18-amd64"});
    runner.Answer("/usr/bin/df -PTh",
                  {"Filesystem Type Size Used Avail Capacity Mounted on", "/dev/sda1 ext4 20G 5.0G 15G 25% /"});
    // df's rows count only for mount points of the mount table.
    runner.Answer("cat /proc/mounts", {"/dev/sda1 / ext4 rw,relatime 0 0"});
    // Whole cycles: every other command of the machine prints nothing.
    runner.answerNothingElse = true;
}

size_t Count(const ScriptedRunner& runner, const std::string& text) {
    size_t count = 0;
    for (const RunCall& call : runner.calls) count += call.text == text;
    return count;
}

// The initialisation's findings are made once for the collector's life: a
// run that lost the machine must not leave them unfound for good. The next
// call looks again, with one line saying what, and collects as after a
// whole initialisation.
TEST(CutCallCollectTest, WhatTheInitializationMissedIsFoundAtTheNextCall) {
    const char* const everything =
        "the first system sample, the OS, the tool paths, the CPU description, the first process table";
    const struct {
        const char* name;
        std::function<void(ScriptedCollector&)> cut;
        bool stops;  // the host stops the collector meanwhile and then clears the flag
        const char* missing;
        size_t statReadsInInit;
    } cases[] = {
        {"the connection drops in the OS detection", [](ScriptedCollector& c) { c.runner.DropRun(3); }, false,
         everything, 0},
        {"a stop ends a run of the OS detection", [](ScriptedCollector& c) { c.runner.StopDuringRun(*c, 3); }, true,
         everything, 0},
        {"the connection drops in the tool search", [](ScriptedCollector& c) { c.runner.Drop("whereis -b lsns"); },
         false, "the tool paths, the CPU description, the first process table", 1},
        {"a stop between two reads of the first sample", [](ScriptedCollector& c) { c.StopAt("/proc/stat"); }, true,
         "the first system sample", 1},
        {"the first host-key run stalls", [](ScriptedCollector& c) { c.runner.Stall(""); }, false,
         "the host key, the first system sample, the OS, the tool paths, the CPU description, the first process "
         "table",
         0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c;
        ScriptMachine(c.runner);
        test.cut(c);
        EXPECT_EQ(LinuxAgentlessInitialization(c.collector.get()), 1);
        EXPECT_EQ(DataCollectorTestAccess::StopFlagIsSet(*c), test.stops) << "a read that was never made stops nothing";
        EXPECT_EQ(Count(c.runner, "/proc/stat"), test.statReadsInInit);
        EXPECT_FALSE(c.Logged("Getting CPU metrics failed."));
        for (const std::string& line : c.Log()) {
            EXPECT_EQ(line.find("Failed to find an executable full path"), std::string::npos) << line;
        }
        c.runner.DropRun(0);
        c.runner.answers.erase("whereis -b lsns");
        c.runner.answers.erase("");
        ScriptMachine(c.runner);
        c.runner.stopAtText.clear();
        c->SetStopFlag(false);

        const size_t scriptRunsBefore = Count(c.runner, BuildProcessMetricsScript("root", true));
        const size_t hostKeyRunsBefore = Count(c.runner, "");
        EXPECT_EQ(c->CollectAndSaveData(), 60);
        EXPECT_TRUE(
            c.Logged(std::string("Looking again for what the initialization could not find: ") + test.missing + "."));
        EXPECT_EQ(Count(c.runner, "") - hostKeyRunsBefore, Contains(test.missing, "host key") ? 1u : 0u);
        EXPECT_EQ(DataCollectorTestAccess::DetectedOs(*c).id, "debian");
        EXPECT_EQ(DataCollectorTestAccess::Tools(*c).ssPath, "/usr/bin/ss");
        EXPECT_EQ(DataCollectorTestAccess::Tools(*c).lsnsPath, "/usr/bin/lsns");
        EXPECT_TRUE(DataCollectorTestAccess::Tools(*c).cgroupAvailable);
        EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), 4026531840);
        EXPECT_EQ(DataCollectorTestAccess::CpuInfo(*c).cpuFamily, 6);
        // The first interval is measured against a first sample of the
        // machine (the same figures here), not against an empty one.
        const std::string data = c.Data();
        EXPECT_TRUE(Contains(data, "<DAISINFO DAIS_1 = \"0\" ")) << data.substr(0, 400);
        EXPECT_TRUE(Contains(data, "AISOSV_NAME = \"debian\""));
        EXPECT_TRUE(Contains(data, "<AIPINFO "));
        // The first process table is taken before the step compares with it.
        const bool tableMissing = Contains(test.missing, "process table");
        EXPECT_EQ(Count(c.runner, BuildProcessMetricsScript("root", true)) - scriptRunsBefore, tableMissing ? 2u : 1u);

        // Found once: the next call only collects.
        const size_t logLines = c.Log().size();
        c.clock.Set(60);
        c->CollectAndSaveData();
        const std::vector<std::string> log = c.Log();
        for (size_t i = logLines; i < log.size(); ++i) EXPECT_EQ(log[i].find("Looking again"), std::string::npos);
    }
}

// A refusal that lasts stops the collector as a failed sample always does,
// one call later: the missing first sample is the first read of that call.
TEST(CutCallCollectTest, ARefusalThatLastsStopsTheCollectorAtTheNextCall) {
    ScriptedCollector c;
    ScriptMachine(c.runner);
    c.runner.Drop("uname -r");
    c.runner.Drop("/proc/stat");
    TestClock& clock = c.clock;
    clock.Set(0);
    ASSERT_TRUE(c->Initialization());
    EXPECT_FALSE(DataCollectorTestAccess::StopFlagIsSet(*c));
    const auto lookups = [&c] {
        size_t count = 0;
        for (const std::string& line : c.Log()) count += line.find("Looking again") != std::string::npos;
        return count;
    };
    EXPECT_EQ(c->CollectAndSaveData(), 300);
    EXPECT_TRUE(DataCollectorTestAccess::StopFlagIsSet(*c));
    EXPECT_TRUE(c.Logged("Getting CPU metrics failed."));
    EXPECT_TRUE(c.Logged(std::string("Error message = ") + kDroppedConnection));
    EXPECT_EQ(lookups(), 1u);
    clock.Set(61);
    EXPECT_EQ(c->CollectAndSaveData(), 300);
    EXPECT_EQ(lookups(), 1u) << "a stopped collector runs nothing";

    // The host clears the flag once the machine answers: all is found.
    c.runner.answers.clear();
    ScriptMachine(c.runner);
    c->SetStopFlag(false);
    clock.Set(122);
    EXPECT_EQ(c->CollectAndSaveData(), 60);
    EXPECT_EQ(lookups(), 2u);
    EXPECT_EQ(DataCollectorTestAccess::DetectedOs(*c).id, "debian");
    EXPECT_TRUE(Contains(c.Data(), "<DAISINFO DAIS_1 = \"0\" "));
}

// A step whose own run hangs until the local bound ends it has had its
// turn: it moves on by the period its work set (a stalled connection list
// makes the step hourly), and is not run first again at the next call.
TEST(CutCallCollectTest, AStepWhoseRunHangsToTheBoundMovesOnByItsPeriod) {
    ScriptedCollector c;
    c.FindTools({{"ss", "/usr/sbin/ss"}});
    DataCollectorTestAccess::BuildEventTable(*c);
    OnlyDue(*c, {"connection_collection"}, INT64_MAX / 2);
    c.runner.Stall("/usr/sbin/ss -atnp");
    const int64_t now = GetCurrentTimeSec();
    EXPECT_EQ(c->CollectAndSaveData(), 300);
    // Moved on as after any run: by the period the step had when it ran.
    EXPECT_GT(c->EventTable().at("connection_collection").next, now);
    EXPECT_LE(c->EventTable().at("connection_collection").next, GetCurrentTimeSec() + 300);
    EXPECT_EQ(c->EventTable().at("connection_collection").period, 3600);
    EXPECT_TRUE(DataCollectorTestAccess::ConnectionsTimedOut(*c));
}

// A df that hangs to the bound, four calls in a row (the measured case):
// the disk step costs one bound in its hour, the steps after it that the
// rest-of-call rule kept from starting run at the next call, and every
// later call collects them. A dropped connection instead leaves the step
// due, since its command never answered.
TEST(CutCallCollectTest, AHungRunCostsItsOwnStepOncePerPeriodAndNothingElse) {
    const std::string df = "/usr/bin/df -PTh";
    const std::string processScript = BuildProcessMetricsScript("root", true);
    const struct {
        const char* name;
        std::function<void(ScriptedRunner&)> fault;
        size_t dfRuns;  // in the four calls
    } cases[] = {
        {"df hangs to the bound", [&df](ScriptedRunner& r) { r.Stall(df); }, 1},
        {"the connection drops in df", [&df](ScriptedRunner& r) { r.Drop(df); }, 4},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c;
        ScriptMachine(c.runner);
        c.clock.Set(0);
        ASSERT_TRUE(c->Initialization());
        ASSERT_EQ(c->CollectAndSaveData(), 60);
        test.fault(c.runner);
        const size_t dfBefore = Count(c.runner, df);
        const size_t scriptBefore = Count(c.runner, processScript);
        std::vector<int64_t> results;
        for (int64_t at : {3600, 3900, 4200, 4500}) {
            c.clock.Set(at);
            results.push_back(c->CollectAndSaveData());
            if (at == 3600) {
                // The steps after the disk step started no run, and wait.
                EXPECT_FALSE(c.runner.notStarted.empty());
                const int64_t now = GetCurrentTimeSec();
                for (const char* event : {"nfs_activity_collection", "pid_info_collection", "connection_collection"}) {
                    EXPECT_LE(c->EventTable().at(event).next, now) << event << " stays due";
                }
            }
        }
        EXPECT_EQ(Count(c.runner, df) - dfBefore, test.dfRuns);
        EXPECT_FALSE(DataCollectorTestAccess::Tools(*c).useAlternateDf)
            << "df never answered: its silence says nothing";
        EXPECT_EQ(results.front(), 300) << "steps wait after the cut call";
        if (test.dfRuns == 1) {
            // The next call takes what the cut one skipped, then the
            // machine's own rhythm holds.
            EXPECT_EQ(Count(c.runner, processScript) - scriptBefore, 1u);
            for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], 60) << "call " << i;
            EXPECT_TRUE(c.runner.Ran("/usr/bin/ss -atnp"));
        }
    }
}

// A step whose one run loses its connection has no answer: it stays due
// (the rest-of-call rule starts none of its runs after it, and there are
// none), and the next call samples.
TEST(CutCallCollectTest, AStepWhoseLastRunDropsStaysDue) {
    ScriptedCollector c;
    ScriptMachine(c.runner);
    c.clock.Set(0);
    ASSERT_TRUE(c->Initialization());
    OnlyDue(*c, {"pid_info_collection"}, INT64_MAX / 2);
    const std::string script = BuildProcessMetricsScript("root", true);
    c.runner.Drop(script);
    const int64_t now = GetCurrentTimeSec();
    EXPECT_EQ(c->CollectAndSaveData(), 300);
    EXPECT_LE(c->EventTable().at("pid_info_collection").next, now);
    c.runner.answers[script].dropped = false;
    c.clock.Set(60);
    const size_t before = Count(c.runner, script);
    c->CollectAndSaveData();
    EXPECT_EQ(Count(c.runner, script) - before, 1u);
    EXPECT_GT(c->EventTable().at("pid_info_collection").next, now + 60);
}

// A cycle whose connection drops in its first step: every step whose runs
// were skipped stays due, writes nothing it did not read, and changes none
// of what the collector keeps; the next call collects all of it.
TEST(CutCallCollectTest, ACutCycleLeavesItsSkippedStepsDueAndItsStateAsItWas) {
    ScriptedCollector c;
    ScriptMachine(c.runner);
    TestClock& clock = c.clock;
    clock.Set(0);
    ASSERT_TRUE(c->Initialization());
    ASSERT_EQ(c->CollectAndSaveData(), 60);
    const uint64_t cpuUser = DataCollectorTestAccess::CurrentSample(*c).cpuUser;
    const size_t processes = Records(DataCollectorTestAccess::NewPidTable(*c));
    ASSERT_GT(processes, 0u);

    // Twelve hours on, everything is due; newer figures wait on the machine.
    clock.Set(43201);
    ScriptMachine(c.runner, "debian10-4.19-60s-later");
    c.runner.Drop("/proc/diskstats");
    const size_t logLines = c.Log().size();
    const int64_t now = GetCurrentTimeSec();
    EXPECT_EQ(c->CollectAndSaveData(), 300);
    EXPECT_FALSE(DataCollectorTestAccess::StopFlagIsSet(*c));
    EXPECT_TRUE(c.runner.Ran("/proc/diskstats"));
    EXPECT_FALSE(c.runner.notStarted.empty());
    for (const char* event :
         {"perf_metric_collection", "perf_metric_save", "sys_config_collection", "disk_occupancy_collection",
          "nfs_activity_collection", "pid_info_collection", "connection_collection"}) {
        EXPECT_LE(c->EventTable().at(event).next, now) << event << " stays due";
    }
    for (const char* event : {"third_party_status", "scan_connections", "docker_pid_collection"}) {
        EXPECT_GT(c->EventTable().at(event).next, now) << event << " ran: it runs nothing";
    }
    // The cut sample is no sample, and the process table stays the last one.
    EXPECT_EQ(DataCollectorTestAccess::CurrentSample(*c).cpuUser, cpuUser);
    EXPECT_EQ(Records(DataCollectorTestAccess::NewPidTable(*c)), processes);
    EXPECT_EQ(DataCollectorTestAccess::DetectedOs(*c).id, "debian");
    EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), 4026531840);
    EXPECT_FALSE(DataCollectorTestAccess::Tools(*c).useAlternateDf) << "df printed nothing only because it never ran";
    const std::string cut = c.Data();
    for (const char* invented : {"<AISCPUINFO", "<AISIPADDR", "<AISOSVERSION", "unknown", "No Data", "<AISNINFO"}) {
        EXPECT_FALSE(Contains(cut, invented)) << invented;
    }
    const std::vector<std::string> log = c.Log();
    for (size_t i = logLines; i < log.size(); ++i) {
        EXPECT_EQ(log[i].find("First next event time is less than zero"), std::string::npos) << log[i];
        EXPECT_EQ(log[i].find("Warning: /proc/version returned no data."), std::string::npos) << log[i];
    }

    // The machine answers again: every step that waited runs now.
    c.runner.answers.erase("/proc/diskstats");
    ScriptMachine(c.runner, "debian10-4.19-60s-later");
    clock.Set(43262);
    EXPECT_EQ(c->CollectAndSaveData(), 60);
    EXPECT_NE(DataCollectorTestAccess::CurrentSample(*c).cpuUser, cpuUser);
    const std::string next = c.Data();
    for (const char* element : {"<DAISINFO", "<AISCPUINFO", "<AISOSVERSION", "<AIPINFO", "<AISDUINFO"}) {
        EXPECT_TRUE(Contains(next, element)) << element;
    }
}

}  // namespace
