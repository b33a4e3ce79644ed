// A failing machine, client, disk or archiver against the real test target:
// each scenario runs two good cycles, injects its fault, runs one call under
// it and then a call without it, and checks that the faulty call ended within
// its bound with the log lines it must write, that every data file of the
// good cycles is still there byte for byte (in the data folder or inside an
// archive), that every file is well-formed XML, and that the next call
// collects again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "collector_fixture.h"
#include "fault_fixture.h"
#include "platform/file.h"

namespace {

// What the faulty call is: a cycle, an archive step, or a cycle of a host
// (a child of the test, holding a copy of the collector) that is killed
// once the client of its first command runs.
// KilledAtDelete: an archive step of a host (a child holding a copy of the
// collector) killed at its first delete, after the archive took its name.
enum class Step { Cycle, Compress, KilledHost, KilledAtDelete };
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
    std::string faultyFile;           // the data file the faulty call wrote, if any
    std::string recoveryFile;         // the one the next call wrote
    std::string faultLog;             // what the faulty call and the lift logged
    FileSet dataAfterFault;           // the data folder's files right after the faulty call
    std::string cutFile;              // a data file left cut by a killed host
    std::vector<std::string> pinned;  // files made undeletable (a mount on each)
    int64_t clockStep = 0;            // how far the clock moves before the faulty call, and stays
    std::unique_ptr<TargetCollector> second;
    std::vector<int> hostChildren;                    // of a killed host, seen while it ran
    std::vector<std::unique_ptr<HostProcess>> hosts;  // other host processes on this collector's key
    std::vector<std::string> hostLogs;

    // The host process ends and a new one takes over the same folders: a
    // new collector, which knows only what the folders hold.
    void Restart() {
        c.Dispose();
        ASSERT_TRUE(c.Create());
        ASSERT_TRUE(c->Initialization());
    }

    // The collector's bsdtar folder is one of the test's own, made before the
    // collector: its bsdtar.exe runs the target's, or a stand-in body.
    void OwnBsdtarFolder() {
        realBsdtar = c.Params()["pathToBsdtar"];
        const std::string folder = c.Dir() + "/bsdtar/";
        ::mkdir(folder.c_str(), 0755);
        c.Set("pathToBsdtar", folder);
        RealBsdtar();
    }
    void FakeBsdtar(const std::string& body) {
        const std::string program = c.Params()["pathToBsdtar"] + "bsdtar.exe";
        std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
        ::chmod(program.c_str(), 0755);
    }
    void RealBsdtar() { FakeBsdtar("exec '" + realBsdtar + "bsdtar.exe' \"$@\""); }
    void Fake(const std::string& path, const std::string& body) {
        fakes.push_back(std::make_unique<TargetFake>(target, path, body, c.Dir()));
    }
    void Fake(const std::string& path, const TargetFake::Text& content) {
        fakes.push_back(std::make_unique<TargetFake>(target, path, content, c.Dir()));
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
    // ss lists only the target's own port: on a busy machine (other tests
    // at once) the full list passes what one sample keeps, and a socket the
    // check looks for may be left out of a good sample.
    bool ownPortsOnly = false;
};

// How the collectors of the suite delete archived data files: as the
// platform does, or like Wine's C runtime on a read-only folder (success
// reported, the file stays), or by dying at the first delete.
enum class RemoveFault { None, Lies, KillsTheHost };
std::atomic<RemoveFault> removeFault{RemoveFault::None};
bool FaultyRemove(const std::string& path, int* error) {
    if (removeFault == RemoveFault::Lies) return true;
    if (removeFault == RemoveFault::KillsTheHost) ::raise(SIGKILL);
    return platform::RemoveFile(path, error);
}

// Each archived data file of the scene deleted: no longer in the data folder.
void ArchivedFilesDeleted(Scene& s) {
    for (const auto& file : s.dataAfterFault) {
        EXPECT_FALSE(Exists(s.c.Params()["pathToData"] + "/" + file.first)) << file.first << " is deleted at last";
    }
}

// A restarted host meets a file that an archive holds already.
void DeletedAsArchivedAlready(Scene& s) {
    ASSERT_FALSE(s.dataAfterFault.empty());
    EXPECT_NE(ReadFile(s.logFile).find("already: it is deleted, not packed again."), std::string::npos);
    ArchivedFilesDeleted(s);
}

// Every data file of the scene held busy by a bind mount of itself, so that
// its delete fails ("Device or resource busy") until the scene lifts it.
void PinDataFiles(Scene& s) {
    for (const auto& file : DataFilesIn(s.c.Params()["pathToData"])) {
        const std::string path = s.c.Params()["pathToData"] + "/" + file.first;
        MustRun({"mount", "--bind", path, path});
        s.pinned.push_back(path);
    }
}

std::string PrintName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

void NoCheck(Scene&) {}

// Every data file, in the data folder or in an archive, by name.
FileSet AllDataFiles(const std::string& dataDir, const std::string& archiveDir) {
    FileSet files = DataFilesIn(dataDir);
    for (auto& entry : ArchivedFiles(archiveDir)) files.insert(entry);
    return files;
}
FileSet AllDataFiles(const TargetCollector& c, const std::string& dataDir, const std::string& archiveDir) {
    (void)c;
    return AllDataFiles(dataDir, archiveDir);
}

// /proc/stat of this machine with the aggregate cpu line and the boot time
// replaced: the machine as the target serves it after a restart.
std::string ProcStatAfterARestart(const std::string& cpuLine, uint64_t bootTime) {
    std::stringstream in(ReadFile("/proc/stat"));
    std::string text, line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "cpu ") == 0) line = cpuLine;
        if (line.compare(0, 6, "btime ") == 0) line = "btime " + std::to_string(bootTime);
        text += line + "\n";
    }
    return text;
}

uint64_t OwnBootTime() {
    std::stringstream in(ReadFile("/proc/stat"));
    std::string key;
    uint64_t value = 0;
    while (in >> key) {
        if (key == "btime" && in >> value) return value;
    }
    return 0;
}

int CountOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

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
    {"ServerRefusesConnections",
     kNone,
     Step::Cycle,
     0,
     30,
     300,
     {"The remaining remote commands of this call are not started: FATAL ERROR: Connection refused. Cmd = "},
     {},
     [](Scene& s) {
         s.c->SetParamIfChanged("127.0.0.2", DataCollectorTestAccess::GetUserName(*s.c), s.c.Params()["password"],
                                DataCollectorTestAccess::GetSystemKey(*s.c));
     },
     [](Scene& s) {
         s.c->SetParamIfChanged("127.0.0.1", DataCollectorTestAccess::GetUserName(*s.c), s.c.Params()["password"],
                                DataCollectorTestAccess::GetSystemKey(*s.c));
         s.c->SetStopFlag(false);
     },
     NoCheck},
    {"ServerStopped",
     kNone,
     Step::Cycle,
     3000,
     15,
     300,
     {"Process is running for more than 500 sec.",
      "The remaining remote commands of this call are not started: the client was ended at the local bound."},
     {},
     [](Scene& s) {
         MustRun({"kill", "-STOP", s.target.Get("SSHD_PID")});
     },
     [](Scene& s) {
         MustRun({"kill", "-CONT", s.target.Get("SSHD_PID")});
         s.c->SetStopFlag(false);
     },
     NoCheck},
    {"PasswordChanged",
     kNone,
     Step::Cycle,
     0,
     30,
     300,
     {"The remaining remote commands of this call are not started: Access denied."},
     {},
     [](Scene& s) {
         s.c->SetParamIfChanged("127.0.0.1", DataCollectorTestAccess::GetUserName(*s.c), "not-the-password",
                                DataCollectorTestAccess::GetSystemKey(*s.c));
     },
     [](Scene& s) {
         s.c->SetParamIfChanged("127.0.0.1", DataCollectorTestAccess::GetUserName(*s.c), s.c.Params()["password"],
                                DataCollectorTestAccess::GetSystemKey(*s.c));
         s.c->SetStopFlag(false);
     },
     [](Scene& s) {
         // One refused login per call, not one per command (account lockout).
         EXPECT_LE(s.SshdLogCount("Failed password for root"), 1);
     }},
    {"StopFlagWhileACommandHangs",
     kNone,
     Step::Cycle,
     0,
     8,
     300,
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
    {"ConnectionListUnreadable",
     kNone,
     Step::Cycle,
     0,
     60,
     -1,
     {"No connection list was read. The connection state is kept and no connection is written."},
     {},
     [](Scene& s) {
         const std::string garbage = "printf 'garbage \\001\\002 x\\n%s\\n' \"$RANDOM\"; exit 1";
         s.Fake(DataCollectorTestAccess::Tools(*s.c).ssPath, garbage);
         s.Fake("/usr/bin/netstat", garbage);
     },
     [](Scene& s) { s.fakes.clear(); },
     [](Scene& s) {
         EXPECT_EQ(s.faultyFile.find("AISN_13 = \"2\""), std::string::npos) << "nothing ended for want of a list";
         for (int status : ListenerStatuses(s.recoveryFile, s.target.Get("PORT"))) {
             EXPECT_NE(status, 0) << "the listener is not new after a failed sample";
         }
     },
     true},
    {"BsdtarHangs",
     kNone,
     Step::Compress,
     3000,
     8,
     -1,
     {"bsdtar is running for more than 500 sec and is ended. Every data file is kept."},
     {"Data is successfully compressed."},
     [](Scene& s) { s.FakeBsdtar("exec sleep 120"); },
     [](Scene& s) { s.RealBsdtar(); },
     NoCheck},
    {"BsdtarFailsAfterAFewBytes",
     kNone,
     Step::Compress,
     0,
     10,
     -1,
     {"bsdtar ended with exit code 1. The archive is checked file by file.",
      "Data file compression failed: the archive cannot be opened", "Every data file is kept."},
     {"Data is successfully compressed."},
     [](Scene& s) { s.FakeBsdtar("printf partial > \"$2\"; exit 1"); },
     [](Scene& s) { s.RealBsdtar(); },
     NoCheck},
    {"BsdtarLeavesTheFilesOut",
     kNone,
     Step::Compress,
     0,
     10,
     -1,
     {"Data file compression failed: the archive holds no complete data file. Every data file is kept."},
     {"Data is successfully compressed."},
     [](Scene& s) { s.FakeBsdtar("exec /usr/bin/bsdtar czf \"$2\" --files-from /dev/null"); },
     [](Scene& s) { s.RealBsdtar(); },
     NoCheck},
    // A program in bsdtar's place that does nothing but create archives.
    {"BsdtarOnlyCreates",
     kNone,
     Step::Compress,
     0,
     10,
     -1,
     {"Data is successfully compressed."},
     {"Every data file is kept.", "bsdtar ended with exit code"},
     [](Scene& s) {
         s.FakeBsdtar(
             "[ \"$1\" = czf ] || { echo \"bsdtar: only czf here\" >&2; exit 2; }\n"
             "exec /usr/bin/bsdtar \"$@\"");
     },
     [](Scene& s) { s.RealBsdtar(); },
     [](Scene& s) { EXPECT_TRUE(s.dataAfterFault.empty()) << "every waiting file is archived and deleted"; }},
    // A complete archive and a warning (a file held open by a scanner):
    // nothing is lost and nothing stays behind for the next run.
    {"BsdtarWarnsAndExits1",
     kNone,
     Step::Compress,
     0,
     10,
     -1,
     {"bsdtar ended with exit code 1. The archive is checked file by file.", "Data is successfully compressed."},
     {"Every data file is kept."},
     [](Scene& s) {
         s.FakeBsdtar(
             "/usr/bin/bsdtar \"$@\" || exit 2\n"
             "echo \"bsdtar: $3: File changed as we read it\" >&2\nexit 1");
     },
     [](Scene& s) { s.RealBsdtar(); },
     [](Scene& s) { EXPECT_TRUE(s.dataAfterFault.empty()) << "every waiting file is archived and deleted"; }},
    // The restarted host archives what waited, never the file the killed
    // host left cut.
    {"HostKilledMidWriteThenRestarted",
     kNone,
     Step::Compress,
     0,
     10,
     -1,
     {"Data is successfully compressed."},
     {},
     [](Scene& s) {
         std::map<std::string, std::string> params = s.c.Params().values;
         params["pathToLogs"] = s.c.Dir() + "/killed-host-logs/";
         params["pathToTemp"] = s.c.Dir() + "/killed-host-tmp/";
         params["uuid"] = "killed-host";
         params["cycles"] = "1";
         ::mkdir(params["pathToTemp"].c_str(), 0755);
         const std::string dataDir = params["pathToData"];
         std::vector<std::string> before;
         platform::ListFileNames(dataDir, &before);
         HostProcess host(params);
         // Killed once its data file, whatever its name, holds a first
         // buffer of elements.
         const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         while (s.cutFile.empty() && host.Running() && std::chrono::steady_clock::now() < until) {
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             std::vector<std::string> names;
             platform::ListFileNames(dataDir, &names);
             for (const std::string& name : names) {
                 struct stat st {};
                 if (std::find(before.begin(), before.end(), name) == before.end() &&
                     ::stat((dataDir + "/" + name).c_str(), &st) == 0 && st.st_size > 0) {
                     s.cutFile = name;
                 }
             }
         }
         host.Kill();
         ASSERT_FALSE(s.cutFile.empty()) << "the host was killed while it wrote";
     },
     NoCheck,
     [](Scene& s) {
         ASSERT_FALSE(s.cutFile.empty());
         const std::string dataDir = s.c.Params()["pathToData"];
         std::string finalName = s.cutFile;
         const std::string writing = ".incomplete";
         if (finalName.size() > writing.size() &&
             finalName.compare(finalName.size() - writing.size(), writing.size(), writing) == 0) {
             finalName.resize(finalName.size() - writing.size());
         }
         const std::map<std::string, int> counts = ArchiveEntryCounts(s.c.Params()["pathToCompressedDataFiles"]);
         EXPECT_EQ(counts.count(finalName), 0u) << "the cut file is never archived";
         EXPECT_EQ(counts.count(s.cutFile), 0u);
         EXPECT_FALSE(Exists(dataDir + "/" + finalName)) << "nothing cut under the final name";
         // What the killed host wrote is set aside, not lost.
         ASSERT_TRUE(Exists(dataDir + "/" + finalName + writing));
         std::string why;
         EXPECT_FALSE(WellFormed(ReadFile(dataDir + "/" + finalName + writing), &why)) << "the kill cut the file";
     }},
    // Two archive steps while the data folder is read-only: the file archived
    // by the first is not packed again by the second, and each failed delete
    // says why; the step after deletes it.
    {"DataFolderReadOnlyForTwoArchiveSteps",
     kData,
     Step::Cycle,
     0,
     60,
     -1,
     {"Data is successfully compressed.", "cannot be deleted: Read-only file system.",
      "Every data file is in an archive already; none is packed again.", "Can't open file "},
     {},
     [](Scene& s) { s.data->ReadOnly(true); },
     [](Scene& s) {
         s.c->CompressDataFiles();
         s.data->ReadOnly(false);
     },
     [](Scene& s) {
         EXPECT_EQ(CountOf(s.faultLog, "Data is successfully compressed."), 1) << s.faultLog;
         EXPECT_GE(CountOf(s.faultLog, "cannot be deleted: Read-only file system."), 2);
         for (const auto& file : s.dataAfterFault) {
             EXPECT_FALSE(Exists(s.c.Params()["pathToData"] + "/" + file.first)) << "deleted once it can be";
         }
     }},
    // One archived file that cannot be deleted (a mount on it) while a new
    // one waits: the new one is archived, the old one never again.
    {"AnUndeletableArchivedFileWhileANewOneWaits",
     kNone,
     Step::Cycle,
     0,
     60,
     -1,
     {"cannot be deleted: Device or resource busy."},
     {},
     PinDataFiles,
     [](Scene& s) {
         s.c->CompressDataFiles();  // the new file waits beside the pinned one
         for (const std::string& path : s.pinned) MustRun({"umount", path});
     },
     [](Scene& s) {
         ASSERT_FALSE(s.pinned.empty());
         EXPECT_EQ(CountOf(s.faultLog, "Data is successfully compressed."), 2) << s.faultLog;
         EXPECT_FALSE(s.faultyFile.empty());
         const std::map<std::string, int> counts = ArchiveEntryCounts(s.c.Params()["pathToCompressedDataFiles"]);
         for (const auto& file : s.dataAfterFault) {
             EXPECT_EQ(counts.count(file.first), 1u) << file.first << " is archived by the second step";
         }
     }},
    // The data folder removed while the collector runs: made again, once,
    // before the cycle's file is created in it.
    {"DataFolderRemoved",
     kNone,
     Step::Cycle,
     0,
     60,
     -1,
     {"was missing and is made again."},
     {"Can't open file"},
     [](Scene& s) {
         const std::string dataDir = s.c.Params()["pathToData"];
         ASSERT_EQ(std::rename(dataDir.c_str(), (dataDir + ".moved").c_str()), 0);
     },
     [](Scene& s) {
         // What waited in the folder comes back for the next archive step.
         const std::string dataDir = s.c.Params()["pathToData"];
         for (const auto& file : DataFilesIn(dataDir + ".moved")) {
             ASSERT_EQ(std::rename((dataDir + ".moved/" + file.first).c_str(), (dataDir + "/" + file.first).c_str()),
                       0);
         }
     },
     [](Scene& s) {
         EXPECT_EQ(CountOf(s.faultLog, "was missing and is made again."), 1) << s.faultLog;
         EXPECT_NE(s.faultyFile.find("<RAZuzid"), std::string::npos) << "the cycle's data is written";
     }},
    {"ArchiveFolderFull",
     kArchives,
     Step::Compress,
     0,
     10,
     -1,
     {"Every data file is kept."},
     {"Data is successfully compressed."},
     [](Scene& s) { s.archives->Fill(); },
     [](Scene& s) { s.archives->Free(); },
     NoCheck},
    {"DataFolderFull",
     kData,
     Step::Cycle,
     0,
     60,
     -1,
     {"Failed to write the data file ", ". It is kept out of the archives as "},
     {},
     [](Scene& s) {
         s.data->Fill();
         ScheduleAt(*s.c, "compress_files", INT64_MAX / 2);  // nothing freed by this call
     },
     [](Scene& s) {
         s.data->Free();
         ScheduleAt(*s.c, "compress_files", 0);
     },
     NoCheck},
    // A second collector of the same system key (its own folders, the one
    // log and the one temporary folder of the process) runs its
    // initialisation and first cycle while the first one collects.
    {"TwoCollectorsOfOneKey",
     kNone,
     Step::Cycle,
     0,
     120,
     60,
     {},
     {"Getting CPU metrics failed.", "Getting memory metrics failed.", "Failed to create the file, "},
     [](Scene& s) {
         s.second = std::make_unique<TargetCollector>(s.target, Login::Root);
         s.second->Set("pathToLogs", s.c.Params()["pathToLogs"]);
         // The library reads one clock: the second collector keeps the first's.
         s.second->Options().clock = &s.c.clock;
         ASSERT_TRUE(s.second->Create());
         s.helper = std::thread([&s] {
             (*s.second)->Initialization();
             (*s.second)->CollectAndSaveData();
         });
     },
     [](Scene& s) { s.helper.join(); },
     [](Scene& s) {
         EXPECT_NE(s.faultyFile.find("<DAISINFO"), std::string::npos) << "the first one collected";
         const FileSet theirs = DataFilesIn(s.second->DataDir());
         ASSERT_EQ(theirs.size(), 1u) << "the second one wrote its first file";
         EXPECT_NE(theirs.begin()->second.find("<DAISINFO"), std::string::npos);
         EXPECT_NE(theirs.begin()->second.find("<AISCPUINFO"), std::string::npos);
         std::string why;
         EXPECT_TRUE(WellFormed(theirs.begin()->second, &why)) << why;
     }},
    // The wall clock set back an hour between two calls: the call runs what
    // was scheduled before the step at once, says so once, and the calls
    // after it keep the periods.
    {"ClockSetBackAnHour",
     kNone,
     Step::Cycle,
     0,
     120,
     60,
     {"The clock went back by at least 3"},
     {},
     [](Scene& s) { s.clockStep = -3600; },
     [](Scene&) {},
     [](Scene& s) {
         EXPECT_NE(s.faultyFile.find("<DAISINFO"), std::string::npos) << "the step's call collects";
         EXPECT_EQ(CountOf(LogSince(s.logFile, 0), "The clock went back"), 1);
         EXPECT_EQ(CountOf(LogSince(s.logFile, 0), "Time to collect system config."), 2)
             << "run at the first call and again at the step, when its last run lay in the future";
     }},
    // The machine restarted between two samples: its counters begin again
    // from small values under a new boot time. No interval record is made
    // across the restart; the next sample, of the same new boot, makes one
    // of the true differences.
    {"MachineRestarted",
     kNone,
     Step::Cycle,
     0,
     60,
     60,
     {"The boot time changed from "},
     {},
     [](Scene& s) {
         s.Fake("/proc/stat",
                TargetFake::Text{ProcStatAfterARestart("cpu  1000 0 500 20000 10 0 5 0 0 0", OwnBootTime() + 86400)});
     },
     [](Scene& s) {
         // Sixty seconds of the new boot later; the fake stays for the rest.
         s.fakes.clear();
         s.Fake("/proc/stat", TargetFake::Text{ProcStatAfterARestart("cpu  1250 0 560 25600 12 0 6 0 0 0",
                                                                     OwnBootTime() + 86400 + 1)});
     },
     [](Scene& s) {
         EXPECT_EQ(s.faultyFile.find("<DAISINFO"), std::string::npos) << "no record across the restart";
         EXPECT_NE(s.recoveryFile.find("<DAISINFO DAIS_1 = \"250\" DAIS_2 = \"0\" DAIS_3 = \"60\" DAIS_4 = \"5600\" "
                                       "DAIS_5 = \"2\" DAIS_6 = \"0\" DAIS_7 = \"1\" "),
                   std::string::npos)
             << s.recoveryFile.substr(0, 600);
         const std::regex wrapped("DAISD?_\\d+ = \"184467440737");
         for (const std::string* file : {&s.faultyFile, &s.recoveryFile}) {
             EXPECT_FALSE(std::regex_search(*file, wrapped)) << "no wrapped counter";
         }
         EXPECT_EQ(CountOf(LogSince(s.logFile, 0), "The boot time changed"), 1);
     }},
    // The host killed outright while its first command stalls: neither the
    // cmd process nor the client outlives it, and a new call on the same
    // folders goes on.
    {"HostKilledDuringAStalledCommand",
     kNone,
     Step::KilledHost,
     0,
     5,
     -1,
     {"Time to collect system metrics.", "Getting CPU metrics."},
     {},
     [](Scene& s) { s.Fake("/usr/bin/cat", "exec sleep 120"); },
     [](Scene& s) { s.fakes.clear(); },
     [](Scene& s) {
         ASSERT_GE(s.hostChildren.size(), 2u) << "the cmd process and the client were seen";
         for (int pid : s.hostChildren) EXPECT_TRUE(ProcessGone(pid)) << pid << " outlived its host";
     }},
    {"LogFolderFull",
     kLogs,
     Step::Cycle,
     0,
     60,
     -1,
     {},
     {},
     [](Scene& s) { s.logs->Fill(); },
     [](Scene& s) { s.logs->Free(); },
     NoCheck},
    // The host gone after an archive step whose deletes failed (a
    // read-only data folder): the next host process deletes what the
    // archive holds, never packs it again.
    {"DataFolderReadOnlyThenRestarted",
     kData,
     Step::Compress,
     0,
     10,
     -1,
     {"Data is successfully compressed.", "cannot be deleted: Read-only file system."},
     {},
     [](Scene& s) { s.data->ReadOnly(true); },
     [](Scene& s) {
         s.data->ReadOnly(false);
         s.Restart();
     },
     DeletedAsArchivedAlready},
    // The same with a data file held by another program (a mount on it).
    {"ArchivedFileHeldThenRestarted",
     kNone,
     Step::Compress,
     0,
     10,
     -1,
     {"Data is successfully compressed.", "cannot be deleted: Device or resource busy."},
     {},
     PinDataFiles,
     [](Scene& s) {
         for (const std::string& path : s.pinned) MustRun({"umount", path});
         s.Restart();
     },
     DeletedAsArchivedAlready},
    // Killed after the archive took its final name, before any delete: the
    // restarted host finds every file in that archive.
    {"HostKilledBetweenRenameAndDeletes",
     kNone,
     Step::KilledAtDelete,
     0,
     10,
     -1,
     {"Data is successfully compressed."},
     {},
     NoCheck,
     [](Scene& s) { s.Restart(); },
     DeletedAsArchivedAlready},
    // A delete that reports success while the file stays (Wine's C runtime
    // on a read-only folder) is a failed delete: the file is not packed
    // again and is deleted once the folder lets it go.
    {"ADeleteReportsSuccessWhileTheFileStays",
     kNone,
     Step::Cycle,
     0,
     60,
     -1,
     {"Data is successfully compressed.",
      "cannot be deleted: the delete reported success but the file is still there."},
     {},
     [](Scene&) { removeFault = RemoveFault::Lies; },
     [](Scene& s) {
         s.c->CompressDataFiles();  // the cycle's new file; the old ones still there
         removeFault = RemoveFault::None;
     },
     ArchivedFilesDeleted},
    // The host clears its temporary folder between two calls: the call
    // makes it again and samples as usual.
    {"TemporaryFolderRemoved",
     kNone,
     Step::Cycle,
     0,
     60,
     -1,
     {"/tmp/ was missing and is made again."},
     {"Failed to create the file", "Getting CPU metrics failed."},
     [](Scene& s) {
         MustRun({"rm", "-rf", s.c.Params()["pathToTemp"]});
     },
     NoCheck,
     [](Scene& s) { EXPECT_NE(s.faultyFile.find("<DAISINFO"), std::string::npos) << "the faulty call sampled"; }},
    // Two more host processes of this key on the same folders, one started
    // while the other runs (a host restarted while its old instance lives):
    // no one deletes or reads another's output.
    {"TwoHostProcessesOnOneKey",
     kNone,
     Step::Cycle,
     0,
     60,
     -1,
     {},
     {"Failed to create the file", "Failed to delete the file", "Getting CPU metrics failed."},
     [](Scene& s) {
         for (int i = 0; i < 2; ++i) {
             std::map<std::string, std::string> params = s.c.Params().values;
             params["pathToLogs"] = s.c.Dir() + "/host-" + std::to_string(i) + "-logs/";
             params["uuid"] = "host-" + std::to_string(i);
             params["cycles"] = "2";
             s.hostLogs.push_back(params["pathToLogs"] + "log.txt");
             s.hosts.push_back(std::make_unique<HostProcess>(params));
         }
     },
     [](Scene& s) {
         const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
         for (auto& host : s.hosts) {
             while (host->Running() && std::chrono::steady_clock::now() < until) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
             EXPECT_FALSE(host->Running()) << "each host ends its cycles";
         }
     },
     [](Scene& s) {
         const FileSet all = AllDataFiles(s.c.Params()["pathToData"], s.c.Params()["pathToCompressedDataFiles"]);
         for (const std::string& log : s.hostLogs) {
             const std::string text = ReadFile(log);
             EXPECT_NE(text.find("== Initialization is done."), std::string::npos) << log;
             for (const char* line : {"Failed to create the file", "Failed to delete the file",
                                      "Getting CPU metrics failed.", "Can't open file"}) {
                 EXPECT_EQ(text.find(line), std::string::npos) << log << ": " << line;
             }
             // Each host's first cycle wrote its sample.
             const std::string mark = "Creating new file ";
             const size_t at = text.find(mark);
             ASSERT_NE(at, std::string::npos) << log;
             const size_t end = text.find(".xml.", at);
             ASSERT_NE(end, std::string::npos);
             const std::string name = text.substr(at + mark.size(), end + 4 - at - mark.size());
             ASSERT_EQ(all.count(name), 1u) << name;
             EXPECT_NE(all.at(name).find("<DAISINFO"), std::string::npos) << name;
         }
     }},
    {"LogFolderReadOnly",
     kLogs,
     Step::Cycle,
     0,
     60,
     -1,
     {},
     {},
     [](Scene& s) { s.logs->ReadOnly(true); },
     [](Scene& s) { s.logs->ReadOnly(false); },
     NoCheck},
};

