// The POSIX process layer for real. The children are this test binary itself:
// small scripts in the test's folders exec it with LA_TEST_CHILD naming what
// to do, and a hook that runs before main plays that child.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/posix/procstat.h"

namespace fs = std::filesystem;

namespace {

// The hook runs before main and has no argv, so the arguments come from the kernel's copy, where
// each one ends with a zero byte. Empty arguments survive: the bytes a, 0, 0, b, 0 give "a", ""
// and "b". The first entry is the program itself.
std::vector<std::string> OwnArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return args;
}

// The child programs. Each ends the process before main runs.
int RunAsChild(const std::string& mode) {
    std::vector<std::string> args = OwnArguments();
    const char* tag = std::getenv("LA_TEST_TAG");
    if (mode == "report") {
        // The tag says which script started this copy, and it goes to both streams so that a test
        // can check each redirection by itself.
        std::printf("tag:%s\n", tag ? tag : "");
        for (size_t i = 1; i < args.size(); ++i) {
            std::printf("arg:%s\n", args[i].c_str());
        }
        std::fprintf(stderr, "err:%s\n", tag ? tag : "");
        return 0;
    }
    if (mode == "cat") {
        // An int is needed here, because a char could not tell the byte 0xFF from the end of
        // input.
        int c;
        while ((c = std::getchar()) != EOF) {
            std::putchar(c);
        }
        return 0;
    }
    if (mode == "hang") {
        std::printf("pid:%d\n", static_cast<int>(getpid()));
        // Output to a file or pipe is held in a buffer. Without the flush the pid would stay there
        // for the whole sleep and AwaitAnnouncedPid would give up.
        std::fflush(stdout);
        sleep(60);  // bounded, should a test fail to kill it
        return 0;
    }
    if (mode == "exit3") {
        return 3;
    }
    if (mode == "pack") {
        // Stands in for the archiver: records what it got in the file named
        // after "czf", and prints more than a pipe holds.
        if (args.size() < 3) {
            // The first entry is the program and the second is "czf", so the archive name needs at
            // least three.
            return 2;
        }
        std::ofstream out(args[2]);
        char cwd[PATH_MAX];
        out << "cwd:" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
        for (size_t i = 1; i < args.size(); ++i) {
            out << "arg:" << args[i] << "\n";
        }
        // 64 chunks of 4096 bytes make 262144 bytes, against the 65536 a Linux pipe holds by
        // default. A caller that stopped reading would leave this child blocked in its write and
        // never see exit code 0.
        std::string chunk(4096, 'x');
        for (int i = 0; i < 64; ++i) {
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        }
        return 0;
    }
    if (mode == "host") {
        // A host of its own: starts "cmd.exe /C <args[1]>" in the current
        // folder and waits to be killed.
        if (args.size() < 2) {
            return 2;
        }
        char cwd[PATH_MAX];
        platform::Process process;
        platform::ErrorCode error = 0;
        if (getcwd(cwd, sizeof cwd) == nullptr || !process.Start("cmd.exe /C " + args[1], cwd, &error)) {
            return 3;
        }
        sleep(60);  // bounded, should a test fail to kill it
        return 0;
    }
    // A mode that matches none of the names ends with a code that no test expects.
    return 99;
}

