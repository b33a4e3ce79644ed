// Every step of the cycle (the initialisation included) under every kind of
// fault, one cell a row: a run that hangs until the local bound ends it, a
// connection that drops, a stop while the command runs, a sudo that refuses
// it, and an answer that is empty with exit status 1. A cell passes when the
// fault costs that step's data of the faulty call only: the call ends within
// its bound, writes nothing of what the faulted command did not print, keeps
// every earlier file byte for byte, and the following call collects every
// other step. A command that hangs is still hanging at the following call
// where its step's period is longer than the five minutes between them,
// and the call must not run it again: it costs one bound per period of its
// step.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "collector_fixture.h"
#include "fault_fixture.h"
#include "platform/file.h"

namespace {

enum class Fault { HangsToBound, DropsConnection, Stop, SudoRefuses, EmptyExit1 };

// Where the faulty run is: in the initialisation, in a cycle's remote
// command, or in the archive step's local bsdtar.
enum class Where { Init, Remote, Bsdtar };

// The command a step's cell faults, and what the step writes.
struct StepSpec {
    const char* event;  // the event whose step runs the command (Init: none)
    Where where;
    // The program on the target ("" with Where::Bsdtar), found after the
    // initialisation when it depends on the tool paths.
    std::function<std::string(TargetCollector&)> program;
    // A bash test of the program's arguments that picks the step's run.
    const char* argsTest;
    // Text of the client's command line that marks the step's run.
    const char* clientText;
    // The sudoers command that refuses it (the unprivileged user runs it
    // through sudo); for a step whose faulted command runs without sudo,
    // another command of the step that sudo runs, with its own test.
    const char* sudoRule;
    const char* sudoProgram;
    const char* sudoArgsTest;
    // The element written from the command's output ("": none on the test
    // machine): never written by the faulty call, unless another command
    // gives it (fallbackFaults, bits of 1 << Fault).
    const char* lostElement;
    unsigned fallbackFaults;
    // The element that shows the step collected ("": not visible here).
    const char* marker;
};

std::string Fixed(const char* path) { return path; }

unsigned Bit(Fault fault) { return 1u << static_cast<unsigned>(fault); }

const StepSpec kInit = {"",
                        Where::Init,
                        [](TargetCollector&) { return Fixed("/usr/bin/cat"); },
                        "[ \"$1\" = /etc/os-release ]",
                        "/etc/os-release",
                        "/usr/bin/cat /etc/os-release",
                        nullptr,
                        nullptr,
                        "",
                        0,
                        ""};
const StepSpec kSystemSample = {"perf_metric_collection",
                                Where::Remote,
                                [](TargetCollector&) { return Fixed("/usr/bin/cat"); },
                                "[ \"$1\" = /proc/stat ]",
                                "cat /proc/stat",
                                "/usr/bin/cat /proc/stat",
                                nullptr,
                                nullptr,
                                "",
                                0,
                                "<DAISINFO"};
const StepSpec kConnections = {"connection_collection",
                               Where::Remote,
                               [](TargetCollector& c) { return DataCollectorTestAccess::Tools(*c).ssPath; },
                               "[ \"$1\" = -atnp ]",
                               "ss -atnp",
                               "/usr/bin/ss -atnp",
                               nullptr,
                               nullptr,
                               "<AISNINFO",
                               Bit(Fault::EmptyExit1) | Bit(Fault::SudoRefuses),
                               "<AISNINFO"};
const StepSpec kSystemConfig = {"sys_config_collection", Where::Remote,
                                [](TargetCollector&) { return Fixed("/usr/bin/cat"); }, "[ \"$1\" = /proc/version ]",
                                "cat /proc/version", "/usr/bin/cat /proc/version", nullptr, nullptr, "<AISOSVERSION",
                                // The element also holds what the OS detection read; an empty version
                                // is logged.
                                Bit(Fault::EmptyExit1) | Bit(Fault::SudoRefuses), "<AISOSVERSION"};
const StepSpec kThirdParty = {"sys_config_collection",
                              Where::Remote,
                              [](TargetCollector&) { return Fixed("/usr/bin/head"); },
                              "[[ \"$*\" == *errorlog* ]]",
                              "errorlog",
                              "/usr/bin/head",
                              nullptr,
                              nullptr,
                              "<AISMSSQLINFO",
                              0,
                              "<AISMSSQLINFO"};
const StepSpec kDisk = {"disk_occupancy_collection",
                        Where::Remote,
                        [](TargetCollector& c) { return DataCollectorTestAccess::Tools(*c).dfPath; },
                        "[ \"$1\" = -PTh ]",
                        "df -PTh",
                        "/usr/bin/cat /proc/1/mountstats",
                        "/usr/bin/cat",
                        "[ \"$1\" = /proc/1/mountstats ]",
                        "<AISDUINFO",
                        Bit(Fault::EmptyExit1),  // a df that prints nothing: the mount table's rows
                        "<AISDUINFO"};
const StepSpec kNfs = {"nfs_activity_collection",
                       Where::Remote,
                       [](TargetCollector&) { return Fixed("/usr/bin/cat"); },
                       "[ \"$1\" = /proc/net/rpc/nfsd ]",
                       "/proc/net/rpc/nfsd",
                       "/usr/bin/cat /proc/net/rpc/nfsd",
                       nullptr,
                       nullptr,
                       "",
                       0,
                       ""};
// The listing of the namespaces whose sockets the connection step samples.
const StepSpec kNamespaces = {"connection_collection",
                              Where::Remote,
                              [](TargetCollector& c) { return DataCollectorTestAccess::Tools(*c).lsnsPath; },
                              "[[ \"$*\" == *ns,pid* ]]",
                              "lsns -t net -r -n -o ns,pid",
                              "/usr/bin/lsns",
                              nullptr,
                              nullptr,
                              "",
                              0,
                              ""};
// The sample's one find; through sudo, the root shell it runs in.
const StepSpec kProcessSample = {"pid_info_collection",
                                 Where::Remote,
                                 [](TargetCollector&) { return Fixed("/usr/bin/find"); },
                                 "[[ \"$*\" == */exe* ]]",
                                 "/exe ",
                                 "/usr/bin/bash",
                                 nullptr,
                                 nullptr,
                                 "<AIPINFO",
                                 Bit(Fault::EmptyExit1) | Bit(Fault::SudoRefuses),
                                 "<AIPINFO"};
const StepSpec kCompress = {"compress_files",
                            Where::Bsdtar,
                            [](TargetCollector&) { return std::string(); },
                            "true",
                            "",
                            nullptr,
                            nullptr,
                            nullptr,
                            "",
                            0,
                            ""};

// Every step that runs a command, for the checks of the others.
const StepSpec* const kAllSteps[] = {&kSystemSample, &kConnections, &kSystemConfig,  &kThirdParty,
                                     &kDisk,         &kNfs,         &kProcessSample, &kCompress};

struct Cell {
    const char* name;
    const StepSpec* step;
    Fault fault;
};

// A step that runs nothing remote has no connection to lose nor sudo to
// refuse it; perf_metric_save, scan_connections, third_party_status and
// docker_pid_collection run no command at all (their data, the interval
// records, is checked in every cell as another step's).
const Cell kCells[] = {
    {"Init_HangsToBound", &kInit, Fault::HangsToBound},
    {"Init_DropsConnection", &kInit, Fault::DropsConnection},
    {"Init_Stop", &kInit, Fault::Stop},
    {"Init_SudoRefuses", &kInit, Fault::SudoRefuses},
    {"Init_EmptyExit1", &kInit, Fault::EmptyExit1},
    {"SystemSample_HangsToBound", &kSystemSample, Fault::HangsToBound},
    {"SystemSample_DropsConnection", &kSystemSample, Fault::DropsConnection},
    {"SystemSample_Stop", &kSystemSample, Fault::Stop},
    {"SystemSample_SudoRefuses", &kSystemSample, Fault::SudoRefuses},
    {"SystemSample_EmptyExit1", &kSystemSample, Fault::EmptyExit1},
    {"Connections_HangsToBound", &kConnections, Fault::HangsToBound},
    {"Connections_DropsConnection", &kConnections, Fault::DropsConnection},
    {"Connections_Stop", &kConnections, Fault::Stop},
    {"Connections_SudoRefuses", &kConnections, Fault::SudoRefuses},
    {"Connections_EmptyExit1", &kConnections, Fault::EmptyExit1},
    {"SystemConfig_HangsToBound", &kSystemConfig, Fault::HangsToBound},
    {"SystemConfig_DropsConnection", &kSystemConfig, Fault::DropsConnection},
    {"SystemConfig_Stop", &kSystemConfig, Fault::Stop},
    {"SystemConfig_SudoRefuses", &kSystemConfig, Fault::SudoRefuses},
    {"SystemConfig_EmptyExit1", &kSystemConfig, Fault::EmptyExit1},
    {"ThirdParty_HangsToBound", &kThirdParty, Fault::HangsToBound},
    {"ThirdParty_DropsConnection", &kThirdParty, Fault::DropsConnection},
    {"ThirdParty_Stop", &kThirdParty, Fault::Stop},
    {"ThirdParty_SudoRefuses", &kThirdParty, Fault::SudoRefuses},
    {"ThirdParty_EmptyExit1", &kThirdParty, Fault::EmptyExit1},
    {"Disk_HangsToBound", &kDisk, Fault::HangsToBound},
    {"Disk_DropsConnection", &kDisk, Fault::DropsConnection},
    {"Disk_Stop", &kDisk, Fault::Stop},
    {"Disk_SudoRefuses", &kDisk, Fault::SudoRefuses},
    {"Disk_EmptyExit1", &kDisk, Fault::EmptyExit1},
    {"Nfs_HangsToBound", &kNfs, Fault::HangsToBound},
    {"Nfs_DropsConnection", &kNfs, Fault::DropsConnection},
    {"Nfs_Stop", &kNfs, Fault::Stop},
    {"Nfs_SudoRefuses", &kNfs, Fault::SudoRefuses},
    {"Nfs_EmptyExit1", &kNfs, Fault::EmptyExit1},
    {"Namespaces_HangsToBound", &kNamespaces, Fault::HangsToBound},
    {"Namespaces_DropsConnection", &kNamespaces, Fault::DropsConnection},
    {"Namespaces_Stop", &kNamespaces, Fault::Stop},
    {"Namespaces_SudoRefuses", &kNamespaces, Fault::SudoRefuses},
    {"Namespaces_EmptyExit1", &kNamespaces, Fault::EmptyExit1},
    {"ProcessSample_HangsToBound", &kProcessSample, Fault::HangsToBound},
    {"ProcessSample_DropsConnection", &kProcessSample, Fault::DropsConnection},
    {"ProcessSample_Stop", &kProcessSample, Fault::Stop},
    {"ProcessSample_SudoRefuses", &kProcessSample, Fault::SudoRefuses},
    {"ProcessSample_EmptyExit1", &kProcessSample, Fault::EmptyExit1},
    {"Compress_HangsToBound", &kCompress, Fault::HangsToBound},
    {"Compress_Stop", &kCompress, Fault::Stop},
    {"Compress_EmptyExit1", &kCompress, Fault::EmptyExit1},
};

std::string CellName(const ::testing::TestParamInfo<Cell>& info) { return info.param.name; }
void PrintTo(const Cell& cell, std::ostream* out) { *out << cell.name; }

// Lowered for the faulty call, yet long enough for a login on a loaded
// machine, and shorter than the watchdog of any command faulted here.
const uint32_t kBoundMs = 10000;
// A call's bound: one lowered bound, the kill's pause, and a whole cycle of
// a loaded machine besides; a hang that the bound did not end would sleep
// past it.
const double kCallSeconds = 300;
const char kSleep[] = "exec sleep 400";
// All but the archive step are due; twelve hours on, every step is.
const int64_t kFaultyCallAt = 43200 + 602;

// A folder every user of the target may use, for the copies of the real
// programs and the marks the stand-ins leave.
struct SharedFolder {
    SharedFolder() {
        char name[] = "/tmp/la-matrix-XXXXXX";
        path = ::mkdtemp(name) != nullptr ? name : "";
        ::chmod(path.c_str(), 0777);
    }
    ~SharedFolder() {
        if (!path.empty()) RunCaptured({"rm", "-rf", path});
    }
    std::string path;
};

size_t LinesOf(const std::string& file) {
    const std::string text = ReadFile(file);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

int CountOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class FaultMatrix : public ::testing::TestWithParam<Cell> {
protected:
    // A SQL Server of a fixture, so that the third-party status has data.
    static void SetUpTestSuite() {
        const std::string mssql = FixturePath("mssql2019-ubuntu22.04");
        if (!target_) {
            target_ = TestTarget::Start({"--overlay", "/lib/systemd/system=" + mssql + "/lib/systemd/system",
                                         "--overlay", "/var/opt=" + mssql + "/var/opt"});
        }
    }
    static void TearDownTestSuite() { target_.reset(); }
    void SetUp() override {
        if (target_) return;
        SKIP_WITHOUT_TARGET();
    }
    static std::unique_ptr<TestTarget> target_;
};
std::unique_ptr<TestTarget> FaultMatrix::target_;

// The fault of one cell, put in place and lifted again.
class Injected {
public:
    Injected(TestTarget& target, TargetCollector& c, const Cell& cell, const StepSpec& step, const std::string& shared)
        : target_(target), c_(c), cell_(cell), step_(step), shared_(shared) {}
    ~Injected() { Lift(); }

    std::string Hits() const { return shared_ + "/hits"; }
    std::string StopMark() const { return shared_ + "/stop-now"; }

    // The client stand-in that drops the connection of a marked run; made
    // before the collector, a plain pass-through until Inject.
    void ClientInFront() {
        const std::string folder = c_.Dir() + "/client/";
        ::mkdir(folder.c_str(), 0755);
        const std::string real = target_.Get("PLINK_DIR");
        std::ofstream(folder + "TarvenholtPlink.exe")
            << "#!/bin/bash\n"
            << "mark='" << shared_ << "/drop'\n"
            << "if [ -s \"$mark\" ] && [[ \"$*\" == *\"$(cat \"$mark\")\"* ]]; then\n"
            << "  echo x >> '" << Hits() << "'\n"
            << "  echo 'FATAL ERROR: Remote side unexpectedly closed network connection' >&2; exit 1\n"
            << "fi\n"
            << "exec '" << real << "/TarvenholtPlink.exe' \"$@\"\n";
        ::chmod((folder + "TarvenholtPlink.exe").c_str(), 0755);
        std::ifstream script(real + "/get_oracle_info.sh", std::ios::binary);
        std::ofstream(folder + "get_oracle_info.sh", std::ios::binary) << script.rdbuf();
        c_.Set("pathToTarvenholtPlink", folder);
    }
    void OwnBsdtar() {
        realBsdtar_ = c_.Params()["pathToBsdtar"];
        const std::string folder = c_.Dir() + "/bsdtar/";
        ::mkdir(folder.c_str(), 0755);
        c_.Set("pathToBsdtar", folder);
        Bsdtar("exec '" + realBsdtar_ + "bsdtar.exe' \"$@\"");
    }

    void Inject() {
        const StepSpec& step = step_;
        switch (cell_.fault) {
            case Fault::DropsConnection:
                std::ofstream(shared_ + "/drop") << step.clientText;
                return;
            case Fault::SudoRefuses:
                RefuseInSudoers(step.sudoRule);
                return;
            default:
                break;
        }
        std::string action = "echo x >> '" + Hits() + "'; ";
        if (cell_.fault == Fault::HangsToBound) action += kSleep;
        if (cell_.fault == Fault::Stop) action += "touch '" + StopMark() + "'; " + kSleep;
        if (cell_.fault == Fault::EmptyExit1) action += "exit 1";
        if (cell_.fault == Fault::Stop) {
            helper_ = std::thread([this] {
                for (int i = 0; i < 1200 && !done_; ++i) {
                    if (Exists(StopMark())) {
                        c_->SetStopFlag(true);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        }
        if (step.where == Where::Bsdtar) {
            // A stop meets an archive being written, which then completes.
            if (cell_.fault == Fault::Stop) action = "echo x >> '" + Hits() + "'; touch '" + StopMark() + "'; sleep 5";
            Bsdtar(action + "\nexec '" + realBsdtar_ + "bsdtar.exe' \"$@\"");
            return;
        }
        const std::string program = step.program(c_);
        ASSERT_EQ(program.substr(0, 1), "/") << "the faulted program has a full path: " << program;
        // The real program, copied before the stand-in covers it.
        const std::string real = shared_ + "/real-" + std::to_string(++copies_);
        ASSERT_EQ(RunCaptured({"cp", program, real}).exitCode, 0) << program;
        fakes_.push_back(std::make_unique<TargetFake>(
            target_, program,
            "if " + std::string(step.argsTest) + "; then " + action + "; fi\nexec '" + real + "' \"$@\"", shared_));
    }

    void Lift() {
        done_ = true;
        if (helper_.joinable()) helper_.join();
        fakes_.clear();
        ::unlink((shared_ + "/drop").c_str());
        if (sudoersBound_) {
            RunCaptured({"nsenter", "-t", target_.Get("SSHD_PID"), "-m", "umount", kSudoers});
            sudoersBound_ = false;
        }
        if (!realBsdtar_.empty()) Bsdtar("exec '" + realBsdtar_ + "bsdtar.exe' \"$@\"");
    }

private:
    static constexpr const char* kSudoers = "/etc/sudoers.d/la-test-target";

    void Bsdtar(const std::string& body) {
        const std::string program = c_.Params()["pathToBsdtar"] + "bsdtar.exe";
        std::ofstream(program) << "#!/bin/bash\n" << body << "\n";
        ::chmod(program.c_str(), 0755);
    }

    // The target's sudoers with one command refused (a later rule of the
    // same line wins), checked by running it through sudo as the user.
    void RefuseInSudoers(const char* rule) {
        ASSERT_NE(rule, nullptr);
        const std::string sshd = target_.Get("SSHD_PID");
        const CapturedRun now = RunCaptured({"nsenter", "-t", sshd, "-m", "cat", kSudoers});
        ASSERT_EQ(now.exitCode, 0) << now.err;
        std::stringstream in(now.out);
        std::string text, line;
        bool first = true;
        while (std::getline(in, line)) {
            if (first) line += ", !" + std::string(rule);
            first = false;
            text += line + "\n";
        }
        const std::string file = shared_ + "/sudoers";
        std::ofstream(file) << text;
        ::chmod(file.c_str(), 0440);
        MustRun({"nsenter", "-t", sshd, "-m", "mount", "--bind", file, kSudoers});
        sudoersBound_ = true;
        std::vector<std::string> argv = {"nsenter",           "-t", sshd,   "-m", "runuser", "-u",
                                         target_.Get("USER"), "--", "sudo", "-n", "-l"};
        std::stringstream words(rule);
        std::string word;
        while (words >> word) argv.push_back(word);
        EXPECT_NE(RunCaptured(argv).exitCode, 0) << "sudo refuses " << rule;
    }

    TestTarget& target_;
    TargetCollector& c_;
    const Cell& cell_;
    const StepSpec& step_;
    std::string shared_;
    std::string realBsdtar_;
    std::vector<std::unique_ptr<TargetFake>> fakes_;
    std::thread helper_;
    std::atomic<bool> done_{false};
    bool sudoersBound_ = false;
    int copies_ = 0;
};

FileSet AllFiles(const std::string& dataDir, const std::string& archiveDir) {
    FileSet files = DataFilesIn(dataDir);
    for (auto& entry : ArchivedFiles(archiveDir)) files.insert(entry);
    return files;
}

std::string NewText(const FileSet& before, const std::string& dataDir) {
    std::string text;
    for (const auto& entry : DataFilesIn(dataDir)) {
        if (before.count(entry.first) == 0) text += entry.second;
    }
    return text;
}

// The line of the faulty call's log that shows the fault met its run.
const char* FaultLine(const Cell& cell) {
    const bool local = cell.step->where == Where::Bsdtar;
    switch (cell.fault) {
        case Fault::HangsToBound:
            return local ? "bsdtar is running for more than 500 sec and is ended. Every data file is kept."
                         : "The remaining remote commands of this call are not started: the client was ended at the "
                           "local bound.";
        case Fault::DropsConnection:
            return "The remaining remote commands of this call are not started: FATAL ERROR: Remote side unexpectedly "
                   "closed network connection.";
        case Fault::Stop:
            return local ? "The function is stopped." : "The stop flag is set: the command is ended.";
        default:
            return "";
    }
}

TEST_P(FaultMatrix, Cell) {
    const Cell& cell = GetParam();
    const bool viaSudo = cell.fault == Fault::SudoRefuses;
    StepSpec step = *cell.step;
    if (viaSudo && step.sudoProgram != nullptr) {
        // The step's faulted command runs without sudo: the cell faults the
        // step's command that sudo runs.
        const std::string program = step.sudoProgram;
        step.program = [program](TargetCollector&) { return program; };
        step.argsTest = step.sudoArgsTest;
        step.lostElement = "";
    }
    TargetCollector c(*target_, viaSudo ? Login::Unprivileged : Login::Root);
    SharedFolder shared;
    ASSERT_FALSE(shared.path.empty());
    Injected fault(*target_, c, cell, step, shared.path);
    fault.ClientInFront();
    fault.OwnBsdtar();
    ASSERT_TRUE(c.Create());
    const std::string dataDir = c.DataDir();
    const std::string archiveDir = c.ArchiveDir();
    struct ClockReset {
        TargetCollector& c;
        ~ClockReset() {
            SetCollectorClock(c, 0);
            c.childWaitBoundMs = kChildWaitBoundMs;
        }
    } clockReset{c};
    SetCollectorClock(c, 0);

    // Only the faulty call has the lowered bound.
    const auto timed = [&c, &cell](const std::function<void()>& call, bool faulty) {
        if (faulty && cell.fault == Fault::HangsToBound) c.childWaitBoundMs = kBoundMs;
        const auto started = std::chrono::steady_clock::now();
        call();
        c.childWaitBoundMs = kChildWaitBoundMs;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    FileSet earlier;
    size_t logMark = 0;
    double took = 0;
    int64_t period = 0;
    if (step.where == Where::Init) {
        ASSERT_NO_FATAL_FAILURE(fault.Inject());
        bool initialized = false;
        took = timed([&] { initialized = c->Initialization(); }, true);
        EXPECT_TRUE(initialized) << "nothing failed that the next call cannot mend";
    } else {
        ASSERT_TRUE(c->Initialization());
        c->CollectAndSaveData();  // its file waits for the faulty call's archive step
        earlier = AllFiles(dataDir, archiveDir);
        ASSERT_EQ(earlier.size(), 1u) << "a good call, one file";
        ASSERT_FALSE(Has(c.LogText(), "not started")) << "the good calls ran whole";
        logMark = c.LogText().size();
        // The period the step runs with (its work may change it).
        period = step.where == Where::Remote ? c->EventTable().at(step.event).period : 0;
        // The command of a step that depends on the tool paths is known now.
        ASSERT_NO_FATAL_FAILURE(fault.Inject());
        SetCollectorClock(c, kFaultyCallAt);
        took = timed([&] { c->CollectAndSaveData(); }, true);
    }
    const std::string faultyFile = step.where == Where::Init ? std::string() : NewText(earlier, dataDir);
    const std::string faultLog = LogSince(c.LogFile(), logMark);
    const size_t hits = LinesOf(fault.Hits());
    std::cout << "[ MATRIX   ] " << cell.name << ": the faulty call took " << took << " s" << std::endl;

    // The fault met the step's run, and the call ended within its bound.
    EXPECT_LE(took, kCallSeconds);
    if (!viaSudo) {
        EXPECT_GE(hits, 1u) << "the fault met the step's run";
    }
    EXPECT_TRUE(Has(faultLog, FaultLine(cell))) << FaultLine(cell) << "\n" << faultLog;
    // Nothing of what the faulted command did not print.
    if (*step.lostElement != '\0' && (step.fallbackFaults & Bit(cell.fault)) == 0) {
        EXPECT_FALSE(Has(faultyFile, step.lostElement)) << step.lostElement << " was not read";
    }

    // The host clears a stop (one the collector set itself too); a hung
    // command of a step not due again still hangs at the next call, every
    // other fault is gone.
    c->SetStopFlag(false);
    const int64_t nextAt = kFaultyCallAt + 301;
    const bool stillHangs = cell.fault == Fault::HangsToBound && period > nextAt - kFaultyCallAt;
    if (!stillHangs) fault.Lift();
    const size_t nextMark = c.LogText().size();
    const FileSet beforeNext = DataFilesIn(dataDir);
    SetCollectorClock(c, step.where == Where::Init ? 0 : nextAt);
    const double nextTook = timed([&] { c->CollectAndSaveData(); }, false);
    fault.Lift();
    const std::string nextFile = NewText(beforeNext, dataDir);
    const std::string nextLog = LogSince(c.LogFile(), nextMark);
    EXPECT_FALSE(Has(nextLog, "not started")) << nextLog;
    EXPECT_FALSE(Has(nextLog, "Process is running for more than")) << nextLog;
    if (stillHangs) {
        EXPECT_EQ(LinesOf(fault.Hits()), hits) << "the hung command waits its step's period";
    }
    EXPECT_LE(nextTook, kCallSeconds);
    // Every other step collects, in the faulty call before the fault or in
    // the next one; a step cut without an answer of its command (a drop, a
    // stop) stays due and collects then too.
    const std::string both = faultyFile + nextFile;
    for (const StepSpec* other : kAllSteps) {
        if (*other->marker == '\0') continue;
        const bool sameStep = step.where != Where::Init && std::string(other->event) == step.event;
        if (!sameStep) {
            EXPECT_TRUE(Has(both, other->marker)) << other->marker << " is collected";
        } else if ((cell.fault == Fault::DropsConnection || cell.fault == Fault::Stop) && other == cell.step) {
            EXPECT_TRUE(Has(nextFile, other->marker)) << other->marker << " stayed due and is collected";
        }
    }
    EXPECT_TRUE(Has(nextFile, "<DAISINFO")) << "the next call samples the machine";

    // Every earlier file is kept byte for byte, every file is well-formed,
    // and every log line whole.
    const FileSet now = AllFiles(dataDir, archiveDir);
    for (const auto& file : earlier) {
        const auto found = now.find(file.first);
        ASSERT_NE(found, now.end()) << file.first << " is lost";
        EXPECT_EQ(found->second, file.second) << file.first << " changed";
    }
    for (const auto& file : now) {
        std::string why;
        EXPECT_TRUE(WellFormed(file.second, &why)) << file.first << ": " << why;
    }
    for (const auto& entry : ArchiveEntryCounts(archiveDir)) {
        EXPECT_EQ(entry.second, 1) << entry.first << " is archived more than once";
    }
    std::stringstream lines(c.LogText());
    std::string line;
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*\r");
    while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
}

// A df that hangs past the bound at four calls five minutes apart, an hour
// after the first: it costs one bound in its hour, and the steps after it
// run at the next call and at every call after.
TEST_F(FaultMatrix, AHungDfCostsOneBoundInItsHour) {
    TargetCollector c(*target_, Login::Root);
    SharedFolder shared;
    ASSERT_TRUE(c.Create());
    struct ClockReset {
        TargetCollector& c;
        ~ClockReset() {
            SetCollectorClock(c, 0);
            c.childWaitBoundMs = kChildWaitBoundMs;
        }
    } clockReset{c};
    SetCollectorClock(c, 0);
    ASSERT_TRUE(c->Initialization());
    c->CollectAndSaveData();
    const std::string df = DataCollectorTestAccess::Tools(*c).dfPath;
    const std::string real = shared.path + "/real-df";
    ASSERT_EQ(RunCaptured({"cp", df, real}).exitCode, 0) << df;
    const std::string hits = shared.path + "/hits";
    TargetFake fake(*target_, df, "echo x >> '" + hits + "'; " + kSleep, shared.path);
    c.childWaitBoundMs = kBoundMs;
    const size_t mark = c.LogText().size();
    std::vector<int64_t> results;
    size_t afterCut = 0;
    for (int64_t at : {3600, 3900, 4200, 4500}) {
        SetCollectorClock(c, at);
        results.push_back(c->CollectAndSaveData());
        if (afterCut == 0) afterCut = c.LogText().size();
    }
    const std::string log = LogSince(c.LogFile(), mark);
    EXPECT_EQ(LinesOf(hits), 1u) << "df ran once in its hour";
    EXPECT_EQ(CountOf(log, "Process is running for more than 500 sec."), 1) << log;
    // Due at the cut call (its runs not started), then taken at the next.
    EXPECT_EQ(CountOf(log, "Time to collect process metrics."), 2) << log;
    EXPECT_EQ(CountOf(log, "The remaining remote commands of this call are not started"), 1) << log;
    // Only the cut call's connection step started no run.
    EXPECT_EQ(CountOf(LogSince(c.LogFile(), afterCut), "Cmd time = 0 (conn)"), 0) << log;
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], 300);
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], 60) << "call " << i;
    std::cout << "[ MATRIX   ] a hung df, four calls: df ran " << LinesOf(hits) << " time(s); the calls returned "
              << results[0] << ", " << results[1] << ", " << results[2] << ", " << results[3] << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultMatrix, ::testing::ValuesIn(kCells), CellName);

}  // namespace
