// POSIX implementation of process.h. Only POSIX process code lives here. There
// is no cmd.exe and no shell: a forked child plays cmd.exe for the plan that
// ParseCmdLine made (working folder, redirections, "y" on stdin) and starts
// the program as its own child, so the kill of "the first child of cmd.exe"
// hits the program, as on Windows.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cmdline.h"
#include "platform/posix/procstat.h"

namespace platform {

namespace {

// Everything the forked code reads, prepared before fork: after fork in a
// multi-threaded host only async-signal-safe calls are allowed (no malloc).
struct ChildSpec {
    std::string workDir;
    std::string program;  // resolved path; empty when nothing was found
    std::vector<std::string> argStore;
    std::vector<char*> argv;
    std::string stdoutFile;
    std::string stderrFile;
    bool echoY = false;
    int stdoutFd = -1;  // the caller's pipe as standard output, or -1
    std::string notFoundMessage;
    int maxFd = 1024;
    pid_t hostPid = -1;
};

// cmd.exe's own wording, so the error files read as on Windows.
const char kPathNotFound[] = "The system cannot find the path specified.\r\n";
const char kAccessDenied[] = "Access is denied.\r\n";
const char kCannotExecute[] = "The system cannot execute the specified program.\r\n";
const char kFeed[] = "y\r\n";

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void WriteToFd(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

void CloseFrom(int lowest, int maxFd) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0U) == 0) {
        return;
    }
#endif
    for (int fd = lowest; fd < maxFd; ++fd) {
        close(fd);
    }
}

// Handlers and ignored signals of the host must not reach the programs.
void ResetSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            sigaction(sig, &action, nullptr);  // reserved numbers just fail
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Puts fd at target for the exec; dup2 onto itself would keep FD_CLOEXEC.
void MoveFd(int fd, int target) {
    if (fd == target) {
        fcntl(fd, F_SETFD, 0);
    } else {
        dup2(fd, target);
    }
}

int OpenRedirect(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The children of a host end with it, as they do in the job object of the
// Windows build. The "cmd.exe" child leads a process group of its own that
// its program and the program's children join, and asks for kHostGoneSignal
// when its parent ends. The kernel sends that signal when the *thread* that
// started the child ends, too, which a host calling from short-lived threads
// does at any time: the child is then handed to another thread of the same
// host and getppid() still names the host. Only a parent that is no longer
// the host ends the group.
const int kHostGoneSignal = SIGUSR2;
pid_t childsHost = -1;  // set in the "cmd.exe" child only

void EndGroupIfHostGone(int) {
    if (getppid() != childsHost) kill(0, SIGKILL);
}

void EndWithTheHost(pid_t hostPid) {
    // Outside a group of its own, the group to end would be the host's.
    if (setpgid(0, 0) != 0) return;
    childsHost = hostPid;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = EndGroupIfHostGone;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kHostGoneSignal, &action, nullptr);
    prctl(PR_SET_PDEATHSIG, kHostGoneSignal);
    // The host may have ended before the request was made.
    if (getppid() != hostPid) _exit(1);
}