// Initializing this variable is what runs the hook: it happens before main, so a child never
// starts the test framework. Without LA_TEST_CHILD it only yields 0 and the tests run as usual.
// The flush has to come before _exit, which drops buffered output and also skips the exit handlers
// and static destructors.
const int childHook = [] {
    const char* mode = std::getenv("LA_TEST_CHILD");
    if (mode != nullptr) {
        int code = RunAsChild(mode);
        std::fflush(nullptr);
        _exit(code);
    }
    return 0;
}();

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// A file that cannot be opened gives an empty string and no error. The polling helpers rely on
// this, both for output that does not exist yet and for the /proc entry of a process that is gone.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The hang child writes "pid:<n>" first; 0 when it never does.
uint32_t AwaitAnnouncedPid(const fs::path& file) {
    // A thousand rounds of 10 ms give the child about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        std::string text = ReadFile(file);
        // The line feed must be there too, or a half-written "pid:12" of "pid:1234" would be taken
        // for the whole number.
        if (text.compare(0, 4, "pid:") == 0 && text.find('\n') != std::string::npos) {
            return static_cast<uint32_t>(std::stoul(text.substr(4)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// A script that execs this binary as the named child (scripts, never links).
void WriteTool(const fs::path& path, const std::string& mode, const std::string& tag = "") {
    // exec keeps the pid of the shell, so the pid the child announces is the pid of the process
    // that was started from the script. The quoted "$@" passes arguments on with their blanks. The
    // tag stands unquoted and must be one plain word, and the path of the binary must hold no
    // single quote.
    WriteFile(path, "#!/bin/sh\nLA_TEST_CHILD=" + mode + " LA_TEST_TAG=" + tag + " exec '" + SelfPath() + "' \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
}

// Every test gets a fresh folder of its own. root_ holds everything and is deleted at the end, and
// work_ inside it is the usual working folder of the commands.
class ProcessPosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "la-process-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // buffer.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root_ = pattern;
        work_ = root_ / "work";
        fs::create_directories(work_);
    }
    void TearDown() override {
        // The error code overload does not throw, so a file that cannot be removed does not fail
        // the test.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Starts, waits for the end and closes; returns the exit code.
    uint32_t RunToEnd(const std::string& line, const fs::path& workDir) {
        platform::Process process;
        platform::ErrorCode error = 0;
        EXPECT_TRUE(process.Start(line, workDir.string(), &error)) << error;
        EXPECT_EQ(process.Wait(30000), platform::Process::WaitResult::Exited);
        // An exit status never reaches 999, so a code that was not filled in cannot pass for a
        // real one.
        uint32_t code = 999;
        EXPECT_TRUE(process.GetExitCode(&code));
        // The pid is taken while the handle is still open, for the check after closing.
        pid_t pid = static_cast<pid_t>(process.Id());
        EXPECT_TRUE(process.CloseThreadHandle(&error));
        EXPECT_TRUE(process.CloseProcessHandle(&error));
        // Reaped: no zombie stays behind.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        return code;
    }

    fs::path root_;
    fs::path work_;
};

TEST_F(ProcessPosixTest, ResolvesInWorkingFolderFirstAndRedirectsThere) {
    fs::path pathDir = root_ / "bin";
    fs::create_directories(pathDir);
    // The same name exists in both folders with different tags, so the output shows which copy
    // ran. The third tool exists only on the path.
    WriteTool(work_ / "tool.exe", "report", "workdir");
    WriteTool(pathDir / "tool.exe", "report", "path");
    WriteTool(pathDir / "onlypath.exe", "report", "path");
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The variable belongs to the whole test process, so the old value is put back at the end.
    setenv("PATH", (pathDir.string() + ":" + oldPath).c_str(), 1);

    struct Row {
        const char* program;
        const char* tag;
    };
    for (const Row& row : {Row{"tool.exe", "workdir"}, Row{"onlypath.exe", "path"}}) {
        SCOPED_TRACE(row.program);
        // The filler is longer than the expected output, so anything left of it would show in the
        // comparison.
        WriteFile(work_ / "out.txt", std::string(500, '#'));  // must be truncated
        // The line covers a plain word, a quoted pair, a doubled quote that stands for one quote,
        // and a variable that must arrive unexpanded. The redirections must not turn up among the
        // arguments.
        std::string line = std::string("cmd.exe /C ") + row.program +
                           " plain \"two words\" \"q\"\"uote\" %HOME% > \"out.txt\" 2> \"err.txt\"";
        EXPECT_EQ(RunToEnd(line, work_), 0u);
        EXPECT_EQ(ReadFile(work_ / "out.txt"),
                  std::string("tag:") + row.tag + "\narg:plain\narg:two words\narg:q\"uote\narg:%HOME%\n");
        EXPECT_EQ(ReadFile(work_ / "err.txt"), std::string("err:") + row.tag + "\n");
        // Exactly read and write for the owner: the file the layer creates gives nothing to the
        // group or to others.
        EXPECT_EQ(fs::status(work_ / "err.txt").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(ProcessPosixTest, EchoYReachesStandardInput) {
    WriteTool(work_ / "cat.exe", "cat");
    EXPECT_EQ(RunToEnd("cmd.exe /C echo y | cat.exe > \"in.txt\"", work_), 0u);
    // The echoed line ends in CR LF as in cmd.exe, and the blank before the bar is not part of it.
    EXPECT_EQ(ReadFile(work_ / "in.txt"), "y\r\n");
}

TEST_F(ProcessPosixTest, FailuresInsideTheChildEndItNonZero) {
    WriteTool(work_ / "exit3.exe", "exit3");
    // The file exists and may be executed, but its interpreter does not exist, so the failure
    // comes only when the child tries to run it.
    WriteFile(work_ / "broken.exe", "#!/nonexistent/interpreter\n");
    fs::permissions(work_ / "broken.exe", fs::perms::owner_all);
    struct Row {
        const char* line;
        uint32_t code;
        const char* errText;  // expected in err.txt, or null
    };
    // Start succeeds for all four lines and the trouble shows only in the exit code. The program's
    // own 3 comes through unchanged, while a missing program, one that cannot run and an output
    // file that cannot be opened each give 1.
    const Row rows[] = {
        {"cmd.exe /C exit3.exe 2> \"err.txt\"", 3, ""},
        {"cmd.exe /C missing.exe 2> \"err.txt\"", 1, "'missing.exe' is not recognized"},
        {"cmd.exe /C broken.exe 2> \"err.txt\"", 1, "cannot execute"},
        {"cmd.exe /C exit3.exe > \"no/such/dir/out.txt\"", 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::error_code ignored;
        // The text of the row before must not satisfy the check for this one.
        fs::remove(work_ / "err.txt", ignored);
        EXPECT_EQ(RunToEnd(row.line, work_), row.code);
        if (row.errText != nullptr) {
            EXPECT_NE(ReadFile(work_ / "err.txt").find(row.errText), std::string::npos) << ReadFile(work_ / "err.txt");
        }
    }
}

TEST_F(ProcessPosixTest, HangIsBoundedFoundAsFirstChildAndKilled) {
    WriteTool(work_ / "hang.exe", "hang");
    platform::Process process;
    platform::ErrorCode error = 0;
    ASSERT_TRUE(process.Start("cmd.exe /C hang.exe > \"out.txt\" 2> \"err.txt\"", work_.string(), &error));
    // Running out of time ends only the wait. The process goes on and can be waited for again
    // further down.
    EXPECT_EQ(process.Wait(100), platform::Process::WaitResult::TimedOut);

    uint32_t programPid = AwaitAnnouncedPid(work_ / "out.txt");
    ASSERT_NE(programPid, 0u);

    platform::ProcessSnapshot snapshot;
    ASSERT_TRUE(snapshot.Take(&error)) << error;
    platform::ProcessEntry entry;
    ASSERT_TRUE(snapshot.First(&entry, &error)) << error;
    uint32_t child = 0;
    bool sawSelf = false;
    // First has already filled the entry, so the body runs before Next is asked for another. The
    // loop goes through the whole list, because the test's own entry may come before or after the
    // child's.
    do {
        if (entry.pid == static_cast<uint32_t>(getpid())) {
            sawSelf = entry.parentPid == static_cast<uint32_t>(getppid());
        }
        // Only the first entry whose parent is the "cmd" process is kept. It must be the pid the
        // program announced about itself.
        if (child == 0 && entry.parentPid == process.Id()) {
            child = entry.pid;
        }
    } while (snapshot.Next(&entry));
    EXPECT_TRUE(snapshot.Close(&error));
    EXPECT_FALSE(snapshot.IsOpen());
    EXPECT_TRUE(sawSelf);
    ASSERT_EQ(child, programPid);

    platform::OpenedProcess opened;
    ASSERT_TRUE(opened.Open(child, &error)) << error;
    EXPECT_TRUE(opened.Terminate(0, &error)) << error;
    EXPECT_TRUE(opened.Close(&error));

    // The "cmd" process ends on its own once its program is gone.
    EXPECT_EQ(process.Wait(30000), platform::Process::WaitResult::Exited);
    uint32_t code = 0;
    EXPECT_TRUE(process.GetExitCode(&code));
    // The 0 given to Terminate does not come back. The "cmd" process reports the signal that ended
    // its program in the manner of a shell: 128 + 9 = 137.
    EXPECT_EQ(code, 128u + SIGKILL);
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still answer,
    // so -1 also shows that the program was collected.
    EXPECT_EQ(kill(static_cast<pid_t>(child), 0), -1);
    EXPECT_TRUE(process.CloseProcessHandle(&error));
    EXPECT_TRUE(process.CloseThreadHandle(&error));
    EXPECT_FALSE(process.HasProcessHandle());
    EXPECT_FALSE(opened.Open(child, &error));
    EXPECT_EQ(error, static_cast<platform::ErrorCode>(ESRCH));
}

// Whether the process is gone: no such process, or one that has ended and
// waits only to be collected.
bool Gone(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The name stands in parentheses and may itself contain one, so the search starts from the
    // end. For "12 (a) b) Z 1" the last parenthesis is followed by the state Z, while the first is
    // followed by a piece of the name.
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

// Checks every 10 ms and once more after the last sleep, so an end during that sleep still counts.
// With 3000 that makes up to 301 checks.
bool GoneWithin(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (Gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Gone(pid);
}

// A host killed outright takes the "cmd" process, its program and what the
// program started in the background with it.
TEST_F(ProcessPosixTest, ChildrenEndWithAKilledHost) {
    WriteTool(work_ / "hang.exe", "hang");
    // The pid of the background sleep is written before the exec, so bg.pid is complete by the
    // time hang.exe announces itself. The exec keeps the pid, which leaves the announced program a
    // direct child of the "cmd" process.
    WriteFile(work_ / "group.exe", "#!/bin/sh\nsleep 60 &\necho $! > bg.pid\nexec ./hang.exe\n");
    fs::permissions(work_ / "group.exe", fs::perms::owner_all);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        if (chdir(work_.c_str()) == 0) {
            // The hook in the new copy reads this variable and plays the host. The scripts further
            // down set it again to their own mode.
            setenv("LA_TEST_CHILD", "host", 1);
            const std::string self = SelfPath();
            execl(self.c_str(), self.c_str(), "group.exe > \"out.txt\"", static_cast<char*>(nullptr));
        }
        // Reached only when the folder change or the exec failed. The forked copy must not return
        // into the test framework and run the remaining tests a second time.
        _exit(127);
    }
    const pid_t program = static_cast<pid_t>(AwaitAnnouncedPid(work_ / "out.txt"));
    ASSERT_NE(program, 0);
    uint32_t cmdPid = 0;
    // The host reports nothing about its child, so the pid of the "cmd" process is read as the
    // parent of the announced program.
    ASSERT_TRUE(platform::ParseProcStatParent(ReadFile("/proc/" + std::to_string(program) + "/stat"), &cmdPid));
    const pid_t cmd = static_cast<pid_t>(cmdPid);
    const pid_t background = static_cast<pid_t>(std::stol(ReadFile(work_ / "bg.pid")));
    EXPECT_EQ(getpgid(program), cmd) << "the program is in the group of its cmd process";
    // The host was forked from this test and shares its group, so getpgrp here stands for the
    // host's group as well.
    EXPECT_NE(getpgid(cmd), getpgrp()) << "not in the host's own group";

    // SIGKILL cannot be caught, so no code of the host gets to run. Its descendants have to end
    // without its help.
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    EXPECT_TRUE(GoneWithin(cmd, 3000));
    EXPECT_TRUE(GoneWithin(program, 3000));
    EXPECT_TRUE(GoneWithin(background, 3000));
    // If a check above failed, this ends what is left. For processes already gone the call only
    // fails.
    for (pid_t pid : {program, background, cmd}) kill(pid, SIGKILL);
}

// The parent-death signal also comes when the thread that started a child
// ends: a host calling from short-lived threads keeps its children.
TEST_F(ProcessPosixTest, ChildrenOutliveTheThreadThatStartedThem) {
    WriteTool(work_ / "hang.exe", "hang");
    // The object lives outside the thread, so only the thread ends and not the owner of the child.
    std::unique_ptr<platform::Process> process;
    pid_t program = 0;
    // The thread ends once the program runs, long after its "cmd" process
    // asked for the signal.
    std::thread starter([&] {
        process.reset(new platform::Process);
        platform::ErrorCode error = 0;
        EXPECT_TRUE(process->Start("cmd.exe /C hang.exe > \"out.txt\"", work_.string(), &error)) << error;
        program = static_cast<pid_t>(AwaitAnnouncedPid(work_ / "out.txt"));
    });
    // The join also makes the pid stored by the thread readable here.
    starter.join();
    ASSERT_NE(program, 0);
    // A signal caused by the end of the thread gets time to arrive before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Gone(static_cast<pid_t>(process->Id())));
    EXPECT_FALSE(Gone(program));
    EXPECT_EQ(process->Wait(50), platform::Process::WaitResult::TimedOut);

    platform::OpenedProcess opened;
    platform::ErrorCode error = 0;
    ASSERT_TRUE(opened.Open(static_cast<uint32_t>(program), &error)) << error;
    EXPECT_TRUE(opened.Terminate(0, &error));
    EXPECT_EQ(process->Wait(30000), platform::Process::WaitResult::Exited);
    uint32_t code = 0;
    EXPECT_TRUE(process->GetExitCode(&code));
    EXPECT_EQ(code, 128u + SIGKILL) << "the cmd process ended with its program, not by its own signal";
}

TEST_F(ProcessPosixTest, TerminateEndsTheCmdProcessItself) {
    WriteTool(work_ / "hang.exe", "hang");
    platform::Process process;
    platform::ErrorCode error = 0;
    ASSERT_TRUE(process.Start("cmd.exe /C hang.exe > \"out.txt\"", work_.string(), &error));
    pid_t program = static_cast<pid_t>(AwaitAnnouncedPid(work_ / "out.txt"));
    ASSERT_NE(program, 0);

    EXPECT_TRUE(process.Terminate(0, &error)) << error;
    EXPECT_EQ(process.Wait(30000), platform::Process::WaitResult::Exited);
    // The process has ended and been waited for, so there is nothing left to terminate.
    EXPECT_FALSE(process.Terminate(0, &error));
    // As on Windows, the program of a terminated cmd.exe goes on running.
    EXPECT_EQ(kill(program, 0), 0);
    // Nothing else would end the program before its sleep of 60 seconds is over.
    kill(program, SIGKILL);
}

TEST_F(ProcessPosixTest, ClosingARunningProcessLeavesNoZombie) {
    WriteTool(work_ / "hang.exe", "hang");
    WriteTool(work_ / "exit3.exe", "exit3");
    platform::Process process;
    platform::ErrorCode error = 0;
    ASSERT_TRUE(process.Start("cmd.exe /C hang.exe > \"out.txt\"", work_.string(), &error));
    // Both pids are taken before the handles are closed, since the object is no use for finding
    // them afterwards.
    pid_t cmd = static_cast<pid_t>(process.Id());
    pid_t program = static_cast<pid_t>(AwaitAnnouncedPid(work_ / "out.txt"));
    ASSERT_NE(program, 0);
    EXPECT_TRUE(process.CloseProcessHandle(&error));
    EXPECT_TRUE(process.CloseThreadHandle(&error));
    // The "cmd" process ends with its program, now that no handle refers to it any more.
    kill(program, SIGKILL);
    // Wait until the "cmd" process has ended and is a zombie.
    bool zombie = false;
    for (int i = 0; i < 1000 && !zombie; ++i) {
        std::string stat = ReadFile("/proc/" + std::to_string(cmd) + "/stat");
        size_t close = stat.rfind(')');
        // Gone would not do here, because it also accepts a process that has vanished. This loop
        // must see the zombie itself, or the check after it would prove nothing.
        zombie = close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
        if (!zombie) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(zombie);
    // Any later use of the layer collects it.
    EXPECT_EQ(RunToEnd("cmd.exe /C exit3.exe", work_), 3u);
    // Had the zombie still been there, this call would have collected it and returned its pid.
    EXPECT_EQ(waitpid(cmd, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessPosixTest, StartFailsBeforeAnyChildExists) {
    WriteFile(root_ / "file", "x");
    struct Row {
        std::string line;
        fs::path workDir;
        platform::ErrorCode error;
    };
    // The first two rows fail on the working folder, which is missing or is a plain file. The last
    // two fail on the line, which holds a second command or does not begin with cmd.exe. Each
    // error comes from Start itself and not from an exit code.
    const Row rows[] = {
        {"cmd.exe /C prog", root_ / "missing", ENOENT},
        {"cmd.exe /C prog", root_ / "file", ENOTDIR},
        {"cmd.exe /C prog & other", work_, EINVAL},
        {"/bin/sh -c prog", work_, EINVAL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line + " in " + row.workDir.string());
        platform::Process process;
        platform::ErrorCode error = 0;
        EXPECT_FALSE(process.Start(row.line, row.workDir.string(), &error));
        EXPECT_EQ(error, row.error);
        EXPECT_FALSE(process.HasProcessHandle());
        EXPECT_FALSE(process.HasThreadHandle());
        // With no process behind the object the wait reports failure, even with a limit of 0, and
        // not a timeout.
        EXPECT_EQ(process.Wait(0), platform::Process::WaitResult::Failed);
    }
}

TEST_F(ProcessPosixTest, ShellLineRunsArchiveLineInItsFolderAndDrains) {
    // The blank in the folder name checks that the quoted program path stays in one piece.
    fs::path tools = root_ / "tools dir";
    fs::path out = root_ / "out";
    fs::create_directories(tools);
    fs::create_directories(out);
    WriteTool(tools / "bsdtar.exe", "pack");
    // Created out of order on purpose for the pattern 12_*.xml: the matches must come sorted, 12_a
    // before 12_b. 312_a.xml has the text only in its middle and 12_c.txt has another ending, so
    // neither may appear.
    for (const char* name : {"12_b.xml", "12_a.xml", "312_a.xml", "12_c.txt"}) {
        WriteFile(work_ / name, "<x/>");
    }
    struct Row {
        const char* pattern;
        std::string expectedFiles;
    };
    const Row rows[] = {
        {"12_*.xml", "arg:12_a.xml\narg:12_b.xml\n"},
        {"99_*.xml", "arg:99_*.xml\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        fs::path archive = out / "12_kr-statinfo-2024-01-02-03-04-05-6.tgz_not_done";
        std::string line =
            "\" \"" + (tools / "bsdtar.exe").string() + "\" czf \"" + archive.string() + "\" " + row.pattern + " \"";
        platform::ShellRun run;
        EXPECT_TRUE(platform::RunShellLine(line, work_.string(), 30000, 0, &run));
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(run.haveExitCode);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.output, "") << "nothing kept with no room";
        EXPECT_EQ(ReadFile(archive), "cwd:" + fs::canonical(work_).string() + "\narg:czf\narg:" + archive.string() +
                                         "\n" + row.expectedFiles);
    }
    platform::ShellRun run;
    EXPECT_FALSE(platform::RunShellLine("prog & other", work_.string(), 30000, 0, &run));
    EXPECT_FALSE(platform::RunShellLine("prog", (root_ / "missing").string(), 30000, 0, &run));
}

// The archiver's run is bounded like every child, reports its exit status,
// keeps at most the output asked for and never reads the host's input.
TEST_F(ProcessPosixTest, ShellLineIsBoundedAndReportsItsEnd) {
    WriteTool(work_ / "tool.exe", "report", "t");
    WriteTool(work_ / "fail.exe", "exit3");
    WriteTool(work_ / "hang.exe", "hang");
    WriteTool(work_ / "cat.exe", "cat");
    struct Row {
        const char* line;
        size_t maxOutput;
        bool timedOut;
        uint32_t exitCode;
        std::string output;
    };
    const Row rows[] = {
        {"tool.exe a", 1000, false, 0, "tag:t\narg:a\n"},
        {"tool.exe a", 8, false, 0, "tag:t\nar"},
        {"fail.exe", 1000, false, 3, ""},
        {"cat.exe", 1000, false, 0, ""},  // the null device, not the host's input
    };
    // The host's own standard input holds text that must reach no child.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], "host input\n", 11), 11);
    const int savedInput = dup(0);
    dup2(input[0], 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        platform::ShellRun run;
        ASSERT_TRUE(platform::RunShellLine(row.line, work_.string(), 30000, row.maxOutput, &run));
        EXPECT_EQ(run.timedOut, row.timedOut);
        EXPECT_TRUE(run.haveExitCode);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.output, row.output);
    }
    dup2(savedInput, 0);
    close(savedInput);
    close(input[0]);
    close(input[1]);

    const auto started = std::chrono::steady_clock::now();
    platform::ShellRun run;
    ASSERT_TRUE(platform::RunShellLine("hang.exe", work_.string(), 300, 1000, &run));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.haveExitCode);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the hung program is ended at the bound";
    const std::string pidText = run.output.substr(0, run.output.find('\n'));
    ASSERT_EQ(pidText.compare(0, 4, "pid:"), 0) << run.output;
    const pid_t hung = static_cast<pid_t>(std::stoi(pidText.substr(4)));
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone =
            kill(hung, 0) != 0 || ReadFile("/proc/" + std::to_string(hung) + "/stat").find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the program itself is killed, not only cmd.exe";
}

namespace {
bool StopAfterFlag(void* flag) { return *static_cast<std::atomic<bool>*>(flag); }
}  // namespace

// A stop request ends the wait within a slice, long before the bound.
TEST_F(ProcessPosixTest, WaitEndsOnStopRequest) {
    WriteTool(work_ / "hang.exe", "hang");
    platform::Process process;
    platform::ErrorCode error = 0;
    ASSERT_TRUE(process.Start("cmd.exe /C hang.exe > \"" + (work_ / "out").string() + "\"", work_.string(), &error));
    std::atomic<bool> stop{false};
    EXPECT_EQ(process.Wait(300, StopAfterFlag, &stop), platform::Process::WaitResult::TimedOut);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(process.Wait(60000, StopAfterFlag, &stop), platform::Process::WaitResult::Stopped);
    const auto took = std::chrono::steady_clock::now() - started;
    setter.join();
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    // The program itself, or it would hold the test's output for a minute.
    const uint32_t program = AwaitAnnouncedPid(work_ / "out");
    ASSERT_NE(program, 0u);
    kill(static_cast<pid_t>(program), SIGKILL);
    EXPECT_TRUE(process.Terminate(0, &error));
    EXPECT_EQ(process.Wait(30000), platform::Process::WaitResult::Exited);
}

TEST_F(ProcessPosixTest, ConcurrentStartsKeepTheirOwnFilesAndFolders) {
    const int kThreads = 4;
    std::vector<fs::path> folders;
    for (int i = 0; i < kThreads; ++i) {
        folders.push_back(root_ / ("w" + std::to_string(i)));
        fs::create_directories(folders.back());
        WriteTool(folders.back() / "tool.exe", "report", std::to_string(i));
    }
    std::vector<std::thread> threads;
    std::vector<int> codes(kThreads, -1);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            platform::Process process;
            platform::ErrorCode error = 0;
            if (process.Start("cmd.exe /C tool.exe x > \"out.txt\" 2> \"err.txt\"", folders[i].string(), &error) &&
                process.Wait(30000) == platform::Process::WaitResult::Exited) {
                uint32_t code = 0;
                codes[i] = process.GetExitCode(&code) ? static_cast<int>(code) : -2;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(codes[i], 0);
        EXPECT_EQ(ReadFile(folders[i] / "out.txt"), "tag:" + std::to_string(i) + "\narg:x\n");
    }
}

TEST(ParseProcStatParentTest, ReadsAfterTheLastParenthesis) {
    struct Row {
        const char* text;
        bool ok;
        uint32_t parent;
    };
    const Row rows[] = {
        {"1 (systemd) S 0 1 1 0 -1", true, 0},
        {"42 (a b) R 7 42 42", true, 7},
        {"43 (x) (y)) S 9 43", true, 9},
        {"44 (:) 1 2) Z 1\n", true, 1},
        {"45 (x) S", false, 0},
        {"46 (x) S abc", false, 0},
        {"47 (x) S 12x", false, 0},
        {"48 (x) S 99999999999", false, 0},
        {"no parenthesis 1 2", false, 0},
        {"", false, 0},
    };
    for (const Row& row : rows) {
        uint32_t parent = 12345;
        EXPECT_EQ(platform::ParseProcStatParent(row.text, &parent), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(parent, row.parent) << row.text;
        }
    }
}

}  // namespace
