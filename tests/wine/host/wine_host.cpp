// A host program for the end-to-end runs of the library: the way a Windows
// host uses linuxagentless.dll (LoadLibraryA, GetProcAddress by name and by
// ordinal), driving the scenarios named on its command line one after the
// other and printing one result line per call on the standard output.
//
//   wine_host <library> <parameter file> scenario...
//
// The parameter file holds "name=value" lines with the creation strings
// (agentVersion ... uuid, without password). The password is the first line
// of the standard input, so it is never written to a file or shown on a
// command line. Scenarios:
//   exports          the seven exports by name and by ordinal (Windows only)
//   null-handle      every call with a null handle
//   test             LinuxAgentlessTest()
//   create-all-null  creation with fifteen null strings
//   create-no-uuid   creation with every string but uuid
//   create           creation with the parameter file and the password
//   init, collect, dispose
//   collect-stop     a cycle while a second thread sets the stop flag as
//                    soon as the cycle's data file exists
//   list-data        the data files of the system key with their sizes
//   forget-hostkeys, hostkeys   the SSH client's host-key cache (Windows only)
//   sleep:N          waits N seconds
//   child-wait-ms:N, clock-offset:N   the construction options of the
//                    collectors made next, and the host's clock (hooks build only)
// The library argument is "-" in the hooks build, which links the library
// statically so that its collectors are made with options of the host's.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "linuxagentless.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#endif

#if defined(WINE_HOST_WITH_HOOKS)
#include <atomic>

#include "interface_create.h"
#include "library_clock.h"
#include "platform/clock.h"
#endif

namespace {

// The order is binding twice over: Resolve picks each name by its index, and the exports scenario
// expects name i at ordinal i + 1.
const char* const kExportNames[] = {
    "CreateLinuxAgentless",         "DisposeLinuxAgentless",           "LinuxAgentlessCollect",
    "LinuxAgentlessInitialization", "LinuxAgentlessSetParamIfChanged", "LinuxAgentlessSetStopFlag",
    "LinuxAgentlessTest",
};
const int kExportCount = 7;

// These stand in the order of the creation function's parameters, because CreateFromParams fills
// its array by index and Create passes that array on by position. The uuid has to stay last, since
// create-no-uuid skips index kCreationCount - 1.
const char* const kCreationNames[] = {
    "agentVersion",
    "customerKey",
    "systemKey",
    "pathToLogs",
    "pathToData",
    "pathToDnsData",
    "pathToCompressedDataFiles",
    "pathToCompressedLogFiles",
    "pathToBsdtar",
    "pathToTarvenholtPlink",
    "pathToTemp",
    "ipAddress",
    "userName",
    "password",
    "uuid",
};
// Create reads elements 0 to 14 of its array, so this count, the name list and that call have to
// change together.
const int kCreationCount = 15;

// Flushing after each line keeps the results already printed when a later library call crashes or
// the process is killed while the output goes to a pipe or file.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Ends the whole process with code 2, the same code as wrong usage. std::exit does not unwind the
// stack, so a collector that exists at that moment is not disposed.
[[noreturn]] void Die(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "wine_host: %s\n", why.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------- the OS

#if defined(_WIN32)
const char kSeparator = '\\';
void SleepSeconds(unsigned seconds) { Sleep(seconds * 1000u); }
void SleepMs(unsigned ms) { Sleep(ms); }

void* OpenLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* ByName(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
// MAKEINTRESOURCEA puts the number into the low word of the name pointer with a zero high word,
// which is how GetProcAddress tells an ordinal from a name.
void* ByOrdinal(void* library, int ordinal) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal)));
}

// Names and sizes of the files matching folder\pattern.
std::map<std::string, long long> MatchingFiles(const std::string& folder, const std::string& pattern) {
    // The map sorts by name, so the listing does not depend on the order in which the file system
    // returns entries.
    std::map<std::string, long long> files;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + kSeparator + pattern).c_str(), &data);
    // A missing folder and a folder without a match both end here and give an empty map.
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // The size comes in two 32-bit halves. The high one is widened before the shift, since
            // shifting a 32-bit value by 32 is undefined: high 1 and low 5 give 4294967301.
            files[data.cFileName] = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return files;
}

