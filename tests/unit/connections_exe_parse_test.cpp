// Executable paths of connection owners: the readlink script's text, and
// how the cache and the script's answer fill the connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "collectors/connections.h"
#include "process_metrics_test_util.h"
#include "util.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ExePathScript, ExactTextForRootAndSudo) {
    EXPECT_EQ(BuildExePathScript("812 23855", "root"),
              "pids=(`echo \"\"812 23855\"\"`); for ((i = 0; i < ${#pids[@]}; i++)); do "
              "echo ${pids[$i]} `readlink /proc/${pids[$i]}/exe`; done; ");
    EXPECT_EQ(BuildExePathScript("7", "admin"),
              "pids=(`echo \"\"7\"\"`); for ((i = 0; i < ${#pids[@]}; i++)); do "
              "echo ${pids[$i]} `sudo readlink /proc/${pids[$i]}/exe`; done; ");
    // Only the exact name counts as root.
    EXPECT_NE(BuildExePathScript("7", "Root").find("sudo readlink"), std::string::npos);
}

ConnectionInfo Connection(uint32_t pid) {
    ConnectionInfo record;
    record.pid = pid;
    return record;
}

// A script stand-in that remembers the pid lists it was given.
struct FakeScript {
    Lines output;
    std::vector<std::string> pidLists;
    std::vector<std::string> operator()(const std::string& pidList) {
        pidLists.push_back(pidList);
        return output;
    }
};

class ExePaths : public ::testing::Test {
protected:
    ProcessRecord* AddProcess(uint32_t pid, const char* exe) {
        ProcessRecord* record = proctest::NewRecord();
        record->pid = pid;
        std::strcpy(record->exe, exe);
        addNodeToHashTable(table_.get(), pid, record);
        return record;
    }
    void Resolve(FakeScript& script) {
        ResolveExePaths(
            connections_, table_.get(), [&](const std::string& pids) { return script(pids); }, figures_);
    }
    proctest::Table table_;
    ConnectionMap connections_;
    ExePathFigures figures_;
};

TEST_F(ExePaths, EveryPidCachedRunsNoScript) {
    AddProcess(812, "/usr/sbin/sshd");
    AddProcess(900, "/usr/bin/python3");
    connections_["a"] = Connection(812);
    connections_["b"] = Connection(900);
    connections_["c"] = Connection(812);
    connections_["d"] = Connection(0);  // neither looked up nor counted
    FakeScript script;
    Resolve(script);
    EXPECT_TRUE(script.pidLists.empty());
    EXPECT_EQ(figures_.exeHits, 3);
    EXPECT_EQ(figures_.resolvedCount + figures_.exeFailures, 0);
    EXPECT_EQ(figures_.exeNameMs, 0);
    EXPECT_EQ(connections_["c"].exePath, "/usr/sbin/sshd");
    EXPECT_EQ(connections_["d"].exePath, "");
}

TEST_F(ExePaths, UncachedPidsAskedOnceAndWrittenBack) {
    ProcessRecord* emptyExe = AddProcess(44, "");  // known process, path not yet read
    connections_["a"] = Connection(23855);
    connections_["b"] = Connection(23855);
    connections_["c"] = Connection(23855);
    connections_["d"] = Connection(44);
    connections_["e"] = Connection(77);  // ended before the script ran
    FakeScript script;
    script.output = {"23855 /usr/bin/python3.11", "44 /opt/my tool/bin/x", "77", "junk", " 5 /x", "9 ", "x9 /y"};
    Resolve(script);

    ASSERT_EQ(script.pidLists.size(), 1u);
    Lines pids = Split(script.pidLists[0], ' ');
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (Lines{"23855", "44", "77"}));
    EXPECT_EQ(script.pidLists[0].size(), std::string("23855 44 77").size());  // single blanks, none at the end

    EXPECT_EQ(figures_.exeHits, 0);
    EXPECT_EQ(figures_.resolvedCount, 4);
    EXPECT_EQ(figures_.exeFailures, 1);
    EXPECT_EQ(connections_["b"].exePath, "/usr/bin/python3.11");
    EXPECT_EQ(connections_["d"].exePath, "/opt/my tool/bin/x");
    EXPECT_EQ(connections_["e"].exePath, "");
    EXPECT_STREQ(emptyExe->exe, "/opt/my tool/bin/x");

    // The next cycle finds the written-back path in the cache.
    FakeScript again;
    ExePathFigures next;
    ResolveExePaths(
        connections_, table_.get(), [&](const std::string& p) { return again(p); }, next);
    EXPECT_EQ(next.exeHits, 1);
    ASSERT_EQ(again.pidLists.size(), 1u);
    pids = Split(again.pidLists[0], ' ');
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (Lines{"23855", "77"}));
}

TEST_F(ExePaths, LongPathKeptWholeOnTheConnectionCutInTheProcessRecord) {
    ProcessRecord* process = AddProcess(5, "");
    connections_["a"] = Connection(5);
    const std::string path = "/" + std::string(299, 'p');
    FakeScript script;
    script.output = {"5 " + path};
    Resolve(script);
    EXPECT_EQ(connections_["a"].exePath, path);
    EXPECT_EQ(std::string(process->exe), path.substr(0, 255));
}

TEST_F(ExePaths, NoScriptOutputCountsEveryPendingConnectionAsAFailure) {
    connections_["a"] = Connection(5);
    connections_["b"] = Connection(6);
    FakeScript script;
    Resolve(script);
    EXPECT_EQ(figures_.exeFailures, 2);
    EXPECT_EQ(figures_.resolvedCount, 0);
}

TEST_F(ExePaths, FiguresAddToWhatTheCallerHolds) {
    AddProcess(5, "/bin/x");
    connections_["a"] = Connection(5);
    figures_.exeHits = 10;
    FakeScript script;
    Resolve(script);
    EXPECT_EQ(figures_.exeHits, 11);
}

}  // namespace
