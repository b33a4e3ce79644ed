// Executable paths of connection owners: the readlink script's text, and
// how the cache and the script's answer fill the connections.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "collectors/connections.h"
#include "process_metrics_test_util.h"
#include "test_support.h"
#include "util.h"

namespace {

using Lines = std::vector<std::string>;

// Checks how executable paths get onto connection records. BuildExePathScript turns a
// blank-separated pid list into a bash loop that prints one "pid path" line per pid.
// ResolveExePaths first takes paths from the process table, hands the pids still open to a
// callback in a single list, and puts the answers on the connections and on known process records.
// The script is compared as text, then run by bash against a fixture /proc; the later tests
// replace it with FakeScript to look at lookups and figures alone.
TEST(ExePathScript, ExactTextForRootAndSudo) {
    EXPECT_EQ(BuildExePathScript("812 23855", "root"),
              "pids=(`echo \"\"812 23855\"\"`); for ((i = 0; i < ${#pids[@]}; i++)); do "
              "v=`readlink /proc/${pids[$i]}/exe`; printf '%s %s\\n' ${pids[$i]} \"\"${v//[$'\\r\\n']/ }\"\"; "
              "done; ");
    EXPECT_EQ(BuildExePathScript("7", "admin"),
              "pids=(`echo \"\"7\"\"`); for ((i = 0; i < ${#pids[@]}; i++)); do "
              "v=`sudo readlink /proc/${pids[$i]}/exe`; printf '%s %s\\n' ${pids[$i]} \"\"${v//[$'\\r\\n']/ }\"\"; "
              "done; ");
    // Only the exact name counts as root.
    EXPECT_NE(BuildExePathScript("7", "Root").find("sudo readlink"), std::string::npos);
}

ConnectionInfo Connection(uint32_t pid) {
    ConnectionInfo record;
    record.pid = pid;
    return record;
}

// The script as bash runs it: the client hands each doubled quote over as
// one, and /proc is a fixture folder whose <pid>/exe links point where a
// program may live.
std::vector<std::string> RunExeScript(const std::string& script, const std::string& procDir) {
    std::string text;
    for (size_t i = 0; i < script.size(); ++i) {
        text += script[i];
        // Skipping the second quote of a pair turns ""${v}"" into "${v}". Left doubled, the pairs
        // would close at once and leave the value unquoted, open to word splitting and globs.
        if (script[i] == '"' && i + 1 < script.size() && script[i + 1] == '"') ++i;
    }
    // The search goes on behind the inserted folder name, so a fixture path that itself contains
    // /proc/ is not replaced again without end.
    for (size_t at = text.find("/proc/"); at != std::string::npos; at = text.find("/proc/", at + procDir.size())) {
        text.replace(at, 6, procDir + "/");
    }
    TempDir dir;
    const std::string path = dir.Write("script.sh", text);
    std::vector<std::string> lines;
    // The working folder is a fresh one holding script.sh, so a bare * that lost its quotes would
    // print that name instead of itself.
    FILE* pipe = popen(("cd '" + dir.path + "' && bash " + path + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string current;
    // The int keeps EOF apart from a byte of value 255. Text after the last line end is not
    // returned, which loses nothing here because the script's printf ends each line.
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c != '\n') {
            current += static_cast<char>(c);
            continue;
        }
        lines.push_back(current);
        current.clear();
    }
    pclose(pipe);
    return lines;
}

// A program's path is its owner's choice: blanks, TABs, globs, quotes and
// substitutions come back as they are, a line break as a blank, and none
// of them reaches another pid's record.
TEST(ExePathScript, BashPrintsEveryPathAsItIs) {
    if (geteuid() != 0) GTEST_SKIP() << "the sudo form needs root's sudo";
    TempDir proc;
    TempDir files;  // holds a match for every glob of the table
    for (const char* name : {"a", "b", "p y t1", "x"}) files.Write(name, "");
    struct Case {
        int pid;
        std::string target;
        // Each \r or \n turns into one blank, so "/opt/b\r\n\r" comes back with three blanks at
        // its end.
        std::string expected;
    } cases[] = {
        {101, "/tmp/h/a /etc/*", "/tmp/h/a /etc/*"},
        {102, "p  y\tt*", "p  y\tt*"},
        {103, files.path + "/*", files.path + "/*"},
        {104, "/opt/$(id)/`id`/${HOME}/$'x'/\"q\"/'s'/\\n", "/opt/$(id)/`id`/${HOME}/$'x'/\"q\"/'s'/\\n"},
        {105, "/opt/-n -e\\c", "/opt/-n -e\\c"},
        {106, "/opt/a\n107 /usr/sbin/forged", "/opt/a 107 /usr/sbin/forged"},
        {108, "/opt/b\r\n\r", "/opt/b   "},
        {109, "/usr/sbin/sshd", "/usr/sbin/sshd"},
    };
    for (const Case& c : cases) {
        const std::string folder = proc.path + "/" + std::to_string(c.pid);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        // The targets need not exist: a link stores its text as given, and readlink without
        // options prints that text back.
        ASSERT_EQ(symlink(c.target.c_str(), (folder + "/exe").c_str()), 0);
    }
    // Pid 107 is the bait for row 106: printed raw, that target's line break would start a line
    // "107 /usr/sbin/forged" and give this record a path.
    ASSERT_EQ(mkdir((proc.path + "/107").c_str(), 0755), 0);  // no link in it; 110 has no folder
    for (const char* user : {"root", "admin"}) {
        ConnectionMap connections;
        for (const Case& c : cases) connections[std::to_string(c.pid)] = Connection(static_cast<uint32_t>(c.pid));
        connections["107"] = Connection(107);
        connections["110"] = Connection(110);
        ExePathFigures figures;
        // Without a process table nothing is cached, so all ten pids go to the script: the eight
        // rows resolve, 107 and 110 fail.
        ResolveExePaths(
            connections, nullptr,
            [&](const std::string& list) { return RunExeScript(BuildExePathScript(list, user), proc.path); }, figures);
        for (const Case& c : cases) {
            EXPECT_EQ(connections[std::to_string(c.pid)].exePath, c.expected) << user << " pid " << c.pid;
        }
        EXPECT_EQ(connections["107"].exePath, "") << user << ": a path named another pid";
        EXPECT_EQ(figures.resolvedCount, 8) << user;
        EXPECT_EQ(figures.exeFailures, 2) << user;
    }
}

// A script stand-in that remembers the pid lists it was given.
struct FakeScript {
    Lines output;
    std::vector<std::string> pidLists;
    // Gives the same prepared output whatever is asked; the length of pidLists then tells how
    // often the script was run.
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
        // The copy has no length check, so exe must fit the record's field; the long path test
        // shows that 255 characters do.
        std::strcpy(record->exe, exe);
        addNodeToHashTable(table_.get(), pid, record);
        return record;
    }
    void Resolve(FakeScript& script) {
        // The lambda refers to the caller's script, so the recorded pid lists end up in the object
        // the test looks at and not in a copy.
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
    // Hits are counted per connection, not per pid: two connections of 812 and one of 900 make 3.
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
    // Two lines are answers. The path starts after the first blank and may hold more of them, as
    // in "/opt/my tool/bin/x". The other five lack a path or a proper pid in front and must fill
    // nothing.
    script.output = {"23855 /usr/bin/python3.11", "44 /opt/my tool/bin/x", "77", "junk", " 5 /x", "9 ", "x9 /y"};
    Resolve(script);

    ASSERT_EQ(script.pidLists.size(), 1u);
    Lines pids = Split(script.pidLists[0], ' ');
    // The order of the pids in the list is left open, so they are sorted before comparing.
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (Lines{"23855", "44", "77"}));
    EXPECT_EQ(script.pidLists[0].size(), std::string("23855 44 77").size());  // single blanks, none at the end

    // Pid 44 has a process record, but an empty path in it counts as not cached.
    EXPECT_EQ(figures_.exeHits, 0);
    // The three connections of 23855 and the one of 44 make 4, although only two pids were
    // answered.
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
    // Only 44 had a process record to write back to. 23855 has none in the table, so it is asked
    // again along with 77.
    EXPECT_EQ(next.exeHits, 1);
    ASSERT_EQ(again.pidLists.size(), 1u);
    pids = Split(again.pidLists[0], ' ');
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (Lines{"23855", "77"}));
}

TEST_F(ExePaths, LongPathKeptWholeOnTheConnectionCutInTheProcessRecord) {
    ProcessRecord* process = AddProcess(5, "");
    connections_["a"] = Connection(5);
    // 300 characters in all: the connection keeps each one, the process record the first 255.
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
    // A starting value other than zero shows that the call adds to the figures and does not reset
    // them: 10 plus one hit is 11.
    figures_.exeHits = 10;
    FakeScript script;
    Resolve(script);
    EXPECT_EQ(figures_.exeHits, 11);
}

}  // namespace