struct Thread {
    HANDLE handle = nullptr;
};
// Adapts a plain void function to the signature that CreateThread wants. JoinThread must follow
// exactly once after a true result, because it also closes the handle.
bool StartThread(Thread* thread, void (*body)(void*), void* arg) {
    struct Start {
        void (*body)(void*);
        void* arg;
    };
    // This lives on the heap because the new thread may read it after StartThread has returned.
    // The thread deletes it when the body ends; if no thread came into being, the caller's side
    // does.
    Start* start = new Start{body, arg};
    thread->handle = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            Start* s = static_cast<Start*>(p);
            s->body(s->arg);
            delete s;
            return 0;
        },
        start, 0, nullptr);
    if (thread->handle == nullptr) delete start;
    return thread->handle != nullptr;
}
void JoinThread(Thread* thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
}

// The key lies under the current user, so forgetting the host keys also affects any other PuTTY
// tool that runs in the same Windows or Wine profile.
const char kHostKeyCache[] = "Software\\SimonTatham\\PuTTY\\SshHostKeys";

void ForgetHostKeys() {
    const LONG rc = RegDeleteKeyA(HKEY_CURRENT_USER, kHostKeyCache);
    // A key that does not exist is already forgotten, so the scenario can run first or twice in a
    // row.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        Die("cannot delete the host-key cache: " + std::to_string(rc));
    Say("hostkeys: forgotten");
}

void PrintHostKeys() {
    HKEY key;
    int count = 0;
    // A cache that cannot be opened leaves the count at 0 and is reported as "none", like an empty
    // one.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kHostKeyCache, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[16384];
            // Both lengths go in as capacity and come back as the size used, so they are set anew
            // for each value; otherwise a short entry would shrink the room for the next one.
            DWORD nameLength = sizeof name;
            std::vector<BYTE> value(65536);
            DWORD valueLength = static_cast<DWORD>(value.size());
            DWORD type = 0;
            const LONG rc = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, value.data(), &valueLength);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            // This includes a value larger than the 65536-byte buffer: the listing stops with an
            // error instead of showing a shortened key.
            if (rc != ERROR_SUCCESS) Die("cannot read the host-key cache: " + std::to_string(rc));
            // Registry strings may be stored with or without terminating NULs, so the text is
            // built from the stored length and trailing NULs are taken off.
            std::string text(reinterpret_cast<const char*>(value.data()), valueLength);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            Say("hostkey " + std::string(name, nameLength) + " = " + text);
            ++count;
        }
        RegCloseKey(key);
    }
    if (count == 0) Say("hostkeys: none");
}
#else
const char kSeparator = '/';
void SleepSeconds(unsigned seconds) { sleep(seconds); }
void SleepMs(unsigned ms) { usleep(ms * 1000u); }

// RTLD_NOW makes an unresolved symbol fail at loading instead of at the first call that needs it.
void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* ByName(void* library, const char* name) { return dlsym(library, name); }
// Shared objects have no export ordinals; the exports scenario ends with its own message before it
// could reach this.
void* ByOrdinal(void*, int) { return nullptr; }

// Only the "<prefix>*<suffix>" patterns that this program uses.
std::map<std::string, long long> MatchingFiles(const std::string& folder, const std::string& pattern) {
    std::map<std::string, long long> files;
    const size_t star = pattern.find('*');
    const std::string prefix = pattern.substr(0, star);
    const std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return files;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test comes first so that prefix and suffix cannot overlap and the subtraction
        // below cannot go under zero. For "K_*.xml" a name needs at least 2 + 4 bytes: "K_.xml"
        // matches, "K.xml" does not.
        if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        FILE* file = std::fopen((folder + kSeparator + name).c_str(), "rb");
        // A file renamed or removed since readdir named it can no longer be opened under that name
        // and is left out.
        if (file == nullptr) continue;
        std::fseek(file, 0, SEEK_END);
        files[name] = std::ftell(file);
        std::fclose(file);
    }
    closedir(dir);
    return files;
}

struct Thread {
    pthread_t handle;
};
// Same contract as the Windows variant: the started thread frees the Start block, and a false
// result means there is no thread to join.
bool StartThread(Thread* thread, void (*body)(void*), void* arg) {
    struct Start {
        void (*body)(void*);
        void* arg;
    };
    Start* start = new Start{body, arg};
    const int rc = pthread_create(
        &thread->handle, nullptr,
        [](void* p) -> void* {
            Start* s = static_cast<Start*>(p);
            s->body(s->arg);
            delete s;
            return nullptr;
        },
        start);
    if (rc != 0) delete start;
    return rc == 0;
}
void JoinThread(Thread* thread) { pthread_join(thread->handle, nullptr); }

