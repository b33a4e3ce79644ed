// The collector object without a Linux machine: creation parameters, the
// data file, the event table and the cycle's bookkeeping, the stop flag and
// parameter changes, and command output logging.
#include "datacollector.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "multiplefileaccess.h"
#include "parameter_checks.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "test_support.h"
#include "util.h"

namespace {

// Each test runs in its own temporary folder, with creation parameters that point into it.
// Creating a collector moves the global logFilePath into that folder, so the fixture keeps the old
// path and puts it back. Without that, code run after the test would log into a folder belonging
// to a finished test.
class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = logFilePath;
        // The tests list this folder, some of them before the collector has opened a file. Tests
        // that need it absent or impossible to create remove it or point pathToData elsewhere.
        mkdir((dir_.path + "/data").c_str(), 0755);
    }
    void TearDown() override { logFilePath = saved_; }
    std::string LogFile() const { return dir_.path + "/logs/log.txt"; }
    // Returns bare file names, not paths, so a caller has to put the data folder in front before
    // reading a file.
    std::vector<std::string> DataFiles() const {
        std::vector<std::string> names;
        platform::ListFileNames(dir_.path + "/data", &names);
        return names;
    }
    // Must stay declared before params_: members are initialized in declaration order, and params_
    // is built from this folder.
    TempDir dir_;
    CollectorParams params_{dir_};
    std::string saved_;
    // Takes effect only in tests that hand it to MakeCollector through OptionsWith. Set takes an
    // offset in seconds, so a test that wants the collector to read time T sets T minus the real
    // seconds, and Set(0) returns to real time.
    TestClock clock_;
};

TEST_F(CollectorTest, SetParametersStoresFoldersAndTheSudoPrefix) {
    CollectorPtr collector(MakeCollector(params_));
    ASSERT_TRUE(collector);
    EXPECT_EQ(logFilePath, dir_.path + "/logs/log.txt");
    EXPECT_TRUE(Exists(dir_.path + "/logs"));
    EXPECT_TRUE(Exists(dir_.path + "/dns"));
    EXPECT_TRUE(Exists(dir_.path + "/archives"));
    EXPECT_TRUE(DataCollectorTestAccess::SudoPrefix(*collector).empty());
    EXPECT_EQ(DataCollectorTestAccess::Retrieval(*collector).GetQuotedPassword(), "secret");
    EXPECT_EQ(pathToTemp, dir_.path + "/tmp/");

    for (const char* user : {"Root", "root ", "lagent"}) {
        params_.values["userName"] = user;
        CollectorPtr other(MakeCollector(params_));
        ASSERT_TRUE(other);
        EXPECT_EQ(DataCollectorTestAccess::SudoPrefix(*other), std::vector<std::string>{"sudo"}) << user;
    }
}

// The array is the order in which creation checks its parameters, so moving a check in
// SetParameters means moving its name here. Creation stops at the first empty value, returns null
// and logs exactly one line.
TEST_F(CollectorTest, EachEmptyParameterIsLoggedInOrder) {
    const char* order[] = {"agentVersion",
                           "customerKey",
                           "systemKey",
                           "pathToData",
                           "pathToDnsData",
                           "pathToCompressedDataFiles",
                           "pathToCompressedLogFiles",
                           "pathToBsdtar",
                           "pathToTarvenholtPlink",
                           "pathToTemp",
                           "ipAddress",
                           "userName",
                           "password",
                           "uuid"};
    for (const char* name : order) {
        CollectorParams p(dir_);
        p.values[name] = "";
        // Give every check behind this one an empty value too: the first wins.
        bool behind = false;
        // With name at ipAddress, for example, userName, password and uuid are emptied too, while
        // the names before it keep their values. A check made out of order would then report a
        // different name.
        for (const char* later : order) {
            if (behind) p.values[later] = "";
            if (std::string(later) == name) behind = true;
        }
        // The log is removed before each round so that the count of one line belongs to this
        // attempt alone.
        std::remove(LogFile().c_str());
        EXPECT_EQ(MakeCollector(p), nullptr) << name;
        const std::vector<std::string> lines = LogMessages(LogFile());
        ASSERT_EQ(lines.size(), 1u) << name;
        const std::string uuidPart = p["uuid"].empty() ? "" : p["uuid"] + ". ";
        EXPECT_TRUE(std::regex_match(lines[0], std::regex("SetParameters\\(\\), datacollector\\.cpp, \\d+: " +
                                                          uuidPart + "Parameter " + name + " is empty\\.")))
            << lines[0];
    }
}

