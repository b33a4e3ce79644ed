// The process sampling script: its exact texts for each kind of user, and
// what it prints when bash runs it on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "collectors/process_metrics.h"
#include "process_metrics_test_util.h"
#include "test_support.h"

namespace {

const std::string kHeadPlain =
    "PROC_PID_DIR_PATH=/proc/*; get_pid_metrics() { if [ \"\"$1\"\" != \"\"\"\" ]; then echo \"\"NEW PID: \"\" $1; "
    "echo \"\"STARTING STAT:\"\"; cat /proc/$1/stat; echo; echo; echo \"\"STARTING CMDLINE:\"\"; cat "
    "/proc/$1/cmdline | tr '\\000' ' '; echo; echo; echo \"\"STARTING IO:\"\"; cat /proc/$1/io; echo; echo; echo "
    "\"\"STARTING EXENAME:\"\"; readlink /proc/$1/exe; echo; echo; ";
const std::string kHeadSudo =
    "PROC_PID_DIR_PATH=/proc/*; get_pid_metrics() { if [ \"\"$1\"\" != \"\"\"\" ]; then echo \"\"NEW PID: \"\" $1; "
    "echo \"\"STARTING STAT:\"\"; sudo cat /proc/$1/stat; echo; echo; echo \"\"STARTING CMDLINE:\"\"; sudo cat "
    "/proc/$1/cmdline | tr '\\000' ' '; echo; echo; echo \"\"STARTING IO:\"\"; sudo cat /proc/$1/io; echo; echo; "
    "echo \"\"STARTING EXENAME:\"\"; sudo readlink /proc/$1/exe; echo; echo; ";
const std::string kNamespacePlain =
    "echo \"\"STARTING NSNAME:\"\"; readlink /proc/$1/ns/net; echo; echo; echo \"\"STARTING CGROUP:\"\"; cat "
    "/proc/$1/cgroup | grep docker | cut -d : -f 3 | head -n 1; echo; echo; ";
const std::string kNamespaceSudo =
    "echo \"\"STARTING NSNAME:\"\"; sudo readlink /proc/$1/ns/net; echo; echo; echo \"\"STARTING CGROUP:\"\"; cat "
    "/proc/$1/cgroup | grep docker | cut -d : -f 3 | head -n 1; echo; echo; ";
const std::string kTail =
    "fi; }; get_all_pids() { for f in $PROC_PID_DIR_PATH; do PID=`echo $f | sed 's/[^0-9]*// g'`; get_pid_metrics "
    "$PID; done; }; get_all_pids";

TEST(ProcessScriptTest, TextsForEachUserAndCgroupSetting) {
    struct Case {
        const char* user;
        bool cgroup;
        std::string expected;
    } cases[] = {
        {"root", false, kHeadPlain + kTail},
        {"root", true, kHeadPlain + kNamespacePlain + kTail},
        {"Root", false, kHeadSudo + kTail},
        {"root2", true, kHeadSudo + kNamespaceSudo + kTail},
        {"admin", true, kHeadSudo + kNamespaceSudo + kTail},
        {"", false, kHeadSudo + kTail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildProcessMetricsScript(c.user, c.cgroup), c.expected) << c.user << " " << c.cgroup;
    }
}

// The SSH client's command line hands the remote shell each doubled quote
// as one.
std::string AsTheShellSeesIt(const std::string& script) {
    std::string text;
    for (size_t i = 0; i < script.size(); ++i) {
        text += script[i];
        if (script[i] == '"' && i + 1 < script.size() && script[i + 1] == '"') ++i;
    }
    return text;
}

std::vector<std::string> RunWithBash(const std::string& script, const TempDir& dir) {
    const std::string path = dir.Write("script.sh", AsTheShellSeesIt(script));
    std::vector<std::string> lines;
    FILE* pipe = popen(("bash " + path + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string current;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    if (!current.empty()) lines.push_back(current);
    pclose(pipe);
    return lines;
}

// The plain script run by bash here describes this very test process. The
// walk is narrowed to this process and to entries without digits, which
// must print nothing (a full walk of /proc is the end-to-end tests' job).
TEST(ProcessScriptTest, BashOutputDescribesThisProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "the plain variant reads /proc as root";
    TempDir dir;
    std::string script = BuildProcessMetricsScript("root", true);
    const std::string walk = "PROC_PID_DIR_PATH=/proc/*;";
    ASSERT_EQ(script.compare(0, walk.size(), walk), 0);
    script.replace(0, walk.size(),
                   "PROC_PID_DIR_PATH=\"/proc/self /proc/" + std::to_string(getpid()) + " /proc/version\";");
    const std::vector<std::string> lines = RunWithBash(script, dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "NEW PID:  " + std::to_string(getpid()));

    const uint32_t self = static_cast<uint32_t>(getpid());
    int blocks = 0;
    bool found = false;
    ParseProcessSections(
        lines,
        [&](uint32_t pid, PidSections& sections) {
            ++blocks;
            if (pid != self) return;
            found = true;
            proctest::RecordPtr record = proctest::OwnedRecord();
            EXPECT_TRUE(FillProcessRecord(*record, pid, sections, 1700000000, 0, -1));
            EXPECT_EQ(record->pid, self);
            EXPECT_EQ(record->ppid, static_cast<int32_t>(getppid()));
            EXPECT_GE(record->num_threads, 1u);
            EXPECT_GT(record->rchar, 0u);
            EXPECT_NE(std::string(record->cmdline).find("unit_tests"), std::string::npos) << record->cmdline;
            char exe[4096] = {};
            ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
            EXPECT_STREQ(record->exe, exe);
            EXPECT_NE(record->netNamespace, 0u);
        },
        [&](const std::string& line) { ADD_FAILURE() << "bad pid line " << line; });
    EXPECT_TRUE(found);
    EXPECT_EQ(blocks, 1);
}

}  // namespace
