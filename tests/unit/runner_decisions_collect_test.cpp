// The decisions of the system sample, the tool path search, the process
// and connection steps and the initialisation, checked against a scripted
// runner: the commands and their limits, and what each does on no output,
// error lines, a time-out and a stop.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "collectors/connections.h"
#include "collectors/process_metrics.h"
#include "connections_test_util.h"
#include "linuxagentless.h"
#include "process_metrics_test_util.h"
#include "random_source.h"
#include "scripted_collector.h"
#include "system_metrics_test_util.h"

namespace {

using sysmetrics_test::NewSample;
using sysmetrics_test::ProcLines;

// ---- system sample

struct SampleCase {
    const char* name;
    std::vector<const char*> silent;  // files that print nothing
    const char* stopAt;               // the read after which the stop flag goes up
    // The files expected to be read, in order; a shorter list than the full four means that the
    // sample ended early.
    std::vector<std::string> reads;
    // The stop flag expected afterwards, whether a failed read or the script raised it.
    bool stopped;
    std::vector<std::string> logged;
};

TEST(SystemSampleCollectTest, ReadsFailuresAndStops) {
    const std::vector<std::string> all = {"/proc/stat", "/proc/meminfo", "/proc/diskstats", "/proc/net/dev"};
    const std::vector<SampleCase> cases = {
        {"complete", {}, "", all, false, {}},
        {"no cpu figures",
         {"/proc/stat"},
         "",
         {"/proc/stat"},
         true,
         {"Getting CPU metrics failed.", "No output message.", "Error message = denied"}},
        {"no memory figures",
         {"/proc/meminfo"},
         "",
         {"/proc/stat", "/proc/meminfo"},
         true,
         {"Getting memory metrics failed.", "Error message = denied"}},
        {"no disks", {"/proc/diskstats"}, "", all, false, {"Getting disk metrics failed.", "Error message = denied"}},
        {"no interfaces", {"/proc/net/dev"}, "", all, false, {"Getting network interface metrics failed."}},
        {"stop after the cpu read", {}, "/proc/stat", {"/proc/stat"}, true, {}},
        {"stop during the memory read", {}, "/proc/meminfo", {"/proc/stat", "/proc/meminfo"}, true, {}},
    };
    for (const SampleCase& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c;
        for (const std::string& file : all) {
            const bool silent = std::find(test.silent.begin(), test.silent.end(), file) != test.silent.end();
            if (silent)
                c.runner.Fail(file, {"denied"});
            else
                c.runner.Answer(file, ProcLines("debian10-4.19", file.substr(6)));
        }
        if (*test.stopAt != '\0') c.StopAt(test.stopAt);
        std::unique_ptr<SysInfo> sample = NewSample();
        DataCollectorTestAccess::GetSystemMetrics(*c, *sample);
        EXPECT_EQ(c.runner.Texts(), test.reads);
        EXPECT_EQ(DataCollectorTestAccess::StopFlagIsSet(*c), test.stopped);
        for (const std::string& line : test.logged) EXPECT_TRUE(c.Logged(line)) << line;
        if (*test.stopAt != '\0') {
            EXPECT_FALSE(c.Logged("Getting memory metrics failed."));
        }
    }
}

// ---- tool paths

const char kProbe[] = "sh -c 'if [ -e %s/ss ]; then echo true; else echo false; fi'";
// Puts the folder in place of the two characters "%s", so "/sbin" gives a test for /sbin/ss. The
// text must equal the collector's command exactly, or the scripted answer is not found.
std::string Probe(const std::string& folder) {
    std::string text = kProbe;
    return text.replace(text.find("%s"), 2, folder);
}

TEST(ToolPathCollectTest, WhereisPathsMustBeASearchedFolderAndProbesMustSayExactlyTrue) {
    struct Case {
        const char* name;
        std::vector<std::string> whereis;
        std::vector<std::pair<std::string, std::string>> probes;  // folder, answer
        const char* path;
        size_t runs;
    } cases[] = {
        {"whereis names it", {"ss: /usr/sbin/ss /usr/share/man/man8/ss.8.gz"}, {}, "/usr/sbin/ss", 1},
        {"whereis order decides", {"ss: /usr/bin/ss /sbin/ss"}, {}, "/usr/bin/ss", 1},
        {"path that merely ends in the name", {"ss: /opt/x/usr/sbin/ss /usr/sbin/ssh/ss"}, {}, "ss", 7},
        {"probe says true", {}, {{"/usr/bin", "true"}}, "/usr/bin/ss", 4},
        {"probe answer merely starts with true", {}, {{"/sbin", "trueish"}, {"/bin", "true false"}}, "ss", 7},
        {"nothing anywhere", {}, {}, "ss", 7},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c;
        for (const std::string& folder : binDirs) c.runner.Answer(Probe(folder), {});
        c.runner.Answer("whereis -b ss", test.whereis);
        for (const auto& probe : test.probes) c.runner.Answer(Probe(probe.first), {probe.second});
        EXPECT_EQ(DataCollectorTestAccess::GetFullCmdPath(*c, "ss", {}), test.path);
        ASSERT_EQ(c.runner.calls.size(), test.runs);
        EXPECT_EQ(c.runner.calls[0].text, "whereis -b ss");
        if (test.runs > 1) {
            EXPECT_EQ(c.runner.calls[1].text, Probe("/sbin"));
        }
        for (const RunCall& call : c.runner.calls) EXPECT_EQ(call.timeoutSec, 20);
        EXPECT_EQ(c.Logged("Failed to find an executable full path for command ss."), std::string(test.path) == "ss");
    }
}

TEST(ToolPathCollectTest, OracleHomesAndTheCgroupFile) {
    ScriptedCollector c;
    c.ScriptToolSearch({});
    const std::string oratab = "cat /etc/oratab 2>/dev/null | grep -v '^#' | grep -v '^$' | cut -f 1-2 -d ':'";
    c.runner.Answer(oratab, {"ORCL:/u01/app/oracle's home", "broken"});
    c.runner.Answer("stat --format='%U' " + QuoteShellWord("/u01/app/oracle's home"), {"oradba"});
    c.runner.Answer("cat /proc/1/cgroup", {"0::/init.scope"});
    DataCollectorTestAccess::SetFullCmdPaths(*c);
    EXPECT_TRUE(c.Logged("Oracle - Found ORCL | /u01/app/oracle's home owned by oradba"));
    EXPECT_TRUE(c.Logged("Failed to parse oratab output. line = broken"));
    EXPECT_TRUE(DataCollectorTestAccess::Tools(*c).cgroupAvailable);

    ScriptedCollector bare;
    bare.ScriptToolSearch({});
    DataCollectorTestAccess::SetFullCmdPaths(*bare);
    EXPECT_FALSE(DataCollectorTestAccess::Tools(*bare).cgroupAvailable);
}

// ---- process step

TEST(ProcessCollectTest, RunsTheSamplingScriptAndLogsAtMostSevenErrorLines) {
    for (const char* user : {"root", "watcher"}) {
        SCOPED_TRACE(user);
        ScriptedCollector c(user);
        c.FindTools({}, true);
        const std::string script = BuildProcessMetricsScript(user, true);
        c.runner.Fail(script, {"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"});
        DataCollectorTestAccess::GetProcessMetrics(*c);
        ASSERT_EQ(c.runner.calls.size(), 1u);  // lsns is unknown: no namespace query
        EXPECT_EQ(c.runner.calls[0].form, "RunCmd");
        EXPECT_EQ(c.runner.calls[0].text, script);
        EXPECT_EQ(c.runner.calls[0].timeoutSec, 60);
        EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), -1);
        EXPECT_TRUE(c.Logged("Getting process metrics failed."));
        EXPECT_TRUE(c.Logged("Error message = e7"));
        EXPECT_FALSE(c.Logged("Error message = e8"));
    }
}