// A folder without its trailing separator works as given but puts its
// files beside it (logslog.txt): one line at creation names each such
// folder; folders with their separators log nothing.
TEST_F(CollectorTest, FoldersWithoutATrailingSeparatorAreNamedOnce) {
    const char kLine[] =
        "Folders without a trailing path separator; their file names are joined to the last folder name: ";
    struct Case {
        const char* name;
        std::map<std::string, std::string> changed;  // relative to dir_
        std::string logFile;                         // relative to dir_
        std::string named;                           // what the line lists, "" for no line
    } cases[] = {
        {"every folder with its separator", {}, "/logs/log.txt", ""},
        {"a Windows separator", {{"pathToTemp", "\\tmp\\"}}, "/logs/log.txt", ""},
        {"the data folder needs none", {{"pathToData", "/data"}}, "/logs/log.txt", ""},
        {"the log folder", {{"pathToLogs", "/logs"}}, "/logslog.txt", "pathToLogs = <dir>/logs"},
        {"two folders",
         {{"pathToCompressedDataFiles", "/archives"}, {"pathToTemp", "/tmp"}},
         "/logs/log.txt",
         "pathToCompressedDataFiles = <dir>/archives, pathToTemp = <dir>/tmp"},
    };
    for (const Case& c : cases) {
        CollectorParams p(dir_);
        for (const auto& change : c.changed) p.values[change.first] = dir_.path + change.second;
        CollectorPtr collector(MakeCollector(p));
        ASSERT_TRUE(collector) << c.name;
        const std::string logFile = logFilePath;
        ASSERT_EQ(logFile, dir_.path + c.logFile) << c.name;
        const std::string log = Exists(logFile) ? ReadFile(logFile) : std::string();
        std::string named = c.named;
        for (size_t at; (at = named.find("<dir>")) != std::string::npos;) named.replace(at, 5, dir_.path);
        if (named.empty()) {
            EXPECT_EQ(log.find("Folders without"), std::string::npos) << c.name;
        } else {
            EXPECT_NE(log.find(kLine + named + ".\r\n"), std::string::npos) << c.name << "\n" << log;
        }
        std::remove(logFile.c_str());
    }
}

// Shows the order of the side effects: the log file is in place before the password is checked, so
// the refusal can be logged there, while the DNS and archive folders are made later. A refused
// creation therefore leaves neither of them behind.
TEST_F(CollectorTest, AFailureAtThePasswordHasMovedTheLogButMadeNoOtherFolder) {
    params_.values["password"] = "";
    EXPECT_EQ(MakeCollector(params_), nullptr);
    EXPECT_TRUE(Exists(LogFile()));
    EXPECT_FALSE(Exists(dir_.path + "/dns"));
    EXPECT_FALSE(Exists(dir_.path + "/archives"));
}

// The two validity checks are first called directly with a table of values, then reached through
// creation, to show that a refused value gives a null collector and a line naming the parameter.
TEST_F(CollectorTest, AddressesAndSystemKeysThatCouldChangeACommandAreRefused) {
    struct Case {
        const char* name;
        std::string value;
        bool ok;
    } addresses[] = {
        {"ipv4", "10.0.0.1", true},
        {"ipv6", "fe80::1", true},
        {"full ipv6", "1:2:3:4:5:6:7:8", true},
        {"ipv4 tail", "::ffff:1.2.3.4", true},
        {"host", "db-01.example.com", true},
        {"cmd chain", "1.2.3.4&calc", false},
        {"blank", "host name", false},
        {"quote", "a\"b", false},
        {"zone", "fe80::1%eth0", false},
        {"two gaps", "1::2::3", false},
        {"label dash", "-a.b", false},
        {"redirect", "h>x", false},
        {"underscore", "WIN-PC_01", true},
        {"underscore host", "my_host", true},
        {"trailing dot", "host.example.com.", true},
        {"two trailing dots", "host.example.com..", false},
        {"dot alone", ".", false},
        {"leading dot", ".host", false},
    };
    // A host name may hold underscores and one trailing dot, but no empty label:
    // "host.example.com." passes, while "host.example.com.." and ".host" do not. In an IPv6
    // address the "::" gap may stand once, so "1::2::3" fails.
    for (const Case& c : addresses) EXPECT_EQ(IsValidHostAddress(c.value), c.ok) << c.name;
    Case keys[] = {
        {"plain", "SYS-42_a.b", true}, {"backslash", "a\\b", false},   {"slash", "a/b", false},
        {"star", "a*", false},         {"percent", "%PATH%", false},   {"caret", "a^b", false},
        {"newline", "a\nb", false},    {"quote", "a\"", false},        {"pipe", "a|b", false},
        {"blank", "a b", false},       {"leading dash", "-rf", false}, {"inner dash", "a-", true},
        {"colon", "k:stream", false},  {"tab", "a\tb", false},
    };
    // A dash is refused only at the start of a key, so "a-" passes and "-rf" does not. Dots,
    // underscores and capitals are accepted; separators, wildcards, quotes and blanks are not.
    for (const Case& c : keys) EXPECT_EQ(IsValidSystemKey(c.value), c.ok) << c.name;

    // Each step below repairs the value broken by the step before it and then breaks the next one.
    // This is needed because creation ends at its first refusal: an address left invalid would
    // hide the message about the system key.
    params_.values["ipAddress"] = "1.2.3.4 & del x";
    EXPECT_EQ(MakeCollector(params_), nullptr);
    EXPECT_TRUE(LogHas(LogFile(), "4711. Parameter ipAddress is invalid."));
    params_.values["ipAddress"] = "127.0.0.1";
    params_.values["systemKey"] = "..\\evil";
    EXPECT_EQ(MakeCollector(params_), nullptr);
    EXPECT_TRUE(LogHas(LogFile(), "4711. Parameter systemKey is invalid."));
    params_.values["systemKey"] = "k";
    // The line break check covers the password and the user name, which have no stricter character
    // rule here. The message names the parameter but does not show its value.
    params_.values["password"] = "pw\r\nx";
    EXPECT_EQ(MakeCollector(params_), nullptr);
    EXPECT_TRUE(LogHas(LogFile(), "4711. Parameter password holds a line break or a NUL byte."));
    params_.values["password"] = "pw";
    params_.values["userName"] = "root\n";
    EXPECT_EQ(MakeCollector(params_), nullptr);
    EXPECT_TRUE(LogHas(LogFile(), "4711. Parameter userName holds a line break or a NUL byte."));
}

