// The process sampling script: its exact texts for each kind of user, and
// what it prints when bash runs it on this machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <cstdio>
#include <string>
#include <vector>

#include "collectors/process_metrics.h"
#include "dataretrieval.h"
#include "old_process_script.h"
#include "process_metrics_test_util.h"
#include "test_support.h"

namespace {

TEST(ProcessScriptTest, FormsForEachUserAndCgroupSetting) {
    // The root shell gets the watchdog alone: the run's start mark is the
    // outer shell's, and a second one would be read as the sample's output.
    const std::string wrapped = WithWatchdog(BuildRootProcessScript(true), 60);
    EXPECT_EQ(BuildProcessMetricsScript("root", true).find("sudo"), std::string::npos);
    EXPECT_EQ(BuildProcessMetricsScript("root", false).find("sudo"), std::string::npos);
    for (const char* user : {"Root", "root2", "admin", ""}) {
        // One root shell for the whole sample, with its own watchdog.
        EXPECT_EQ(BuildProcessMetricsScript(user, true), "sudo bash -c " + QuoteShellWord(wrapped)) << user;
    }
    EXPECT_EQ(BuildProcessMetricsScript("admin", true, 30),
              "sudo bash -c " + QuoteShellWord(WithWatchdog(BuildRootProcessScript(true), 30)));
    for (const char* marker : {"STARTING NSNAME:", "STARTING CGROUP:", "ns/net"}) {
        EXPECT_NE(BuildRootProcessScript(true).find(marker), std::string::npos) << marker;
        EXPECT_EQ(BuildRootProcessScript(false).find(marker), std::string::npos) << marker;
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

// The walk over /proc narrowed to the given entries.
std::string Narrowed(std::string script, const std::string& entries) {
    const std::string oldWalk = "PROC_PID_DIR_PATH=/proc/*;";
    const std::string walk = "for f in /proc/*;";
    if (script.compare(0, oldWalk.size(), oldWalk) == 0) {
        return script.replace(0, oldWalk.size(), "PROC_PID_DIR_PATH=\"\"" + entries + "\"\";");
    }
    const size_t at = script.rfind(walk);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return script;
    return script.replace(at, walk.size(), "for f in " + entries + ";");
}

std::string RunWithBashRaw(const std::string& script, const TempDir& dir) {
    const std::string path = dir.Write("script.sh", AsTheShellSeesIt(script));
    std::string out;
    FILE* pipe = popen(("bash " + path + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) out += static_cast<char>(c);
    pclose(pipe);
    return out;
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
    const std::string script =
        Narrowed(BuildProcessMetricsScript("root", true), "/proc/self /proc/" + std::to_string(getpid()) +
                                                              " /proc/version");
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

// A sleeping child of the test, ended and reaped when the object goes:
// either a program run with argv, or (no program) a copy of the test
// process that names itself comm and waits.
class SleepingChild {
public:
    SleepingChild(const std::string& program, const std::string& comm, const std::vector<std::string>& argv) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);  // ended as a group: the sleep of a bash too
            if (program.empty()) {
                ::prctl(PR_SET_NAME, comm.c_str(), 0, 0, 0);
                for (;;) ::pause();
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(program.c_str(), args.data());
            ::_exit(127);
        }
        // Give the exec or the renaming time to happen.
        ::usleep(200000);
    }
    ~SleepingChild() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SleepingChild(const SleepingChild&) = delete;
    SleepingChild& operator=(const SleepingChild&) = delete;
    int pid() const { return pid_; }
    std::string Exe() const {
        char target[4096] = {};
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid_) + "/exe").c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    }

private:
    pid_t pid_ = -1;
};

// For an ordinary process the old and today's script print the same bytes,
// as root; the sudo form only puts the same text into one root shell.
TEST(ProcessScriptTest, TodaysScriptPrintsTheOldBytesForEachProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "the plain variant reads /proc as root";
    TempDir dir;
    // "; :" keeps bash from replacing itself with the sleep.
    SleepingChild quiet("/bin/bash", "", {"bash", "-c", "sleep 1000; :", "with  two blanks", "", "tab\there",
                                          "quote\"'\\", "utf8 \xc3\xa9"});
    SleepingChild renamed("", "a) b (c", {});
    for (bool cgroup : {true, false}) {
        const std::string entries = "/proc/" + std::to_string(quiet.pid()) + " /proc/" +
                                    std::to_string(renamed.pid()) + " /proc/self /proc/version";
        const std::string old = RunWithBashRaw(
            Narrowed(old_process_script::Text(true, cgroup), entries), dir);
        const std::string today = RunWithBashRaw(Narrowed(BuildProcessMetricsScript("root", cgroup), entries), dir);
        ASSERT_NE(old.find("NEW PID:  " + std::to_string(renamed.pid()) + "\n"), std::string::npos) << old;
        EXPECT_NE(old.find("(a) b (c)"), std::string::npos);
        // /proc/self is the shell itself, which differs between the two.
        const std::string selfStart = "NEW PID:  ";
        auto cut = [&](const std::string& text) {
            size_t third = text.find(selfStart);
            for (int i = 0; i < 2 && third != std::string::npos; ++i) third = text.find(selfStart, third + 1);
            return text.substr(0, third);
        };
        EXPECT_EQ(cut(today), cut(old)) << "cgroup " << cgroup;
    }
}

// Text a process controls never ends a section nor starts a block: a
// forged "NEW PID:" block in the command line, the name or the program's
// path stays inside the attacker's own record.
TEST(ProcessScriptTest, ProcessTextsStayOnOneLine) {
    if (geteuid() != 0) GTEST_SKIP() << "the plain variant reads /proc as root";
    TempDir dir;
    const std::string forged = "\nNEW PID:  1\nSTARTING STAT:\n1 (init) S 0 1 1 0 -1 0 9 9 9 9 9 9 9 9\r\nSTARTING IO:\n";
    const std::string program = dir.path + "/x" + forged + "bin";
    {
        std::ifstream in("/bin/bash", std::ios::binary);
        std::ofstream out(program, std::ios::binary);
        out << in.rdbuf();
    }
    ::chmod(program.c_str(), 0755);
    SleepingChild attacker(program, "", {"sleep" + forged, "-c", "sleep 1000; :", "1000" + forged});
    SleepingChild renamed("", "\nNEW PID:  1\n", {});
    ASSERT_NE(attacker.Exe().find("NEW PID:"), std::string::npos);
    {
        const std::string text = RunWithBashRaw(
            Narrowed(BuildProcessMetricsScript("root", true),
                     "/proc/" + std::to_string(attacker.pid()) + " /proc/" + std::to_string(renamed.pid())),
            dir);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        std::vector<uint32_t> pids;
        ParseProcessSections(
            lines,
            [&](uint32_t pid, PidSections& sections) {
                pids.push_back(pid);
                ASSERT_EQ(sections.stat.size(), 1u);
                if (pid == static_cast<uint32_t>(renamed.pid())) {
                    EXPECT_NE(sections.stat[0].find("( NEW PID:  1 ) S "), std::string::npos) << sections.stat[0];
                    return;
                }
                ASSERT_EQ(sections.cmdline.size(), 1u);
                EXPECT_EQ(sections.cmdline[0].find("sleep NEW PID:  1 STARTING STAT: 1 (init)"), 0u)
                    << sections.cmdline[0];
                ASSERT_EQ(sections.exename.size(), 1u);
                EXPECT_EQ(sections.exename[0].find(dir.path + "/x NEW PID:  1 STARTING STAT:"), 0u);
                EXPECT_GE(sections.io.size(), 6u);
            },
            [&](const std::string& line) { ADD_FAILURE() << "bad pid line " << line; });
        EXPECT_EQ(pids, (std::vector<uint32_t>{static_cast<uint32_t>(attacker.pid()),
                                               static_cast<uint32_t>(renamed.pid())}))
            << text;
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

}  // namespace