// A sample its watchdog ended says so, with the processes it read; the
// same output without the marker is a whole sample.
TEST(ProcessCollectTest, ASampleEndedByItsWatchdogIsLoggedAsCutShort) {
    std::vector<std::string> output;
    for (const char* pid : {"41", "42"}) {
        for (const std::string& line : std::vector<std::string>{
                 std::string("NEW PID:  ") + pid, "STARTING STAT:", std::string(pid) + " (sleep) S 1 1 1 0 -1 0",
                 "STARTING IO:", "rchar: 1", "wchar: 2", "syscr: 3", "syscw: 4", "read_bytes: 5", "write_bytes: 6",
                 "cancelled_write_bytes: 0"}) {
            output.push_back(line);
        }
    }
    const std::string cut = "The process sample is cut short by its watchdog (60 s): 2 processes read.";
    for (const auto& [errors, logged] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"sudo: unable to resolve host", kWatchdogMarker}, true},
             {{"sudo: unable to resolve host"}, false},
             {{}, false}}) {
        ScriptedCollector c;
        const std::string script = BuildProcessMetricsScript("root", false);
        c.runner.Answer(script, output);
        c.runner.Fail(script, errors);
        c.Initialize();
        DataCollectorTestAccess::GetProcessMetrics(*c);
        EXPECT_EQ(c.Logged(cut), logged) << errors.size();
        EXPECT_FALSE(c.Logged("Getting process metrics failed."));
    }
}

