// Win32 implementation of process.h. Only Windows process code lives here:
// the real cmd.exe runs every line, so nothing is interpreted on this side.
#include "platform/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// CreateProcessA takes the command line as a pointer to non-const characters, so each start gets
// its own zero-terminated copy.
std::vector<char> WritableLine(const std::string& line) {
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    return buffer;
}

bool CloseOwnedHandle(HANDLE* handle, ErrorCode* error) {
    if (*handle == nullptr) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    // The handle is forgotten below even when CloseHandle fails, so it is not closed twice: a
    // second call ends in ERROR_INVALID_HANDLE above.
    BOOL closed = CloseHandle(*handle);
    if (!closed) {
        *error = GetLastError();
    }
    *handle = nullptr;
    return closed != FALSE;
}

// Slice of a wait between two stop checks.
const DWORD kStopCheckSliceMs = 200;

// An inheritable handle of the null device, the standard input of every
// child: the host's own input must never reach the SSH client, which would
// forward it to the remote command.
HANDLE OpenNullInput() {
    SECURITY_ATTRIBUTES inherit;
    ZeroMemory(&inherit, sizeof inherit);
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    // A failure here is INVALID_HANDLE_VALUE, not null. The callers turn it into null, the one
    // value that CreateWithHandles leaves out of its handle list.
    return CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// An inheritable copy of one of the host's standard handles, or null.
HANDLE InheritableStdHandle(DWORD which) {
    // The host's own handle may not be inheritable, hence a duplicate made with the inherit flag.
    // The caller owns the copy and closes it once the child has been created.
    HANDLE handle = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// One job for every child of the process, and its handle is never closed:
// when the process ends in any way, the system closes it and the job kills
// whatever of the children is left, the programs of cmd.exe included.
HANDLE ChildrenJob() {
    // A static local is initialised once, even with several threads starting children. A failure
    // is kept as well: the job then stays null and later children run without one.
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectA(nullptr, nullptr);
        if (created == nullptr) return created;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // Without the kill-on-close limit the job would have no effect on the children, so it is
        // given up rather than kept half set up.
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(created);
            created = nullptr;
        }
        return created;
    }();
    return job;
}

// Starts line with the given standard handles; only those handles are
// inherited (a handle list), so no pipe of another collector's child leaks
// into this one and keeps it from ending. The child starts suspended until
// it is in the job, so that nothing it starts escapes it; where the job
// cannot take it (a host in a job of its own on an old system), it runs as
// it would without one.
bool CreateWithHandles(std::vector<char>& line, const std::string& workDir, HANDLE input, HANDLE output,
                       HANDLE errorOutput, PROCESS_INFORMATION* info, DWORD* error) {
    // Holds each non-null handle once: input 0x10 with output and error both 0x20 gives {0x10,
    // 0x20} and count 2. The attribute list refers to this array instead of copying it, so it must
    // live until DeleteProcThreadAttributeList.
    HANDLE list[3];
    DWORD count = 0;
    for (HANDLE handle : {input, output, errorOutput}) {
        bool seen = handle == nullptr;
        for (DWORD i = 0; i < count && !seen; ++i) seen = list[i] == handle;
        if (!seen) list[count++] = handle;
    }
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports in size how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        *error = GetLastError();
        return false;
    }
    if (count > 0 && !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                                count * sizeof(HANDLE), nullptr, nullptr)) {
        *error = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        return false;
    }
    STARTUPINFOEXA startup;
    ZeroMemory(&startup, sizeof startup);
    // The size of the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT tells
    // CreateProcessA that lpAttributeList follows the plain part.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errorOutput;
    startup.lpAttributeList = attributes;
    ZeroMemory(info, sizeof *info);
    // With no handle to pass, no list was set, and inheriting would then hand over every
    // inheritable handle of the host; so inheritance is switched off for count 0. The null
    // environment pointer gives the child the host's environment.
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, count > 0 ? TRUE : FALSE,
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, workDir.c_str(),
                                        &startup.StartupInfo, info);
    // Read before the attribute list is deleted, as a later call may change the last error.
    if (!started) *error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (started) {
        const HANDLE job = ChildrenJob();
        if (job != nullptr) AssignProcessToJobObject(job, info->hProcess);
        ResumeThread(info->hThread);
    }
    return started != FALSE;
}