void ForgetHostKeys() { Die("the host-key cache is a Windows registry key"); }
void PrintHostKeys() { Die("the host-key cache is a Windows registry key"); }
#endif

// ---------------------------------------------------------------- the library

struct Api {
    // Resolve or Linked fills these seven pointers, so the scenarios run the same code against a
    // loaded and a linked library.
    CreateLinuxAgentlessFn create = nullptr;
    DisposeLinuxAgentlessFn dispose = nullptr;
    LinuxAgentlessCollectFn collect = nullptr;
    LinuxAgentlessInitializationFn init = nullptr;
    LinuxAgentlessSetParamIfChangedFn setParam = nullptr;
    LinuxAgentlessSetStopFlagFn setStop = nullptr;
    LinuxAgentlessTestFn test = nullptr;
};

template <typename Fn>
Fn As(void* p) {
    // The compiler cannot check this cast. Fn has to match the real signature and calling
    // convention of the export, or the call through it is undefined.
    return reinterpret_cast<Fn>(p);
}

Api Resolve(void* library) {
    Api api;
    api.create = As<CreateLinuxAgentlessFn>(ByName(library, kExportNames[0]));
    api.dispose = As<DisposeLinuxAgentlessFn>(ByName(library, kExportNames[1]));
    api.collect = As<LinuxAgentlessCollectFn>(ByName(library, kExportNames[2]));
    api.init = As<LinuxAgentlessInitializationFn>(ByName(library, kExportNames[3]));
    api.setParam = As<LinuxAgentlessSetParamIfChangedFn>(ByName(library, kExportNames[4]));
    api.setStop = As<LinuxAgentlessSetStopFlagFn>(ByName(library, kExportNames[5]));
    api.test = As<LinuxAgentlessTestFn>(ByName(library, kExportNames[6]));
    // All seven are demanded even if the scenarios use just one, which is why the later calls
    // through Api need no null check.
    if (!api.create || !api.dispose || !api.collect || !api.init || !api.setParam || !api.setStop || !api.test) {
        Die("the library lacks one of the seven exports");
    }
    return api;
}

#if defined(WINE_HOST_WITH_HOOKS)
// The collectors of this host run on its clock, moved by its scenarios, and
// with the child wait bound a scenario set before their creation.
class HostClock : public Clock {
public:
    // The clock counts in units of 100 ns, 10,000,000 to the second, so an offset of 60 adds
    // 600,000,000.
    uint64_t Now() const override {
        return platform::SystemTimeAsFileTime() + static_cast<uint64_t>(offsetSeconds.load() * 10000000LL);
    }
    // Atomic, so that a scenario can move the clock while another thread reads it.
    std::atomic<int64_t> offsetSeconds{0};
};
// The creation options hold pointers to this clock and to the bound below, so both have static
// storage and outlive the collectors made with them.
HostClock hostClock;
std::atomic<uint32_t> hostChildWaitBoundMs{kChildWaitBoundMs};
CollectorOptions hostOptions;

// The parameter list has to equal that of CreateLinuxAgentless, because Linked stores this
// function's address in the same pointer type.
LinuxAgentlessHandle CreateWithHostOptions(const char* agentVersion, const char* customerKey, const char* systemKey,
                                           const char* pathToLogs, const char* pathToData, const char* pathToDnsData,
                                           const char* pathToCompressedDataFiles, const char* pathToCompressedLogFiles,
                                           const char* pathToBsdtar, const char* pathToTarvenholtPlink,
                                           const char* pathToTemp, const char* ipAddress, const char* userName,
                                           const char* password, const char* uuid) {
    hostOptions.clock = &hostClock;
    hostOptions.childWaitBoundMs = &hostChildWaitBoundMs;
    return CreateLinuxAgentlessWith(hostOptions, agentVersion, customerKey, systemKey, pathToLogs, pathToData,
                                    pathToDnsData, pathToCompressedDataFiles, pathToCompressedLogFiles, pathToBsdtar,
                                    pathToTarvenholtPlink, pathToTemp, ipAddress, userName, password, uuid);
}

// The same seven functions, linked in; the creation with the host's options.
Api Linked() {
    Api api;
    api.create = &CreateWithHostOptions;
    api.dispose = &DisposeLinuxAgentless;
    api.collect = &LinuxAgentlessCollect;
    api.init = &LinuxAgentlessInitialization;
    api.setParam = &LinuxAgentlessSetParamIfChanged;
    api.setStop = &LinuxAgentlessSetStopFlag;
    api.test = &LinuxAgentlessTest;
    return api;
}
#endif