TEST(ProcessCollectTest, HostNamespaceFromLsns) {
    ScriptedCollector c("watcher");
    c.FindTools({{"lsns", "/usr/bin/lsns"}});
    c.runner.Answer("sudo /usr/bin/lsns -t net -r -n -o ns -p 1", {"4026531840"});
    DataCollectorTestAccess::GetHostNetNamespace(*c);
    EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), 4026531840);
    EXPECT_EQ(c.runner.calls.at(0).timeoutSec, 20);
}

TEST(ProcessCollectTest, ASampleAStopCutIsNotSavedAndTheLastOneStaysTheBase) {
    ScriptedCollector c;
    const std::string script = BuildProcessMetricsScript("root", false);
    c.runner.Answer(script, proctest::ScriptOutput("debian12-7.3", "root_with_namespaces.txt"));
    c.Initialize();
    ASSERT_TRUE(DataCollectorTestAccess::GetProcessMetrics(*c));
    const size_t processes = proctest::Records(DataCollectorTestAccess::NewPidTable(*c));
    ASSERT_GT(processes, 0u);

    c.runner.StopDuring(*c, script);
    c->CollectProcessStep();
    EXPECT_TRUE(c.Logged("The process sample is cut short by the stop flag: it is not saved."));
    EXPECT_FALSE(c.Logged("Getting process metrics failed."));
    EXPECT_FALSE(Contains(c.Data(), "<AIPINFO"));
    EXPECT_EQ(proctest::Records(DataCollectorTestAccess::NewPidTable(*c)), processes);
    EXPECT_EQ(proctest::Records(DataCollectorTestAccess::OldPidTable(*c)), 0u);

    // The next step measures against the sample before the stop: the same
    // figures again make differences of 0, not a new process's totals.
    const auto faults = [](const PidHashTable* table) {
        uint64_t sum = 0;
        for (const PidHashNode* const& head : table->slots) {
            for (const PidHashNode* node = head; node != nullptr; node = node->next) sum += node->value->minflt;
        }
        return sum;
    };
    ASSERT_GT(faults(DataCollectorTestAccess::NewPidTable(*c)), 0u);
    c->SetStopFlag(false);
    c.runner.BeginCall();
    c.runner.answers[script].end = CommandRunner::RunEnd::Finished;
    c->CollectProcessStep();
    EXPECT_TRUE(Contains(c.Data(), "<AIPINFO"));
    EXPECT_EQ(proctest::Records(DataCollectorTestAccess::FinalPidTable(*c)), processes);
    EXPECT_EQ(faults(DataCollectorTestAccess::FinalPidTable(*c)), 0u);
    EXPECT_TRUE(c.Logged("Saving process metrics. # of saved processes = " + std::to_string(processes) + "."));
}

// ---- connection step

struct ConnectionCase {
    const char* name;
    // The command that times out; an empty string means that none does.
    const char* timesOut;
    // The expected commands in order; a time-out may shorten the list.
    std::vector<std::string> runs;
    // The expected log line, or null when nothing switches.
    const char* message;
};