// Repeated separators count as one, so "//a///b/" ends in /a/b with both levels made. An empty
// path is accepted and does nothing, and a relative path of a single level creates nothing in the
// working directory.
TEST_F(CollectorTest, CreateDirectoriesMakesEachLevel) {
    DataCollector::CreateDirectories(dir_.path + "//a///b/");
    EXPECT_TRUE(Exists(dir_.path + "/a/b"));
    DataCollector::CreateDirectories("");
    DataCollector::CreateDirectories("single/");
    EXPECT_FALSE(Exists("single"));
}

TEST_F(CollectorTest, DataFileBytesAreCrLfWithEscapedKeysAndNoFinalLineEnd) {
    params_.values["customerKey"] = "c&<\"";
    params_.values["agentVersion"] = "v&<\"";
    params_.values["systemKey"] = "k.1";
    CollectorPtr collector(MakeCollector(params_));
    ASSERT_TRUE(collector);
    EXPECT_TRUE(collector->IsElementEnabled("X", false));
    EXPECT_TRUE(DataFiles().empty()) << "asking without openFile opens nothing";
    ASSERT_TRUE(collector->IsElementEnabled("X", true));
    std::fputs("\n\t<X A = \"1\" ></X>", collector->DataFile());
    ASSERT_TRUE(collector->IsElementEnabled("Y", true));
    collector->CloseDataFile();
    EXPECT_EQ(collector->DataFile(), nullptr);

    const std::vector<std::string> files = DataFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex("k\\.1_qv-statinfo-\\d{4}(-\\d\\d){5}\\.xml"))) << files[0];
    EXPECT_EQ(DataCollectorTestAccess::DataFilePath(*collector), dir_.path + "/data/" + files[0]);
    EXPECT_EQ(ReadFile(DataCollectorTestAccess::DataFilePath(*collector)),
              "<RAZuzid agentVersion=\"v&amp;&lt;&quot;\" osType=\"Linux\" customerKey=\"c&amp;&lt;&quot;\" "
              "systemKey=\"k.1\">\r\n\t<X A = \"1\" ></X>\r\n</RAZuzid>");
    EXPECT_TRUE(LogHas(LogFile(), "Creating new file " + files[0] + "."));
}

// A data folder that fills up mid-cycle (here: the file size limit) leaves
// a file cut inside an element: it is logged and renamed out of the archive
// pattern, never packed as if complete.
TEST_F(CollectorTest, ADataFileWhoseWriteFailedIsRenamedAside) {
    CollectorPtr collector(MakeCollector(params_));
    ASSERT_TRUE(collector->IsElementEnabled("X", true));
    const std::string writing = DataCollectorTestAccess::DataFilePath(*collector);
    ASSERT_EQ(writing.substr(writing.size() - 11), ".incomplete");
    const std::string path = writing.substr(0, writing.size() - 11);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedAction {};
    sigaction(SIGXFSZ, &ignore, &savedAction);
    struct rlimit savedLimit {};
    getrlimit(RLIMIT_FSIZE, &savedLimit);
    struct rlimit limit = savedLimit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (int i = 0; i < 200; ++i) std::fprintf(collector->DataFile(), "\n\t<X A = \"%d\" ></X>", i);
    collector->CloseDataFile();
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    sigaction(SIGXFSZ, &savedAction, nullptr);

    EXPECT_EQ(collector->DataFile(), nullptr);
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(path + ".incomplete"));
    const std::vector<std::string> files = DataFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(std::regex_match(files[0], std::regex("sys1_qv-statinfo-.*\\.xml"))) << files[0];
    EXPECT_TRUE(LogHas(LogFile(), "Failed to write the data file " + path + ". It is kept out of the archives as " +
                                      path + ".incomplete."));

    // The next cycle's file is whole again.
    ASSERT_TRUE(collector->IsElementEnabled("X", true));
    collector->CloseDataFile();
    EXPECT_EQ(ReadFile(DataCollectorTestAccess::DataFilePath(*collector)).substr(0, 8), "<RAZuzid");
}

// A data file takes the name the archive pattern matches only when it is
// closed whole: a host killed while writing leaves nothing under it, and a
// write that failed is found even when the final flush and close succeed.
TEST_F(CollectorTest, OnlyAWholeDataFileTakesItsFinalName) {
    const std::regex archived("sys1_qv-statinfo-.*\\.xml");
    auto archivable = [&] {
        int count = 0;
        for (const std::string& name : DataFiles()) count += std::regex_match(name, archived) ? 1 : 0;
        return count;
    };
    CollectorPtr collector(MakeCollector(params_));
    ASSERT_TRUE(collector->IsElementEnabled("X", true));
    for (int i = 0; i < 500; ++i) std::fprintf(collector->DataFile(), "\n\t<X A = \"%d\" ></X>", i);
    std::fflush(collector->DataFile());
    EXPECT_EQ(archivable(), 0) << "while it is written, as a killed host would leave it";
    EXPECT_EQ(DataFiles().size(), 1u);

    // A read on the write-only stream sets its error indicator as a failed
    // write does; flush and close still succeed.
    const std::string writing = DataCollectorTestAccess::DataFilePath(*collector);
    EXPECT_EQ(std::fgetc(collector->DataFile()), EOF);
    ASSERT_TRUE(std::ferror(collector->DataFile()));
    collector->CloseDataFile();
    EXPECT_EQ(archivable(), 0);
    EXPECT_TRUE(Exists(writing));
    EXPECT_TRUE(LogHas(LogFile(), ". It is kept out of the archives as " + writing + "."));

    ASSERT_TRUE(collector->IsElementEnabled("X", true));
    collector->CloseDataFile();
    EXPECT_EQ(archivable(), 1);
}

