// The process sampling script: its exact texts for each kind of user, and
// what it prints when bash runs it on this machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "collectors/process_metrics.h"
#include "dataretrieval.h"
#include "old_process_script.h"
#include "process_metrics_test_util.h"
#include "test_support.h"

namespace {

TEST(ProcessScriptTest, FormsForEachUserAndCgroupSetting) {
    for (bool cgroup : {true, false}) {
        const std::string root = BuildProcessMetricsScript("root", cgroup);
        EXPECT_EQ(root.find("sudo"), std::string::npos);
        EXPECT_NE(root.find("; then bash -c " + QuoteShellWord(BuildRootProcessScript(cgroup)) + "; else " +
                            BuildPerProcessScript(true, cgroup) + "; fi"),
                  std::string::npos);
        for (const char* user : {"Root", "root2", "admin", ""}) {
            // One root shell for the whole sample, with its own watchdog;
            // sudo for each section in the per-process form.
            const std::string wrapped = WithWatchdog(BuildRootProcessScript(cgroup), 60);
            const std::string script = BuildProcessMetricsScript(user, cgroup);
            EXPECT_EQ(script.find("if sudo -n bash -c "), 0u) << user;
            EXPECT_NE(script.find("; then sudo -n bash -c " + QuoteShellWord(wrapped) + "; else " +
                                  BuildPerProcessScript(false, cgroup) + "; fi"),
                      std::string::npos)
                << user;
        }
        EXPECT_NE(BuildProcessMetricsScript("admin", cgroup, 30)
                      .find(QuoteShellWord(WithWatchdog(BuildRootProcessScript(cgroup), 30))),
                  std::string::npos);
    }
    EXPECT_EQ(BuildPerProcessScript(true, true).find("sudo"), std::string::npos);
    for (const char* section : {"cat /proc/$1/stat", "cat /proc/$1/cmdline", "cat /proc/$1/io", "readlink /proc/$1/exe",
                                "readlink /proc/$1/ns/net"}) {
        EXPECT_NE(BuildPerProcessScript(false, true).find(std::string("sudo ") + section), std::string::npos)
            << section;
    }
    for (const char* marker : {"STARTING NSNAME:", "STARTING CGROUP:", "ns/net"}) {
        EXPECT_NE(BuildRootProcessScript(true).find(marker), std::string::npos) << marker;
        EXPECT_EQ(BuildRootProcessScript(false).find(marker), std::string::npos) << marker;
        EXPECT_NE(BuildPerProcessScript(true, true).find(marker), std::string::npos) << marker;
        EXPECT_EQ(BuildPerProcessScript(true, false).find(marker), std::string::npos) << marker;
    }
}

// The SSH client's command line hands the remote shell the text inside its
// double-quoted argument as the C runtime reads it: a doubled quote is one
// quote, a quote alone ends or starts the quoted part ("%" is a blank-free
// % kept from cmd.exe), backslashes count only before a quote.
std::string AsTheShellSeesIt(const std::string& body) {
    std::string text;
    bool quoted = true;
    size_t i = 0;
    while (i < body.size()) {
        size_t backslashes = 0;
        for (; i < body.size() && body[i] == '\\'; ++i) ++backslashes;
        if (i == body.size() || body[i] != '"') {
            text.append(backslashes, '\\');
            if (i < body.size()) text += body[i++];
            continue;
        }
        text.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1 || (quoted && i + 1 < body.size() && body[i + 1] == '"')) {
            text += '"';
            i += backslashes % 2 == 1 ? 1 : 2;
            continue;
        }
        quoted = !quoted;
        ++i;
    }
    return text;
}

// The walks over /proc (of both forms) narrowed to the given entries.
std::string Narrowed(std::string script, const std::string& entries) {
    bool found = false;
    for (const auto& [walk, narrowed] :
         {std::pair<std::string, std::string>{"PROC_PID_DIR_PATH=/proc/*;",
                                              "PROC_PID_DIR_PATH=\"\"" + entries + "\"\";"},
          {"for f in /proc/*;", "for f in " + entries + ";"}}) {
        for (size_t at; (at = script.find(walk)) != std::string::npos; found = true) {
            script.replace(at, walk.size(), narrowed);
        }
    }
    EXPECT_TRUE(found);
    return script;
}