TEST(ConnectionCollectTest, ATimeOutSwitchesToHourlyConnectionsAndLongerWatchdogs) {
    const std::string tcp = "sudo /usr/sbin/ss -atnp";
    const std::string udp = "sudo /usr/sbin/ss -aunp";
    const std::string nsTcp = "sudo /usr/bin/nsenter -t 4242 -n /usr/sbin/ss -atnp";
    const std::string nsUdp = "sudo /usr/bin/nsenter -t 4242 -n /usr/sbin/ss -aunp";
    const std::string lsns = "sudo /usr/bin/lsns -t net -r -n -o ns,pid";
    const std::vector<ConnectionCase> cases = {
        {"none", "", {lsns, tcp, udp, nsTcp, nsUdp}, nullptr},
        {"host tcp",
         "sudo /usr/sbin/ss -atnp",
         {lsns, tcp, udp, nsTcp, nsUdp},
         "Detected timeout for ss (TCP), switching to infrequent ss collection."},
        {"host udp",
         "sudo /usr/sbin/ss -aunp",
         {lsns, tcp, udp, nsTcp, nsUdp},
         "Detected timeout for ss (UDP), switching to infrequent ss collection."},
        {"namespace tcp",
         "sudo /usr/bin/nsenter -t 4242 -n /usr/sbin/ss -atnp",
         {lsns, tcp, udp, nsTcp},
         "Detected timeout for ss (TCP), switching to infrequent ss collection."},
        {"namespace udp",
         "sudo /usr/bin/nsenter -t 4242 -n /usr/sbin/ss -aunp",
         {lsns, tcp, udp, nsTcp, nsUdp},
         "Detected timeout for ss (UDP), switching to infrequent ss collection."},
    };
    for (const ConnectionCase& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c("watcher");
        c.FindTools({{"ss", "/usr/sbin/ss"}, {"lsns", "/usr/bin/lsns"}, {"nsenter", "/usr/bin/nsenter"}});
        DataCollectorTestAccess::BuildEventTable(*c);
        c.runner.Answer(lsns, {"4026531840 1", "4026532281 4242"});
        c.runner.AnswerNothing({tcp, udp, nsTcp, nsUdp});
        if (*test.timesOut != '\0') c.runner.TimeOut(test.timesOut);
        DataCollectorTestAccess::GetSsInfo(*c);
        EXPECT_EQ(c.runner.Texts(), test.runs);
        const bool switched = test.message != nullptr;
        EXPECT_EQ(DataCollectorTestAccess::ConnectionsTimedOut(*c), switched);
        EXPECT_EQ(c->EventTable().at("connection_collection").period, switched ? 3600 : 300);
        if (switched) {
            EXPECT_TRUE(c.Logged(test.message));
        }
        // The watchdog of every ss run after the time-out is three minutes.
        bool after = false;
        for (const RunCall& call : c.runner.calls) {
            if (call.text == lsns) continue;
            EXPECT_EQ(call.timeoutSec, after ? 180 : 60) << call.text;
            if (call.text == test.timesOut) after = true;
        }
    }
}

// A sample with a run that did not end on its own lacks that run's sockets:
// kept, it would report them as ended. The last whole one stays instead.
TEST(ConnectionCollectTest, ASampleWithACutRunKeepsTheLastWholeOne) {
    const std::string tcp = "/usr/sbin/ss -atnp";
    const std::string udp = "/usr/sbin/ss -aunp";
    for (const bool stall : {true, false}) {
        SCOPED_TRACE(stall ? "the udp listing stalls" : "a stop ends the udp listing");
        ScriptedCollector c;
        c.FindTools({{"ss", "/usr/sbin/ss"}});
        DataCollectorTestAccess::BuildEventTable(*c);
        c.runner.Answer(tcp, ReadAllLines(FixturePath("debian12-7.3/ss/atnp.txt"), 40000));
        c.runner.Answer(udp, ReadAllLines(FixturePath("debian12-7.3/ss/aunp.txt"), 40000));
        // The owners' executables are not looked up here.
        c.runner.answerNothingElse = true;
        ASSERT_TRUE(c->SampleConnections());
        const size_t listed = DataCollectorTestAccess::CurrentConnections(*c).size();
        size_t udpListed = 0;
        for (const auto& entry : DataCollectorTestAccess::CurrentConnections(*c))
            udpListed += entry.second.protocol == 17;
        ASSERT_GT(udpListed, 0u);
        c->SaveConnectionDataToFile("TS1");

        c.runner.BeginCall();
        if (stall)
            c.runner.Stall(udp);
        else
            c.runner.StopDuring(*c, udp);
        EXPECT_FALSE(c->SampleConnections());
        EXPECT_EQ(DataCollectorTestAccess::CurrentConnections(*c).size(), listed);
        EXPECT_EQ(DataCollectorTestAccess::SsConnectionCount(*c), 0u);
    }
}