TEST_F(CollectorTest, AnExistingDataFileIsNeverTruncated) {
    CollectorPtr collector(MakeCollector(params_));
    // Occupy the names of this second and the next one.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(DataCollectorTestAccess::StartNewDataFile(*collector));
        collector->CloseDataFile();
    }
    const std::vector<std::string> before = DataFiles();
    ASSERT_EQ(before.size(), 2u);
    for (const std::string& name : before) {
        EXPECT_TRUE(std::regex_match(name, std::regex("sys1_qv-statinfo-[-0-9]+\\.xml"))) << name;
        EXPECT_EQ(ReadFile(dir_.path + "/data/" + name).substr(0, 8), "<RAZuzid");
    }
}

TEST_F(CollectorTest, AnUnwritableDataFolderIsLoggedAtEachAttempt) {
    // A folder that cannot be made: its parent is a file.
    std::ofstream(dir_.path + "/a-file") << "x";
    params_.values["pathToData"] = dir_.path + "/a-file/data";
    CollectorPtr collector(MakeCollector(params_));
    // The same question is asked twice because a failed open is not remembered: each call tries
    // again, returns false and logs its own line, which gives the two refusals counted below.
    EXPECT_FALSE(collector->IsElementEnabled("X", true));
    EXPECT_FALSE(collector->IsElementEnabled("X", true));
    int refusals = 0;
    for (const std::string& line : LogMessages(LogFile())) {
        if (line.find("Can't open file " + dir_.path + "/a-file/data/sys1_qv-statinfo-") != std::string::npos) {
            ++refusals;
        }
    }
    EXPECT_EQ(refusals, 2);
    // The line about a folder being made again belongs to a successful repair. Here the parent is
    // a regular file, so the folder cannot be made and the line must not appear.
    EXPECT_FALSE(LogHas(LogFile(), "is made again"));
}

// A data folder removed while the collector runs is made again, with one
// line, before the next data file is created in it.
TEST_F(CollectorTest, AMissingDataFolderIsMadeAgain) {
    CollectorPtr collector(MakeCollector(params_));
    const std::string data = dir_.path + "/data";
    ASSERT_EQ(std::system(("rm -rf '" + data + "'").c_str()), 0);
    ASSERT_TRUE(collector->IsElementEnabled("X", true));
    collector->CloseDataFile();
    ASSERT_EQ(DataFiles().size(), 1u);
    EXPECT_EQ(ReadFile(DataCollectorTestAccess::DataFilePath(*collector)).substr(0, 8), "<RAZuzid");
    int made = 0;
    for (const std::string& line : LogMessages(LogFile())) {
        if (line.find("The folder " + data + " was missing and is made again.") != std::string::npos) ++made;
    }
    EXPECT_EQ(made, 1);
}

TEST_F(CollectorTest, EventTableAndNextEventTime) {
    CollectorPtr collector(MakeCollector(params_));
    const int64_t before = GetCurrentTimeSec();
    DataCollectorTestAccess::BuildEventTable(*collector);
    ASSERT_EQ(collector->EventTable().size(), 11u);
    int due = 0;
    for (const auto& event : collector->EventTable()) {
        if (event.second.next <= before) ++due;
    }
    EXPECT_EQ(due, 10);
    EXPECT_EQ(collector->EventTable().at("perf_metric_save").next, 120);
    EXPECT_GE(collector->EventTable().at("compress_files").next, before + 300);
    EXPECT_EQ(collector->EventTable().at("sys_config_collection").period, 43200);
    EXPECT_EQ(ComputeNextEventTimes(collector->EventTable()), 0);

    std::map<std::string, ScheduleEntry> none;
    EXPECT_GE(ComputeNextEventTimes(none), before + 1000000);
    ScheduleEntry entry;
    entry.period = 60;
    entry.Schedule(1000);
    EXPECT_EQ(entry.next, 1060);
}

