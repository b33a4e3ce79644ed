// The cycle's own handler: an exception that no step handles ends the
// cycle with the data file closed and well-formed, and the call returns 300.
#include <gtest/gtest.h>

#include <string>

#include "scripted_collector.h"

namespace {

TEST(CycleCollectTest, AnExceptionNoStepHandlesClosesTheDataFileAndEndsTheCycle) {
    ScriptedCollector c;
    c->BuildEventTable();
    // Only the inventory is due: its processor element opens the data file,
    // then the first read of the operating system detection throws.
    for (auto& event : c->eventMap) event.second.next = event.first == "sys_config_collection" ? 0 : INT64_MAX / 2;
    c.runner.Throw("/etc/os-release");

    EXPECT_EQ(c->CollectAndSaveData(), 300);
    EXPECT_TRUE(c.runner.Ran("/etc/os-release"));
    EXPECT_EQ(c->dataFile, nullptr);
    const std::string data = c.Data();
    EXPECT_NE(data.find("<AISCPUINFO "), std::string::npos) << data;
    EXPECT_EQ(data.substr(data.size() - std::string("</RAZuzid>").size()), "</RAZuzid>") << data;
    EXPECT_TRUE(c.Logged("Exception = unknown exception."));
    EXPECT_TRUE(c.Logged("The function is stopped by an exception."));
    // Nothing after the failed step ran.
    EXPECT_FALSE(c.runner.Ran("/etc/redhat-release"));
}

}  // namespace
