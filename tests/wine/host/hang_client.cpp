// TarvenholtPlink.exe of the hung-client runs. Every run but one hands its
// command line, byte for byte, to the real client TarvenholtPlinkReal.exe
// beside it, which runs in a job that dies with this process: a run that the
// library kills (it kills only the first child of cmd.exe) must not leave the
// real client writing into the next run's output files. While a file
// "hang-once" lies beside it, the next run removes that file, writes its own
// process id to "hung.pid" and then hangs without doing anything, as a client
// stuck on a dead connection would, until it is killed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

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

// The command line after the program name, as the C runtime delimits it: a
// quoted name ends at the next quote, an unquoted one at the first blank.
std::string ArgumentsOf(const char* line) {
    const char* p = line;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
    return std::string(p);
}

HANDLE Inheritable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

int Fail(const char* what) {
    std::fprintf(stderr, "hang_client: %s (error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
    return 1;
}

}  // namespace

int main() {
    const std::string folder = OwnFolder();
    if (folder.empty()) return Fail("cannot find its own folder");

    const std::string marker = folder + "\\hang-once";
    if (DeleteFileA(marker.c_str())) {
        const std::string pidFile = folder + "\\hung.pid";
        FILE* out = std::fopen(pidFile.c_str(), "w");
        if (out == nullptr) return Fail("cannot write hung.pid");
        std::fprintf(out, "%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
        std::fclose(out);
        for (;;) Sleep(INFINITE);
    }

    const std::string real = folder + "\\TarvenholtPlinkReal.exe";
    std::string line = "\"" + real + "\"" + ArgumentsOf(GetCommandLineA());
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = Inheritable(STD_INPUT_HANDLE);
    si.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    si.hStdError = Inheritable(STD_ERROR_HANDLE);
    // Only this process holds the job, so it closes when this process ends in
    // any way. The real client's own children break away silently: it keeps
    // its plink in a job of its own, and jobs need not nest.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return Fail("cannot create a job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return Fail("cannot set up the job object");
    }
    // Under heavy load Wine now and then fails a process start with
    // ERROR_INTERNAL_ERROR; a few tries keep this extra hop from adding a
    // failure of its own to the runs.
    PROCESS_INFORMATION pi = {};
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessA(real.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                           &pi)) {
            break;
        }
        if (attempt == 5) return Fail("cannot start TarvenholtPlinkReal.exe");
        Sleep(200);
    }
    if (!AssignProcessToJobObject(job, pi.hProcess)) {
        const int rc = Fail("cannot put TarvenholtPlinkReal.exe into its job");
        TerminateProcess(pi.hProcess, 1);
        return rc;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    return static_cast<int>(code);
}