// Takes both marks of a missing handle: CreateFileA fails with INVALID_HANDLE_VALUE,
// InheritableStdHandle with null.
void CloseIfOpen(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

// ---------------------------------------------------------------- Process

struct Process::Impl {
    // Null handles mean not started or already closed; the methods below test for that before they
    // use them.
    PROCESS_INFORMATION info{};
    bool haveExitCode = false;
    uint32_t exitCode = 0;
};

Process::Process() : impl_(new Impl) {}

// Closing the handles does not end the child. It runs on, at the latest until the host ends if the
// job took it.
Process::~Process() {
    ErrorCode ignored = 0;
    if (impl_->info.hProcess != nullptr) {
        CloseOwnedHandle(&impl_->info.hProcess, &ignored);
    }
    if (impl_->info.hThread != nullptr) {
        CloseOwnedHandle(&impl_->info.hThread, &ignored);
    }
}

bool Process::Start(const std::string& commandLine, const std::string& workDir, ErrorCode* error) {
    ErrorCode ignored = 0;
    // A second Start lets go of the earlier child without ending it, and drops its id and exit
    // code, so that a failed start leaves an empty object.
    if (impl_->info.hProcess != nullptr) {
        CloseOwnedHandle(&impl_->info.hProcess, &ignored);
    }
    if (impl_->info.hThread != nullptr) {
        CloseOwnedHandle(&impl_->info.hThread, &ignored);
    }
    *impl_ = Impl();
    std::vector<char> line = WritableLine(commandLine);
    HANDLE input = OpenNullInput();
    HANDLE output = InheritableStdHandle(STD_OUTPUT_HANDLE);
    HANDLE errorOutput = InheritableStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info;
    DWORD failure = 0;
    const bool started = CreateWithHandles(line, workDir, input == INVALID_HANDLE_VALUE ? nullptr : input, output,
                                           errorOutput, &info, &failure);
    // A started child has its own inherited copies by now, so the host's are closed whether or not
    // the start succeeded.
    CloseIfOpen(input);
    CloseIfOpen(output);
    CloseIfOpen(errorOutput);
    if (!started) {
        *error = failure;
        return false;
    }
    impl_->info = info;
    return true;
}

Process::WaitResult Process::Wait(uint32_t timeoutMs, StopCheck stop, void* context) {
    if (impl_->info.hProcess == nullptr) {
        return WaitResult::Failed;
    }
    // A fixed end time, so that the slices together keep to timeoutMs. With a stop check, 500 ms
    // is waited as about 200, 200 and 100.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // A timeout of 0 still polls once and so can find a process that has already ended.
        DWORD slice = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        if (stop != nullptr && slice > kStopCheckSliceMs) slice = kStopCheckSliceMs;
        switch (WaitForSingleObject(impl_->info.hProcess, slice)) {
            case WAIT_OBJECT_0: {
                DWORD code = 0;
                // If the code cannot be read the result is still Exited, and GetExitCode goes on
                // returning false.
                if (GetExitCodeProcess(impl_->info.hProcess, &code)) {
                    impl_->haveExitCode = true;
                    impl_->exitCode = code;
                }
                return WaitResult::Exited;
            }
            case WAIT_TIMEOUT:
                // The deadline is tested before the stop check, so a wait that has run out reports
                // TimedOut even if a stop was also asked for. Before the deadline the loop takes
                // another slice.
                if (GetTickCount64() >= deadline) return WaitResult::TimedOut;
                if (stop != nullptr && stop(context)) return WaitResult::Stopped;
                break;
            default:
                return WaitResult::Failed;
        }
    }
}

// Stays valid after CloseProcessHandle, which clears the handle only; 0 before a successful Start.
uint32_t Process::Id() const { return impl_->info.dwProcessId; }

bool Process::GetExitCode(uint32_t* code) const {
    if (!impl_->haveExitCode) {
        return false;
    }
    *code = impl_->exitCode;
    return true;
}

bool Process::Terminate(uint32_t exitCode, ErrorCode* error) {
    if (impl_->info.hProcess == nullptr) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    // TerminateProcess only begins the end and does not wait for it; call Wait afterwards to know
    // that the process is gone. Processes started by the child are not touched.
    if (!TerminateProcess(impl_->info.hProcess, exitCode)) {
        *error = GetLastError();
        return false;
    }
    return true;
}