std::string RunWithBashRaw(const std::string& script, const TempDir& dir, const std::string& env = "") {
    const std::string path = dir.Write("script.sh", AsTheShellSeesIt(script));
    std::string out;
    FILE* pipe = popen((env + " bash " + path + " 2>/dev/null").c_str(), "r");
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
    const std::string script = Narrowed(BuildProcessMetricsScript("root", true),
                                        "/proc/self /proc/" + std::to_string(getpid()) + " /proc/version");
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
    SleepingChild quiet(
        "/bin/bash", "",
        {"bash", "-c", "sleep 1000; :", "with  two blanks", "", "tab\there", "quote\"'\\", "utf8 \xc3\xa9"});
    SleepingChild renamed("", "a) b (c", {});
    for (bool cgroup : {true, false}) {
        const std::string entries = "/proc/" + std::to_string(quiet.pid()) + " /proc/" + std::to_string(renamed.pid()) +
                                    " /proc/self /proc/version";
        const std::string old = RunWithBashRaw(Narrowed(old_process_script::Text(true, cgroup), entries), dir);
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
        const std::string perProcess = RunWithBashRaw(Narrowed(BuildPerProcessScript(true, cgroup), entries), dir);
        EXPECT_EQ(cut(perProcess), cut(old)) << "cgroup " << cgroup;
    }
}

