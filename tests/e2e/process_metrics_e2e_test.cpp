// Process metrics end to end: a collector against the test target (this
// machine through the real sshd and plink) samples every process, and its
// AIPINFO elements are compared with what this machine's own /proc says,
// as root and as the unprivileged user whose script reads through sudo.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector_fixture.h"
#include "collectors/process_metrics.h"
#include "old_process_script.h"
#include "util.h"

namespace {

// ---------------------------------------------------------------- this machine

bool ReadLocal(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return !in.bad();
}

// The stat line's fields after the name (the first is the state, field 3 in
// proc(5)), and the name with its parentheses.
struct LocalStat {
    std::string comm;
    std::vector<std::string> rest;
    bool ok = false;
    uint64_t Field(int manualNumber) const { return std::stoull(rest.at(manualNumber - 3)); }
};

LocalStat ReadStat(int pid) {
    LocalStat stat;
    std::string text;
    if (!ReadLocal("/proc/" + std::to_string(pid) + "/stat", &text)) return stat;
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return stat;
    stat.comm = text.substr(open, close + 1 - open);
    std::istringstream in(text.substr(close + 1));
    std::string word;
    while (in >> word) stat.rest.push_back(word);
    stat.ok = stat.rest.size() > 20;
    return stat;
}

// A process that lived through the whole test: same start time before and after.
struct LocalProcess {
    uint64_t startTime;
    bool readable;  // its stat and io files can be read here, as root
};

std::map<int, LocalProcess> LocalProcesses() {
    std::map<int, LocalProcess> processes;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return processes;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        const LocalStat stat = ReadStat(pid);
        if (!stat.ok) continue;
        std::string io;
        processes[pid] = {stat.Field(22), ReadLocal("/proc/" + name + "/io", &io) && !io.empty()};
    }
    ::closedir(dir);
    return processes;
}

std::set<int> Survivors(const std::map<int, LocalProcess>& before, const std::map<int, LocalProcess>& after) {
    std::set<int> pids;
    for (const auto& [pid, process] : before) {
        auto later = after.find(pid);
        if (later != after.end() && later->second.startTime == process.startTime && process.readable &&
            later->second.readable) {
            pids.insert(pid);
        }
    }
    return pids;
}