TEST(ConnectionCollectTest, NetstatTimeOutSwitchesToo) {
    ScriptedCollector c;
    DataCollectorTestAccess::BuildEventTable(*c);
    c.runner.TimeOut("netstat -atunp");
    DataCollectorTestAccess::GetNetstatInfo(*c);
    ASSERT_EQ(c.runner.Texts(), std::vector<std::string>{"netstat -atunp"});
    EXPECT_EQ(c.runner.calls[0].timeoutSec, 60);
    EXPECT_TRUE(DataCollectorTestAccess::ConnectionsTimedOut(*c));
    EXPECT_EQ(c->EventTable().at("connection_collection").period, 3600);
    EXPECT_TRUE(c.Logged("Detected timeout for netstat, switching to infrequent netstat collection."));
}

// lsns exits with an error and no line now and then (a process ending
// during its scan, control characters in a process name). Such a run is no
// answer: the host's namespace and the namespace list stay as last read,
// so no socket changes its key and none is written as ended and new.
TEST(ConnectionCollectTest, AFailedLsnsChangesNoKeyAndNoNamespaceMark) {
    const std::string host = "/usr/bin/lsns -t net -r -n -o ns -p 1";
    const std::string list = "/usr/bin/lsns -t net -r -n -o ns,pid";
    const std::string nsTcp = "/usr/bin/nsenter -t 4242 -n /usr/sbin/ss -atnp";
    struct Case {
        const char* name;
        ScriptedAnswer failure;
    } cases[] = {
        {"no line, no message", {}},
        {"a blank line and a message", {{""}, {"lsns: failed to read namespaces"}}},
        {"the run hangs to the bound", {{}, {}, false, false, false, CommandRunner::RunEnd::AtBound}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c;
        c.FindTools({{"ss", "/usr/sbin/ss"}, {"lsns", "/usr/bin/lsns"}, {"nsenter", "/usr/bin/nsenter"}});
        DataCollectorTestAccess::BuildEventTable(*c);
        // The namespace's UDP sockets and the owners' executables are not
        // what this test judges.
        c.runner.answerNothingElse = true;
        c.runner.Answer(host, {"4026531840"});
        c.runner.Answer(list, {"4026531840 1", "4026532281 4242"});
        c.runner.Answer("/usr/sbin/ss -atnp", ReadAllLines(FixturePath("debian12-7.3/ss/atnp.txt"), 40000));
        c.runner.Answer("/usr/sbin/ss -aunp", ReadAllLines(FixturePath("debian12-7.3/ss/aunp.txt"), 40000));
        c.runner.Answer(nsTcp, {"State Recv-Q Send-Q Local Address:Port Peer Address:Port Process",
                                "LISTEN 0 5 0.0.0.0:47123 0.0.0.0:* users:((\"nginx\",pid=4242,fd=6))"});
        DataCollectorTestAccess::GetHostNetNamespace(*c);
        ASSERT_TRUE(c->SampleConnections());
        std::vector<std::string> keys;
        for (const auto& entry : DataCollectorTestAccess::CurrentConnections(*c)) {
            keys.push_back(entry.first);
            EXPECT_EQ(entry.second.otherNetNamespace, entry.second.netNamespace == 4026532281u ? 1u : 0u);
        }
        ASSERT_EQ(CountAddresses(DataCollectorTestAccess::CurrentConnections(*c), "0.0.0.0:*0.0.0.0:47123"), 1u);
        c->SaveConnectionDataToFile("TS1");
        ASSERT_TRUE(Contains(c.Data(), "AISN_6 = \"TS1\""));

        // Both listings fail: the process step's read of pid 1's namespace
        // and the connection step's list.
        c.runner.BeginCall();
        c.runner.answers[host] = test.failure;
        c.runner.answers[list] = test.failure;
        DataCollectorTestAccess::GetHostNetNamespace(*c);
        EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), 4026531840);
        c.runner.BeginCall();
        const bool whole = c->SampleConnections();
        std::vector<std::string> again;
        for (const auto& entry : DataCollectorTestAccess::CurrentConnections(*c)) again.push_back(entry.first);
        EXPECT_EQ(again, keys);
        EXPECT_EQ(whole, test.failure.end == CommandRunner::RunEnd::Finished);
        // The namespace of the last list is entered again.
        size_t entered = 0;
        for (const std::string& text : c.runner.Texts()) entered += text == nsTcp;
        EXPECT_EQ(entered, whole ? 2u : 1u);
        c->SaveConnectionDataToFile("TS2");
        EXPECT_FALSE(Contains(c.Data(), "AISN_6 = \"TS2\"")) << "a connection written as new or ended";
        size_t hostLines = 0;
        size_t listLines = 0;
        for (const std::string& line : c.Log()) {
            hostLines += Contains(line, "lsns gave no answer: the host's network namespace stays 4026531840.");
            listLines += Contains(line, "lsns gave no namespace list: the 2 namespaces of its last list are sampled.");
        }
        EXPECT_EQ(hostLines, 1u);
        EXPECT_EQ(listLines, 1u);
    }

    // Never read: the machine hides pid 1's namespace, and nothing is marked.
    ScriptedCollector hidden;
    hidden.FindTools({{"lsns", "/usr/bin/lsns"}});
    hidden.runner.Answer("/usr/bin/lsns -t net -r -n -o ns -p 1", {});
    DataCollectorTestAccess::GetHostNetNamespace(*hidden);
    EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*hidden), -1);
}