bool Process::HasProcessHandle() const { return impl_->info.hProcess != nullptr; }

bool Process::HasThreadHandle() const { return impl_->info.hThread != nullptr; }

// Wait and Terminate fail after this, but Id and an exit code already fetched remain.
bool Process::CloseProcessHandle(ErrorCode* error) { return CloseOwnedHandle(&impl_->info.hProcess, error); }

bool Process::CloseThreadHandle(ErrorCode* error) { return CloseOwnedHandle(&impl_->info.hThread, error); }

// -------------------------------------------------------- ProcessSnapshot

struct ProcessSnapshot::Impl {
    // Toolhelp reports failure as INVALID_HANDLE_VALUE, so here that value, not null, means
    // closed.
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    // Kept between calls because Process32NextW needs the dwSize that First fills in; First must
    // therefore come before Next.
    PROCESSENTRY32W entry{};
};

ProcessSnapshot::ProcessSnapshot() : impl_(new Impl) {}

ProcessSnapshot::~ProcessSnapshot() {
    if (impl_->snapshot != INVALID_HANDLE_VALUE) {
        CloseHandle(impl_->snapshot);
    }
}

// Replaces a snapshot still held. The new one is fixed at this moment: processes started later do
// not appear in it.
bool ProcessSnapshot::Take(ErrorCode* error) {
    if (impl_->snapshot != INVALID_HANDLE_VALUE) {
        CloseHandle(impl_->snapshot);
    }
    impl_->snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (impl_->snapshot == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    return true;
}

bool ProcessSnapshot::First(ProcessEntry* entry, ErrorCode* error) {
    if (impl_->snapshot == INVALID_HANDLE_VALUE) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    ZeroMemory(&impl_->entry, sizeof impl_->entry);
    // Process32FirstW fails unless dwSize holds the size of the structure.
    impl_->entry.dwSize = sizeof impl_->entry;
    if (!Process32FirstW(impl_->snapshot, &impl_->entry)) {
        *error = GetLastError();
        return false;
    }
    entry->pid = impl_->entry.th32ProcessID;
    entry->parentPid = impl_->entry.th32ParentProcessID;
    return true;
}

bool ProcessSnapshot::Next(ProcessEntry* entry) {
    // False stands for the end of the list, an error and a closed snapshot alike; entry is then
    // left as it was.
    if (impl_->snapshot == INVALID_HANDLE_VALUE || !Process32NextW(impl_->snapshot, &impl_->entry)) {
        return false;
    }
    entry->pid = impl_->entry.th32ProcessID;
    entry->parentPid = impl_->entry.th32ParentProcessID;
    return true;
}

bool ProcessSnapshot::IsOpen() const { return impl_->snapshot != INVALID_HANDLE_VALUE; }

bool ProcessSnapshot::Close(ErrorCode* error) {
    if (impl_->snapshot == INVALID_HANDLE_VALUE) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    BOOL closed = CloseHandle(impl_->snapshot);
    if (!closed) {
        *error = GetLastError();
    }
    // Marked closed even after a failed CloseHandle, so the destructor does not try again.
    impl_->snapshot = INVALID_HANDLE_VALUE;
    return closed != FALSE;
}

// ---------------------------------------------------------- OpenedProcess

struct OpenedProcess::Impl {
    HANDLE process = nullptr;
};

OpenedProcess::OpenedProcess() : impl_(new Impl) {}

OpenedProcess::~OpenedProcess() {
    if (impl_->process != nullptr) {
        CloseHandle(impl_->process);
    }
}

bool OpenedProcess::Open(uint32_t pid, ErrorCode* error) {
    if (impl_->process != nullptr) {
        CloseHandle(impl_->process);
    }
    // The handle carries the right to terminate and no other, so it cannot be used to wait or to
    // read an exit code. While it is open, Windows does not give the id to another process.
    impl_->process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (impl_->process == nullptr) {
        *error = GetLastError();
        return false;
    }
    return true;
}

bool OpenedProcess::Terminate(uint32_t exitCode, ErrorCode* error) {
    if (impl_->process == nullptr) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    if (!TerminateProcess(impl_->process, exitCode)) {
        *error = GetLastError();
        return false;
    }
    return true;
}

bool OpenedProcess::IsOpen() const { return impl_->process != nullptr; }

bool OpenedProcess::Close(ErrorCode* error) { return CloseOwnedHandle(&impl_->process, error); }

// ------------------------------------------------------------ shell line

namespace {

// Ends the programs that cmd.exe started, then cmd.exe itself.
void KillShellTree(const PROCESS_INFORMATION& info) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry;
        ZeroMemory(&entry, sizeof entry);
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            // Only direct children match. With cmd.exe as 40, its program as 52 and a process
            // started by 52 as 60, this loop ends 52 and leaves 60.
            if (entry.th32ParentProcessID != info.dwProcessId) continue;
            HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
            if (child != nullptr) {
                TerminateProcess(child, 1);
                CloseHandle(child);
            }
        }
        CloseHandle(snapshot);
    }
    // Reached even when no snapshot could be taken, so cmd.exe is ended in either case.
    TerminateProcess(info.hProcess, 1);
}

}  // namespace