// A schedule made before the wall clock went back is due again at once; one
// made with the same or an earlier clock keeps its time.
TEST(ClockStepTest, EventsScheduledAfterTheCyclesTimeAreDueNow) {
    struct Case {
        const char* name;
        int64_t now;
        int dueAgain;
        // The seconds between the cycle's time and the newest schedule made after it, or 0 when
        // there is none. This is a lower bound for the step, since the clock may have run on after
        // that schedule was made.
        int64_t back;
        std::vector<int64_t> next;  // perf_metric_collection, sys_config_collection, compress_files
    };
    // Scheduled by a cycle at 100000; compress_files was moved on at 99990.
    const Case cases[] = {
        {"no step: the next call", 100060, 0, 0, {100060, 143200, 100290}},
        {"the clock forward a day", 186400, 0, 0, {100060, 143200, 100290}},
        {"back less than the wait", 100030, 0, 0, {100060, 143200, 100290}},
        {"back an hour", 96460, 3, 3540, {96460, 96460, 96460}},
        {"back just past the newest schedule", 99995, 2, 5, {99995, 99995, 100290}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, ScheduleEntry> events;
        events["perf_metric_collection"].period = 60;
        events["sys_config_collection"].period = 43200;
        events["compress_files"].period = 300;
        events["perf_metric_collection"].Schedule(100000);
        events["sys_config_collection"].Schedule(100000);
        events["compress_files"].Schedule(99990);
        int64_t back = -1;
        // An event was scheduled at next minus period, and it is due again when that lies after
        // now. At 99995 the first two events were scheduled at 100000, so they are due and back is
        // 5. compress_files was scheduled at 99990 and keeps 100290. At 96460 all three lie ahead,
        // and back is 100000 - 96460 = 3540.
        EXPECT_EQ(DueAgainAfterClockStep(events, c.now, &back), c.dueAgain);
        EXPECT_EQ(back, c.back);
        EXPECT_EQ((std::vector<int64_t>{events["perf_metric_collection"].next, events["sys_config_collection"].next,
                                        events["compress_files"].next}),
                  c.next);
        // Once made due, nothing is found again at the same clock.
        EXPECT_EQ(DueAgainAfterClockStep(events, c.now, &back), 0);
    }
}

// A table in which only the events named are due at the cycle's time; the
// rest lie far ahead.
void OnlyDue(DataCollector& collector, std::initializer_list<const char*> names) {
    DataCollectorTestAccess::BuildEventTable(collector);
    OnlyDue(collector, names, GetCurrentTimeSec() + 100000);
}

TEST_F(CollectorTest, NothingDueWritesNothingAndReturnsTheWait) {
    CollectorPtr collector(MakeCollector(params_));
    OnlyDue(*collector, {});
    const int64_t now = GetCurrentTimeSec();
    // The one event nearer than the far-off rest, so it alone decides the wait. The result may be
    // 41 instead of 42 when the second changes before the cycle reads its time.
    ScheduleAt(*collector, "nfs_activity_collection", now + 42);
    const size_t linesBefore = LogMessages(LogFile()).size();
    const int64_t delay = collector->CollectAndSaveData();
    EXPECT_GE(delay, 41);
    EXPECT_LE(delay, 42);
    EXPECT_EQ(LogMessages(LogFile()).size(), linesBefore);
    EXPECT_TRUE(DataFiles().empty());
}

// Real seconds now, waiting until early in a second so that a clock offset
// set next still names the same second when the cycle reads it.
int64_t RealSecondsEarlyInASecond() {
    while (GetCurrentTimeMs() % 1000 > 300) platform::SleepMs(20);
    return GetCurrentTimeSec();
}

TEST_F(CollectorTest, CompressIsDueAt300SecondsAndNotAt299) {
    CollectorPtr collector(MakeCollector(params_, OptionsWith(&clock_)));
    DataCollectorTestAccess::BuildEventTable(*collector);
    const int64_t compressAt = collector->EventTable().at("compress_files").next;
    OnlyDue(*collector, {}, compressAt + 100000);
    ScheduleAt(*collector, "compress_files", compressAt);
    clock_.Set(compressAt - 1 - RealSecondsEarlyInASecond());
    collector->CollectAndSaveData();
    EXPECT_FALSE(LogHas(LogFile(), "Time to compress data files."));
    clock_.Set(0);
    clock_.Set(compressAt - RealSecondsEarlyInASecond());
    collector->CollectAndSaveData();
    EXPECT_TRUE(LogHas(LogFile(), "Time to compress data files."));
    EXPECT_TRUE(LogHas(LogFile(), "No data file exists yet."));
    EXPECT_EQ(collector->EventTable().at("compress_files").next, compressAt + 300);
}

TEST_F(CollectorTest, AStopBeforeTheCallReturns300AfterTheFirstPoll) {
    CollectorPtr collector(MakeCollector(params_));
    OnlyDue(*collector, {"perf_metric_collection", "docker_pid_collection"});
    collector->SetStopFlag(true);
    // A stopped cycle returns a fixed 300 and not a wait computed from the table, where
    // docker_pid_collection is still due and would give 0.
    EXPECT_EQ(collector->CollectAndSaveData(), 300);
    const std::vector<std::string> lines = LogMessages(LogFile());
    ASSERT_GE(lines.size(), 2u);
    // The sample is announced before the stop flag is looked at, so its line comes just before the
    // stop message. The size check above keeps this index in range.
    EXPECT_NE(lines[lines.size() - 2].find("Time to collect system metrics."), std::string::npos);
    EXPECT_NE(lines.back().find("CollectAndSaveData(), datacollector.cpp"), std::string::npos);
    EXPECT_NE(lines.back().find("4711. The function is stopped."), std::string::npos);
    EXPECT_TRUE(DataFiles().empty());
    // The collection event was rescheduled before the poll; nothing ran.
    EXPECT_GT(collector->EventTable().at("perf_metric_collection").next, 0);
    // Still 0 because the cycle ended before reaching this step, so the event remains due for the
    // next call.
    EXPECT_EQ(collector->EventTable().at("docker_pid_collection").next, 0);
}

// The cycle's own log lines, without the time and the source line.
std::vector<std::string> CycleLines(const std::string& logFile) {
    std::vector<std::string> lines;
    // Keeps the lines logged by CollectAndSaveData itself and captures the text after the uuid.
    // Lines from the functions it calls are dropped, so the expected lists hold only the steps and
    // messages of the cycle.
    const std::regex own("^CollectAndSaveData\\(\\), datacollector\\.cpp, \\d+: 4711\\. (.*)$");
    for (const std::string& line : LogMessages(logFile)) {
        std::smatch match;
        if (std::regex_match(line, match, own)) lines.push_back(match[1]);
    }
    return lines;
}

// The whole table made by one cycle, then the clock set back an hour: the
// next call runs the events at once (here, with no machine, the failed sample
// stops it), logs the step once, and later calls find nothing more of it.
TEST_F(CollectorTest, AClockSetBackIsLoggedOnceAndItsEventsRunAtOnce) {
    CollectorPtr collector(MakeCollector(params_, OptionsWith(&clock_)));
    DataCollectorTestAccess::BuildEventTable(*collector);
    clock_.Set(0);
    const int64_t now = RealSecondsEarlyInASecond();
    for (const auto& event : std::map<std::string, ScheduleEntry>(collector->EventTable())) {
        DataCollectorTestAccess::RescheduleEvent(*collector, event.first, now);
    }
    EXPECT_EQ(collector->CollectAndSaveData(), 60) << "nothing due: the shortest period";
    EXPECT_TRUE(CycleLines(LogFile()).empty());

    clock_.Set(0);
    clock_.Set(now - 3600 - RealSecondsEarlyInASecond());
    EXPECT_EQ(collector->CollectAndSaveData(), 300);
    clock_.Set(0);
    clock_.Set(now - 3600 + 1 - RealSecondsEarlyInASecond());
    EXPECT_EQ(collector->CollectAndSaveData(), 300);
    const std::vector<std::string> lines = CycleLines(LogFile());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "The clock went back by at least 3600 seconds: 11 events scheduled before are due now.");
    EXPECT_EQ(lines[1], "Time to compress data files.");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
    EXPECT_EQ(collector->EventTable().at("compress_files").next, now - 3600 + 300);
}

