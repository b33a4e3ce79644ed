// Many collectors of one process on many threads, as a host runs them: ten
// collectors created, logging and running commands on ten threads while an
// eleventh thread creates and disposes collectors. Built under
// ThreadSanitizer (label tsan), where any report fails the run; natively it
// still checks that every collector gets its own output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "collector_fixture.h"
#include "multiplefileaccess.h"

namespace {

class ManyCollectorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { target_ = TestTarget::Start(); }
    static void TearDownTestSuite() { target_.reset(); }
    void SetUp() override {
        if (target_) return;
        SKIP_WITHOUT_TARGET();
    }
    static std::unique_ptr<TestTarget> target_;
};
std::unique_ptr<TestTarget> ManyCollectorsTest::target_;

TEST_F(ManyCollectorsTest, TenCollectorsOnTenThreadsWhileOthersComeAndGo) {
    const int kCollectors = 10;
    const int kCommands = 3;
    std::atomic<int> finished{0};
    std::atomic<bool> churning{true};
    std::vector<std::vector<std::string>> outputs(kCollectors);
    std::vector<std::string> logFiles(kCollectors);
    // The temporary folder is process-wide: every collector of the test
    // names folders that live to the end, whichever was created last.
    TempDir shared;
    ::mkdir((shared.path + "/tmp").c_str(), 0755);

    std::vector<std::thread> threads;
    for (int i = 0; i < kCollectors; ++i) {
        threads.emplace_back([&, i] {
            TargetCollector c(*target_, Login::Root, "MC" + std::to_string(i));
            c.Set("pathToTemp", shared.path + "/tmp/");
            c.Set("pathToLogs", shared.path + "/logs/");
            if (!c.Create()) {
                ADD_FAILURE() << "collector " << i << " refused";
                ++finished;
                return;
            }
            DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
            for (int n = 0; n < kCommands; ++n) {
                Log("collector " + std::to_string(i) + " command " + std::to_string(n), "Worker", "t/many.cpp",
                    __LINE__, c->Uuid());
                for (const std::string& line : c.Runner().RunCmd("echo out-" + std::to_string(i), 20)) {
                    outputs[i].push_back(line);
                }
                // The host's stop and clear, between two commands.
                c->SetStopFlag(true);
                c->CheckStopFlag();
                c->SetStopFlag(false);
            }
            c->CollectAndSaveData();  // no initialisation: nothing is due
            ++finished;
            // Folders stay until every collector is done with them.
            while (finished < kCollectors) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
    std::thread churn([&] {
        TempDir dir;
        CollectorParams params(dir);
        params.values["pathToTemp"] = shared.path + "/tmp/";
        params.values["pathToLogs"] = shared.path + "/logs/";
        int made = 0;
        // Paced, so that the log stays below its size limit (which would
        // empty it) while the others run.
        while ((churning && made < 1000) || made < 20) {
            CollectorPtr collector(MakeCollector(params));
            EXPECT_TRUE(collector);
            if (collector) collector->SetParamIfChanged("127.0.0.1", "root", "secret", "other");
            ++made;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (std::thread& thread : threads) thread.join();
    churning = false;
    churn.join();

    for (int i = 0; i < kCollectors; ++i) {
        EXPECT_EQ(outputs[i], std::vector<std::string>(kCommands, "out-" + std::to_string(i))) << "collector " << i;
    }
    // One log for all, one whole line per message.
    const std::vector<std::string> lines = LogMessages(shared.path + "/logs/log.txt");
    int worker = 0;
    for (const std::string& line : lines) {
        if (line.find("Worker(), many.cpp") == 0) ++worker;
    }
    EXPECT_EQ(worker, kCollectors * kCommands) << lines.size() << " lines, first: " << (lines.empty() ? "" : lines[0]);
}

}  // namespace