// Text a process controls never ends a section nor starts a block: a
// forged "NEW PID:" block in the command line, the name or the program's
// path stays inside the attacker's own record.
TEST(ProcessScriptTest, ProcessTextsStayOnOneLine) {
    if (geteuid() != 0) GTEST_SKIP() << "the plain variant reads /proc as root";
    TempDir dir;
    const std::string forged =
        "\nNEW PID:  1\nSTARTING STAT:\n1 (init) S 0 1 1 0 -1 0 9 9 9 9 9 9 9 9\r\nSTARTING IO:\n";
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
    for (const std::string& form : {BuildProcessMetricsScript("root", true), BuildPerProcessScript(true, true)}) {
        const std::string text = RunWithBashRaw(
            Narrowed(form, "/proc/" + std::to_string(attacker.pid()) + " /proc/" + std::to_string(renamed.pid())), dir);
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
        EXPECT_EQ(pids,
                  (std::vector<uint32_t>{static_cast<uint32_t>(attacker.pid()), static_cast<uint32_t>(renamed.pid())}))
            << text;
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

// ---------------------------------------------------------------- a fixture /proc

// A /proc of fixture files in a temporary folder: each process's stat,
// cmdline, io and cgroup as files, its exe and ns/net as symbolic links
// (none when empty). Programs on PATH are wrapped so that each run is
// written to a trace, and "find" may be one without -printf, as on a
// machine without GNU find.
struct FixtureProcess {
    std::string entry;
    std::string stat;
    std::string cmdline;
    bool io = true;
    std::string exe;
    std::string cgroup;
};

const char kFixtureIo[] =
    "rchar: 10\nwchar: 20\nsyscr: 3\nsyscw: 4\nread_bytes: 4096\nwrite_bytes: 0\ncancelled_write_bytes: 0\n";

class FixtureProc {
public:
    explicit FixtureProc(const std::vector<FixtureProcess>& processes) {
        ::mkdir(Proc().c_str(), 0755);
        for (const FixtureProcess& p : processes) {
            const std::string d = Proc() + "/" + p.entry;
            ::mkdir(d.c_str(), 0755);
            ::mkdir((d + "/ns").c_str(), 0755);
            std::ofstream(d + "/stat", std::ios::binary) << p.stat;
            std::ofstream(d + "/cmdline", std::ios::binary) << p.cmdline;
            std::ofstream(d + "/cgroup", std::ios::binary) << p.cgroup;
            if (p.io) std::ofstream(d + "/io", std::ios::binary) << kFixtureIo;
            if (!p.exe.empty()) {
                EXPECT_EQ(::symlink(p.exe.c_str(), (d + "/exe").c_str()), 0);
            }
            EXPECT_EQ(::symlink("net:[4026531840]", (d + "/ns/net").c_str()), 0);
        }
        std::ofstream(Proc() + "/version") << "Linux version 6.1\n";
        ::mkdir((dir.path + "/bin").c_str(), 0755);
        ::mkdir((dir.path + "/oldbin").c_str(), 0755);
        const char* path = std::getenv("PATH");
        for (const char* program : {"cat", "readlink", "find", "head"}) {
            Wrapper("bin/" + std::string(program), program, path != nullptr ? path : "/usr/bin:/bin", "");
        }
        Wrapper("oldbin/find", "find", path != nullptr ? path : "/usr/bin:/bin",
                "case \"$*\" in *-printf*) echo \"find: unknown predicate -printf\" >&2; exit 1;; esac\n");
        // What older machines have: a readlink of one operand without -z,
        // and a small command-line bound.
        ::mkdir((dir.path + "/older").c_str(), 0755);
        Wrapper("older/readlink", "readlink", path != nullptr ? path : "/usr/bin:/bin",
                "case $1 in -z) echo \"readlink: invalid option -- 'z'\" >&2; exit 1;; esac\n"
                "[ $# -gt 1 ] && { echo \"readlink: extra operand\" >&2; exit 1; }\n");
        std::ofstream(dir.path + "/older/getconf") << "#!/bin/sh\necho 4096\n";
        ::chmod((dir.path + "/older/getconf").c_str(), 0755);
    }
    std::string Proc() const { return dir.path + "/proc"; }
    // How the script names a path of the fixture.
    static std::string Seen(const std::string& path) { return "./proc/" + path; }
    std::string Program(const std::string& name) const {
        const std::string file = dir.path + "/" + name;
        std::ofstream(file) << name;
        return file;
    }
    // The script with every /proc path moved into the fixture, run by
    // bash; gnuFind false puts the find without -printf first on PATH.
    // Relative to the temporary folder, whose name may hold digits.
    // older puts the older readlink and getconf first; env is set for bash.
    std::string Run(const std::string& script, bool gnuFind, bool older = false, const std::string& env = "") {
        std::string moved = script;
        for (size_t at = 0; (at = moved.find("/proc", at)) != std::string::npos; at += 6) moved.insert(at, ".");
        std::remove((dir.path + "/trace").c_str());
        const std::string path = (older ? dir.path + "/older:" : std::string()) + dir.path +
                                 (gnuFind ? "" : "/oldbin:" + dir.path) + "/bin:$PATH";
        return RunWithBashRaw(moved, dir, "cd " + dir.path + " && " + env + " PATH=" + path);
    }
    std::string Trace() const { return ReadFile(dir.path + "/trace"); }

    TempDir dir;

private:
    void Wrapper(const std::string& name, const std::string& program, const std::string& path,
                 const std::string& check) {
        const std::string file = dir.path + "/" + name;
        std::ofstream(file) << "#!/bin/sh\necho \"" << program << " $*\" >>" << dir.path << "/trace\n"
                            << check << "PATH='" << path << "' exec " << program << " \"$@\"\n";
        ::chmod(file.c_str(), 0755);
    }
};

std::string StatLine(const std::string& pid, const std::string& comm) {
    return pid + " (" + comm + ") S 1 " + pid + " " + pid +
           " 0 -1 4194560 500 600 1 2 30 40 5 6 20 0 1 0 1000 123456789 250 18446744073709551615\n";
}

std::string ManyShortArguments(bool lastNul) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "-" + std::to_string(i) + '\0';
    if (!lastNul) text.pop_back();
    return text;
}

// The output with every command line section cut to what a record keeps.
std::string KeptCommandLines(const std::string& text) {
    std::string kept;
    std::istringstream in(text);
    bool cmdline = false;
    for (std::string line; std::getline(in, line);) {
        kept += (cmdline ? line.substr(0, 1026) : line) + "\n";
        cmdline = line == "STARTING CMDLINE:";
    }
    return kept;
}

// The runs of a program in a trace.
int Runs(const std::string& trace, const std::string& program) {
    int runs = 0;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) runs += line.compare(0, program.size() + 1, program + " ") == 0;
    return runs;
}