TEST_F(CollectorTest, TheStepsRunInTheirOrderAndRescheduleFromTheCyclesNow) {
    // No machine answers: each step runs and finds nothing. The sample is
    // left out, since a sample without figures stops the cycle.
    const std::vector<const char*> due = {
        "perf_metric_save",        "sys_config_collection", "disk_occupancy_collection",
        "nfs_activity_collection", "scan_connections",      "third_party_status",
        "pid_info_collection",     "connection_collection", "docker_pid_collection"};
    CollectorPtr collector(MakeCollector(params_, OptionsWith(&clock_)));
    OnlyDue(*collector, {});
    for (const char* name : due) ScheduleAt(*collector, name, 0);
    const int64_t ahead = collector->EventTable().at("compress_files").next;
    const int64_t now = RealSecondsEarlyInASecond();
    collector->CollectAndSaveData();
    // Nine events are due but six lines announce a step, so some events run without a line of
    // their own. The order here is that of the steps in the cycle, not that of the names in the
    // table.
    EXPECT_EQ(CycleLines(LogFile()),
              (std::vector<std::string>{"Time to save system metrics.", "Time to collect system config.",
                                        "Time to collect disk occupancy.", "Time to collect nfs activity.",
                                        "Time to collect process metrics.", "Time to collect connections.",
                                        // nothing answered, so the connection state is kept
                                        "No connection list was read. The connection state is kept and no "
                                        "connection is written."}));
    for (const char* name : due) {
        const ScheduleEntry& event = collector->EventTable().at(name);
        // All events are scheduled from the single time the cycle took at its start. The old value
        // of 0 is not used: an event with a period of 60 goes to now + 60, not to 60.
        EXPECT_EQ(event.next, now + event.period) << name;
    }
    EXPECT_EQ(collector->EventTable().at("compress_files").next, ahead) << "not due, not moved";
    EXPECT_EQ(collector->DataFile(), nullptr) << "the cycle closes its data file";
}