// ---------------------------------------------------------------- scenarios

struct Host {
    // Stays null when the library argument is "-"; the exports scenario refuses to run then.
    void* library = nullptr;
    Api api;
    std::map<std::string, std::string> params;
    bool havePassword = false;
    std::string password;
    // The one collector that the scenarios share: create sets it, dispose clears it, and main
    // treats one left at the end as an error.
    LinuxAgentlessHandle handle = nullptr;

    // Only a missing name is fatal; a line "name=" counts as present and gives an empty string.
    std::string Param(const std::string& name) const {
        const auto found = params.find(name);
        if (found == params.end()) Die("the parameter file has no " + name);
        return found->second;
    }

    // Read on first need and then kept: create-no-uuid and create can follow each other in one
    // run, but the input holds the password only once. Runs that create nothing from the
    // parameters never touch the standard input.
    const std::string& Password() {
        if (!havePassword) {
            char buffer[4096];
            if (std::fgets(buffer, sizeof buffer, stdin) == nullptr) Die("no password on the standard input");
            // Only line-end bytes are removed afterwards; blanks at either end count as part of
            // the password.
            password = buffer;
            while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
            havePassword = true;
        }
        return password;
    }

    // Elements may be null, as in create-all-null; the array itself must have kCreationCount
    // entries.
    LinuxAgentlessHandle Create(const char* const* strings) {
        return api.create(strings[0], strings[1], strings[2], strings[3], strings[4], strings[5], strings[6],
                          strings[7], strings[8], strings[9], strings[10], strings[11], strings[12], strings[13],
                          strings[14]);
    }

    // The fifteen strings of the parameter file; the one at skip is "".
    LinuxAgentlessHandle CreateFromParams(int skip) {
        // These strings own the text behind the pointers passed to Create and are destroyed when
        // this function returns, so the pointers are good only for the duration of the creation
        // call.
        std::vector<std::string> values(kCreationCount);
        for (int i = 0; i < kCreationCount; ++i) {
            // An index of -1 skips nothing. A skipped parameter is not looked up either, so the
            // file need not contain it.
            if (i == skip) continue;
            values[i] = std::strcmp(kCreationNames[i], "password") == 0 ? Password() : Param(kCreationNames[i]);
        }
        const char* strings[kCreationCount];
        for (int i = 0; i < kCreationCount; ++i) strings[i] = values[i].c_str();
        return Create(strings);
    }

    void NeedHandle(const std::string& scenario) const {
        if (handle == nullptr) Die(scenario + " needs a collector: run create first");
    }

    std::string DataPattern() const { return Param("systemKey") + "_*.xml"; }
    std::string DataFolder() const {
        std::string folder = Param("pathToData");
        // pathToData has no trailing separator by contract; tolerate one.
        if (!folder.empty() && folder.back() == kSeparator) folder.pop_back();
        return folder;
    }
};

struct StopperState {
    Host* host;
    // The only field that both threads use at the same time, hence atomic. The two plain flags are
    // written by the second thread and read only after it has been joined.
    std::atomic<bool> collecting;
    bool setWhileCollecting;
    bool sawDataFile;
};

// Waits until the running cycle has opened its data file, then asks it to stop.
void Stopper(void* arg) {
    StopperState* state = static_cast<StopperState*>(arg);
    Host* host = state->host;
    // The loop also ends when the cycle returns without ever opening a data file; the stop flag is
    // then set all the same, and the report says so.
    while (state->collecting) {
        // An open data file carries its writing name until it is closed whole.
        if (!MatchingFiles(host->DataFolder(), host->DataPattern() + ".incomplete").empty()) {
            state->sawDataFile = true;
            break;
        }
        SleepMs(5);
    }
    // Sampled before the flag is set: afterwards, a cycle ended by this very stop could already be
    // over and would be reported as finished beforehand.
    state->setWhileCollecting = state->collecting;
    host->api.setStop(host->handle, 1);
}

