// A small host program: loads the library at run time, creates one
// collector from name=value arguments, initialises it, runs a number of
// collection cycles and prints every result and where the files went.
//   la_host <library> agentVersion=... systemKey=... ... [cycles=N] [waitReturned=0|1] [passwordFromStdin=1]
// With passwordFromStdin=1 the password is the first line of the standard
// input instead of an argument, which any local user could read while the
// program runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "linuxagentless.h"

#if defined(_WIN32)
#include <windows.h>
static void* OpenLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
// Both platform variants hand back plain void pointers, so main stays free of conditional code; a
// name the library does not export gives null.
static void* Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
#include <dlfcn.h>
// RTLD_NOW resolves every undefined symbol at load time, so an unmet dependency fails here and not
// in the middle of a collection cycle. RTLD_LOCAL keeps the library's symbols out of the lookup
// for libraries loaded later.
static void* OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Symbol(void* library, const char* name) { return dlsym(library, name); }
#endif

// Exit code 2 means bad usage or no password line, 1 means the library, an export or the handle
// could not be obtained. Results of initialisation and collection are printed but do not change
// the exit code.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> name=value... [cycles=N] [waitReturned=1] [passwordFromStdin=1]\n",
                     argv[0]);
        return 2;
    }
    std::map<std::string, std::string> values;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        // Splits at the first '=' only, so password=a=b stores "a=b". An argument without '=' is
        // skipped, and a repeated name keeps its last value.
        if (eq != std::string::npos) values[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
    if (values.count("passwordFromStdin") && values["passwordFromStdin"] == "1") {
        std::string password;
        if (!std::getline(std::cin, password)) {
            std::fprintf(stderr, "passwordFromStdin=1: no password line on the standard input\n");
            return 2;
        }
        // Replaces a password=... argument if both were given.
        values["password"] = password;
    }
    void* library = OpenLibrary(argv[1]);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    auto create = reinterpret_cast<CreateLinuxAgentlessFn>(Symbol(library, "CreateLinuxAgentless"));
    auto init = reinterpret_cast<LinuxAgentlessInitializationFn>(Symbol(library, "LinuxAgentlessInitialization"));
    auto collect = reinterpret_cast<LinuxAgentlessCollectFn>(Symbol(library, "LinuxAgentlessCollect"));
    auto dispose = reinterpret_cast<DisposeLinuxAgentlessFn>(Symbol(library, "DisposeLinuxAgentless"));
    // Checked before create runs, so no handle can exist without the function that disposes of it.
    if (!create || !init || !collect || !dispose) {
        std::fprintf(stderr, "missing exports\n");
        return 1;
    }
    // The returned pointers point into the strings held by values, so those entries must not
    // change while a pointer is in use. Testing count first keeps operator[] from inserting absent
    // names, which yield "".
    auto get = [&](const char* name) { return values.count(name) ? values[name].c_str() : ""; };
    LinuxAgentlessHandle handle =
        create(get("agentVersion"), get("customerKey"), get("systemKey"), get("pathToLogs"), get("pathToData"),
               get("pathToDnsData"), get("pathToCompressedDataFiles"), get("pathToCompressedLogFiles"),
               get("pathToBsdtar"), get("pathToTarvenholtPlink"), get("pathToTemp"), get("ipAddress"), get("userName"),
               get("password"), get("uuid"));
    std::printf("create: %s\n", handle ? "handle" : "null");
    if (handle == nullptr) return 1;
    std::printf("initialization: %d\n", static_cast<int>(init(handle)));
    // Non-numeric text makes atoi return 0, so the loop is skipped and the handle is only created,
    // initialised and disposed.
    const int cycles = values.count("cycles") ? std::atoi(values["cycles"].c_str()) : 1;
    const bool wait = values.count("waitReturned") && values["waitReturned"] == "1";
    for (int i = 0; i < cycles; ++i) {
        const long long delay = static_cast<long long>(collect(handle));
        std::printf("collect: %lld\n", delay);
        // Pushes the result out before a possibly long sleep, even when output goes to a pipe.
        std::fflush(stdout);
        // The returned number is taken as seconds. No sleep follows the last cycle: cycles=3 waits
        // twice.
        if (wait && i + 1 < cycles) std::this_thread::sleep_for(std::chrono::seconds(delay));
    }
    dispose(handle);
    std::printf("disposed\n");
    // These paths come from the arguments, not the handle, so they can still be printed after
    // dispose.
    std::printf("log folder: %s\ndata folder: %s\narchive folder: %s\n", get("pathToLogs"), get("pathToData"),
                get("pathToCompressedDataFiles"));
    return 0;
}