// The "cmd.exe" process: async-signal-safe calls only.
[[noreturn]] void RunCmdChild(const ChildSpec& spec) {
    ResetSignals();
    EndWithTheHost(spec.hostPid);
    if (spec.stdoutFd >= 0) {
        MoveFd(spec.stdoutFd, 1);
    }
    CloseFrom(3, spec.maxFd);  // nothing of the host is inherited
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            open("/dev/null", O_RDWR);  // takes the lowest free number: fd
        }
    }
    if (chdir(spec.workDir.c_str()) != 0) {
        WriteToFd(2, kPathNotFound);
        _exit(1);
    }
    int outFd = -1;
    int errFd = -1;
    if (!spec.stdoutFile.empty()) {
        outFd = OpenRedirect(spec.stdoutFile);
        if (outFd < 0) {
            WriteToFd(2, errno == EACCES ? kAccessDenied : kPathNotFound);
            _exit(1);
        }
    }
    if (!spec.stderrFile.empty()) {
        errFd = OpenRedirect(spec.stderrFile);
        if (errFd < 0) {
            WriteToFd(2, errno == EACCES ? kAccessDenied : kPathNotFound);
            _exit(1);
        }
    }
    const int errTarget = errFd >= 0 ? errFd : 2;
    if (spec.program.empty()) {
        WriteAll(errTarget, spec.notFoundMessage.data(), spec.notFoundMessage.size());
        _exit(1);
    }
    int feed[2] = {-1, -1};
    if (spec.echoY && pipe2(feed, O_CLOEXEC) != 0) {
        _exit(1);
    }

    pid_t program = fork();
    if (program < 0) {
        WriteToFd(errTarget, kCannotExecute);
        _exit(1);
    }
    if (program == 0) {
        if (spec.echoY) {
            MoveFd(feed[0], 0);
        } else {
            // The host's own standard input never reaches a program: the
            // SSH client would forward it to the remote command.
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0) {
                MoveFd(null, 0);
                if (null != 0) close(null);
            }
        }
        if (outFd >= 0) {
            MoveFd(outFd, 1);
        }
        if (errFd >= 0) {
            MoveFd(errFd, 2);
        }
        execv(spec.program.c_str(), spec.argv.data());
        WriteToFd(2, kCannotExecute);
        _exit(1);
    }

    // A program that ends without reading must not kill us with SIGPIPE.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    if (spec.echoY) {
        close(feed[0]);
        WriteAll(feed[1], kFeed, sizeof(kFeed) - 1);
        close(feed[1]);
    }
    if (outFd >= 0) {
        close(outFd);
    }
    if (errFd >= 0) {
        close(errFd);
    }
    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) {
            _exit(1);
        }
    }
    if (WIFEXITED(status)) {
        _exit(WEXITSTATUS(status));
    }
    _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
}

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

