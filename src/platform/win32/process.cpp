// Win32 implementation of process.h. Only Windows process code lives here:
// the real cmd.exe runs every line, so nothing is interpreted on this side.
#include "platform/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <vector>

namespace platform {

namespace {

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
    BOOL closed = CloseHandle(*handle);
    if (!closed) {
        *error = GetLastError();
    }
    *handle = nullptr;
    return closed != FALSE;
}

}  // namespace

// ---------------------------------------------------------------- Process

struct Process::Impl {
    PROCESS_INFORMATION info{};
    bool haveExitCode = false;
    uint32_t exitCode = 0;
};

Process::Process() : impl_(new Impl) {}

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
    if (impl_->info.hProcess != nullptr) {
        CloseOwnedHandle(&impl_->info.hProcess, &ignored);
    }
    if (impl_->info.hThread != nullptr) {
        CloseOwnedHandle(&impl_->info.hThread, &ignored);
    }
    *impl_ = Impl();
    std::vector<char> line = WritableLine(commandLine);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, workDir.c_str(), &startup, &info)) {
        *error = GetLastError();
        return false;
    }
    impl_->info = info;
    return true;
}

Process::WaitResult Process::Wait(uint32_t timeoutMs) {
    if (impl_->info.hProcess == nullptr) {
        return WaitResult::Failed;
    }
    switch (WaitForSingleObject(impl_->info.hProcess, timeoutMs)) {
        case WAIT_OBJECT_0: {
            DWORD code = 0;
            if (GetExitCodeProcess(impl_->info.hProcess, &code)) {
                impl_->haveExitCode = true;
                impl_->exitCode = code;
            }
            return WaitResult::Exited;
        }
        case WAIT_TIMEOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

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
    if (!TerminateProcess(impl_->info.hProcess, exitCode)) {
        *error = GetLastError();
        return false;
    }
    return true;
}

bool Process::HasProcessHandle() const { return impl_->info.hProcess != nullptr; }

bool Process::HasThreadHandle() const { return impl_->info.hThread != nullptr; }

bool Process::CloseProcessHandle(ErrorCode* error) { return CloseOwnedHandle(&impl_->info.hProcess, error); }

bool Process::CloseThreadHandle(ErrorCode* error) { return CloseOwnedHandle(&impl_->info.hThread, error); }

// -------------------------------------------------------- ProcessSnapshot

struct ProcessSnapshot::Impl {
    HANDLE snapshot = INVALID_HANDLE_VALUE;
    PROCESSENTRY32W entry{};
};

ProcessSnapshot::ProcessSnapshot() : impl_(new Impl) {}

ProcessSnapshot::~ProcessSnapshot() {
    if (impl_->snapshot != INVALID_HANDLE_VALUE) {
        CloseHandle(impl_->snapshot);
    }
}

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

bool RunShellLineAndDrain(const std::string& shellLine, const std::string& workDir) {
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
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    std::vector<char> line = WritableLine("cmd.exe /c " + shellLine);
    BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, workDir.c_str(), &startup, &info);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    CloseHandle(readEnd);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return true;
}

}  // namespace platform