void ExportsScenario(void* library) {
    if (library == nullptr) Die("exports needs the library loaded with LoadLibraryA");
#if !defined(_WIN32)
    Die("export ordinals exist on Windows only");
#endif
    for (int i = 0; i < kExportCount; ++i) {
        void* byName = ByName(library, kExportNames[i]);
        void* byOrdinal = ByOrdinal(library, i + 1);
        std::string result;
        // The null checks come before the comparison, since two failed lookups would compare as
        // equal.
        if (byName == nullptr)
            result = "missing by name";
        else if (byOrdinal == nullptr)
            result = "missing by ordinal";
        else if (byName != byOrdinal)
            result = "name and ordinal differ";
        else
            result = "same function by name and by ordinal";
        Say("export " + std::to_string(i + 1) + " " + kExportNames[i] + ": " + result);
    }
    // Ordinals start at 1, so kExportCount + 1 is the first one that should be free; "present"
    // would reveal an additional export.
    Say(std::string("export 8: ") + (ByOrdinal(library, kExportCount + 1) == nullptr ? "none" : "present"));
}

// Covers the five calls that take a handle. Each prints only after it has returned, so if one
// crashes, the last line shown names the call before it.
void NullHandleScenario(const Api& api) {
    Say("LinuxAgentlessCollect(null): " + std::to_string(static_cast<long long>(api.collect(nullptr))));
    Say("LinuxAgentlessInitialization(null): " + std::to_string(api.init(nullptr)));
    api.dispose(nullptr);
    Say("DisposeLinuxAgentless(null): returned");
    api.setStop(nullptr, 1);
    Say("LinuxAgentlessSetStopFlag(null, 1): returned");
    api.setParam(nullptr, "127.0.0.2", "someone", "secret", "KEY");
    Say("LinuxAgentlessSetParamIfChanged(null, ...): returned");
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix is no problem: compare takes the bytes there are and finds
    // "ab" unequal to "abc".
    return text.compare(0, prefix.size(), prefix) == 0;
}

unsigned long Number(const std::string& scenario, const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Trailing characters leave end short of the terminator, so "5x" is refused. Empty text needs
    // its own test, because end then already points at the terminator.
    if (text.empty() || *end != '\0') Die("not a number in " + scenario);
    return value;
}