// Both forms print the same bytes for every kind of process, the fast one
// only the first 1026 bytes of a command line (what a record keeps, and the
// rest of a character cut there); a find without -printf
// makes the check choose the per-process form on this very bash.
TEST(ProcessScriptTest, BothFormsPrintTheSameBytesOnAFixtureProcTree) {
    TempDir scratch;
    const std::string program = scratch.path + "/prog";
    std::ofstream(program) << "#!/bin/sh\n";
    std::string emptyArguments = std::string("python3\0-c\0pass\0", 15) + std::string(100000, '\0');
    FixtureProc proc({
        {"1", StatLine("1", "systemd"), std::string("/sbin/init\0splash\0", 18), true, program,
         "12:cpu,cpuacct:/docker/abc123\n0::/init.scope\n"},
        // CR and LF in the name, the command line and the program's path.
        {"42", StatLine("42", "a\nNEW PID:  1\rb"), std::string("x\ny\0z\r", 6), true, "/no/such\nNEW PID:  1\n",
         "1:docker\n"},
        {"7", StatLine("7", "kworker/0:1"), "", true, "", "dockerish\n0::/\n"},
        {"300", StatLine("300", "python3"), emptyArguments, true, program, ""},
        {"301", StatLine("301", "python3"), std::string(2000000, '\0'), true, program, ""},
        {"302", StatLine("302", "java"), std::string(5000, 'a') + '\0', true, program, "3:docker:/a:b\n"},
        {"303", StatLine("303", "gone"), "sh\0", false, "", ""},
        // Many short arguments in a short line, with and without its last NUL.
        {"304", StatLine("304", "ls"), ManyShortArguments(true), true, program, ""},
        {"305", StatLine("305", "ls"), ManyShortArguments(false), true, program, ""},
        // A character on the record's last kept bytes: the record leaves it
        // out whole only when it sees the bytes after the cut.
        {"306", StatLine("306", "x"), std::string(1021, 'p') + "\xE2\x82\xAC" + "tail" + '\0', true, program, ""},
        // Digits inside a name: a second block for the number.
        {"x42y", "", "", false, "", ""},
    });
    for (bool cgroup : {true, false}) {
        SCOPED_TRACE(cgroup);
        const std::string script = BuildProcessMetricsScript("root", cgroup);
        const std::string fast = proc.Run(script, true);
        const std::string fastTrace = proc.Trace();
        const std::string perProcess = proc.Run(script, false);
        const std::string perProcessTrace = proc.Trace();

        EXPECT_NE(fastTrace.find("find " + FixtureProc::Seen("1/exe") + " "), std::string::npos) << fastTrace;
        EXPECT_EQ(fastTrace.find("cat "), std::string::npos) << fastTrace;
        // One cat reads every stat and io file, one every command line, one
        // readlink every link, whatever the number of processes.
        EXPECT_NE(perProcessTrace.find(" " + FixtureProc::Seen("42/stat") + " "), std::string::npos) << perProcessTrace;
        EXPECT_EQ(Runs(perProcessTrace, "cat"), 2) << perProcessTrace;
        EXPECT_EQ(Runs(perProcessTrace, "readlink"), 1) << perProcessTrace;
        // A listed path that names the process's program is used as listed;
        // one that names nothing there (a line end inside) is read again.
        EXPECT_EQ(fastTrace.find("readlink " + FixtureProc::Seen("1/exe")), std::string::npos) << fastTrace;
        EXPECT_NE(fastTrace.find("readlink " + FixtureProc::Seen("42/exe")), std::string::npos) << fastTrace;
        // Many short arguments: one mapfile tells where it can (this bash
        // has it), head and tr read a short line.
        EXPECT_EQ(fastTrace.find("head -c 1026 " + FixtureProc::Seen("300/cmdline")), std::string::npos) << fastTrace;
        EXPECT_EQ(fastTrace.find("head -c 1026 " + FixtureProc::Seen("301/cmdline")), std::string::npos) << fastTrace;
        EXPECT_NE(fastTrace.find("head -c 1026 " + FixtureProc::Seen("304/cmdline")), std::string::npos) << fastTrace;

        EXPECT_EQ(fast, KeptCommandLines(perProcess));
        EXPECT_NE(perProcess.find("\n" + std::string(2000000, ' ') + "\n"), std::string::npos);
        EXPECT_NE(fast.find("\nSTARTING CMDLINE:\n" + std::string(1026, ' ') + "\n\n"), std::string::npos);
        EXPECT_NE(fast.find("\nSTARTING CMDLINE:\npython3 -c pass " + std::string(1026 - 16, ' ') + "\n\n"),
                  std::string::npos);
        EXPECT_NE(fast.find("\nSTARTING CMDLINE:\n" + std::string(1026, 'a') + "\n\n"), std::string::npos);
        EXPECT_NE(fast.find("NEW PID:  42\nSTARTING STAT:\n42 (a NEW PID:  1 b) S "), std::string::npos) << fast;
        EXPECT_NE(fast.find("\nSTARTING CMDLINE:\nx y z \n\nSTARTING IO:\n"), std::string::npos);
        EXPECT_NE(fast.find("\nSTARTING EXENAME:\n/no/such NEW PID:  1 \n\n\n"), std::string::npos);
        EXPECT_EQ(fast.find('\r'), std::string::npos);
        if (cgroup) {
            EXPECT_NE(fast.find("STARTING CGROUP:\n/docker/abc123\n\n\n"), std::string::npos);
            EXPECT_NE(fast.find("STARTING CGROUP:\ndockerish\n\n\n"), std::string::npos);
            EXPECT_NE(fast.find("STARTING CGROUP:\n/a\n\n\n"), std::string::npos);
            EXPECT_NE(fast.find("STARTING NSNAME:\nnet:[4026531840]\n\n\n"), std::string::npos);
        }
        // Every block the parser finds in one it finds in the other.
        std::vector<uint32_t> pids;
        std::vector<std::string> lines;
        std::istringstream in(fast);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ParseProcessSections(
            lines, [&](uint32_t pid, PidSections&) { pids.push_back(pid); },
            [&](const std::string& line) { ADD_FAILURE() << "bad pid line " << line; });
        EXPECT_EQ(pids, (std::vector<uint32_t>{1, 300, 301, 302, 303, 304, 305, 306, 42, 7, 42}));
        EXPECT_NE(fast.find(std::string(1021, 'p') + "\xE2\x82\xACta\n\n"), std::string::npos);
        EXPECT_NE(fast.find("\nSTARTING CMDLINE:\n-0 -1 -2 "), std::string::npos);
        EXPECT_NE(fast.find(" -38 -39 \n\nSTARTING IO:\n"), std::string::npos);
        EXPECT_NE(fast.find(" -38 -39\n\nSTARTING IO:\n"), std::string::npos);
    }
}