// True means only that cmd.exe was started; a timeout, a missing exit code and the output are told
// through run, which is reset first so that nothing of an earlier run remains.
bool RunShellLine(const std::string& shellLine, const std::string& workDir, uint32_t timeoutMs, size_t maxOutput,
                  ShellRun* run) {
    *run = ShellRun();
    SECURITY_ATTRIBUTES inherit;
    ZeroMemory(&inherit, sizeof inherit);
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return false;
    }
    // Only the child's end may be inherited, or our own read would never end.
    if (!SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return false;
    }
    HANDLE input = OpenNullInput();
    HANDLE errorOutput = InheritableStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info;
    DWORD failure = 0;
    std::vector<char> line = WritableLine("cmd.exe /c " + shellLine);
    const bool started = CreateWithHandles(line, workDir, input == INVALID_HANDLE_VALUE ? nullptr : input, writeEnd,
                                           errorOutput, &info, &failure);
    // The child now has its own write end. If this one stayed open, the pipe would keep a writer
    // and the peek below would never report that all are gone.
    CloseHandle(writeEnd);
    CloseIfOpen(input);
    CloseIfOpen(errorOutput);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    // A blocking read would wait for ever on a hung program: read what the
    // pipe holds, else wait a little on cmd.exe, until both end or the bound.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    char buffer[4096];
    bool exited = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // all writers gone
        if (available > 0) {
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            // What is left under the limit: with maxOutput 10000 and 8192 bytes kept, a read of
            // 4096 adds 1808. Once the limit is reached room is 0, but reading goes on, since a
            // full pipe would block the child.
            const size_t room = maxOutput - std::min(maxOutput, run->output.size());
            run->output.append(buffer, std::min<size_t>(room, got));
            continue;
        }
        if (exited) break;  // cmd.exe ended and the pipe is empty; a grandchild may hold it
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            run->timedOut = true;
            break;
        }
        // The wait is on cmd.exe, not on the pipe, so new output wakes nobody; slices of at most
        // 50 ms bound how late it is seen. With 20 ms left the slice is 20.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50));
        // An exit seen here does not end the loop at once: the next round peeks again, so output
        // written just before the end is still read.
        exited = WaitForSingleObject(info.hProcess, slice) == WAIT_OBJECT_0;
    }
    // The pipe can end before cmd.exe does, for example when its writers close their output early.
    // The process then gets what remains of the same deadline, not a new one.
    if (!run->timedOut) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        // With no time left this is a plain poll, which still accepts a cmd.exe that has already
        // ended. Otherwise the run counts as timed out, though its output was read to the end.
        if (WaitForSingleObject(info.hProcess, left) != WAIT_OBJECT_0) run->timedOut = true;
    }
    if (run->timedOut) {
        KillShellTree(info);
        // Termination completes after the call returns; this gives cmd.exe a bounded time to be
        // gone before the handles are closed.
        WaitForSingleObject(info.hProcess, 5000);
    } else {
        // Asked only when the run was not cut off, so the 1 that KillShellTree sets is not passed
        // on as the line's own exit code.
        DWORD code = 0;
        if (GetExitCodeProcess(info.hProcess, &code)) {
            run->haveExitCode = true;
            run->exitCode = code;
        }
    }
    // If a grandchild still holds the write end, its later writes fail, as the pipe has no reader
    // any more.
    CloseHandle(readEnd);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return true;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool ProcessAlive(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace platform