bool NeedsExpansion(const CmdPlan& plan) {
    for (size_t i = 0; i < plan.args.size(); ++i) {
        if (!plan.argQuoted[i] && plan.args[i].find_first_of("*?") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Processes whose handle was closed while they still ran; reaped later so
// that a long-lived host collects no zombies.
std::mutex orphanMutex;
std::vector<pid_t> orphans;

void ReapOrphans() {
    std::lock_guard<std::mutex> lock(orphanMutex);
    orphans.erase(std::remove_if(orphans.begin(), orphans.end(),
                                 [](pid_t pid) {
                                     int status = 0;
                                     return waitpid(pid, &status, WNOHANG) != 0;
                                 }),
                  orphans.end());
}

void AddOrphan(pid_t pid) {
    std::lock_guard<std::mutex> lock(orphanMutex);
    orphans.push_back(pid);
}

// Resolves and expands the plan, checks the folder, then forks the "cmd.exe"
// child. -1 with *error set when nothing could be started.
pid_t StartChild(const CmdPlan& plan, const std::string& workDir, int stdoutFd, ErrorCode* error) {
    struct stat info;
    if (stat(workDir.c_str(), &info) != 0) {
        *error = static_cast<ErrorCode>(errno);
        return -1;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = ENOTDIR;
        return -1;
    }
    ChildSpec spec;
    spec.workDir = workDir;
    if (workDir[0] != '/') {
        // The program path must stay valid after the child's chdir.
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            *error = static_cast<ErrorCode>(errno);
            return -1;
        }
        spec.workDir = std::string(cwd) + "/" + workDir;
    }
    const char* pathList = std::getenv("PATH");
    spec.program = ResolveProgram(plan.program, spec.workDir, pathList ? pathList : "/usr/bin:/bin", IsExecutableFile);
    spec.notFoundMessage = "'" + plan.program +
                           "' is not recognized as an internal or external command,\r\n"
                           "operable program or batch file.\r\n";
    std::vector<std::string> args = plan.args;
    if (NeedsExpansion(plan)) {
        args = ExpandWildcards(plan.args, plan.argQuoted, ListFolder(spec.workDir));
    }
    spec.argStore.push_back(plan.program);
    spec.argStore.insert(spec.argStore.end(), args.begin(), args.end());
    for (std::string& arg : spec.argStore) {
        spec.argv.push_back(&arg[0]);
    }
    spec.argv.push_back(nullptr);
    spec.stdoutFile = plan.stdoutFile;
    spec.stderrFile = plan.stderrFile;
    spec.echoY = plan.echoY;
    spec.stdoutFd = stdoutFd;
    long openMax = sysconf(_SC_OPEN_MAX);
    spec.maxFd = static_cast<int>(std::min(std::max(openMax, 256L), 65536L));
    spec.hostPid = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        *error = static_cast<ErrorCode>(errno);
        return -1;
    }
    if (pid == 0) {
        RunCmdChild(spec);
    }
    return pid;
}

// Slice of a wait between two stop checks.
const int kStopCheckSliceMs = 200;

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Sleeps until the child behind pidfd ends or ms pass; without a pidfd
// (an old kernel) in short steps instead.
void SleepOnChild(int pidfd, int ms) {
    if (pidfd >= 0) {
        struct pollfd watched = {pidfd, POLLIN, 0};
        poll(&watched, 1, ms);  // EINTR only shortens the sleep
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
}

}  // namespace

// ---------------------------------------------------------------- Process

struct Process::Impl {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the child has ended
    bool processOpen = false;
    bool threadOpen = false;
    bool reaped = false;
    bool haveExitCode = false;
    uint32_t exitCode = 0;

    void Reaped(int status) {
        reaped = true;
        haveExitCode = true;
        if (WIFEXITED(status)) {
            exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            exitCode = 128U + static_cast<uint32_t>(WTERMSIG(status));
        } else {
            haveExitCode = false;
        }
    }
};

Process::Process() : impl_(new Impl) {}

Process::~Process() {
    if (impl_->processOpen) {
        ErrorCode ignored = 0;
        CloseProcessHandle(&ignored);
    }
}

bool Process::Start(const std::string& commandLine, const std::string& workDir, ErrorCode* error) {
    if (impl_->processOpen) {
        ErrorCode ignored = 0;
        CloseProcessHandle(&ignored);
    }
    *impl_ = Impl();
    ReapOrphans();
    CmdPlan plan = ParseCmdLine(commandLine);
    if (!plan.ok) {
        *error = EINVAL;
        return false;
    }
    pid_t pid = StartChild(plan, workDir, -1, error);
    if (pid < 0) {
        return false;
    }
    impl_->pid = pid;
    impl_->pidfd = OpenPidfd(pid);  // our unreaped child: the id cannot be reused yet
    impl_->processOpen = true;
    impl_->threadOpen = true;
    return true;
}

Process::WaitResult Process::Wait(uint32_t timeoutMs, StopCheck stop, void* context) {
    if (!impl_->processOpen) {
        return WaitResult::Failed;
    }
    if (impl_->reaped) {
        return WaitResult::Exited;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t result = waitpid(impl_->pid, &status, WNOHANG);
        if (result == impl_->pid) {
            impl_->Reaped(status);
            return WaitResult::Exited;
        }
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ECHILD) {
                // Reaped by someone else (a host ignoring SIGCHLD): it is gone.
                impl_->reaped = true;
                return WaitResult::Exited;
            }
            return WaitResult::Failed;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return WaitResult::TimedOut;
        }
        if (stop != nullptr && stop(context)) {
            return WaitResult::Stopped;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const int64_t slice = stop != nullptr ? kStopCheckSliceMs : INT_MAX;
        SleepOnChild(impl_->pidfd, static_cast<int>(std::min<int64_t>(left, slice)));
    }
}

uint32_t Process::Id() const { return impl_->pid > 0 ? static_cast<uint32_t>(impl_->pid) : 0; }

bool Process::GetExitCode(uint32_t* code) const {
    if (!impl_->haveExitCode) {
        return false;
    }
    *code = impl_->exitCode;
    return true;
}

// POSIX cannot choose the exit code of a killed process; it reads 128 + 9.
bool Process::Terminate(uint32_t /*exitCode*/, ErrorCode* error) {
    if (!impl_->processOpen) {
        *error = EBADF;
        return false;
    }
    if (impl_->reaped) {
        *error = ESRCH;
        return false;
    }
    if (kill(impl_->pid, SIGKILL) != 0) {
        *error = static_cast<ErrorCode>(errno);
        return false;
    }
    return true;
}

bool Process::HasProcessHandle() const { return impl_->processOpen; }

bool Process::HasThreadHandle() const { return impl_->threadOpen; }

