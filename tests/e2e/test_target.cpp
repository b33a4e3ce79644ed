// The C++ side of the end-to-end test target: runs target.sh with fork/exec
// and reads its KEY=VALUE lines. Test code only, POSIX only.
#include "test_target.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef LA_TEST_TARGET_SCRIPT
#error "LA_TEST_TARGET_SCRIPT must name tests/e2e/target/target.sh (absolute path)"
#endif

namespace {

// target.sh's exit code for "this machine cannot host a target".
constexpr int kExitSkip = 77;

// Held for the write in Start() and the copy in SkipReason().
std::mutex skipMutex;
// Lives outside TestTarget because a skipped Start() returns null and leaves no object to ask. A
// later Start() that succeeds does not clear it.
std::string skipReason;

// Sole owner of one descriptor, -1 meaning none. A copy would close the same number twice, and the
// second close could hit a descriptor opened since. The destructor closes the parent's pipe ends
// when RunCaptured throws.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }

private:
    int fd_;
};

void MakePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    // O_CLOEXEC keeps these ends out of the program that is run, while the dup2 copies on 0, 1 and
    // 2 lose the flag and survive. Without it the child would hold a write end of its own stdin
    // and never see end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
}

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

CapturedRun RunCaptured(const std::vector<std::string>& argv, const std::string& stdinText,
                        const std::string& workDir) {
    if (argv.empty()) throw std::runtime_error("RunCaptured: no program");
    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite, execRead, execWrite;
    MakePipe(inRead, inWrite);
    MakePipe(outRead, outWrite);
    MakePipe(errRead, errWrite);
    MakePipe(execRead, execWrite);  // carries errno when exec fails

    // Filled before the fork, so the child allocates nothing between fork and exec. The pointers
    // borrow argv's strings, which must stay alive until then.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::dup2(inRead.Get(), 0);
        ::dup2(outWrite.Get(), 1);
        ::dup2(errWrite.Get(), 2);
        ::signal(SIGPIPE, SIG_DFL);
        int error = 0;
        // A failed chdir skips the exec and is reported like a failed exec, so the program never
        // runs in the wrong folder.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
            error = errno;
        } else {
            ::execvp(args[0], args.data());
            error = errno;
        }
        ssize_t ignored = ::write(execWrite.Get(), &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    // The parent must drop its copies of the child's ends. With execWrite open, the next read
    // would block after a good exec; with outWrite or errWrite open, the loop below would never
    // see end of file.
    inRead.Close();
    outWrite.Close();
    errWrite.Close();
    execWrite.Close();

    int execError = 0;
    ssize_t n;
    // Waits until the exec is decided: success closes the last write end and read returns 0,
    // failure delivers one whole int.
    do {
        n = ::read(execRead.Get(), &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        int status;
        // Collect the failed child before throwing, so that no zombie stays behind.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(execError));
    }

    // Feed stdin and drain both streams together, so that no pipe fills up.
    CapturedRun result;
    size_t written = 0;
    if (stdinText.empty()) inWrite.Close();
    // If the child exits without reading its input, a write would end the test process by SIGPIPE.
    // While ignored, the write fails with EPIPE and the input end is closed instead. The setting
    // is process-wide, so the old one is put back after the loop.
    void (*oldPipe)(int) = ::signal(SIGPIPE, SIG_IGN);
    // Runs until both streams reach end of file, not until the child exits: a background process
    // that inherited one of them keeps the loop waiting.
    while (outRead.Get() >= 0 || errRead.Get() >= 0) {
        pollfd fds[3];
        int count = 0;
        // Closed streams are left out of fds, so positions shift: once stdout has ended, stderr is
        // at 0 and stdin at 1. An index of -1 means not polled this round.
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (outRead.Get() >= 0) {
            outIndex = count;
            fds[count++] = {outRead.Get(), POLLIN, 0};
        }
        if (errRead.Get() >= 0) {
            errIndex = count;
            fds[count++] = {errRead.Get(), POLLIN, 0};
        }
        if (inWrite.Get() >= 0) {
            inIndex = count;
            fds[count++] = {inWrite.Get(), POLLOUT, 0};
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buffer[4096];
        auto drain = [&](int index, Fd& fd, std::string& sink) {
            // Tests for any event, not just POLLIN: a hang-up may come alone as POLLHUP, and the
            // read that follows returns 0 and closes the stream.
            if (index < 0 || fds[index].revents == 0) return;
            const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
            if (got > 0)
                sink.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                fd.Close();
        };
        drain(outIndex, outRead, result.out);
        drain(errIndex, errRead, result.err);
        if (inIndex >= 0 && fds[inIndex].revents != 0) {
            const ssize_t put = ::write(inWrite.Get(), stdinText.data() + written, stdinText.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put < 0 && errno != EINTR) inWrite.Close();
            if (written == stdinText.size()) inWrite.Close();
        }
    }
    inWrite.Close();
    ::signal(SIGPIPE, oldPipe);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::unique_ptr<TestTarget> TestTarget::Start(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv = {"/bin/bash", LA_TEST_TARGET_SCRIPT, "start",
                                     // A test binary that dies still gets its target stopped.
                                     "--owner-pid", std::to_string(::getpid())};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    const CapturedRun run = RunCaptured(argv);
    // The one nonzero code that is not an error: the script's stderr becomes the skip reason.
    // Other nonzero codes throw.
    if (run.exitCode == kExitSkip) {
        std::lock_guard<std::mutex> lock(skipMutex);
        skipReason = Trim(run.err);
        return nullptr;
    }
    if (run.exitCode != 0) {
        throw std::runtime_error("target.sh start failed (exit " + std::to_string(run.exitCode) +
                                 "): " + Trim(run.err));
    }
    std::unique_ptr<TestTarget> target(new TestTarget());
    size_t begin = 0;
    while (begin < run.out.size()) {
        size_t end = run.out.find('\n', begin);
        // The last line counts even without a newline.
        if (end == std::string::npos) end = run.out.size();
        const std::string line = run.out.substr(begin, end - begin);
        begin = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw std::runtime_error("target.sh start printed a line without KEY=: " + line.substr(0, 40));
        }
        // Splits at the first '=', so A=b=c stores b=c under A, and A= stores an empty value. A
        // repeated key keeps its last value.
        target->values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!target->Has("TARGET_DIR")) throw std::runtime_error("target.sh start printed no TARGET_DIR");
    // Set only once TARGET_DIR is known, because Stop() passes it to the script. After a throw
    // above, the destructor's Stop() returns at once.
    target->running_ = true;
    return target;
}

std::string TestTarget::SkipReason() {
    std::lock_guard<std::mutex> lock(skipMutex);
    return skipReason;
}

// An exception leaving a destructor would end the test program, so a failed stop is only printed.
TestTarget::~TestTarget() {
    try {
        Stop();
    } catch (const std::exception& e) {
        std::cerr << "test target: " << e.what() << std::endl;
    }
}

std::string TestTarget::Get(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) throw std::out_of_range("the test target has no value " + key);
    return it->second;
}

bool TestTarget::Has(const std::string& key) const { return values_.count(key) != 0; }

void TestTarget::Rekey() { Rekey(""); }

// An empty keyType leaves the option out. The script's output is not parsed, so Get() keeps
// answering with what start printed.
void TestTarget::Rekey(const std::string& keyType) {
    std::vector<std::string> argv = {"/bin/bash", LA_TEST_TARGET_SCRIPT, "rekey", Get("TARGET_DIR")};
    if (!keyType.empty()) {
        argv.push_back("--host-key-type");
        argv.push_back(keyType);
    }
    const CapturedRun run = RunCaptured(argv);
    if (run.exitCode != 0) throw std::runtime_error("target.sh rekey failed: " + Trim(run.err));
}

void TestTarget::Stop() {
    if (!running_) return;
    // Cleared before the script runs, so the destructor does not repeat a stop that threw.
    running_ = false;
    const CapturedRun run = RunCaptured({"/bin/bash", LA_TEST_TARGET_SCRIPT, "stop", Get("TARGET_DIR")});
    if (run.exitCode != 0) throw std::runtime_error("target.sh stop failed: " + Trim(run.err));
}

std::string TestTarget::PlinkPath() const { return Get("PLINK_DIR") + "/TarvenholtPlink.exe"; }

// Empty argv or a failed fork leaves pid_ at -1, and End() then does nothing. A failed exec is not
// reported here: the child just exits with 127.
Spawned::Spawned(const std::string& program, const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(program.c_str(), args.data());
        ::_exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first and End() can signal
    // it at once.
    if (pid_ > 0) ::setpgid(pid_, pid_);
}

void Spawned::End() {
    // The guard matters because of the negated pid below: 0 would signal the test's own group, and
    // -1 would turn into process 1.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool WaitFor(const std::function<bool()>& condition) {
    // 200 pauses of 25 ms make the 5 s; time spent inside condition comes on top. The call after
    // the loop sees what changed during the last pause.
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}
