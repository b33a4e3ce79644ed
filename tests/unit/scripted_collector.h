// A collector whose commands go to a ScriptedRunner, with its folders in a
// temporary directory: the fixture of the orchestration tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "datacollector.h"
#include "multiplefileaccess.h"
#include "scripted_runner.h"
#include "test_support.h"
#include "util.h"

struct ScriptedCollector {
    TempDir dir;
    ScriptedRunner runner;
    TestClock clock;
    CollectorPtr collector;

    // removeFile: how the archive step deletes (null: the platform's).
    explicit ScriptedCollector(const std::string& userName = "root",
                               bool (*removeFile)(const std::string&, int*) = nullptr) {
        CollectorParams params(dir);
        params.values["userName"] = userName;
        DataCollector::CreateDirectories(params["pathToData"]);
        CollectorOptions options = OptionsWith(&clock, &runner);
        options.removeFile = removeFile;
        collector.reset(MakeCollector(params, options));
        if (collector == nullptr) ADD_FAILURE() << "the collector was refused";
    }
    DataCollector& operator*() { return *collector; }
    DataCollector* operator->() { return collector.get(); }

    std::string LogFile() const { return dir.path + "/logs/" + logFileName; }
    std::vector<std::string> Log() const { return LogMessages(LogFile()); }
    bool Logged(const std::string& text) const { return LogHas(LogFile(), text); }
    // What the data file holds so far ("" when none was opened).
    std::string Data() {
        if (collector->DataFile() != nullptr) std::fflush(collector->DataFile());
        return DataCollectorTestAccess::DataFilePath(*collector).empty()
                   ? std::string()
                   : ReadFile(DataCollectorTestAccess::DataFilePath(*collector));
    }
    void StopAt(const std::string& text) { runner.StopAt(*collector, text); }

    // The tools SetFullCmdPaths looks for, in its order.
    static const std::vector<std::string>& SearchedTools() {
        static const std::vector<std::string> tools = {"ifconfig", "ip",        "ss",     "dmidecode", "pvs",
                                                       "lvs",      "multipath", "mount",  "blkid",     "dmsetup",
                                                       "df",       "lsns",      "nsenter"};
        return tools;
    }
    // Scripts the tool search of a machine where whereis names these
    // ({"df", "/bin/df"}) and finds nothing else, no folder has any other
    // tool, /etc/oratab lists nothing and pid 1's cgroup file can be read
    // when cgroup is set.
    void ScriptToolSearch(const std::map<std::string, std::string>& paths, bool cgroup = false) {
        for (const std::string& tool : SearchedTools()) {
            const auto found = paths.find(tool);
            runner.Answer("whereis -b " + tool, found != paths.end()
                                                    ? std::vector<std::string>{tool + ": " + found->second}
                                                    : std::vector<std::string>{tool + ":"});
            for (const std::string& folder : binDirs) {
                runner.Answer("sh -c 'if [ -e " + folder + "/" + tool + " ]; then echo true; else echo false; fi'", {});
            }
        }
        runner.Answer("cat /etc/oratab 2>/dev/null | grep -v '^#' | grep -v '^$' | cut -f 1-2 -d ':'", {});
        runner.Answer("cat /proc/1/cgroup", cgroup ? std::vector<std::string>{"0::/"} : std::vector<std::string>{});
    }
    // The tool paths as SetFullCmdPaths finds them when whereis names these
    // ({"df", "/bin/df"}); every other tool is not found and keeps its bare
    // name. cgroup: whether pid 1's cgroup file can be read. The runs of
    // the search are cleared.
    void FindTools(const std::map<std::string, std::string>& paths, bool cgroup = false) {
        ScriptToolSearch(paths, cgroup);
        DataCollectorTestAccess::SetFullCmdPaths(*collector);
        runner.calls.clear();
    }
    // The network namespace of pid 1 as GetHostNetNamespace reads it from
    // lsns (the collector of root, which runs it without sudo).
    void ReadHostNetNamespace(const std::string& inode) {
        FindTools({{"lsns", "/usr/bin/lsns"}});
        runner.Answer("/usr/bin/lsns -t net -r -n -o ns -p 1", {inode});
        DataCollectorTestAccess::GetHostNetNamespace(*collector);
        runner.calls.clear();
    }
    // The machine's /proc/stat, meminfo, diskstats and net/dev: those of a
    // fixture machine (tests/fixtures/<machine>/proc).
    void AnswerSystemFiles(const std::string& machine) {
        for (const char* file : {"stat", "meminfo", "diskstats", "net/dev"}) {
            runner.Answer(std::string("/proc/") + file, ReadAllLines(FixturePath(machine + "/proc/" + file), 40000));
        }
    }
    // One interval record of the machine's answers, as the cycle's sampling
    // step makes and counts it.
    void TakeIntervalRecord() {
        collector->TakeSystemSample();
        collector->MakeFinalSystemMetrics();
        collector->CountIntervalRecord();
    }
    // The collector as Initialization leaves it on a machine that answers
    // only what the runner was told (every other run of the initialisation
    // prints nothing); the runs are cleared and a stop flag that a missing
    // sample set is cleared again. The test's own runs after it must be
    // scripted.
    void Initialize() {
        const bool strict = !runner.answerNothingElse;
        runner.answerNothingElse = true;
        EXPECT_TRUE(collector->Initialization());
        if (strict) runner.answerNothingElse = false;
        collector->SetStopFlag(false);
        runner.calls.clear();
    }
};

inline bool Contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}