bool Process::CloseProcessHandle(ErrorCode* error) {
    if (!impl_->processOpen) {
        *error = EBADF;
        return false;
    }
    if (!impl_->reaped) {
        int status = 0;
        pid_t result;
        do {
            result = waitpid(impl_->pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == impl_->pid) {
            impl_->Reaped(status);
        } else if (result == 0) {
            AddOrphan(impl_->pid);
        }
    }
    if (impl_->pidfd >= 0) {
        close(impl_->pidfd);
        impl_->pidfd = -1;
    }
    impl_->processOpen = false;
    ReapOrphans();
    return true;
}

bool Process::CloseThreadHandle(ErrorCode* error) {
    if (!impl_->threadOpen) {
        *error = EBADF;
        return false;
    }
    impl_->threadOpen = false;
    return true;
}

// -------------------------------------------------------- ProcessSnapshot

bool ParseProcStatParent(const std::string& statText, uint32_t* parentPid) {
    size_t close = statText.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    size_t pos = close + 1;
    auto skipBlanks = [&]() {
        while (pos < statText.size() && statText[pos] == ' ') {
            ++pos;
        }
    };
    skipBlanks();
    size_t stateStart = pos;
    while (pos < statText.size() && statText[pos] != ' ') {
        ++pos;
    }
    if (pos == stateStart) {
        return false;
    }
    skipBlanks();
    uint64_t value = 0;
    size_t digits = 0;
    while (pos < statText.size() && statText[pos] >= '0' && statText[pos] <= '9') {
        value = value * 10 + static_cast<uint64_t>(statText[pos] - '0');
        if (value > UINT32_MAX) {
            return false;
        }
        ++pos;
        ++digits;
    }
    if (digits == 0 || (pos < statText.size() && statText[pos] != ' ' && statText[pos] != '\n')) {
        return false;
    }
    *parentPid = static_cast<uint32_t>(value);
    return true;
}

namespace {

bool ReadSmallFile(const std::string& path, std::string* text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text->clear();
    char buffer[1024];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text->append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return !text->empty();
}

bool ParsePid(const char* name, uint32_t* pid) {
    uint64_t value = 0;
    if (*name == '\0') {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) {
            return false;
        }
    }
    *pid = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

struct ProcessSnapshot::Impl {
    bool open = false;
    std::vector<ProcessEntry> entries;
    size_t next = 0;
};

ProcessSnapshot::ProcessSnapshot() : impl_(new Impl) {}

ProcessSnapshot::~ProcessSnapshot() = default;

bool ProcessSnapshot::Take(ErrorCode* error) {
    *impl_ = Impl();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        *error = static_cast<ErrorCode>(errno);
        return false;
    }
    std::string stat;
    while (struct dirent* entry = readdir(proc)) {
        ProcessEntry process;
        if (!ParsePid(entry->d_name, &process.pid)) {
            continue;
        }
        // A process that ended since the listing is simply not in the snapshot.
        if (ReadSmallFile(std::string("/proc/") + entry->d_name + "/stat", &stat) &&
            ParseProcStatParent(stat, &process.parentPid)) {
            impl_->entries.push_back(process);
        }
    }
    closedir(proc);
    impl_->open = true;
    return true;
}

bool ProcessSnapshot::First(ProcessEntry* entry, ErrorCode* error) {
    if (!impl_->open) {
        *error = EBADF;
        return false;
    }
    if (impl_->entries.empty()) {
        *error = ENOENT;
        return false;
    }
    *entry = impl_->entries[0];
    impl_->next = 1;
    return true;
}

bool ProcessSnapshot::Next(ProcessEntry* entry) {
    if (!impl_->open || impl_->next >= impl_->entries.size()) {
        return false;
    }
    *entry = impl_->entries[impl_->next++];
    return true;
}

bool ProcessSnapshot::IsOpen() const { return impl_->open; }

bool ProcessSnapshot::Close(ErrorCode* error) {
    if (!impl_->open) {
        *error = EBADF;
        return false;
    }
    *impl_ = Impl();
    return true;
}

// ---------------------------------------------------------- OpenedProcess

struct OpenedProcess::Impl {
    bool open = false;
    pid_t pid = -1;
    int pidfd = -1;  // pins the process, so a reused id is never hit
};

OpenedProcess::OpenedProcess() : impl_(new Impl) {}

OpenedProcess::~OpenedProcess() {
    if (impl_->open) {
        ErrorCode ignored = 0;
        Close(&ignored);
    }
}

bool OpenedProcess::Open(uint32_t pid, ErrorCode* error) {
    if (impl_->open) {
        ErrorCode ignored = 0;
        Close(&ignored);
    }
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
        *error = EINVAL;
        return false;
    }
    // Like OpenProcess: fails for a process that is gone or not ours to end.
    if (kill(static_cast<pid_t>(pid), 0) != 0) {
        *error = static_cast<ErrorCode>(errno);
        return false;
    }
    impl_->pid = static_cast<pid_t>(pid);
#ifdef SYS_pidfd_open
    impl_->pidfd = static_cast<int>(syscall(SYS_pidfd_open, impl_->pid, 0));
    if (impl_->pidfd < 0) {
        if (errno != ENOSYS) {
            *error = static_cast<ErrorCode>(errno);
            return false;
        }
        impl_->pidfd = -1;
    }
#endif
    impl_->open = true;
    return true;
}

