// The rules a runner applies to its runs within one exported call: which
// runs end the rest of the call, what a cut run yields, how runs are
// counted. Pure bookkeeping, no I/O: the library's DataRetrieval and the
// unit tests' scripted runner both follow these, so a rule changes in one
// place.
#pragma once

#include <atomic>

#include "commandrunner.h"

class RunRules {
public:
    using RunEnd = CommandRunner::RunEnd;

    // A run that reads output (every form but the host-key record, which
    // reads nothing and so leaves how the last read ended as it was).
    enum class Form { Read, HostKey };

    // Whether a run that ended so ends the rest of its call: a stop, the
    // local bound, or the client's report of a failed connection or login.
    // The host-key record's error lines are not read, so for it only the
    // first two count.
    static bool EndsCall(Form form, RunEnd end, bool clientFailure) {
        return end == RunEnd::Stopped || end == RunEnd::AtBound || (form == Form::Read && clientFailure);
    }
    // Whether a run's lines are kept: a stop cut them wherever it was, and
    // a run not started has none.
    static bool KeepsLines(RunEnd end) { return end == RunEnd::Finished || end == RunEnd::AtBound; }
    // Whether a run timed out: its watchdog fired or the local bound ended it.
    static bool TimedOut(RunEnd end, bool watchdogFired) { return end == RunEnd::AtBound || watchdogFired; }
    // Whether a word-list run completed: it did not time out, and the call
    // was not ended while it ran (a run that lost its connection or was
    // stopped is cut wherever it was).
    static bool Completed(bool callCutBefore, bool callCutAfter, bool timedOut) {
        return !timedOut && !(!callCutBefore && callCutAfter);
    }

    // Starts an exported call: its runs may start again.
    void BeginCall() { callCut_ = false; }
    // Before a run: false when the call is cut, and the run is then noted
    // as not started (counted as cut; for a read, the last end).
    bool MayStart(Form form) {
        if (callCut_) {
            Ended(form, RunEnd::NotStarted);
            return false;
        }
        if (form == Form::Read) lastEnd_ = RunEnd::Finished;
        return true;
    }
    // After a run that started: how it ended.
    void Ended(Form form, RunEnd end) {
        if (form == Form::Read) lastEnd_ = end;
        if (end != RunEnd::Finished) ++cutRuns_;
        if (end == RunEnd::AtBound) ++boundRuns_;
    }
    // Ends the rest of the call; true for the first end of the call only,
    // whose reason the runner logs.
    bool CutCall() { return !callCut_.exchange(true); }

    bool CallCut() const { return callCut_; }
    RunEnd LastRunEnd() const { return lastEnd_; }
    unsigned CutRuns() const { return cutRuns_; }
    // How many of those the local bound ended.
    unsigned BoundRuns() const { return boundRuns_; }

private:
    // The host's thread (a host change) and the collecting thread may both
    // run: every field is atomic.
    std::atomic<bool> callCut_{false};
    std::atomic<RunEnd> lastEnd_{RunEnd::Finished};
    std::atomic<unsigned> cutRuns_{0};
    std::atomic<unsigned> boundRuns_{0};
};
