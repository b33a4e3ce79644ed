// The collector's system sample when the machine gives nothing: the client
// cannot run here, so every read comes back empty, as it does for a machine
// that cannot be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datacollector.h"
#include "test_support.h"

namespace {

class GetSystemMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        collector.reset(MakeCollector(params));
        ASSERT_NE(collector, nullptr);
    }
    std::vector<std::string> Log() { return LogMessages(params["pathToLogs"] + "log.txt"); }
    static bool Has(const std::vector<std::string>& log, const std::string& text) {
        for (const std::string& line : log) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    TempDir dir;
    CollectorParams params{dir};
    CollectorPtr collector;
};

TEST_F(GetSystemMetricsTest, NoCpuFiguresStopTheCollectorBeforeTheMemoryRead) {
    collector->PrepareSystemSamples();
    SysInfo& sample = collector->CurrentSample();
    sample.cpuUser = 42;
    sample.diskCount = 3;
    collector->GetSystemMetrics(sample);

    EXPECT_TRUE(collector->CheckStopFlag());
    EXPECT_EQ(sample.cpuUser, 42u);   // a failed read overwrites nothing
    EXPECT_EQ(sample.diskCount, 3u);  // the disk section was not reached
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(Has(log, "Getting CPU metrics."));
    EXPECT_TRUE(Has(log, "Getting CPU metrics failed."));
    EXPECT_TRUE(Has(log, "No output message."));
    EXPECT_TRUE(Has(log, "Changing stopFlag from 0 to 1."));
    EXPECT_FALSE(Has(log, "Getting memory metrics."));
}

}  // namespace
