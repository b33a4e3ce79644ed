// TarvenholtPlink.exe: the SSH client the Windows tests put into the client
// folder. It runs plink.exe from its own folder with its own arguments and
//  - "-P <TARVENHOLT_TEST_PORT>" after -ssh (plink's -ssh sets port 22), so a
//    test sshd on any loopback port is reached;
//  - "-batch" when plink's cache already holds a key for that host and port, so
//    a changed key is refused instead of being replaced by the "y" on standard
//    input; a new host runs without it and the "y" records the key;
//  - plink inside a job that dies with this process, so killing the wrapper
//    (TerminateProcess) ends the connection too;
//  - a line per run that failed (its own failure, or plink's exit code, with
//    the end of the remote command) in the file TARVENHOLT_TEST_EVENTS names,
//    when set: the caller keeps no standard error of most commands, so this is
//    how a test learns why a command gave nothing.
// Standard handles pass straight through; the exit code is plink's. The
// arguments hold the password: nothing here prints or stores them.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plinkwrap_args.h"

// Keep the C runtime from expanding wildcards in our arguments: they must reach
// plink as the caller wrote them.
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace {

const char kPlinkKeyCache[] = "Software\\SimonTatham\\PuTTY\\SshHostKeys";

// The end of the remote command, for the events file: what follows the
// caller's watchdog prefix, at most 100 characters. Never the other
// arguments: they hold the password.
std::string command_tail;

void SetCommandTail(const std::string& command) {
    const std::size_t amp = command.rfind("& ");
    command_tail = amp == std::string::npos ? command : command.substr(amp + 2);
    if (command_tail.size() > 100) command_tail.resize(100);
}

// Appends one line to the events file, if there is one.
void RecordEvent(const char* what, unsigned long code) {
    char path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA("TARVENHOLT_TEST_EVENTS", path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    FILE* file = std::fopen(path, "a");
    if (file == nullptr) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::fprintf(file, "%02u:%02u:%02u.%03u pid %lu: %s %lu: %s\n", now.wHour, now.wMinute, now.wSecond,
                 now.wMilliseconds, static_cast<unsigned long>(GetCurrentProcessId()), what, code,
                 command_tail.c_str());
    std::fclose(file);
}

int Fail(const char* what) {
    const unsigned long error = GetLastError();
    std::fprintf(stderr, "TarvenholtPlink: %s (error %lu)\n", what, error);
    RecordEvent(what, error);
    return 1;
}

std::string OwnFolder() {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::string();
        if (n < buf.size()) {
            std::string path(buf.data(), n);
            const std::size_t slash = path.find_last_of("\\/");
            return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

// True when plink's cache under HKCU holds any key type for this host and port.
bool HostKeyKnown(const std::string& suffix) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kPlinkKeyCache, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    bool known = false;
    char name[16384];  // the registry's limit for a value name
    for (DWORD index = 0; !known; ++index) {
        DWORD len = sizeof name;
        const LONG rc = RegEnumValueA(key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        known = plinkwrap::HostKeyNameMatches(std::string(name, len), suffix);
    }
    RegCloseKey(key);
    return known;
}

// The handle made inheritable so the child gets it; consoles and absent
// handles are passed on as they are.
HANDLE Inheritable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const plinkwrap::ArgLayout layout = plinkwrap::ScanArgs(args);
    if (layout.command >= 0) SetCommandTail(args[layout.command]);

    std::string port_text;
    unsigned port = 22;
    char env[32];
    const DWORD env_len = GetEnvironmentVariableA("TARVENHOLT_TEST_PORT", env, sizeof env);
    if (env_len > 0) {
        if (env_len >= sizeof env || !plinkwrap::ParsePort(std::string(env, env_len), &port)) {
            std::fprintf(stderr, "TarvenholtPlink: TARVENHOLT_TEST_PORT is not a port number\n");
            return 1;
        }
        port_text = std::to_string(port);
    }

    bool batch = false;
    if (layout.host >= 0) {
        const std::string host = plinkwrap::HostOfArg(args[layout.host]);
        batch = HostKeyKnown(plinkwrap::HostKeySuffix(host, port));
    }

    const std::string folder = OwnFolder();
    if (folder.empty()) return Fail("cannot find its own folder");
    const std::string plink = folder + "\\plink.exe";
    std::string command_line = plinkwrap::BuildCommandLine(plink, plinkwrap::ChildArgs(args, layout, port_text, batch));

    // Not inheritable (no security attributes), so only this process holds it and
    // the job closes, killing plink, when this process ends in any way.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return Fail("cannot create a job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return Fail("cannot set up the job object");

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = Inheritable(STD_INPUT_HANDLE);
    si.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    si.hStdError = Inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    // Suspended until it is in the job, so no part of plink runs outside it.
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR (the new process
    // died while it set itself up); a real client has no such failure, so the
    // start is tried again rather than the command coming back empty.
    const int kStartTries = 3;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessA(plink.c_str(), &command_line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                           &si, &pi))
            break;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kStartTries) return Fail("cannot start plink.exe");
        RecordEvent("plink.exe did not start, tried again, error", ERROR_INTERNAL_ERROR);
        Sleep(200);
    }
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
        const int rc = Fail("cannot put plink.exe into its job");
        TerminateProcess(pi.hProcess, 1);
        return rc;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(pi.hProcess, &code)) return Fail("cannot read plink's exit code");
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    if (code != 0) RecordEvent("plink.exe exited with", code);
    return static_cast<int>(code);
}