std::string LocalCmdline(int pid) {
    std::string text;
    ReadLocal("/proc/" + std::to_string(pid) + "/cmdline", &text);
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

// A network namespace of the test's own, deleted when the object goes.
class TestNetNamespace {
public:
    explicit TestNetNamespace(const std::string& name) : name_(name) {
        made_ = RunCaptured({"ip", "netns", "add", name_}).exitCode == 0;
    }
    ~TestNetNamespace() {
        if (made_) RunCaptured({"ip", "netns", "delete", name_});
    }
    TestNetNamespace(const TestNetNamespace&) = delete;
    TestNetNamespace& operator=(const TestNetNamespace&) = delete;
    bool made() const { return made_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool made_ = false;
};

std::vector<int> ChildrenOf(int parent) {
    std::vector<int> children;
    for (const auto& [pid, process] : LocalProcesses()) {
        (void)process;
        const LocalStat stat = ReadStat(pid);
        if (stat.ok && static_cast<int>(stat.Field(4)) == parent) children.push_back(pid);
    }
    return children;
}

// ---------------------------------------------------------------- data files

using Element = std::map<std::string, std::string>;

// The AIPINFO layout: single blanks, two before AIP_28, no blank before the
// end tag.
const std::regex& AipInfoLayout() {
    static const std::regex layout([] {
        std::string pattern = "\t<AIPINFO";
        for (int i = 0; i <= 33; ++i) {
            pattern += i == 28 ? "  " : " ";
            pattern += "AIP_" + std::to_string(i) + " = \"([^\"]*)\"";
        }
        return pattern + "></AIPINFO>";
    }());
    return layout;
}

struct ProcessElements {
    std::vector<Element> elements;
    std::vector<std::string> layoutErrors;
    int blocks = 0;
    std::map<int, Element> byPid;
    std::vector<int> duplicates;

    explicit ProcessElements(const std::string& text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 2;
            if (line == "\t<AIP>") ++blocks;
            if (line.compare(0, 10, "\t<AIPINFO ") != 0) continue;
            std::smatch match;
            if (!std::regex_match(line, match, AipInfoLayout())) {
                layoutErrors.push_back(line);
                continue;
            }
            Element element;
            for (int i = 0; i <= 33; ++i) element["AIP_" + std::to_string(i)] = match[i + 1];
            elements.push_back(element);
            const int pid = std::stoi(element["AIP_0"]);
            if (byPid.count(pid) != 0) duplicates.push_back(pid);
            byPid[pid] = element;
        }
    }
};

uint64_t Number(const Element& e, int attribute) { return std::stoull(e.at("AIP_" + std::to_string(attribute))); }

bool XmlLintAccepts(const std::string& path, std::string* errors) {
    const CapturedRun run = RunCaptured({"xmllint", "--noout", path});
    *errors = run.err;
    return run.exitCode == 0;
}

// Milliseconds of a log line's time stamp ("%Y-%m-%d %H:%M:%S.mmm").
int64_t LogLineMs(const std::string& line) {
    std::tm tm = {};
    if (line.size() < 23 || !strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return -1;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + std::stoi(line.substr(20, 3));
}

// The collector's own word on a cut sample comes first: a cut is one
// failure that shows its log line, and the callers then judge only the
// processes the sample read instead of reporting every one after the cut.
bool SampleWhole(const std::string& log) {
    const size_t at = log.find("cut short");
    if (at == std::string::npos) return true;
    const size_t start = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    ADD_FAILURE() << "the collector cut its sample: "
                  << log.substr(start == std::string::npos ? 0 : start + 1,
                                end == std::string::npos ? std::string::npos : end - start - 1);
    return false;
}

// ---------------------------------------------------------------- the fixture

class ProcessMetricsE2ETest : public TargetSuite, public ::testing::WithParamInterface<Login> {
public:
    // A cycle at the time the process step is next due.
    static void CycleAtNextProcessStep(TargetCollector& c) {
        const int64_t real = GetCurrentTimeSec() - c.clock.Offset();
        // Never back: a clock set back makes every event due at once.
        const int64_t at = std::max(c->EventTable().at("pid_info_collection").next + 1, GetCurrentTimeSec());
        c.clock.Set(at - real);
        c->CollectAndSaveData();
    }

    // The one data file of the collector, checked with xmllint, then removed
    // so that the next cycle's file is the only one again.
    static std::string TakeDataFile(TargetCollector& c) {
        const std::vector<std::string> names = TargetCollector::Files(c.DataDir());
        EXPECT_EQ(names.size(), 1u) << c.LogText();
        if (names.size() != 1) return std::string();
        const std::string path = c.DataDir() + "/" + names[0];
        std::string lint;
        EXPECT_TRUE(XmlLintAccepts(path, &lint)) << lint;
        const std::string text = ReadFile(path);
        std::remove(path.c_str());
        return text;
    }

    // How long each run of the sampling script took, from the log.
    static void RecordScriptTimes(const TargetCollector& c) {
        int64_t started = -1;
        int run = 0;
        std::istringstream log(c.LogText());
        for (std::string line; std::getline(log, line);) {
            if (line.find("Getting process metrics.") != std::string::npos) started = LogLineMs(line);
            if (line.find("Parsing process metrics.") != std::string::npos && started >= 0) {
                ::testing::Test::RecordProperty("script_ms_" + std::to_string(++run),
                                                std::to_string(LogLineMs(line) - started));
            }
        }
    }
};

TEST_P(ProcessMetricsE2ETest, FirstCycleDescribesEveryReadableProcess) {
    // The marker burns CPU so that its utime moves between the two samples.
    const std::string tag = "la-e2e-marker-" + std::to_string(::getpid());
    Spawned marker({"bash", "-c", "while :; do :; done", tag});
    TestNetNamespace netns("la-e2e-" + std::to_string(::getpid()));
    ASSERT_TRUE(netns.made());
    // ip execs the program inside the namespace in its own place.
    Spawned isolated({"ip", "netns", "exec", netns.name(), "sleep", "1000"});
    const std::string isolatedExe = "/proc/" + std::to_string(isolated.pid()) + "/exe";
    ASSERT_TRUE(WaitFor([&] { return LocalLink(isolatedExe) == "/usr/bin/sleep"; }));
    const std::map<int, LocalProcess> before = LocalProcesses();

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    ASSERT_TRUE(DataCollectorTestAccess::Tools(*c).cgroupAvailable);
    const uint64_t utimeAfterInit = ReadStat(marker.pid()).Field(14);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const uint64_t utimeBeforeCycle = ReadStat(marker.pid()).Field(14);
    c->CollectAndSaveData();
    const LocalStat markerAfter = ReadStat(marker.pid());
    const std::map<int, LocalProcess> after = LocalProcesses();
    RecordScriptTimes(c);

    const std::string text = TakeDataFile(c);
    ProcessElements file(text);
    EXPECT_TRUE(file.layoutErrors.empty()) << file.layoutErrors[0];
    EXPECT_EQ(file.blocks, 1);
    EXPECT_TRUE(file.duplicates.empty()) << file.duplicates[0];

    // Every process that lived through both samples and can be read has
    // exactly one element; the script's own processes come on top.
    const std::set<int> survivors = Survivors(before, after);
    if (SampleWhole(c.LogText())) {
        for (int pid : survivors) EXPECT_EQ(file.byPid.count(pid), 1u) << "pid " << pid << " " << ReadStat(pid).comm;
        EXPECT_GE(file.elements.size(), survivors.size());
    }
    EXPECT_LE(file.elements.size(), after.size() + 200);

    const int64_t host = LocalHostNetNamespace();
    EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), host);
    for (int pid : survivors) {
        if (file.byPid.count(pid) == 0) continue;
        const Element& e = file.byPid.at(pid);
        const uint64_t inode = LocalNetNamespace(pid);
        if (inode == 0) continue;  // ended since the listing: nothing to compare with
        EXPECT_EQ(Number(e, 31), inode) << pid;
        EXPECT_EQ(Number(e, 33), host >= 0 && static_cast<uint64_t>(host) != inode ? 1u : 0u) << pid;
    }

    ASSERT_EQ(file.byPid.count(marker.pid()), 1u);
    const Element& m = file.byPid.at(marker.pid());
    EXPECT_EQ(m.at("AIP_2"), std::to_string(::getpid()));
    EXPECT_EQ(m.at("AIP_3"), "(bash)");
    EXPECT_EQ(m.at("AIP_4"), "R");
    EXPECT_EQ(m.at("AIP_27"), EscapeXml(LocalCmdline(marker.pid()), true, false));
    EXPECT_EQ(m.at("AIP_27"), "bash -c while :; do :; done " + tag + " ");
    EXPECT_EQ(m.at("AIP_30"), LocalLink("/proc/" + std::to_string(marker.pid()) + "/exe"));
    EXPECT_EQ(Number(m, 13), markerAfter.Field(20));
    // utime over the interval between the two samples: at least what it
    // gained between Initialization and the cycle, at most what it gained
    // from before Initialization to after the cycle.
    EXPECT_GE(Number(m, 9), utimeBeforeCycle - utimeAfterInit);
    EXPECT_GT(Number(m, 9), 0u);
    EXPECT_LE(Number(m, 9), markerAfter.Field(14));
    EXPECT_EQ(Number(m, 31), LocalNetNamespace(marker.pid()));
    EXPECT_TRUE(std::regex_match(m.at("AIP_29"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,6})")));

    // The process inside the test's own namespace.
    ASSERT_EQ(file.byPid.count(isolated.pid()), 1u);
    const Element& n = file.byPid.at(isolated.pid());
    struct stat netnsFile = {};
    ASSERT_EQ(::stat(("/run/netns/" + netns.name()).c_str(), &netnsFile), 0);
    EXPECT_EQ(Number(n, 31), static_cast<uint64_t>(netnsFile.st_ino));
    EXPECT_NE(Number(n, 31), Number(m, 31));
    EXPECT_EQ(n.at("AIP_27"), "sleep 1000 ");
    // Known to differ from the host's only when lsns could name the host's.
    EXPECT_EQ(Number(n, 33), host >= 0 ? 1u : 0u) << "host namespace " << host;
}

TEST_P(ProcessMetricsE2ETest, NewProcessesGiveTotalsAndAnEndedChildZeroesItsParentsChildTimes) {
    // A parent waiting for a busy child, then sleeping on.
    Spawned parent({"bash", "-c", "(while :; do :; done) & wait; exec sleep 1000"});
    std::vector<int> children;
    ASSERT_TRUE(WaitFor([&] { return (children = ChildrenOf(parent.pid())).size() == 1; }));
    const int child = children[0];

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    c->CollectAndSaveData();
    ProcessElements first(TakeDataFile(c));
    ASSERT_EQ(first.byPid.count(child), 1u);
    ASSERT_EQ(first.byPid.count(parent.pid()), 1u);
    EXPECT_EQ(first.byPid.at(child).at("AIP_2"), std::to_string(parent.pid()));

    // Between the two process steps: the child ends (its times go to the
    // parent's cutime) and a new busy process starts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return ReadStat(parent.pid()).comm == "(sleep)"; }));
    EXPECT_GT(ReadStat(parent.pid()).Field(16), 0u) << "the ended child's utime is in the parent's cutime";
    Spawned fresh({"bash", "-c", "while :; do :; done", "la-e2e-fresh"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const uint64_t freshUtimeBefore = ReadStat(fresh.pid()).Field(14);
    CycleAtNextProcessStep(c);
    const LocalStat freshAfter = ReadStat(fresh.pid());
    RecordScriptTimes(c);

    ProcessElements second(TakeDataFile(c));
    EXPECT_TRUE(second.layoutErrors.empty()) << second.layoutErrors[0];
    EXPECT_EQ(second.byPid.count(child), 0u);

    ASSERT_EQ(second.byPid.count(parent.pid()), 1u);
    const Element& p = second.byPid.at(parent.pid());
    EXPECT_EQ(p.at("AIP_3"), "(sleep)");
    EXPECT_EQ(p.at("AIP_27"), "sleep 1000 ");
    EXPECT_EQ(Number(p, 11), 0u) << "cutime";
    EXPECT_EQ(Number(p, 12), 0u) << "cstime";

    // New since the last step: totals, not differences.
    ASSERT_EQ(second.byPid.count(fresh.pid()), 1u);
    const Element& f = second.byPid.at(fresh.pid());
    EXPECT_EQ(f.at("AIP_27"), "bash -c while :; do :; done la-e2e-fresh ");
    EXPECT_GE(Number(f, 9), freshUtimeBefore);
    EXPECT_LE(Number(f, 9), freshAfter.Field(14));
    EXPECT_GT(Number(f, 9), 0u);
    EXPECT_GE(Number(f, 20), 1u) << "rchar total";
}

// A process's texts cannot forge another's record: an attacker puts a
// whole "NEW PID:" block for the victim into its command line, its name
// and its program's path; the victim keeps its own record, each attacker
// has its own, and the data file stays well-formed.
TEST_P(ProcessMetricsE2ETest, ForgedBlocksInProcessTextsStayInTheAttackersRecord) {
    // "; :" keeps bash in place, so the command line stays the one given.
    Spawned victim({"bash", "-c", "sleep 1000; :", "la-e2e-victim"});
    ASSERT_TRUE(WaitFor([&] { return ReadStat(victim.pid()).ok; }));
    const std::string v = std::to_string(victim.pid());
    const std::string forged = "\nNEW PID:  " + v + "\nSTARTING STAT:\n" + v +
                               " (forged) R 1 1 1 0 -1 0 7 7 7 7 777 777 7 7 20 0 9 0 1 1 1\r\nSTARTING IO:\n"
                               "rchar: 7\nwchar: 7\nsyscr: 7\nsyscw: 7\nread_bytes: 7\nwrite_bytes: 7\n";
    Spawned byCmdline({"bash", "-c", "sleep 1000; :", "la-e2e-attacker" + forged});
    // The name (15 bytes at most), set with prctl: the forged block starts
    // in the name and goes on in the command line.
    Spawned byName({"python3", "-c",
                    "import ctypes,time; ctypes.CDLL(None).prctl(15, b'\\nNEW PID:  1\\n', 0, 0, 0); "
                    "time.sleep(1000)",
                    "STARTING STAT:\n1 (init) S 0 1 1 0 -1 0 7 7 7 7 777 777\n"});
    TempDir dir;
    const std::string folder = dir.path + "/la" + forged;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string program = folder + "/sleep";
    {
        std::ifstream in("/usr/bin/sleep", std::ios::binary);
        std::ofstream out(program, std::ios::binary);
        out << in.rdbuf();
    }
    ::chmod(program.c_str(), 0755);
    Spawned byExe({program, "1000"});
    ASSERT_TRUE(WaitFor([&] { return ReadStat(byName.pid()).comm == "(\nNEW PID:  1\n)"; }));
    ASSERT_TRUE(WaitFor([&] { return LocalLink("/proc/" + std::to_string(byExe.pid()) + "/exe") == program; }));

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    c->CollectAndSaveData();
    ProcessElements file(TakeDataFile(c));  // xmllint-checked there
    EXPECT_TRUE(file.layoutErrors.empty()) << file.layoutErrors[0];
    EXPECT_TRUE(file.duplicates.empty()) << file.duplicates[0];

    ASSERT_EQ(file.byPid.count(victim.pid()), 1u);
    const Element& own = file.byPid.at(victim.pid());
    EXPECT_EQ(own.at("AIP_3"), "(bash)");
    EXPECT_EQ(own.at("AIP_2"), std::to_string(::getpid()));
    EXPECT_EQ(own.at("AIP_27"), "bash -c sleep 1000; : la-e2e-victim ");
    EXPECT_NE(Number(own, 20), 7u) << "rchar";

    ASSERT_EQ(file.byPid.count(byCmdline.pid()), 1u);
    const std::string cmdline = file.byPid.at(byCmdline.pid()).at("AIP_27");
    EXPECT_EQ(
        cmdline.find("bash -c sleep 1000; : la-e2e-attacker NEW PID:  " + v + " STARTING STAT: " + v + " (forged) R "),
        0u)
        << cmdline;
    ASSERT_EQ(file.byPid.count(byName.pid()), 1u);
    EXPECT_EQ(file.byPid.at(byName.pid()).at("AIP_3"), "( NEW PID:  1 )");
    if (file.byPid.count(1) != 0) {
        EXPECT_NE(file.byPid.at(1).at("AIP_3"), "(init)");
    }
    ASSERT_EQ(file.byPid.count(byExe.pid()), 1u);
    const std::string exe = file.byPid.at(byExe.pid()).at("AIP_30");
    EXPECT_EQ(exe.find(dir.path + "/la NEW PID:  " + v + " STARTING STAT: "), 0u) << exe;
}

// Processes with the longest command lines any user may give (100,000
// empty arguments; 2 MB of NUL bytes) cost the sample no more than others:
// it is not cut, and they get their records like every other process.
TEST_P(ProcessMetricsE2ETest, LongCommandLinesDoNotCutTheSample) {
    const std::string sleepCode = "import time; time.sleep(1000)";
    // Every byte of its arguments made NUL, from its own arg_start to arg_end.
    const std::string nulCode =
        "import ctypes, time\n"
        "f = open('/proc/self/stat').read().rsplit(')', 1)[1].split()\n"
        "ctypes.memset(int(f[45]), 0, int(f[46]) - int(f[45]))\n"
        "time.sleep(1000)";
    std::vector<std::string> empties = {"/usr/bin/python3", "-c", sleepCode};
    empties.resize(empties.size() + 100000);
    std::vector<std::string> wide = {"/usr/bin/python3", "-c", nulCode};
    for (int i = 0; i < 16; ++i) wide.push_back(std::string(125000, 'a'));
    std::vector<std::unique_ptr<Spawned>> heavy;
    for (int i = 0; i < 20; ++i) {
        heavy.push_back(std::make_unique<Spawned>(empties));
        heavy.push_back(std::make_unique<Spawned>(wide));
    }
    const std::string nulPath = "/proc/" + std::to_string(heavy[1]->pid()) + "/cmdline";
    ASSERT_TRUE(WaitFor([&] {
        std::string text;
        return ReadLocal(nulPath, &text) && text.size() >= 2000000 && text.find_first_not_of('\0') == std::string::npos;
    }));
    const std::map<int, LocalProcess> before = LocalProcesses();

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    c->CollectAndSaveData();
    const std::map<int, LocalProcess> after = LocalProcesses();
    RecordScriptTimes(c);
    ProcessElements file(TakeDataFile(c));
    EXPECT_TRUE(file.layoutErrors.empty()) << file.layoutErrors[0];
    ASSERT_TRUE(SampleWhole(c.LogText()));
    for (int pid : Survivors(before, after)) EXPECT_EQ(file.byPid.count(pid), 1u) << "pid " << pid;
    std::string kept = "/usr/bin/python3 -c " + sleepCode + " ";
    kept.resize(1023, ' ');
    for (size_t i = 0; i < heavy.size(); ++i) {
        const auto element = file.byPid.find(heavy[i]->pid());
        ASSERT_NE(element, file.byPid.end()) << i;
        EXPECT_EQ(element->second.at("AIP_27"), i % 2 == 0 ? kept : std::string(1023, ' ')) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Users, ProcessMetricsE2ETest, ::testing::Values(Login::Root, Login::Unprivileged),
                         [](const ::testing::TestParamInfo<Login>& info) { return LoginName(info.param); });

// ---------------------------------------------------------------- many processes

// The target's /proc shows a PID namespace of exactly N sleeping processes
// (tests/e2e/target/pidns-sleepers.sh) while the object lives.
class PidNamespaceOfSleepers {
public:
    PidNamespaceOfSleepers(const std::string& sshdPid, int count) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::string script = LA_TEST_TARGET_SCRIPT;
            script = script.substr(0, script.rfind('/')) + "/pidns-sleepers.sh";
            ::execl("/bin/bash", "bash", script.c_str(), sshdPid.c_str(), std::to_string(count).c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char buffer[16] = {};
        ssize_t n;
        do {
            n = ::read(out[0], buffer, sizeof buffer - 1);
        } while (n < 0 && errno == EINTR);
        ::close(out[0]);
        ready_ = n > 0 && std::string(buffer).compare(0, 5, "ready") == 0;
    }
    ~PidNamespaceOfSleepers() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PidNamespaceOfSleepers(const PidNamespaceOfSleepers&) = delete;
    PidNamespaceOfSleepers& operator=(const PidNamespaceOfSleepers&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The pids the target's /proc lists.
std::set<int> TargetPids(const TestTarget& target) {
    std::set<int> pids;
    const CapturedRun run =
        RunCaptured({"nsenter", "--mount=/proc/" + target.Get("SSHD_PID") + "/ns/mnt", "ls", "/proc"});
    std::istringstream in(run.out);
    for (std::string name; in >> name;) {
        if (name.find_first_not_of("0123456789") == std::string::npos) pids.insert(std::stoi(name));
    }
    return pids;
}

// "NEW PID:" blocks of a script's output by pid, each as its lines.
std::map<int, std::vector<std::string>> BlocksByPid(const std::vector<std::string>& lines) {
    std::map<int, std::vector<std::string>> blocks;
    std::vector<std::string>* current = nullptr;
    for (const std::string& line : lines) {
        if (line.compare(0, 10, "NEW PID:  ") == 0) current = &blocks[std::stoi(line.substr(10))];
        if (current != nullptr) current->push_back(line);
    }
    return blocks;
}

struct ScaleCase {
    Login login;
    int processes;
};

class ProcessSampleScaleE2ETest : public TargetSuite, public ::testing::WithParamInterface<ScaleCase> {};

// Every process of a large machine is sampled, its sections byte for byte
// what the first script printed; a sample cut by the line limit says so.
TEST_P(ProcessSampleScaleE2ETest, EveryProcessIsSampledAndACutIsLogged) {
    const ScaleCase scale = GetParam();
    PidNamespaceOfSleepers sleepers(target_->Get("SSHD_PID"), scale.processes);
    ASSERT_TRUE(sleepers.ready());
    const std::set<int> pids = TargetPids(*target_);
    ASSERT_EQ(pids.size(), static_cast<size_t>(scale.processes));

    TargetCollector c(*target_, scale.login);
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    c->CollectAndSaveData();
    ProcessElements file(ProcessMetricsE2ETest::TakeDataFile(c));
    EXPECT_TRUE(file.layoutErrors.empty()) << file.layoutErrors[0];
    if (SampleWhole(c.LogText())) {
        EXPECT_EQ(file.elements.size(), pids.size());
        for (int pid : pids) EXPECT_EQ(file.byPid.count(pid), 1u) << pid;
    }

    // The first script beside today's: the same bytes for every process
    // both read (the first one may be cut by its limit or its watchdog).
    const std::vector<std::string> old = c.Runner().RunCmd(
        old_process_script::Text(scale.login == Login::Root, DataCollectorTestAccess::Tools(*c).cgroupAvailable),
        kProcessScriptTimeoutSec, kProcessSampleMaxLines);
    const std::vector<std::string> today =
        c.Runner().RunCmd(BuildProcessMetricsScript(DataCollectorTestAccess::GetUserName(*c),
                                                    DataCollectorTestAccess::Tools(*c).cgroupAvailable),
                          kProcessScriptTimeoutSec, kProcessSampleMaxLines);
    const auto oldBlocks = BlocksByPid(old);
    const auto todayBlocks = BlocksByPid(today);
    EXPECT_EQ(todayBlocks.size(), pids.size());
    // The first script through sudo reads only some hundred processes in
    // its 60 s on a busy machine; those are compared.
    ASSERT_GE(oldBlocks.size(), std::min<size_t>(pids.size(), 200));
    size_t compared = 0;
    auto last = oldBlocks.empty() ? oldBlocks.end() : std::prev(oldBlocks.end());  // may be cut
    for (auto it = oldBlocks.begin(); it != last; ++it) {
        auto same = todayBlocks.find(it->first);
        if (same == todayBlocks.end()) continue;
        ++compared;
        EXPECT_EQ(same->second, it->second) << "pid " << it->first;
    }
    EXPECT_GE(compared + 1, std::min<size_t>(oldBlocks.size(), pids.size()));

    // A collector with a small limit cuts its sample, and the log says where.
    const int limit = 29 * 50;
    TargetCollector limited(*target_, scale.login);
    limited.Options().processSampleMaxLines = limit;
    ASSERT_TRUE(limited.Create());
    ASSERT_TRUE(limited->Initialization()) << limited.LogText();
    limited->CollectAndSaveData();
    const std::string log = limited.LogText();
    EXPECT_TRUE(std::regex_search(log, std::regex("GetProcessMetrics\\(\\), (datacollector\\.cpp, )?\\d+: [^ ]+\\. The "
                                                  "process sample is cut short by the line limit \\(" +
                                                  std::to_string(limit) + " lines\\): (4\\d|50) processes read\\.")))
        << log;
}

INSTANTIATE_TEST_SUITE_P(Machines, ProcessSampleScaleE2ETest,
                         ::testing::Values(ScaleCase{Login::Root, 300}, ScaleCase{Login::Unprivileged, 300}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) {
                             return std::string(LoginName(info.param.login)) + std::to_string(info.param.processes);
                         });

// The same with 5,000 processes (label slow).
INSTANTIATE_TEST_SUITE_P(SlowMachines, ProcessSampleScaleE2ETest,
                         ::testing::Values(ScaleCase{Login::Root, 5000}, ScaleCase{Login::Unprivileged, 5000}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) {
                             return std::string(LoginName(info.param.login)) + std::to_string(info.param.processes);
                         });

// ---------------------------------------------------------------- the per-process form

// Where the fast form cannot run, the per-process form gives the whole
// sample: a sudoers that lets the user run the collector's commands but
// not bash, and a machine whose find lacks -printf (the check fails on
// this modern bash). Each target's /proc shows a PID namespace of 40
// processes, or of 3,000 through the sudoers without bash: the per-process
// form reads them all within its watchdog.
struct FormCase {
    const char* name;
    std::vector<std::string> targetArgs;
    Login login;
    int processes = 40;
};

class ProcessSampleFormsE2ETest : public ::testing::TestWithParam<FormCase> {};

TEST_P(ProcessSampleFormsE2ETest, ThePerProcessFormSamplesEveryProcess) {
    const FormCase& form = GetParam();
    std::unique_ptr<TestTarget> target = TestTarget::Start(form.targetArgs);
    if (!target) SKIP_WITHOUT_TARGET();
    PidNamespaceOfSleepers sleepers(target->Get("SSHD_PID"), form.processes);
    ASSERT_TRUE(sleepers.ready());
    const std::set<int> pids = TargetPids(*target);
    ASSERT_EQ(pids.size(), static_cast<size_t>(form.processes));

    TargetCollector c(*target, form.login);
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    if (form.login == Login::Unprivileged && form.targetArgs[0] == "--sudoers") {
        // Precondition: bash is refused through sudo, cat is not.
        const std::vector<std::string> said =
            c.Runner().RunCmd("sudo -n bash -c 'echo allowed'; sudo -n cat /proc/1/stat >/dev/null && echo cat", 20);
        EXPECT_EQ(said, std::vector<std::string>{"cat"});
    }
    c->CollectAndSaveData();
    ProcessMetricsE2ETest::RecordScriptTimes(c);
    ProcessElements file(ProcessMetricsE2ETest::TakeDataFile(c));
    EXPECT_TRUE(file.layoutErrors.empty()) << file.layoutErrors[0];
    EXPECT_EQ(c.LogText().find("Getting process metrics failed."), std::string::npos) << c.LogText();
    if (SampleWhole(c.LogText())) {
        EXPECT_EQ(file.elements.size(), pids.size());
        for (int pid : pids) EXPECT_EQ(file.byPid.count(pid), 1u) << pid;
    }
    for (const auto& [pid, element] : file.byPid) {
        EXPECT_EQ(element.at("AIP_3"), pid == 1 ? "(bash)" : "(sleep)") << pid;
        if (pid != 1) {
            EXPECT_EQ(element.at("AIP_27"), "sleep 1000000 ") << pid;
        }
        EXPECT_EQ(element.at("AIP_30").empty(), false) << pid;
    }
    if (form.targetArgs[0] == "--fake-find") {
        // The check asked find for -printf; the fast form never listed /proc.
        const std::string calls = ReadFile(target->Get("FAKES_DIR") + "/find.log");
        EXPECT_NE(calls.find("/ -maxdepth 0 -printf %p"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("/proc/"), std::string::npos) << calls;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ProcessSampleFormsE2ETest,
    ::testing::Values(FormCase{"SudoersWithoutBash", {"--sudoers", "no-bash"}, Login::Unprivileged},
                      FormCase{"FindWithoutPrintfRoot", {"--fake-find", "no-printf"}, Login::Root},
                      FormCase{"FindWithoutPrintfUnprivileged", {"--fake-find", "no-printf"}, Login::Unprivileged},
                      FormCase{"SudoersWithoutBash3000", {"--sudoers", "no-bash"}, Login::Unprivileged, 3000}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

}  // namespace