// A program path listed at the start is not used for a process that has
// since run another program: reading pid 1's stat (a pipe here) gives the
// test the moment between the listing and pid 2's turn to exec pid 2.
TEST(ProcessScriptTest, AListedProgramPathIsReadAgainAfterAnExec) {
    FixtureProc proc({{"1", "", "init", true, "", ""}, {"2", StatLine("2", "bash"), "bash", true, "", ""}});
    const std::string before = proc.Program("bash-program");
    const std::string after = proc.Program("python-program");
    const std::string exe = proc.Proc() + "/2/exe";
    ASSERT_EQ(::symlink(before.c_str(), exe.c_str()), 0);
    const std::string stat = proc.Proc() + "/1/stat";
    std::remove(stat.c_str());
    ASSERT_EQ(::mkfifo(stat.c_str(), 0600), 0);
    std::thread exec([&] {
        const int fd = ::open(stat.c_str(), O_WRONLY);  // the script has listed every link
        std::remove(exe.c_str());
        EXPECT_EQ(::symlink(after.c_str(), exe.c_str()), 0);
        const std::string line = StatLine("1", "init");
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            ::close(fd);
        }
    });
    const std::string text = proc.Run(BuildProcessMetricsScript("root", false), true);
    // Should the script never have read it, the writer is let go.
    const int release = ::open(stat.c_str(), O_RDONLY | O_NONBLOCK);
    exec.join();
    if (release >= 0) ::close(release);
    EXPECT_NE(proc.Trace().find("find " + FixtureProc::Seen("2/exe") + " "), std::string::npos);
    EXPECT_NE(text.find("NEW PID:  2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("STARTING EXENAME:\n" + after + "\n\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(before), std::string::npos) << text;
}

