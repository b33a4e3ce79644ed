// A failing machine, client, disk or archiver against the real test target:
// each scenario runs two good cycles, injects its fault, runs one call under
// it and then a call without it, and checks that the faulty call ended within
// its bound with the log lines it must write, that every data file of the
// good cycles is still there byte for byte (in the data folder or inside an
// archive), that every file is well-formed XML, and that the next call
// collects again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "collector_fixture.h"
#include "fault_fixture.h"
#include "testing_hooks.h"

namespace {

enum class Step { Cycle, Compress };
enum Folder { kNone = 0, kLogs = 1, kData = 2, kArchives = 4 };

struct Scene {
    Scene(TestTarget& t, TargetCollector& collector, const std::string& log) : target(t), c(collector), logFile(log) {}
    TestTarget& target;
    TargetCollector& c;
    std::string logFile;
    std::unique_ptr<SmallFolder> logs, data, archives;
    std::vector<std::unique_ptr<TargetFake>> fakes;
    std::thread helper;
    std::string realBsdtar;
    size_t sshdLogMark = 0;
    std::string faultyFile;    // the data file the faulty call wrote, if any
    std::string recoveryFile;  // the one the next call wrote

    // A local bsdtar.exe stand-in with this shell body.
    void FakeBsdtar(const std::string& body) {
        const std::string folder = c.Dir() + "/fake-bsdtar/";
        ::mkdir(folder.c_str(), 0755);
        std::ofstream(folder + "bsdtar.exe") << "#!/bin/sh\n" << body << "\n";
        ::chmod((folder + "bsdtar.exe").c_str(), 0755);
        realBsdtar = c->pathToBsdtar;
        c->pathToBsdtar = folder;
    }
    void RealBsdtar() { c->pathToBsdtar = realBsdtar; }
    void Fake(const std::string& path, const std::string& body) {
        fakes.push_back(std::make_unique<TargetFake>(target, path, body, c.Dir()));
    }
    int SshdLogCount(const std::string& text) const {
        const std::string log = ReadFile(target.Get("SSHD_LOG"));
        int count = 0;
        for (size_t at = log.find(text, sshdLogMark); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
};

struct FaultCase {
    const char* name;
    int folders;
    Step step;
    uint32_t childWaitBoundMs;  // 0: the real 500 s
    int maxSeconds;             // the faulty call's bound (a whole good cycle here takes seconds)
    int64_t result;             // -1: not checked
    std::vector<std::string> logLines;
    std::vector<std::string> absentLines;
    std::function<void(Scene&)> inject;
    std::function<void(Scene&)> lift;
    std::function<void(Scene&)> check;
};

std::string PrintName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

void NoCheck(Scene&) {}

// Status of the target's own listening socket in a data file's connection
// records (-1 when it has none).
std::vector<int> ListenerStatuses(const std::string& file, const std::string& port) {
    std::vector<int> statuses;
    const std::regex record("<AISNINFO [^>]*AISN_2 = \"127\\.0\\.0\\.1:" + port +
                            "\" [^>]*AISN_4 = \"LISTEN\" [^>]*AISN_13 = \"(\\d)\"");
    for (auto it = std::sregex_iterator(file.begin(), file.end(), record); it != std::sregex_iterator(); ++it) {
        statuses.push_back(std::stoi((*it)[1]));
    }
    return statuses;
}

const FaultCase kCases[] = {
    {"ServerRefusesConnections", kNone, Step::Cycle, 0, 30, 300,
     {"The remaining remote commands of this call are not started: FATAL ERROR: Connection refused. Cmd = "},
     {},
     [](Scene& s) {
         s.c->SetParamIfChanged("127.0.0.2", s.c->GetUserName(), s.c.Params()["password"], s.c->GetSystemKey());
     },
     [](Scene& s) {
         s.c->SetParamIfChanged("127.0.0.1", s.c->GetUserName(), s.c.Params()["password"], s.c->GetSystemKey());
         s.c->SetStopFlag(false);
     },
     NoCheck},
    {"ServerStopped", kNone, Step::Cycle, 3000, 15, 300,
     {"Process is running for more than 500 sec.",
      "The remaining remote commands of this call are not started: the client was ended at the local bound."},
     {},
     [](Scene& s) { MustRun({"kill", "-STOP", s.target.Get("SSHD_PID")}); },
     [](Scene& s) {
         MustRun({"kill", "-CONT", s.target.Get("SSHD_PID")});
         s.c->SetStopFlag(false);
     },
     NoCheck},
    {"PasswordChanged", kNone, Step::Cycle, 0, 30, 300,
     {"The remaining remote commands of this call are not started: Access denied."},
     {},
     [](Scene& s) {
         s.c->SetParamIfChanged("127.0.0.1", s.c->GetUserName(), "not-the-password", s.c->GetSystemKey());
     },
     [](Scene& s) {
         s.c->SetParamIfChanged("127.0.0.1", s.c->GetUserName(), s.c.Params()["password"], s.c->GetSystemKey());
         s.c->SetStopFlag(false);
     },
     [](Scene& s) {
         // One refused login per call, not one per command (account lockout).
         EXPECT_LE(s.SshdLogCount("Failed password for root"), 1);
     }},
    {"StopFlagWhileACommandHangs", kNone, Step::Cycle, 0, 8, 300,
     {"The stop flag is set: the command is ended. Cmd = cat /proc/stat.", "Process is killed. PID = "},
     {},
     [](Scene& s) {
         s.Fake("/usr/bin/cat", "exec sleep 120");
         s.helper = std::thread([&s] {
             std::this_thread::sleep_for(std::chrono::seconds(2));
             s.c->SetStopFlag(true);
         });
     },
     [](Scene& s) {
         s.helper.join();
         s.fakes.clear();
         s.c->SetStopFlag(false);
     },
     NoCheck},
    {"ConnectionListUnreadable", kNone, Step::Cycle, 0, 60, -1,
     {"No connection list was read. The connection state is kept and no connection is written."},
     {},
     [](Scene& s) {
         const std::string garbage = "printf 'garbage \\001\\002 x\\n%s\\n' \"$RANDOM\"; exit 1";
         s.Fake(s.c->Tools().ssPath, garbage);
         s.Fake("/usr/bin/netstat", garbage);
     },
     [](Scene& s) { s.fakes.clear(); },
     [](Scene& s) {
         EXPECT_EQ(s.faultyFile.find("AISN_13 = \"2\""), std::string::npos) << "nothing ended for want of a list";
         for (int status : ListenerStatuses(s.recoveryFile, s.target.Get("PORT"))) {
             EXPECT_NE(status, 0) << "the listener is not new after a failed sample";
         }
     }},
    {"BsdtarHangs", kNone, Step::Compress, 3000, 8, -1,
     {"bsdtar is running for more than 500 sec and is ended. Every data file is kept."},
     {"Data is successfully compressed."},
     [](Scene& s) { s.FakeBsdtar("exec sleep 120"); },
     [](Scene& s) { s.RealBsdtar(); },
     NoCheck},
    {"BsdtarFailsAfterAFewBytes", kNone, Step::Compress, 0, 10, -1,
     {"Data file compression failed: bsdtar ended with exit code 1. Every data file is kept."},
     {"Data is successfully compressed."},
     [](Scene& s) { s.FakeBsdtar("printf partial > \"$2\"; exit 1"); },
     [](Scene& s) { s.RealBsdtar(); },
     NoCheck},
    {"BsdtarLeavesTheFilesOut", kNone, Step::Compress, 0, 10, -1,
     {"Data file compression failed: the archive lacks 1 of 1 data files. Every data file is kept."},
     {"Data is successfully compressed."},
     [](Scene& s) {
         s.FakeBsdtar("[ \"$1\" = tf ] && exec /usr/bin/bsdtar \"$@\"; exec /usr/bin/bsdtar czf \"$2\" --files-from "
                      "/dev/null");
     },
     [](Scene& s) { s.RealBsdtar(); },
     NoCheck},
    {"ArchiveFolderFull", kArchives, Step::Compress, 0, 10, -1,
     {"Every data file is kept."},
     {"Data is successfully compressed."},
     [](Scene& s) { s.archives->Fill(); },
     [](Scene& s) { s.archives->Free(); },
     NoCheck},
    {"DataFolderFull", kData, Step::Cycle, 0, 60, -1,
     {"Failed to write the data file ", ". It is kept out of the archives as "},
     {},
     [](Scene& s) {
         s.data->Fill();
         s.c->eventMap["compress_files"].next = INT64_MAX / 2;  // nothing freed by this call
     },
     [](Scene& s) {
         s.data->Free();
         s.c->eventMap["compress_files"].next = 0;
     },
     NoCheck},
    {"LogFolderFull", kLogs, Step::Cycle, 0, 60, -1, {}, {},
     [](Scene& s) { s.logs->Fill(); },
     [](Scene& s) { s.logs->Free(); },
     NoCheck},
    {"LogFolderReadOnly", kLogs, Step::Cycle, 0, 60, -1, {}, {},
     [](Scene& s) { s.logs->ReadOnly(true); },
     [](Scene& s) { s.logs->ReadOnly(false); },
     NoCheck},
};

class FaultSuite : public ::testing::TestWithParam<FaultCase> {
protected:
    static void SetUpTestSuite() {
        if (!target_) target_ = TestTarget::Start();
    }
    static void TearDownTestSuite() { target_.reset(); }
    void SetUp() override {
        if (target_) return;
        if (std::getenv("CI") != nullptr) FAIL() << "CI needs the test target: " << TestTarget::SkipReason();
        GTEST_SKIP() << "no test target (skipped outside CI only): " << TestTarget::SkipReason();
    }
    static std::unique_ptr<TestTarget> target_;
};
std::unique_ptr<TestTarget> FaultSuite::target_;

FileSet AllDataFiles(const TargetCollector& c, const std::string& dataDir, const std::string& archiveDir) {
    (void)c;
    FileSet files = DataFilesIn(dataDir);
    for (auto& entry : ArchivedFiles(archiveDir)) files.insert(entry);
    return files;
}

std::string NewFileText(const FileSet& before, const std::string& dataDir) {
    std::string text;
    for (const auto& entry : DataFilesIn(dataDir)) {
        if (before.count(entry.first) == 0) text = entry.second;  // names sort by time: the last is the newest
    }
    return text;
}

TEST_P(FaultSuite, Scenario) {
    const FaultCase& fault = GetParam();
    TargetCollector c(*target_, Login::Root);
    Scene s(*target_, c, c.LogFile());
    if (fault.folders & kLogs) {
        s.logs = std::make_unique<SmallFolder>(c.Dir(), "small-logs", 512);
        c.Set("pathToLogs", s.logs->Path() + "/");
        s.logFile = s.logs->Path() + "/log.txt";
    }
    if (fault.folders & kData) {
        s.data = std::make_unique<SmallFolder>(c.Dir(), "small-data", 32768);
        c.Set("pathToData", s.data->Path());
    }
    if (fault.folders & kArchives) {
        s.archives = std::make_unique<SmallFolder>(c.Dir(), "small-archives", 8192);
        c.Set("pathToCompressedDataFiles", s.archives->Path() + "/");
    }
    ASSERT_TRUE(c.Create());
    const std::string dataDir = c.Params()["pathToData"];
    std::string archiveDir = c.Params()["pathToCompressedDataFiles"];
    archiveDir.pop_back();

    ClockOffset clock(0);
    ASSERT_TRUE(c->Initialization());
    c->CollectAndSaveData();
    clock.Set(301);
    c->CollectAndSaveData();  // archives the first cycle's file
    const FileSet earlier = AllDataFiles(c, dataDir, archiveDir);
    ASSERT_GE(earlier.size(), 2u) << "two good cycles, one file each";
    ASSERT_FALSE(DataFilesIn(dataDir).empty()) << "a file waits for the next archive";
    ASSERT_EQ(LogSince(s.logFile, 0).find("not started"), std::string::npos) << "the good cycles ran whole";

    const size_t logMark = ReadFile(s.logFile).size();
    s.sshdLogMark = ReadFile(target_->Get("SSHD_LOG")).size();
    const FileSet beforeFault = DataFilesIn(dataDir);
    fault.inject(s);
    clock.Set(602);
    testing_hooks::SetChildWaitBoundMs(fault.childWaitBoundMs);
    const auto started = std::chrono::steady_clock::now();
    int64_t result = -1;
    if (fault.step == Step::Cycle) {
        result = c->CollectAndSaveData();
    } else {
        c->CompressDataFiles();
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    testing_hooks::SetChildWaitBoundMs(0);
    s.faultyFile = NewFileText(beforeFault, dataDir);
    fault.lift(s);

    EXPECT_LE(took, fault.maxSeconds) << "the faulty call's bound";
    std::cout << "[ FAULT    ] " << fault.name << ": the faulty call took " << took << " s" << std::endl;
    if (fault.result >= 0 && fault.step == Step::Cycle) {
        EXPECT_EQ(result, fault.result);
    }
    const std::string faultLog = LogSince(s.logFile, logMark);
    for (const std::string& line : fault.logLines) EXPECT_NE(faultLog.find(line), std::string::npos) << line;
    for (const std::string& line : fault.absentLines) EXPECT_EQ(faultLog.find(line), std::string::npos) << line;

    auto expectIntact = [&](const char* when) {
        const FileSet now = AllDataFiles(c, dataDir, archiveDir);
        for (const auto& file : earlier) {
            const auto found = now.find(file.first);
            ASSERT_NE(found, now.end()) << when << ": " << file.first << " is lost";
            EXPECT_EQ(found->second, file.second) << when << ": " << file.first << " changed";
        }
        for (const auto& file : now) {
            std::string why;
            EXPECT_TRUE(WellFormed(file.second, &why)) << when << ": " << file.first << ": " << why;
        }
    };
    expectIntact("after the fault");

    // The next call collects again and archives what waited.
    const size_t recoveryMark = ReadFile(s.logFile).size();
    const FileSet beforeRecovery = DataFilesIn(dataDir);
    clock.Set(903);
    c->CollectAndSaveData();
    s.recoveryFile = NewFileText(beforeRecovery, dataDir);
    const std::string recoveryLog = LogSince(s.logFile, recoveryMark);
    EXPECT_EQ(recoveryLog.find("not started"), std::string::npos) << recoveryLog;
    EXPECT_NE(s.recoveryFile.find("<DAISINFO"), std::string::npos) << "the next call samples the machine again";
    expectIntact("after recovery");
    const FileSet archived = ArchivedFiles(archiveDir);
    for (const auto& file : earlier) EXPECT_EQ(archived.count(file.first), 1u) << file.first << " waits no longer";
    fault.check(s);

    // Every line of the log is whole: a time stamp starts each one.
    std::stringstream lines(ReadFile(s.logFile));
    std::string line;
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*\r");
    while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSuite, ::testing::ValuesIn(kCases), PrintName);

// The host's own standard input never reaches a remote command: the client
// would forward it.
TEST_F(FaultSuite, TheHostsInputNeverReachesARemoteCommand) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    c->dataRetrieval.AcceptHostKey();
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string text = "a line of the host's input\n";
    ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(input[1]);
    const int saved = dup(0);
    dup2(input[0], 0);
    const std::vector<std::string> lines = c.Runner().RunCmd("cat; echo end", 20);
    dup2(saved, 0);
    close(saved);
    close(input[0]);
    EXPECT_EQ(lines, std::vector<std::string>{"end"});
}

}  // namespace
