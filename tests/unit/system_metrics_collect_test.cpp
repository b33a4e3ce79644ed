// The collector's system sample when the machine gives nothing: every read
// comes back empty, as it does for a machine that cannot be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datacollector.h"
#include "scripted_collector.h"

namespace {

class GetSystemMetricsTest : public ::testing::Test {
protected:
    // Initialised while the machine answered; from then on it answers nothing.
    void SetUp() override {
        c.AnswerSystemFiles("debian10-4.19");
        c.Initialize();
        c.runner.answers.clear();
        logMark = c.Log().size();
    }
    std::vector<std::string> Log() {
        const std::vector<std::string> all = c.Log();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logMark), all.end());
    }
    static bool Has(const std::vector<std::string>& log, const std::string& text) {
        for (const std::string& line : log) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    ScriptedCollector c;
    DataCollector* collector = c.collector.get();
    size_t logMark = 0;
};

TEST_F(GetSystemMetricsTest, NoCpuFiguresStopTheCollectorBeforeTheMemoryRead) {
    c.runner.AnswerNothing({"/proc/stat"});
    ASSERT_FALSE(collector->CheckStopFlag());
    SysInfo& sample = DataCollectorTestAccess::CurrentSample(*collector);
    sample.cpuUser = 42;
    sample.diskCount = 3;
    DataCollectorTestAccess::GetSystemMetrics(*collector, sample);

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