// One test target for the scenarios of a suite.
class TargetFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!target_) target_ = TestTarget::Start();
    }
    static void TearDownTestSuite() { target_.reset(); }
    void SetUp() override {
        if (target_) return;
        SKIP_WITHOUT_TARGET();
    }
    static std::unique_ptr<TestTarget> target_;
};
std::unique_ptr<TestTarget> TargetFaults::target_;

class FaultSuite : public TargetFaults, public ::testing::WithParamInterface<FaultCase> {};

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
    s.OwnBsdtarFolder();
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
    removeFault = RemoveFault::None;
    c.Options().removeFile = FaultyRemove;
    ASSERT_TRUE(c.Create());
    const std::string dataDir = c.Params()["pathToData"];
    std::string archiveDir = c.Params()["pathToCompressedDataFiles"];
    archiveDir.pop_back();

    struct ClockReset {
        TargetCollector& c;
        ~ClockReset() { SetCollectorClock(c, 0); }
    } clockReset{c};
    SetCollectorClock(c, 0);
    ASSERT_TRUE(c->Initialization());
    if (fault.ownPortsOnly) {
        ASSERT_NO_FATAL_FAILURE(OnlyOwnPorts(c, {std::stoi(target_->Get("PORT"))}));
    }
    c->CollectAndSaveData();
    SetCollectorClock(c, 301);
    c->CollectAndSaveData();  // archives the first cycle's file
    const FileSet earlier = AllDataFiles(c, dataDir, archiveDir);
    ASSERT_GE(earlier.size(), 2u) << "two good cycles, one file each";
    ASSERT_FALSE(DataFilesIn(dataDir).empty()) << "a file waits for the next archive";
    ASSERT_EQ(LogSince(s.logFile, 0).find("not started"), std::string::npos) << "the good cycles ran whole";

    const size_t logMark = ReadFile(s.logFile).size();
    s.sshdLogMark = ReadFile(target_->Get("SSHD_LOG")).size();
    const FileSet beforeFault = DataFilesIn(dataDir);
    fault.inject(s);
    SetCollectorClock(c, 602 + s.clockStep);
    if (fault.childWaitBoundMs != 0) c.childWaitBoundMs = fault.childWaitBoundMs;
    auto started = std::chrono::steady_clock::now();
    int64_t result = -1;
    if (fault.step == Step::Cycle) {
        result = c->CollectAndSaveData();
    } else if (fault.step == Step::Compress) {
        c->CompressDataFiles();
    } else if (fault.step == Step::KilledAtDelete) {
        const pid_t host = fork();
        ASSERT_GE(host, 0);
        if (host == 0) {
            removeFault = RemoveFault::KillsTheHost;
            c->CompressDataFiles();
            _exit(0);
        }
        int status = 0;
        waitpid(host, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at its first delete";
    } else {
        const pid_t host = fork();
        ASSERT_GE(host, 0);
        if (host == 0) {
            c->CollectAndSaveData();
            _exit(0);
        }
        // Its cmd process, the client, and what the client started.
        for (int i = 0; i < 300 && s.hostChildren.size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s.hostChildren = DescendantsOf(host);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the client at its command
        s.hostChildren = DescendantsOf(host);
        kill(host, SIGKILL);
        waitpid(host, nullptr, 0);
        started = std::chrono::steady_clock::now();
        auto allGone = [&s] {
            for (int pid : s.hostChildren) {
                if (!ProcessGone(pid)) return false;
            }
            return true;
        };
        while (!allGone() && std::chrono::steady_clock::now() - started < std::chrono::seconds(fault.maxSeconds + 5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    c.childWaitBoundMs = kChildWaitBoundMs;
    s.faultyFile = NewFileText(beforeFault, dataDir);
    s.dataAfterFault = DataFilesIn(dataDir);
    fault.lift(s);

    EXPECT_LE(took, fault.maxSeconds) << "the faulty call's bound";
    std::cout << "[ FAULT    ] " << fault.name << ": the faulty call took " << took << " s" << std::endl;
    if (fault.result >= 0 && fault.step == Step::Cycle) {
        EXPECT_EQ(result, fault.result);
    }
    const std::string faultLog = LogSince(s.logFile, logMark);
    s.faultLog = faultLog;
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
    SetCollectorClock(c, 903 + s.clockStep);
    c->CollectAndSaveData();
    s.recoveryFile = NewFileText(beforeRecovery, dataDir);
    const std::string recoveryLog = LogSince(s.logFile, recoveryMark);
    EXPECT_EQ(recoveryLog.find("not started"), std::string::npos) << recoveryLog;
    EXPECT_NE(s.recoveryFile.find("<DAISINFO"), std::string::npos) << "the next call samples the machine again";
    expectIntact("after recovery");
    const std::map<std::string, int> archived = ArchiveEntryCounts(archiveDir);
    for (const auto& file : earlier) {
        const auto found = archived.find(file.first);
        EXPECT_TRUE(found != archived.end() && found->second == 1) << file.first << " is in exactly one archive";
    }
    for (const auto& entry : archived) EXPECT_EQ(entry.second, 1) << entry.first << " is archived more than once";
    for (const auto& file : DataFilesIn(dataDir)) {
        EXPECT_EQ(archived.count(file.first), 0u) << file.first << " is both archived and waiting";
    }
    fault.check(s);

    // Every line of the log is whole: a time stamp starts each one.
    std::stringstream lines(ReadFile(s.logFile));
    std::string line;
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*\r");
    while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSuite, ::testing::ValuesIn(kCases), PrintName);

// A fault during the initialisation: the SSH client loses the connection
// on one run, or the host stops the collector while a command runs and then
// clears the flag. Either costs that command's call its remaining commands,
// nothing more: the initialisation returns within its bound with success,
// and the next call finds what it missed and collects like the first call
// after a whole initialisation.
struct InitFaultCase {
    const char* name;
    int maxSeconds;  // the initialisation's bound (a whole one takes seconds here)
    std::vector<std::string> logLines;
    std::function<void(Scene&)> inject;  // before the collector is made
    std::function<void(Scene&)> lift;    // after the initialisation
};

void PrintTo(const InitFaultCase& fault, std::ostream* out) { *out << fault.name; }

const InitFaultCase kInitCases[] = {
    {"ConnectionDropsInTheInitialization",
     30,
     {"The remaining remote commands of this call are not started: FATAL ERROR: Remote side unexpectedly closed "
      "network connection. Cmd = uname -a"},
     [](Scene& s) {
         // A client in front of the real one that fails only its third run
         // (the host key, uname -r, then uname -a).
         const std::string folder = s.c.Dir() + "/dropping-client/";
         ::mkdir(folder.c_str(), 0755);
         const std::string real = s.target.Get("PLINK_DIR");
         std::ofstream(folder + "TarvenholtPlink.exe")
             << "#!/bin/bash\n"
             << "count=" << s.c.Dir() << "/client-runs\n"
             << "n=$(( $(cat \"$count\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$count\"\n"
             << "if [ $n -eq 3 ]; then\n"
             << "  echo 'FATAL ERROR: Remote side unexpectedly closed network connection' >&2; exit 1\n"
             << "fi\n"
             << "exec \"" << real << "/TarvenholtPlink.exe\" \"$@\"\n";
         ::chmod((folder + "TarvenholtPlink.exe").c_str(), 0755);
         std::ifstream script(real + "/get_oracle_info.sh", std::ios::binary);
         std::ofstream(folder + "get_oracle_info.sh", std::ios::binary) << script.rdbuf();
         s.c.Set("pathToTarvenholtPlink", folder);
     },
     [](Scene&) {}},
    {"StopDuringTheInitialization",
     30,
     {"The stop flag is set: the command is ended. Cmd = ",
      "The remaining remote commands of this call are not started: the stop flag is set. Cmd = "},
     [](Scene& s) {
         // The OS detection's file read hangs, so that the stop meets a
         // running command whatever the machine's speed.
         s.Fake("/usr/bin/cat", "exec sleep 30");
         s.helper = std::thread([&s] {
             std::this_thread::sleep_for(std::chrono::seconds(3));
             s.c->SetStopFlag(true);
         });
     },
     [](Scene& s) {
         s.helper.join();
         s.fakes.clear();
         s.c->SetStopFlag(false);
     }},
};

class InitFaultSuite : public TargetFaults, public ::testing::WithParamInterface<InitFaultCase> {};

std::string PrintInitName(const ::testing::TestParamInfo<InitFaultCase>& info) { return info.param.name; }

TEST_P(InitFaultSuite, Scenario) {
    const InitFaultCase& fault = GetParam();
    TargetCollector c(*target_, Login::Root);
    Scene s(*target_, c, c.LogFile());
    fault.inject(s);
    ASSERT_TRUE(c.Create());
    const std::string dataDir = c.Params()["pathToData"];
    std::string archiveDir = c.Params()["pathToCompressedDataFiles"];
    archiveDir.pop_back();

    TestClock& clock = c.clock;
    clock.Set(0);
    const auto started = std::chrono::steady_clock::now();
    const bool initialized = c->Initialization();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fault.lift(s);
    std::cout << "[ FAULT    ] " << fault.name << ": the initialisation took " << took << " s" << std::endl;
    EXPECT_TRUE(initialized) << "the host is told of success: nothing failed that the next call cannot mend";
    EXPECT_LE(took, fault.maxSeconds);
    EXPECT_FALSE(DataCollectorTestAccess::StopFlagIsSet(*c)) << "a read that was never made stops nothing";
    const std::string initLog = LogSince(s.logFile, 0);
    for (const std::string& line : fault.logLines) EXPECT_NE(initLog.find(line), std::string::npos) << line;
    EXPECT_EQ(initLog.find("Getting CPU metrics failed."), std::string::npos) << initLog;
    EXPECT_EQ(initLog.find("Failed to find an executable full path"), std::string::npos) << initLog;

    // The next call looks again for what was missed and collects.
    const size_t mark = ReadFile(s.logFile).size();
    EXPECT_EQ(c->CollectAndSaveData(), 60);
    const std::string log = LogSince(s.logFile, mark);
    EXPECT_NE(log.find("Looking again for what the initialization could not find: the first system sample, the OS, "
                       "the tool paths, the CPU description, the first process table."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("not started"), std::string::npos) << log;
    EXPECT_FALSE(DataCollectorTestAccess::DetectedOs(*c).id.empty());
    EXPECT_EQ(DataCollectorTestAccess::Tools(*c).ssPath.substr(0, 1), "/") << DataCollectorTestAccess::Tools(*c).ssPath;
    FileSet files = DataFilesIn(dataDir);
    ASSERT_EQ(files.size(), 1u);
    const std::string first = files.begin()->second;
    for (const char* element : {"<DAISINFO", "<AISCPUINFO", "<AISOSVERSION", "<AIPINFO", "<AISDUINFO"}) {
        EXPECT_NE(first.find(element), std::string::npos) << element;
    }

    // Found once: the call after only collects, and the first file is archived.
    const size_t nextMark = ReadFile(s.logFile).size();
    clock.Set(301);
    c->CollectAndSaveData();
    const std::string nextLog = LogSince(s.logFile, nextMark);
    EXPECT_EQ(nextLog.find("Looking again"), std::string::npos) << nextLog;
    EXPECT_EQ(nextLog.find("not started"), std::string::npos) << nextLog;
    EXPECT_EQ(ArchivedFiles(archiveDir).count(files.begin()->first), 1u);
    for (const auto& file : DataFilesIn(dataDir)) files.insert(file);
    for (const auto& file : files) {
        std::string why;
        EXPECT_TRUE(WellFormed(file.second, &why)) << file.first << ": " << why;
    }
    std::stringstream lines(ReadFile(s.logFile));
    std::string line;
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*\r");
    while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
}

INSTANTIATE_TEST_SUITE_P(Faults, InitFaultSuite, ::testing::ValuesIn(kInitCases), PrintInitName);

// The host's own standard input never reaches a remote command: the client
// would forward it.
TEST_F(FaultSuite, TheHostsInputNeverReachesARemoteCommand) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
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

// The stop call's promise in the header: while a command runs it returns
// within about a second and ends the command; while a host change records
// the new machine's host key (under the collector's lock), it returns once
// that run has ended: when the client hangs, a few seconds after the
// client's bound.
TEST_F(FaultSuite, TheStopCallWaitsOnlyForAHostKeyRecord) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    TargetCollector c(*target_, Login::Root);
    // A client that hangs on every run, the host-key record included.
    const std::string folder = c.Dir() + "/hung-client/";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::ofstream(folder + "TarvenholtPlink.exe") << "#!/bin/sh\nexec sleep 120\n";
    ASSERT_EQ(::chmod((folder + "TarvenholtPlink.exe").c_str(), 0755), 0);
    c.Set("pathToTarvenholtPlink", folder);
    const uint32_t boundMs = 8000;
    c.childWaitBoundMs = boundMs;
    ASSERT_TRUE(c.Create());
    const double bound = boundMs / 1000.0;

    {
        // A command of the collecting thread hangs: nothing holds the lock.
        const auto started = Clock::now();
        std::atomic<double> commandEnded{0};
        std::thread command([&] {
            c.Runner().RunCmd("uname -a", 20);
            commandEnded = seconds(started, Clock::now());
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto asked = Clock::now();
        c->SetStopFlag(true);
        const double took = seconds(asked, Clock::now());
        command.join();
        std::cout << "[ STOP     ] while a command hangs: the stop call took " << took << " s, the command ended after "
                  << commandEnded << " s" << std::endl;
        EXPECT_LE(took, 2.5) << "about a second";
        EXPECT_LT(commandEnded, bound - 1) << "the stop ends the command, not the bound";
        EXPECT_TRUE(DataCollectorTestAccess::StopFlagIsSet(*c));
        c->SetStopFlag(false);
    }
    {
        // A host change records the new machine's key with the hung client.
        const size_t mark = ReadFile(c.LogFile()).size();
        const auto started = Clock::now();
        std::atomic<bool> changeDone{false};
        std::thread change([&] {
            c->SetParamIfChanged("127.0.0.2", DataCollectorTestAccess::GetUserName(*c), c.Params()["password"],
                                 DataCollectorTestAccess::GetSystemKey(*c));
            changeDone = true;
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_FALSE(changeDone) << "the host key record did not hang";
        c->SetStopFlag(true);
        const double took = seconds(started, Clock::now());
        change.join();
        std::cout << "[ STOP     ] during a hung host-key record: the stop call returned " << took
                  << " s after the host change began (bound " << bound << " s)" << std::endl;
        // It waited on the collector's lock for the record to reach its bound
        // (the record's end is logged before the stop's change).
        EXPECT_GE(took, bound - 0.5);
        // The bound, the pause given a killed client (2 s) and a lock poll (1 s).
        EXPECT_LE(took, bound + 6) << "no longer than the client's bound and a few seconds";
        EXPECT_TRUE(DataCollectorTestAccess::StopFlagIsSet(*c));
        const std::string log = LogSince(c.LogFile(), mark);
        const size_t recordEnded = log.find("Process is running for more than 500 sec. Cmd = exit.");
        const size_t stopLine = log.find("Changing stopFlag from 0 to 1.");
        ASSERT_NE(recordEnded, std::string::npos) << log;
        ASSERT_NE(stopLine, std::string::npos) << log;
        EXPECT_LT(recordEnded, stopLine) << log;
        EXPECT_NE(log.find("Changing host from "), std::string::npos) << log;
    }
}

}  // namespace

namespace {
// The file system's "going down" call (the one ext4, xfs and f2fs share):
// with this flag it stops at once and drops the journal it has not written,
// which is what the disk holds after a power cut.
const unsigned long kShutdown = _IOR('X', 125, uint32_t);
const uint32_t kShutdownNoLogFlush = 2;

// An ext4 file system of its own on a loop device.
class LoopDisk {
public:
    explicit LoopDisk(const std::string& dir) : image_(dir + "/disk.img"), mountPoint_(dir + "/disk") {
        MustRun({"truncate", "-s", "64M", image_});
        MustRun({"mkfs.ext4", "-q", "-F", image_});
        const CapturedRun loop = RunCaptured({"losetup", "-f", "--show", image_});
        device_ = loop.out.substr(0, loop.out.find('\n'));
        ::mkdir(mountPoint_.c_str(), 0755);
        if (loop.exitCode == 0) Mount();
    }
    ~LoopDisk() {
        RunCaptured({"umount", mountPoint_});
        if (!device_.empty()) RunCaptured({"losetup", "-d", device_});
    }
    bool Ready() const { return !device_.empty() && mounted_; }
    const std::string& Path() const { return mountPoint_; }
    // The power goes: nothing more reaches the disk. Then the machine comes
    // back and mounts it again, replaying what the journal holds.
    void PowerCutAndRemount() {
        const int fd = ::open(mountPoint_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        uint32_t flags = kShutdownNoLogFlush;
        ASSERT_EQ(::ioctl(fd, kShutdown, &flags), 0) << std::strerror(errno);
        ::close(fd);
        MustRun({"umount", mountPoint_});
        mounted_ = false;
        // A new loop device on the image: a process that still holds the
        // old mount (a child's working folder) must not hand it back.
        RunCaptured({"losetup", "-d", device_});
        const CapturedRun loop = RunCaptured({"losetup", "-f", "--show", image_});
        device_ = loop.exitCode == 0 ? loop.out.substr(0, loop.out.find('\n')) : std::string();
        if (!device_.empty()) Mount();
    }

private:
    void Mount() { mounted_ = RunCaptured({"mount", "-t", "ext4", device_, mountPoint_}).exitCode == 0; }
    std::string image_, mountPoint_, device_;
    bool mounted_ = false;
};
}  // namespace

// A power cut a few seconds after an archive step (the journal has written
// the names and the deletes, the system's cache still holds the bytes) and
// a restarted host: every record is in one archive or one data file, whole,
// and in no second place.
TEST_F(FaultSuite, APowerCutAfterAnArchiveStepLosesNothing) {
    TargetCollector c(*target_, Login::Root);
    LoopDisk disk(c.Dir());
    ASSERT_TRUE(disk.Ready()) << "a loop device with ext4";
    const std::string dataDir = disk.Path() + "/data";
    const std::string archiveDir = disk.Path() + "/archives";
    ::mkdir(dataDir.c_str(), 0755);
    c.Set("pathToData", dataDir);
    c.Set("pathToCompressedDataFiles", archiveDir + "/");
    ASSERT_TRUE(c.Create());
    struct ClockReset {
        TargetCollector& c;
        ~ClockReset() { SetCollectorClock(c, 0); }
    } clockReset{c};
    SetCollectorClock(c, 0);
    ASSERT_TRUE(c->Initialization());
    c->CollectAndSaveData();
    SetCollectorClock(c, 301);
    c->CollectAndSaveData();  // archives the first file, writes the second
    const FileSet written = AllDataFiles(dataDir, archiveDir);
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(DataFilesIn(dataDir).size(), 1u) << "the first file is archived and deleted";
    // The journal commits every 5 s; the bytes of new files wait longer.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    c.Dispose();
    ASSERT_NO_FATAL_FAILURE(disk.PowerCutAndRemount());
    ASSERT_TRUE(disk.Ready());

    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization());
    SetCollectorClock(c, 602);
    c->CompressDataFiles();
    const FileSet waiting = DataFilesIn(dataDir);
    const FileSet archived = ArchivedFiles(archiveDir);
    const std::map<std::string, int> counts = ArchiveEntryCounts(archiveDir);
    for (const auto& file : written) {
        const int places =
            (waiting.count(file.first) != 0 ? 1 : 0) + (counts.count(file.first) ? counts.at(file.first) : 0);
        EXPECT_EQ(places, 1) << file.first << " is in exactly one place";
        const FileSet& where = waiting.count(file.first) != 0 ? waiting : archived;
        const auto found = where.find(file.first);
        ASSERT_NE(found, where.end()) << file.first << " is lost; the archive steps logged:\n"
                                      <<
            [&c] {
                std::stringstream lines(c.LogText());
                std::string line, steps;
                while (std::getline(lines, line)) {
                    if (line.find("CompressDataFiles") != std::string::npos || line.find("Tidy") != std::string::npos)
                        steps += line + "\n";
                }
                return steps;
            }();
        EXPECT_EQ(found->second, file.second) << file.first << " is cut";
    }
    std::vector<std::string> names;
    platform::ListFileNames(archiveDir, &names);
    for (const std::string& name : names) {
        int64_t size = 0;
        EXPECT_TRUE(platform::GetFileSizeBytes(archiveDir + "/" + name, &size) && size > 0) << name << " is empty";
    }
}
