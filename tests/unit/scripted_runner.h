// A command runner for the collectors' unit tests: it records every run a
// collector asks for (the form, the command text, the time-out, the line
// limit) and answers from a script: canned output, nothing, error lines or
// a time-out. It can also set the collector's stop flag when a chosen
// command returns, to reach each of the collector's stop points.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "commandrunner.h"
#include "datacollector.h"
#include "dataretrieval.h"

struct RunCall {
    std::string form;  // RunWords, RunWordsLines, RunCmd, ReadAllText, RunRemoteCmdFromFile, AcceptHostKey
    std::string text;  // the words joined by one blank (an environment setting first), the command, the path
    int timeoutSec = 0;
    int maxLines = 0;
};

struct ScriptedAnswer {
    std::vector<std::string> lines;
    std::vector<std::string> errors;  // the standard error lines of the run
    bool timedOut = false;
    bool throws = false;  // the run throws a ScriptedFault
};

// What a scripted run throws: deliberately no standard exception, so that
// no collector's own handler takes it and it reaches the cycle's.
struct ScriptedFault {
    std::string text;
};

class ScriptedRunner : public CommandRunner {
public:
    std::vector<RunCall> calls;
    // Answers by exact command text (the path for ReadAllText); any other
    // run prints nothing on either stream.
    std::map<std::string, ScriptedAnswer> answers;
    // When set, the stop flag of this collector goes up as the run of
    // stopAtText returns.
    DataCollector* collector = nullptr;
    std::string stopAtText;

    void Answer(const std::string& text, std::vector<std::string> lines) { answers[text].lines = std::move(lines); }
    void Fail(const std::string& text, std::vector<std::string> errors) { answers[text].errors = std::move(errors); }
    void TimeOut(const std::string& text) { answers[text].timedOut = true; }
    void Throw(const std::string& text) { answers[text].throws = true; }
    void StopAt(DataCollector& target, const std::string& text) {
        collector = &target;
        stopAtText = text;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const RunCall& call : calls) texts.push_back(call.text);
        return texts;
    }
    // The first call of this text, or null.
    const RunCall* Find(const std::string& text) const {
        for (const RunCall& call : calls) {
            if (call.text == text) return &call;
        }
        return nullptr;
    }
    bool Ran(const std::string& text) const { return Find(text) != nullptr; }

    void AcceptHostKey() override { Run("AcceptHostKey", "", 0, 0); }
    std::vector<std::string> GetStdErrLines() const override { return lastErrors_; }
    std::vector<std::string> RunRemoteCmdFromFile(int maxLines) override {
        return Run("RunRemoteCmdFromFile", oracleScriptName, 0, maxLines).lines;
    }
    std::vector<std::string> RunCmd(const std::string& cmd, int timeoutSec, int maxLines) override {
        return Run("RunCmd", cmd, timeoutSec, maxLines).lines;
    }
    std::vector<std::string> ReadAllText(const std::string& path) override {
        return Run("ReadAllText", path, 0, 0).lines;
    }
    CmdResult RunWords(const std::vector<std::string>& words, int timeoutSec, int maxLines,
                       const std::string& envName, const std::string& envValue) override {
        const ScriptedAnswer answer = Run("RunWords", Join(words, envName, envValue), timeoutSec, maxLines);
        CmdResult result;
        result.lines = answer.lines;
        result.timedOut = answer.timedOut;
        result.completed = !answer.timedOut;
        return result;
    }
    std::vector<std::string> RunWordsLines(const std::vector<std::string>& words, int timeoutSec, int maxLines,
                                           const std::string& envName, const std::string& envValue) override {
        return Run("RunWordsLines", Join(words, envName, envValue), timeoutSec, maxLines).lines;
    }

    static std::string Join(const std::vector<std::string>& words, const std::string& envName = "",
                            const std::string& envValue = "") {
        std::string text = envName.empty() ? "" : envName + "=\"" + envValue + "\"";
        for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
        return text;
    }

private:
    ScriptedAnswer Run(const char* form, const std::string& text, int timeoutSec, int maxLines) {
        calls.push_back({form, text, timeoutSec, maxLines});
        const auto found = answers.find(text);
        const ScriptedAnswer answer = found != answers.end() ? found->second : ScriptedAnswer();
        lastErrors_ = answer.errors;
        if (collector != nullptr && text == stopAtText) collector->SetStopFlag(true);
        if (answer.throws) throw ScriptedFault{text};
        return answer;
    }

    std::vector<std::string> lastErrors_;
};