// A machine with more TCP sockets than a sample keeps, most of them in
// TIME-WAIT: a listener is in every sample, never written as ended.
TEST(ConnectionCollectTest, AListenerIsInEverySampleOfABusyMachine) {
    std::vector<std::string> tcp = {"State Recv-Q Send-Q Local Address:Port Peer Address:Port Process"};
    for (int i = 0; i < 2893; ++i) {
        tcp.push_back("TIME-WAIT 0 0 127.0.0.1:" + std::to_string(10000 + i) + " 127.0.0.1:22");
    }
    tcp.push_back("LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=812,fd=3))");
    std::vector<std::string> udp = {"State Recv-Q Send-Q Local Address:Port Peer Address:Port Process"};
    for (int i = 0; i < 400; ++i) udp.push_back("ESTAB 0 0 10.0.0.5:" + std::to_string(30000 + i) + " 8.8.8.8:53");
    udp.push_back("UNCONN 0 0 0.0.0.0:68 0.0.0.0:* users:((\"dhclient\",pid=900,fd=6))");
    ScriptedCollector c;
    c.FindTools({{"ss", "/usr/sbin/ss"}});
    DataCollectorTestAccess::BuildEventTable(*c);
    c.runner.Answer("/usr/sbin/ss -atnp", tcp);
    c.runner.Answer("/usr/sbin/ss -aunp", udp);
    // The owners' executables are not what this test judges.
    c.runner.AnswerNothing(
        {R"(pids=(`echo ""900 812""`); for ((i = 0; i < ${#pids[@]}; i++)); do )"
         R"(v=`readlink /proc/${pids[$i]}/exe`; printf '%s %s\n' ${pids[$i]} ""${v//[$'\r\n']/ }""; done; )"});
    SeedRandom(5);
    for (int sample = 0; sample < 12; ++sample) {
        SCOPED_TRACE(sample);
        c.runner.BeginCall();
        ASSERT_TRUE(c->SampleConnections());
        EXPECT_EQ(CountAddresses(DataCollectorTestAccess::CurrentConnections(*c), "0.0.0.0:*0.0.0.0:22"), 1u);
        EXPECT_EQ(CountAddresses(DataCollectorTestAccess::CurrentConnections(*c), "0.0.0.0:*0.0.0.0:68"), 1u);
        EXPECT_EQ(DataCollectorTestAccess::CurrentConnections(*c).size(), 1536u);
        c->SaveConnectionDataToFile("TS");
    }
    // Written once as new (and again as open every ten minutes of the
    // clock, which stands still here), never as ended.
    const std::string data = c.Data();
    const std::regex element("AISN_2 = \"0\\.0\\.0\\.0:(22|68)\" [^\n]*AISN_13 = \"(\\d)\"");
    std::map<std::string, int> statuses;
    for (std::sregex_iterator it(data.begin(), data.end(), element), end; it != end; ++it) {
        ++statuses[(*it)[1].str() + "/" + (*it)[2].str()];
    }
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"22/0", 1}, {"68/0", 1}}));
}

