// One run through the library's command path against a test target, for
// the whole-run timings of bench/remote_runs.sh:
//     remote_run PLINK_DIR USER MODE [MAX_LINES]
// MODE is "trivial" (echo hi), "longest" (the longest command a cycle runs
// every five minutes, ss in a namespace through sudo, with a pid of the
// kernel's largest width, LA_BENCH_PID), "old" (the first process script),
// "new" (today's process script, with namespaces), "per-process" (today's
// per-process form alone, as where the fast form cannot run) or
// "per-section" (the form of one program per section it falls back to). The password comes from the
// environment (LA_BENCH_PASSWORD), never from argv. Prints the seconds the
// run took, the lines read back, the "NEW PID:" blocks among them and
// whether the run timed out. With LA_BENCH_PRINT_WRAPPED set it prints the
// wrapped command text instead and runs nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collectors/process_metrics.h"
#include "dataretrieval.h"
#include "multiplefileaccess.h"
#include "old_process_script.h"
#include "util.h"

// ss in the namespace of the process LA_BENCH_PID names, written seven
// digits wide as the widest pid is.
std::string LongestCycleCommand() {
    const char* pid = std::getenv("LA_BENCH_PID");
    return std::string("sudo /usr/bin/nsenter -t ") + (pid != nullptr ? pid : "0000001") + " -n /usr/bin/ss -atnp ";
}

int main(int argc, char** argv) {
    if (argc < 4 || std::getenv("LA_BENCH_PASSWORD") == nullptr) {
        std::fprintf(stderr,
                     "usage: LA_BENCH_PASSWORD=... remote_run PLINK_DIR USER "
                     "trivial|longest|old|new|per-process|per-section [MAX_LINES]\n");
        return 2;
    }
    const std::string user = argv[2];
    const std::string mode = argv[3];
    const int maxLines = argc > 4 ? std::atoi(argv[4]) : 40000;
    char tempTemplate[] = "/tmp/la-bench-XXXXXX";
    if (mkdtemp(tempTemplate) == nullptr) return 1;
    pathToTemp = std::string(tempTemplate) + "/";
    logFilePath = pathToTemp + "log.txt";

    DataRetrieval retrieval;
    retrieval.SetUuid("bench");
    retrieval.SetPathToTarvenholtPlink(std::string(argv[1]) + "/");
    retrieval.SetIpAddress("127.0.0.1");
    retrieval.SetSystemKey("BENCH");
    retrieval.SetUserName(user);
    retrieval.SetPassword(std::getenv("LA_BENCH_PASSWORD"));

    std::string text = "echo hi";
    if (mode == "longest") text = LongestCycleCommand();
    if (mode == "old") text = old_process_script::Text(user == "root", true);
    if (mode == "new") text = BuildProcessMetricsScript(user, true);
    if (mode == "per-process") text = BuildPerProcessScript(user == "root", true);
    if (mode == "per-section") text = BuildPerSectionScript(user == "root", true);
    if (std::getenv("LA_BENCH_PRINT_WRAPPED") != nullptr) {
        // The text the client sends for this mode, for a bare client run of
        // it: the wrapper's own cost, apart from the library's run path.
        std::printf("%s\n",
                    WrapWithTimeout(text, kProcessScriptTimeoutSec, std::string(kMarkTokenLength, 'b')).c_str());
        return 0;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> lines = retrieval.RunCmd(text, kProcessScriptTimeoutSec, maxLines);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    size_t blocks = 0;
    for (const std::string& line : lines) blocks += line.compare(0, 8, "NEW PID:") == 0 ? 1 : 0;
    std::printf("seconds=%.3f lines=%zu blocks=%zu timed_out=%d\n", seconds, lines.size(), blocks,
                WatchdogFired(retrieval.GetStdErrLines()) ? 1 : 0);
    std::remove(logFilePath.Get().c_str());
    std::remove(tempTemplate);
    return 0;
}
