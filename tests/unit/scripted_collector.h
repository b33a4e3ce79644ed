// A collector whose commands go to a ScriptedRunner, with its folders in a
// temporary directory: the fixture of the orchestration tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datacollector.h"
#include "multiplefileaccess.h"
#include "scripted_runner.h"
#include "test_support.h"

struct ScriptedCollector {
    TempDir dir;
    ScriptedRunner runner;
    TestClock clock;
    CollectorPtr collector;

    explicit ScriptedCollector(const std::string& userName = "root") {
        CollectorParams params(dir);
        params.values["userName"] = userName;
        DataCollector::CreateDirectories(params["pathToData"]);
        collector.reset(MakeCollector(params, OptionsWith(&clock, &runner)));
        if (collector == nullptr) ADD_FAILURE() << "the collector was refused";
    }
    DataCollector& operator*() { return *collector; }
    DataCollector* operator->() { return collector.get(); }

    std::string LogFile() const { return dir.path + "/logs/" + logFileName; }
    std::vector<std::string> Log() const { return LogMessages(LogFile()); }
    bool Logged(const std::string& text) const { return LogHas(LogFile(), text); }
    // What the data file holds so far ("" when none was opened).
    std::string Data() {
        if (collector->dataFile != nullptr) std::fflush(collector->dataFile);
        return collector->dataFilePath.empty() ? std::string() : ReadFile(collector->dataFilePath);
    }
    void StopAt(const std::string& text) { runner.StopAt(*collector, text); }
};

inline bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