// The per-process form reads many processes with each program it runs,
// and what it prints is the fast form's whatever the batches: contents that
// imitate its separators stay in their own process's section, a process
// that ended between the listing and the reading costs only its own
// sections, and where a batch cannot be trusted or set up (a readlink of
// one operand, no temporary folder) each file gets its own run instead.
TEST(ProcessScriptTest, ThePerProcessFormFramesEveryFileOfABatch) {
    TempDir scratch;
    const std::string program = scratch.path + "/prog";
    std::ofstream(program) << "#!/bin/sh\n";
    // A line that looks like the command-line separator (the secret is 32
    // hexadecimal digits) and one like the place holder, a NUL and a line
    // made of "." (the readlink sentinel) in each text a process controls.
    const std::string imitation = "a\nn0123456789abcdef0123456789abcdef\nq0123456789abcdef0123456789abcdef\n.\n";
    std::vector<FixtureProcess> processes = {
        {"1", StatLine("1", "init"), std::string("/sbin/init\0", 11) + imitation + '\0', true, program, "0::/\n"},
        {"2", StatLine("2", ".\n."), std::string(".\0.\0", 4), true, "/x\n.\n" + imitation, "1:docker:.\n"},
        {"3", StatLine("3", "ended"), "ended", true, program, "1:docker:/c\n"},
    };
    for (int i = 10; i < 40; ++i) {
        const std::string pid = std::to_string(i);
        processes.push_back({pid, StatLine(pid, "w" + pid), "worker\0" + pid + '\0', true, program, "0::/w\n"});
    }
    FixtureProc proc(processes);
    // Ended after the listing: its folder stays, its files are gone.
    for (const char* file : {"stat", "cmdline", "io", "cgroup", "exe", "ns/net"}) {
        std::remove((proc.Proc() + "/3/" + file).c_str());
    }
    for (bool cgroup : {true, false}) {
        SCOPED_TRACE(cgroup);
        const std::string fast = proc.Run(BuildProcessMetricsScript("root", cgroup), true);
        ASSERT_NE(fast.find("NEW PID:  39\n"), std::string::npos) << fast;
        EXPECT_NE(fast.find("NEW PID:  3\nSTARTING STAT:\n\n\nSTARTING CMDLINE:\n\n\nSTARTING IO:\n\n\n"),
                  std::string::npos);
        EXPECT_NE(fast.find("STARTING CMDLINE:\n. . \n\n"), std::string::npos) << fast;
        struct Machine {
            const char* name;
            bool older;
            std::string env;
            int catRuns;       // -1: one per file
            int readlinkRuns;  // -1: one per link
        };
        const int files = static_cast<int>(processes.size()) * 3;
        const int links = static_cast<int>(processes.size()) * (cgroup ? 2 : 1);
        for (const Machine& m : std::vector<Machine>{
                 {"batches", false, "", 2, 1},
                 // 4096 / 4 bytes of paths a batch: several batches, and the
                 // readlink of one operand is tried once, then once per link.
                 {"older tools", true, "", -2, -1},
                 {"no temporary folder", false, "TMPDIR=/nonexistent/la-test", -1, -1},
             }) {
            SCOPED_TRACE(m.name);
            const std::string perProcess = proc.Run(BuildPerProcessScript(true, cgroup), true, m.older, m.env);
            const std::string trace = proc.Trace();
            EXPECT_EQ(KeptCommandLines(perProcess), fast);
            if (m.catRuns == -1) {
                EXPECT_EQ(Runs(trace, "cat"), files + (cgroup ? static_cast<int>(processes.size()) : 0)) << trace;
            } else if (m.catRuns == -2) {
                EXPECT_GT(Runs(trace, "cat"), 2) << trace;
                EXPECT_LT(Runs(trace, "cat"), files / 3) << trace;
            } else {
                EXPECT_EQ(Runs(trace, "cat"), m.catRuns) << trace;
            }
            if (m.readlinkRuns == -1) {
                EXPECT_GE(Runs(trace, "readlink"), links) << trace;
                EXPECT_LE(Runs(trace, "readlink"), links + 1) << trace;
            } else {
                EXPECT_EQ(Runs(trace, "readlink"), m.readlinkRuns) << trace;
            }
        }
        // The imitations are the processes' own text.
        EXPECT_NE(fast.find("STARTING CMDLINE:\n/sbin/init a n0123456789abcdef0123456789abcdef "
                            "q0123456789abcdef0123456789abcdef .  \n\n"),
                  std::string::npos)
            << fast;
        EXPECT_NE(fast.find("NEW PID:  2\nSTARTING STAT:\n2 (. .) S "), std::string::npos) << fast;
        EXPECT_NE(fast.find("STARTING EXENAME:\n/x . a n0123456789abcdef0123456789abcdef "
                            "q0123456789abcdef0123456789abcdef . \n\n\n"),
                  std::string::npos)
            << fast;
        if (cgroup) {
            // Pid 2's own cgroup, followed by the next pid in textual order.
            EXPECT_NE(fast.find("STARTING CGROUP:\n.\n\n\nNEW PID:  20\n"), std::string::npos) << fast;
        }
    }
}

}  // namespace