// Where a cycle stops: the steps before the poll that finds the flag have
// run and moved on, the rest are still due.
TEST_F(CollectorTest, ACycleEndsAtThePollThatFindsTheStopFlag) {
    struct Case {
        const char* name;
        std::vector<const char*> due;
        bool stopBefore;
        std::vector<std::string> lines;
        std::vector<const char*> movedOn;
    };
    const Case cases[] = {
        // No poll stands before the compression.
        {"compression runs first",
         {"compress_files", "disk_occupancy_collection"},
         true,
         {"Time to compress data files.", "The function is stopped."},
         {"compress_files"}},
        // A sample without figures sets the flag; the poll after it ends the
        // cycle before any record is made.
        {"a sample without figures",
         {"perf_metric_collection", "perf_metric_save"},
         false,
         {"Time to collect system metrics.", "The function is stopped."},
         {"perf_metric_collection"}},
        {"before the flags are decided",
         {"nfs_activity_collection", "docker_pid_collection"},
         true,
         {"The function is stopped."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CollectorParams params(dir);
        mkdir((dir.path + "/data").c_str(), 0755);
        CollectorPtr collector(MakeCollector(params));
        OnlyDue(*collector, {});
        for (const char* name : c.due) ScheduleAt(*collector, name, 0);
        collector->SetStopFlag(c.stopBefore);
        EXPECT_EQ(collector->CollectAndSaveData(), 300);
        EXPECT_EQ(CycleLines(dir.path + "/logs/log.txt"), c.lines);
        for (const char* name : c.due) {
            const bool movedOn = std::find(c.movedOn.begin(), c.movedOn.end(), std::string(name)) != c.movedOn.end();
            EXPECT_EQ(collector->EventTable().at(name).next != 0, movedOn) << name;
        }
        EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 0u) << "no interval record";
    }
}

TEST_F(CollectorTest, AStopFoundWithAnOpenFileLeavesItWellFormed) {
    CollectorPtr collector(MakeCollector(params_));
    ASSERT_TRUE(collector->IsElementEnabled("X", true));
    EXPECT_FALSE(collector->CheckStopFlag());
    EXPECT_NE(collector->DataFile(), nullptr);
    collector->SetStopFlag(true);
    EXPECT_TRUE(collector->CheckStopFlag());
    EXPECT_EQ(collector->DataFile(), nullptr);
    const std::string content = ReadFile(DataCollectorTestAccess::DataFilePath(*collector));
    EXPECT_EQ(content.substr(content.size() - 12), "\r\n</RAZuzid>");
}

TEST_F(CollectorTest, StopFlagChangesAreLoggedOnce) {
    CollectorPtr collector(MakeCollector(params_));
    // Four calls give two log lines: setting the flag to the value it already has changes nothing
    // and logs nothing, as here and at the repeated true.
    collector->SetStopFlag(false);
    collector->SetStopFlag(true);
    collector->SetStopFlag(true);
    collector->SetStopFlag(false);
    std::vector<std::string> changes;
    for (const std::string& line : LogMessages(LogFile())) {
        if (line.find("SetStopFlag()") == 0) changes.push_back(line.substr(line.find("4711. ")));
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"4711. Changing stopFlag from 0 to 1.",
                                                 "4711. Changing stopFlag from 1 to 0."}));
}

TEST_F(CollectorTest, ParameterChangesApplyOnlyWhatDiffers) {
    CollectorPtr collector(MakeCollector(params_));
    const size_t base = LogMessages(LogFile()).size();
    collector->SetParamIfChanged("127.0.0.1", "root", "secret", "sys1");
    EXPECT_EQ(LogMessages(LogFile()).size(), base) << "unchanged values cost nothing";

    collector->SetParamIfChanged("127.0.0.1", "root", "new\"pw\\", "sys1");
    std::vector<std::string> lines = LogMessages(LogFile());
    ASSERT_EQ(lines.size(), base + 1);
    EXPECT_TRUE(
        std::regex_match(lines.back(), std::regex("SetPasswordIfChanged\\(\\), dataretrieval\\.cpp, \\d+: 4711\\. "
                                                  "Password is changed\\.")));
    EXPECT_EQ(DataCollectorTestAccess::Retrieval(*collector).GetQuotedPassword(), "new\"\"pw\\\\");

    collector->SetParamIfChanged("127.0.0.1", "lagent", "new\"pw\\", "sys2");
    EXPECT_TRUE(LogHas(LogFile(), "4711. Changing user name from root to lagent."));
    EXPECT_TRUE(LogHas(LogFile(), "4711. Changing system key from sys1 to sys2."));
    EXPECT_EQ(DataCollectorTestAccess::GetSystemKey(*collector), "sys2");
    EXPECT_EQ(DataCollectorTestAccess::Retrieval(*collector).GetSystemKey(), "sys2");
    EXPECT_EQ(DataCollectorTestAccess::Retrieval(*collector).GetQuotedUserName(), "lagent");
    EXPECT_TRUE(DataCollectorTestAccess::SudoPrefix(*collector).empty()) << "the sudo prefix keeps its creation form";

    collector->SetParamIfChanged("10.0.0.9|x", "lagent", "new\"pw\\", "bad/key");
    EXPECT_TRUE(LogHas(LogFile(), "4711. Parameter ipAddress is invalid."));
    EXPECT_TRUE(LogHas(LogFile(), "4711. Parameter systemKey is invalid."));
    EXPECT_EQ(DataCollectorTestAccess::GetIpAddress(*collector), "127.0.0.1");
    EXPECT_EQ(DataCollectorTestAccess::GetSystemKey(*collector), "sys2");
    // A blank splits the archive pattern, a leading '-' makes it an option.
    for (const char* key : {"sys 3", "-sys3", "sys:3"}) {
        collector->SetParamIfChanged("127.0.0.1", "lagent", "new\"pw\\", key);
        EXPECT_EQ(DataCollectorTestAccess::GetSystemKey(*collector), "sys2") << key;
    }
    collector->SetParamIfChanged("127.0.0.1", "lag\nent", "new\npw", "sys2");
    EXPECT_TRUE(LogHas(LogFile(), "4711. Parameter userName holds a line break or a NUL byte."));
    EXPECT_TRUE(LogHas(LogFile(), "4711. Parameter password holds a line break or a NUL byte."));
    EXPECT_EQ(DataCollectorTestAccess::Retrieval(*collector).GetQuotedUserName(), "lagent");
    EXPECT_EQ(DataCollectorTestAccess::Retrieval(*collector).GetQuotedPassword(), "new\"\"pw\\\\");

    for (const std::string& line : LogMessages(LogFile())) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

TEST_F(CollectorTest, HostChangeRecordsTheNewHostKey) {
    CollectorPtr collector(MakeCollector(params_));
    collector->SetParamIfChanged("10.1.2.3", "root", "secret", "sys1");
    EXPECT_TRUE(LogHas(LogFile(), "4711. Changing host from 127.0.0.1 to 10.1.2.3."));
    EXPECT_EQ(DataCollectorTestAccess::Retrieval(*collector).GetIpAddress(), "10.1.2.3");
    // The SSH client folder does not exist here: the host-key run is tried
    // and its failed start logged with the stand-in text "exit".
    EXPECT_TRUE(std::regex_search(ReadFile(LogFile()),
                                  std::regex("RunProcess\\(\\), dataretrieval\\.cpp, \\d+: 4711\\. Failed to create a "
                                             "process\\. Cmd = exit\\. Error code = \\d+\\.")));
}

TEST_F(CollectorTest, StopAndParameterChangesFromASecondThreadWhileCyclesRun) {
    CollectorPtr collector(MakeCollector(params_));
    DataCollectorTestAccess::BuildEventTable(*collector);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 40 && !done; ++i) {
            collector->SetStopFlag(i % 2 == 0);
            collector->SetParamIfChanged("127.0.0.1", i % 2 ? "root" : "lagent", "pw" + std::to_string(i % 3),
                                         i % 2 ? "sys1" : "sys2");
        }
    });
    for (int i = 0; i < 60; ++i) {
        OnlyDue(*collector, {"docker_pid_collection", "scan_connections"});
        const int64_t delay = collector->CollectAndSaveData();
        EXPECT_TRUE(delay == 300 || delay > 1000) << delay;
        ASSERT_TRUE(collector->IsElementEnabled("X", true));
        collector->CheckStopFlag();
        if (collector->DataFile() != nullptr) collector->CloseDataFile();
    }
    done = true;
    host.join();
    for (const std::string& name : DataFiles()) {
        const std::string content = ReadFile(dir_.path + "/data/" + name);
        EXPECT_EQ(content.substr(content.size() - 10), "</RAZuzid>") << name;
    }
}

