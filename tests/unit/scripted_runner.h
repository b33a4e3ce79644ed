// A command runner for the collectors' unit tests: it records every run a
// collector asks for (the form, the command text, the time-out, the line
// limit) and answers from a script: canned output, nothing, error lines or
// a time-out. It can also set the collector's stop flag when a chosen
// command returns, to reach each of the collector's stop points.
//
// It follows the library runner's own rules (RunRules): after a run whose
// connection dropped, one a stop ended or one ended at the local bound, the
// rest of the call (until BeginCall) starts no run; such runs are listed in
// notStarted, not in calls, and give nothing.
//
// Every run that reads must be scripted: a run of a text the test did not
// script fails the test, naming the text (Answer(text, {}) scripts a run
// that prints nothing), unless the test declared a machine that answers
// nothing else (answerNothingElse). The host-key record reads nothing and
// needs no script.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commandrunner.h"
#include "datacollector.h"
#include "dataretrieval.h"
#include "run_rules.h"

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
    bool throws = false;   // the run throws a ScriptedFault
    bool dropped = false;  // the client lost the connection: the call ends
    // Stopped: the collector's stop flag goes up while it runs, and it gives
    // no lines; AtBound: its client is ended at the local bound.
    CommandRunner::RunEnd end = CommandRunner::RunEnd::Finished;
};

// What the client says when the connection drops under it.
inline const char kDroppedConnection[] = "FATAL ERROR: Remote side unexpectedly closed network connection";

// What a scripted run throws: deliberately no standard exception, so that
// no collector's own handler takes it and it reaches the cycle's.
struct ScriptedFault {
    std::string text;
};

class ScriptedRunner : public CommandRunner {
public:
    std::vector<RunCall> calls;
    // Answers by exact command text (the path for ReadAllText); a run of
    // any other text fails the test and prints nothing on either stream.
    std::map<std::string, ScriptedAnswer> answers;
    // Set by a test of a whole initialisation or cycle on a machine that
    // answers only what the test scripted: every other run then prints
    // nothing, and fails nothing.
    bool answerNothingElse = false;
    // When set, the stop flag of this collector goes up as the run of
    // stopAtText returns.
    DataCollector* collector = nullptr;
    std::string stopAtText;

    void Answer(const std::string& text, std::vector<std::string> lines) { answers[text].lines = std::move(lines); }
    // Runs of these texts print nothing (an answer already scripted stays).
    void AnswerNothing(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) answers[text];
    }
    void Fail(const std::string& text, std::vector<std::string> errors) { answers[text].errors = std::move(errors); }
    void TimeOut(const std::string& text) { answers[text].timedOut = true; }
    void Throw(const std::string& text) { answers[text].throws = true; }
    void StopAt(DataCollector& target, const std::string& text) {
        collector = &target;
        stopAtText = text;
    }
    // The run of text, or the nth run of the runner's life (from 1, host-key
    // runs included, as a client stand-in counts them): its connection drops.
    void Drop(const std::string& text) { answers[text].dropped = true; }
    void DropRun(int n) { dropRun_ = n; }
    // The run of text, or the nth run, is ended by a stop set while it runs.
    void StopDuring(DataCollector& target, const std::string& text) {
        collector = &target;
        answers[text].end = CommandRunner::RunEnd::Stopped;
    }
    void StopDuringRun(DataCollector& target, int n) {
        collector = &target;
        stopRun_ = n;
    }
    // The client of text's run hangs until the local bound ends it.
    void Stall(const std::string& text) { answers[text].end = CommandRunner::RunEnd::AtBound; }

    // The runs the rest-of-call rule kept from starting, in order.
    std::vector<std::string> notStarted;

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

    void BeginCall() override { rules_.BeginCall(); }
    RunEnd LastRunEnd() const override { return rules_.LastRunEnd(); }
    unsigned CutRuns() const override { return rules_.CutRuns(); }
    bool CallAborted() const override { return rules_.CallCut(); }
    unsigned BoundRuns() const override { return rules_.BoundRuns(); }

    void AcceptHostKey() override { Run("AcceptHostKey", "", 0, 0); }
    std::vector<std::string> GetStdErrLines() const override { return lastErrors_; }
    // As the library reads a run: its watchdog's marker among the error
    // lines.
    bool LastRunTimedOut() const override { return lastTimedOut_; }
    std::vector<std::string> RunRemoteCmdFromFile(int maxLines) override {
        return Run("RunRemoteCmdFromFile", oracleScriptName, 0, maxLines).lines;
    }
    std::vector<std::string> RunCmd(const std::string& cmd, int timeoutSec, int maxLines) override {
        return Run("RunCmd", cmd, timeoutSec, maxLines).lines;
    }
    std::vector<std::string> ReadAllText(const std::string& path) override {
        return Run("ReadAllText", path, 0, 0).lines;
    }
    CmdResult RunWords(const std::vector<std::string>& words, int timeoutSec, int maxLines, const std::string& envName,
                       const std::string& envValue) override {
        const bool cutBefore = rules_.CallCut();
        const ScriptedAnswer answer = Run("RunWords", Join(words, envName, envValue), timeoutSec, maxLines);
        CmdResult result;
        result.lines = answer.lines;
        result.timedOut = answer.timedOut;
        result.completed = RunRules::Completed(cutBefore, rules_.CallCut(), result.timedOut);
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
        ++runNumber_;
        const RunRules::Form kind =
            std::string(form) == "AcceptHostKey" ? RunRules::Form::HostKey : RunRules::Form::Read;
        if (!rules_.MayStart(kind)) {
            notStarted.push_back(form + std::string(" ") + text);
            return ScriptedAnswer();
        }
        calls.push_back({form, text, timeoutSec, maxLines});
        const auto found = answers.find(text);
        if (found == answers.end() && kind == RunRules::Form::Read && !answerNothingElse) {
            ADD_FAILURE() << "unscripted command: " << form << " \"" << text << "\"";
        }
        ScriptedAnswer answer = found != answers.end() ? found->second : ScriptedAnswer();
        if (runNumber_ == dropRun_) answer.dropped = true;
        if (runNumber_ == stopRun_) answer.end = RunEnd::Stopped;
        // A dropped connection leaves the client's report and no output.
        if (answer.dropped) {
            answer.lines.clear();
            answer.errors = {kDroppedConnection};
        }
        // The watchdog's marker or the local bound: a time-out.
        answer.timedOut = RunRules::TimedOut(answer.end, answer.timedOut);
        if (!RunRules::KeepsLines(answer.end)) answer.lines.clear();
        if (answer.end == RunEnd::Stopped && collector != nullptr) collector->SetStopFlag(true);
        rules_.Ended(kind, answer.end);
        if (RunRules::EndsCall(kind, answer.end, answer.dropped)) rules_.CutCall();
        lastErrors_ = answer.errors;
        lastTimedOut_ = kind == RunRules::Form::Read && WatchdogFired(answer.errors);
        if (collector != nullptr && text == stopAtText) collector->SetStopFlag(true);
        if (answer.throws) throw ScriptedFault{text};
        return answer;
    }

    std::vector<std::string> lastErrors_;
    bool lastTimedOut_ = false;
    int runNumber_ = 0;
    int dropRun_ = 0;
    int stopRun_ = 0;
    RunRules rules_;
};
