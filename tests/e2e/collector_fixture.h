// A collector against the test target, with its folders in a temporary
// folder: the end-to-end tests of every collector family start here.
//
//     static std::unique_ptr<TestTarget> target;   // one per test suite
//     TargetCollector c(*target, Login::Root);
//     ASSERT_TRUE(c.Create());
//     c->Initialization();  c->CollectAndSaveData();
//     c.clock.Set(301);     c->CollectAndSaveData();   // five minutes on
//     c.childWaitBoundMs = 3000;                        // hung children end sooner
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datacollector.h"
#include "test_support.h"
#include "test_target.h"

enum class Login { Root, Unprivileged };

// Makes the ss that the collector found list only the sockets on these
// local ports (a script in the collector's folder, bound over it on the
// target), so that a busy machine's other connections, cut at the
// collector's own limit, cannot crowd them out.
class TargetCollector;
void OnlyOwnPorts(TargetCollector& c, const std::vector<int>& ports);

inline const char* LoginName(Login login) { return login == Login::Root ? "Root" : "Unprivileged"; }

class TargetCollector {
public:
    TargetCollector(const TestTarget& target, Login login, const std::string& systemKey = "E2E")
        : target_(target), params_(dir_) {
        params_.values["systemKey"] = systemKey;
        params_.values["ipAddress"] = target.Get("ADDRESS");
        params_.values["pathToTarvenholtPlink"] = target.Get("PLINK_DIR") + "/";
        params_.values["pathToBsdtar"] = target.Get("BSDTAR_DIR");
        params_.values["userName"] = login == Login::Root ? target.Get("ROOT_USER") : target.Get("USER");
        params_.values["password"] = login == Login::Root ? target.Get("ROOT_PASSWORD") : target.Get("USER_PASSWORD");
        for (const char* folder : {"/data", "/tmp"}) MakeFolder(dir_.path + folder);
    }
    ~TargetCollector();

    // Overrides one creation string before Create().
    void Set(const std::string& name, const std::string& value) { params_.values[name] = value; }
    const CollectorParams& Params() const { return params_; }
    // The construction options, changed before Create(); their child wait
    // bound is always this fixture's, their clock this fixture's unless a
    // test names another (collectors of one process read one clock).
    CollectorOptions& Options() { return options_; }

    bool Create() {
        if (options_.clock == nullptr) options_.clock = &clock;
        options_.childWaitBoundMs = &childWaitBoundMs;
        collector_.reset(MakeCollector(params_, options_));
        return collector_ != nullptr;
    }
    DataCollector* operator->() const { return collector_.get(); }
    DataCollector& operator*() const { return *collector_; }
    void Dispose() { collector_.reset(); }
    // The collector's runner seen through its interface, whose default
    // arguments the tests' short calls use.
    CommandRunner& Runner() const { return DataCollectorTestAccess::Retrieval(*collector_); }

    const std::string& Dir() const { return dir_.path; }
    std::string LogFile() const { return dir_.path + "/logs/log.txt"; }
    std::string LogText() const { return ReadFile(LogFile()); }
    std::string DataDir() const { return dir_.path + "/data"; }
    std::string ArchiveDir() const { return dir_.path + "/archives"; }

    // Names of the files in a folder of this collector, sorted.
    static std::vector<std::string> Files(const std::string& folder);
    // The text of the one data file left in the data folder ("" when none).
    std::string OnlyDataFile() const;

    // Puts replacement over a file of the target machine (a bind mount in
    // its mount namespace) until this fixture ends: the collector then finds
    // the file where it looks and runs what the test chose.
    void BindOver(const std::string& file, const std::string& replacement);

    // The collector's clock: the system clock until a test moves it.
    TestClock clock;
    // The bound of the collector's children, which a test may shorten for
    // a call.
    std::atomic<uint32_t> childWaitBoundMs{kChildWaitBoundMs};

private:
    static void MakeFolder(const std::string& path);

    const TestTarget& target_;
    std::vector<std::string> boundFiles_;
    TempDir dir_;
    CollectorParams params_;
    CollectorOptions options_;
    CollectorPtr collector_;
    std::string savedLogPath_ = logFilePath;
};

// What this machine itself says, to compare the collectors' findings with:
// a symbolic link's target ("" when unreadable), a process's network
// namespace inode (0 when it cannot be read, e.g. it has ended), and what
// lsns reports for process 1's namespace (-1 when nothing).
std::string LocalLink(const std::string& path);
uint64_t LocalNetNamespace(int pid);
int64_t LocalHostNetNamespace();

// Starts one target for a test suite; tests skip when it cannot start.
class TargetSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!target_) target_ = TestTarget::Start();
    }
    static void TearDownTestSuite() { target_.reset(); }
    void SetUp() override {
        if (!target_) SKIP_WITHOUT_TARGET();
    }
    static std::unique_ptr<TestTarget> target_;
};
