// Child processes, the way the Windows kernel offers them: a started command
// line with its own working folder, a bounded wait, a snapshot of all
// processes with their parents, and termination. The POSIX implementation
// interprets the small cmd.exe subset of cmdline.h instead of using a shell.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// GetLastError() on Windows, errno on POSIX.
using ErrorCode = uint32_t;

class Process {
public:
    Process();
    ~Process();  // closes what is still open, silently
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts commandLine (a full line such as "cmd.exe /C ...") with workDir
    // as the child's current directory, inheriting the caller's environment.
    // False, with *error set, when the process could not be created.
    bool Start(const std::string& commandLine, const std::string& workDir, ErrorCode* error);

    // Asked at least every 200 ms while a wait lasts; true ends the wait
    // with Stopped (the child still runs).
    using StopCheck = bool (*)(void* context);
    enum class WaitResult { Exited, TimedOut, Failed, Stopped };
    WaitResult Wait(uint32_t timeoutMs, StopCheck stop = nullptr, void* context = nullptr);
    uint32_t Id() const;
    // The exit code once Wait has returned Exited; false before, or when it
    // is unknown. On POSIX a process ended by signal S gives 128 + S.
    bool GetExitCode(uint32_t* code) const;

    // Ends the started process itself with exitCode.
    bool Terminate(uint32_t exitCode, ErrorCode* error);
    bool HasProcessHandle() const;
    bool HasThreadHandle() const;
    bool CloseProcessHandle(ErrorCode* error);
    bool CloseThreadHandle(ErrorCode* error);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The id of the calling process.
uint32_t CurrentProcessId();
// Whether a process of that id runs (or cannot be told apart from one that
// does: a process this one may not look at counts as alive).
bool ProcessAlive(uint32_t pid);

struct ProcessEntry {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
};

// A snapshot of all processes of the machine, walked like Toolhelp.
class ProcessSnapshot {
public:
    ProcessSnapshot();
    ~ProcessSnapshot();
    ProcessSnapshot(const ProcessSnapshot&) = delete;
    ProcessSnapshot& operator=(const ProcessSnapshot&) = delete;

    bool Take(ErrorCode* error);
    bool First(ProcessEntry* entry, ErrorCode* error);
    bool Next(ProcessEntry* entry);
    bool IsOpen() const;
    bool Close(ErrorCode* error);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A process opened by id with the right to terminate it.
class OpenedProcess {
public:
    OpenedProcess();
    ~OpenedProcess();
    OpenedProcess(const OpenedProcess&) = delete;
    OpenedProcess& operator=(const OpenedProcess&) = delete;

    bool Open(uint32_t pid, ErrorCode* error);
    bool Terminate(uint32_t exitCode, ErrorCode* error);
    bool IsOpen() const;
    bool Close(ErrorCode* error);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// How a shell line of RunShellLine ended.
struct ShellRun {
    bool timedOut = false;  // the bound passed: the line's programs were killed
    bool haveExitCode = false;
    uint32_t exitCode = 0;  // cmd.exe's, which is its last program's
    std::string output;     // standard output, at most maxOutput bytes kept
};

// Runs "cmd.exe /c " + shellLine with workDir as the child's current
// directory, the way _popen(shellLine, "r") would from that folder: reads the
// child's standard output to its end and waits for the child, for at most
// timeoutMs; then ends cmd.exe's children and cmd.exe. The child's standard
// input is the null device. False when the child or its pipe could not be
// started.
bool RunShellLine(const std::string& shellLine, const std::string& workDir, uint32_t timeoutMs, size_t maxOutput,
                  ShellRun* run);

}  // namespace platform