bool OpenedProcess::Terminate(uint32_t /*exitCode*/, ErrorCode* error) {
    if (!impl_->open) {
        *error = EBADF;
        return false;
    }
#ifdef SYS_pidfd_send_signal
    if (impl_->pidfd >= 0) {
        if (syscall(SYS_pidfd_send_signal, impl_->pidfd, SIGKILL, nullptr, 0) == 0) {
            return true;
        }
        if (errno != ENOSYS) {
            *error = static_cast<ErrorCode>(errno);
            return false;
        }
    }
#endif
    if (kill(impl_->pid, SIGKILL) != 0) {
        *error = static_cast<ErrorCode>(errno);
        return false;
    }
    return true;
}

bool OpenedProcess::IsOpen() const { return impl_->open; }

bool OpenedProcess::Close(ErrorCode* error) {
    if (!impl_->open) {
        *error = EBADF;
        return false;
    }
    if (impl_->pidfd >= 0) {
        close(impl_->pidfd);
    }
    *impl_ = Impl();
    return true;
}

// ------------------------------------------------------------ shell line

namespace {

// Ends the programs that the "cmd.exe" child started, then the child itself.
void KillShellTree(pid_t shell) {
    ProcessSnapshot snapshot;
    ErrorCode ignored = 0;
    ProcessEntry entry;
    if (snapshot.Take(&ignored) && snapshot.First(&entry, &ignored)) {
        do {
            if (entry.parentPid == static_cast<uint32_t>(shell)) kill(static_cast<pid_t>(entry.pid), SIGKILL);
        } while (snapshot.Next(&entry));
    }
    kill(shell, SIGKILL);
}

}  // namespace

bool RunShellLine(const std::string& shellLine, const std::string& workDir, uint32_t timeoutMs, size_t maxOutput,
                  ShellRun* run) {
    *run = ShellRun();
    CmdPlan plan = ParseCmdLine("cmd.exe /c " + shellLine);
    if (!plan.ok) {
        return false;
    }
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        return false;
    }
    ErrorCode error = 0;
    pid_t pid = StartChild(plan, workDir, output[1], &error);
    close(output[1]);
    if (pid < 0) {
        close(output[0]);
        return false;
    }
    const int pidfd = OpenPidfd(pid);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto msLeft = [&]() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left + 1, INT_MAX)));
    };
    // The output to its end, or until the bound passes.
    char buffer[4096];
    for (;;) {
        const int left = msLeft();
        if (left == 0) {
            run->timedOut = true;
            break;
        }
        struct pollfd readable = {output[0], POLLIN, 0};
        const int ready = poll(&readable, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the next round sees the bound
        ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const size_t room = maxOutput - std::min(maxOutput, run->output.size());
        run->output.append(buffer, std::min(room, static_cast<size_t>(got)));
    }
    // A program may close its output and still run: the wait is bounded too.
    int status = 0;
    for (;;) {
        pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid) break;
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) {
            status = -1;
            break;
        }
        if (run->timedOut || msLeft() == 0) {
            run->timedOut = true;
            KillShellTree(pid);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        SleepOnChild(pidfd, msLeft());
    }
    close(output[0]);
    if (pidfd >= 0) close(pidfd);
    if (!run->timedOut && status != -1 && WIFEXITED(status)) {
        run->haveExitCode = true;
        run->exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    }
    return true;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool ProcessAlive(uint32_t pid) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