TEST_F(CollectorTest, RecordMessageLogsLinesWithTheirPrefix) {
    CollectorPtr collector(MakeCollector(params_));
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back("l" + std::to_string(i));
    const size_t base = LogMessages(LogFile()).size();
    DataCollectorTestAccess::RecordMessage(*collector, 2, {}, 7);
    DataCollectorTestAccess::RecordMessage(*collector, 1, twenty, 15);
    DataCollectorTestAccess::RecordMessage(*collector, 2, {"a", "", "c"}, 7);
    DataCollectorTestAccess::RecordMessage(*collector, 3, {"x"}, 0);
    DataCollectorTestAccess::RecordMessage(*collector, 1, {"all", "of", "them"}, 0);
    std::vector<std::string> messages;
    const std::vector<std::string> lines = LogMessages(LogFile());
    for (size_t i = base; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        messages.push_back(line.substr(line.find("4711. ") + 6));
    }
    std::vector<std::string> expected = {"No error message."};
    for (int i = 0; i < 15; ++i) expected.push_back("Output message = l" + std::to_string(i));
    for (const char* line : {"Error message = a", "Error message = ", "Error message = c", "Unknown type. type = 3.",
                             "Output message = all", "Output message = of", "Output message = them"}) {
        expected.push_back(line);
    }
    EXPECT_EQ(messages, expected);
}

}  // namespace

// The folders made for a path, on the Windows build's rules and on POSIX.
TEST(FoldersToCreateTest, RootsStayWholeAndEachLevelBelowIsMade) {
    using Folders = std::vector<std::string>;
    // Each path is turned into the list of folders to make, parents before children, so that each
    // one finds its parent in place. A drive such as C: and a network root of server and share
    // cannot be created as folders, so they appear only as the start of longer entries. A path
    // that ends at such a root gives an empty list.
    const struct {
        const char* path;
        char separator;
        Folders folders;
    } cases[] = {
        {"C:\\logs\\a\\", '\\', {"C:\\logs", "C:\\logs\\a"}},
        {"C:\\a\\\\b\\", '\\', {"C:\\a", "C:\\a\\b"}},
        {"\\\\server\\share\\logs\\", '\\', {"\\\\server\\share\\logs"}},
        {"\\\\server\\share\\logs\\day\\", '\\', {"\\\\server\\share\\logs", "\\\\server\\share\\logs\\day"}},
        {"//server/share/logs/", '\\', {"\\\\server\\share\\logs"}},
        {"\\\\server\\share\\", '\\', {}},
        {"\\\\server", '\\', {}},
        {"", '\\', {}},
        {"/tmp/x//y/", '/', {"/tmp", "/tmp/x", "/tmp/x/y"}},
    };
    // With the backslash as separator, forward slashes in the input are accepted too and come out
    // as backslashes. Repeated separators below the root are merged, so "/tmp/x//y/" gives three
    // folders and no empty level.
    for (const auto& c : cases) EXPECT_EQ(FoldersToCreate(c.path, c.separator), c.folders) << c.path;
}