// Collector log lines name the collector's file, wherever the code lives.
TEST(CollectorLogLineTest, PrintsTheCollectorsFilePiece) {
    ScriptedCollector c;
    c.FindTools({{"ss", "/usr/sbin/ss"}});
    DataCollectorTestAccess::BuildEventTable(*c);
    c.runner.TimeOut("/usr/sbin/ss -atnp");
    c.runner.Fail(BuildProcessMetricsScript("root", false), {"boom"});
    c.runner.AnswerNothing({"/usr/sbin/ss -aunp", "/proc/net/rpc/nfsd", "/proc/net/rpc/nfs"});
    DataCollectorTestAccess::GetSsInfo(*c);
    DataCollectorTestAccess::GetProcessMetrics(*c);
    c->GetAndSaveNfsInfo("TS");
    const struct {
        const char* function;
        const char* message;
    } lines[] = {
        {"GetSsInfo", "Detected timeout for ss \\(TCP\\), switching to infrequent ss collection\\."},
        {"GetProcessMetrics", "Getting process metrics failed\\."},
        {"RecordMessage", "Error message = boom"},
    };
    for (const auto& line : lines) {
        const std::regex pattern(std::string(line.function) + "\\(\\), datacollector\\.cpp, \\d+: 4711\\. " +
                                 line.message);
        bool found = false;
        for (const std::string& logged : c.Log()) found = found || std::regex_match(logged, pattern);
        EXPECT_TRUE(found) << line.function;
    }
}

// ---- initialisation and the cycle

TEST(InitializationCollectTest, AcceptsTheHostKeyFirstAndReportsFailureThroughTheExport) {
    ScriptedCollector c;
    // A machine that answers nothing at all.
    c.runner.answerNothingElse = true;
    ASSERT_TRUE(c->Initialization());
    ASSERT_FALSE(c.runner.calls.empty());
    EXPECT_EQ(c.runner.calls[0].form, "AcceptHostKey");
    // The stat read failed: the sample stopped the collector.
    EXPECT_TRUE(DataCollectorTestAccess::StopFlagIsSet(*c));
    EXPECT_EQ(LinuxAgentlessInitialization(c.collector.get()), 1);

    // A failure inside the initialisation: its own handler logs it, and the
    // export reports 0.
    struct OutOfMemory : ScriptedRunner {
        void AcceptHostKey() override {
            ScriptedRunner::AcceptHostKey();
            throw std::bad_alloc();
        }
    } runner;
    TempDir dir;
    CollectorParams params(dir);
    CollectorPtr refused(MakeCollector(params, OptionsWith(nullptr, &runner)));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(LinuxAgentlessInitialization(refused.get()), 0);
    EXPECT_TRUE(LogHas(dir.path + "/logs/" + logFileName, "Exception = std::bad_alloc"));
    EXPECT_TRUE(LogHas(dir.path + "/logs/" + logFileName, "Done with initializing Linux agentless."));
}

TEST(EventTableTest, EveryPeriod) {
    ScriptedCollector c;
    DataCollectorTestAccess::BuildEventTable(*c);
    const std::map<std::string, int64_t> periods = {
        {"perf_metric_collection", 60},      {"connection_collection", 300},
        {"sys_config_collection", 43200},    {"perf_metric_save", 300},
        {"disk_occupancy_collection", 3600}, {"nfs_activity_collection", 300},
        {"pid_info_collection", 3600},       {"compress_files", 300},
        {"third_party_status", 300},         {"scan_connections", 1800},
        {"docker_pid_collection", 300},
    };
    ASSERT_EQ(c->EventTable().size(), periods.size());
    for (const auto& period : periods)
        EXPECT_EQ(c->EventTable().at(period.first).period, period.second) << period.first;
}

}  // namespace