// Runs one scenario on the state left by those before it. A null or negative result from the
// library is printed and the run goes on; only misuse of the host itself, such as a wrong order or
// an unknown name, ends it.
void Run(Host& host, const std::string& scenario) {
    const Api& api = host.api;
    if (scenario == "exports") {
        ExportsScenario(host.library);
    } else if (scenario == "null-handle") {
        NullHandleScenario(api);
    } else if (scenario == "test") {
        api.test();
        Say("LinuxAgentlessTest(): returned");
    } else if (scenario == "create-all-null") {
        const char* strings[kCreationCount] = {};
        // Kept apart from host.handle and disposed at once, so this works while another collector
        // exists and leaves nothing for the final check in main.
        LinuxAgentlessHandle handle = host.Create(strings);
        Say(std::string("CreateLinuxAgentless(all null): ") + (handle ? "handle" : "null"));
        if (handle != nullptr) api.dispose(handle);
    } else if (scenario == "create-no-uuid") {
        LinuxAgentlessHandle handle = host.CreateFromParams(kCreationCount - 1);
        Say(std::string("CreateLinuxAgentless(no uuid): ") + (handle ? "handle" : "null"));
        if (handle != nullptr) api.dispose(handle);
    } else if (scenario == "create") {
        // A second creation would overwrite the only pointer to the first collector, which could
        // then never be disposed.
        if (host.handle != nullptr) Die("create: a collector exists already");
        host.handle = host.CreateFromParams(-1);
        Say(std::string("CreateLinuxAgentless: ") + (host.handle ? "handle" : "null"));
    } else if (scenario == "init") {
        host.NeedHandle(scenario);
        Say("LinuxAgentlessInitialization: " + std::to_string(api.init(host.handle)));
    } else if (scenario == "collect") {
        host.NeedHandle(scenario);
        Say("LinuxAgentlessCollect: " + std::to_string(static_cast<long long>(api.collect(host.handle))));
    } else if (scenario == "collect-stop") {
        host.NeedHandle(scenario);
        // The collecting flag is true before the thread starts; otherwise the stopper could leave
        // its loop at once and set the stop flag before the cycle began. The state lives on this
        // stack frame, so the thread has to be joined before the branch ends.
        StopperState state{&host, {true}, false, false};
        Thread thread;
        if (!StartThread(&thread, &Stopper, &state)) Die("cannot start the second thread");
        const long long delay = static_cast<long long>(api.collect(host.handle));
        // Must come before the join: if no data file ever appeared, the stopper waits for exactly
        // this change and the join would never return.
        state.collecting = false;
        JoinThread(&thread);
        Say(std::string("LinuxAgentlessSetStopFlag(handle, 1): from a second thread, ") +
            (state.setWhileCollecting ? "while LinuxAgentlessCollect ran" : "after LinuxAgentlessCollect returned") +
            (state.sawDataFile ? ", after the data file appeared" : ", no data file seen"));
        Say("LinuxAgentlessCollect: " + std::to_string(delay));
    } else if (scenario == "clear-stop") {
        host.NeedHandle(scenario);
        // Undoes the flag that collect-stop leaves set on the collector.
        api.setStop(host.handle, 0);
        Say("LinuxAgentlessSetStopFlag(handle, 0): returned");
    } else if (scenario == "dispose") {
        host.NeedHandle(scenario);
        api.dispose(host.handle);
        // Makes a second dispose end with NeedHandle's message instead of passing a dead handle to
        // the library.
        host.handle = nullptr;
        Say("DisposeLinuxAgentless: returned");
    } else if (scenario == "list-data") {
        // The pattern ends in ".xml", so a file still under its ".incomplete" writing name is not
        // listed.
        const auto files = MatchingFiles(host.DataFolder(), host.DataPattern());
        for (const auto& file : files) Say("data file " + file.first + " " + std::to_string(file.second));
        if (files.empty()) Say("data files: none");
    } else if (scenario == "forget-hostkeys") {
        ForgetHostKeys();
    } else if (scenario == "hostkeys") {
        PrintHostKeys();
    } else if (StartsWith(scenario, "sleep:")) {
        const unsigned long seconds = Number(scenario, scenario.substr(6));
        SleepSeconds(static_cast<unsigned>(seconds));
        Say("slept " + std::to_string(seconds) + " s");
    } else if (StartsWith(scenario, "child-wait-ms:") || StartsWith(scenario, "clock-offset:")) {
#if defined(WINE_HOST_WITH_HOOKS)
        const size_t colon = scenario.find(':');
        const unsigned long value = Number(scenario, scenario.substr(colon + 1));
        if (StartsWith(scenario, "child-wait-ms:")) {
            hostChildWaitBoundMs = static_cast<uint32_t>(value);
            Say("child wait bound: " + std::to_string(value) + " ms");
        } else {
            // Offsets add up: clock-offset:60 given twice moves the clock by 120 s, and the line
            // printed shows the sum.
            hostClock.offsetSeconds += static_cast<int64_t>(value);
            Say("clock offset: " + std::to_string(static_cast<long long>(hostClock.offsetSeconds.load())) + " s");
        }
#else
        // The names are recognised in this build too, so the message names the build that is
        // needed instead of calling the scenario unknown.
        Die(scenario + " needs the hooks build");
#endif
    } else {
        Die("unknown scenario: " + scenario);
    }
}

std::map<std::string, std::string> ReadParams(const std::string& path) {
    std::map<std::string, std::string> params;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) Die("cannot open the parameter file " + path);
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Blank lines and lines starting with "#" are skipped; blanks around a name or value are
        // not trimmed and become part of it.
        if (line.empty() || line[0] == '#') continue;
        // Only the first "=" separates, so "uuid=a=b" gives the value "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) Die("not name=value in the parameter file: " + line);
        const std::string name = line.substr(0, eq);
        if (name == "password") Die("the password belongs on the standard input, not in a file");
        // When a name occurs twice, the later line wins.
        params[name] = line.substr(eq + 1);
    }
    std::fclose(file);
    return params;
}

}  // namespace

int main(int argc, char** argv) {
    // The library, the parameter file and at least one scenario are required, which makes four
    // with the program name.
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <library|-> <parameter file> scenario...\n", argv[0]);
        return 2;
    }
    Host host;
    const std::string library = argv[1];
    if (library == "-") {
#if defined(WINE_HOST_WITH_HOOKS)
        host.api = Linked();
#else
        Die("this build loads the library: name it");
#endif
    } else {
        // The library is never unloaded, so the pointers in host.api stay valid until the process
        // ends.
        host.library = OpenLibrary(library);
        if (host.library == nullptr) Die("cannot load " + library);
        host.api = Resolve(host.library);
    }
    // Read before the first scenario, so even runs that use no parameter need a readable file.
    host.params = ReadParams(argv[2]);
    for (int i = 3; i < argc; ++i) Run(host, argv[i]);
    if (host.handle != nullptr) Die("the scenarios left a collector undisposed");
    // Code 0 says that the scenarios ran to the end, not that the library calls succeeded; their
    // outcome is in the printed lines.
    return 0;
}
