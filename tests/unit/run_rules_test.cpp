// The rules of a cut call, as both the library's runner and the scripted
// one apply them, and the scripted runner's refusal of unscripted runs.
#include "run_rules.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "scripted_runner.h"

namespace {

using RunEnd = CommandRunner::RunEnd;
using Form = RunRules::Form;

TEST(RunRulesTest, WhichRunsEndTheCallAndWhatTheyYield) {
    const struct {
        const char* name;
        Form form;
        RunEnd end;
        bool clientFailure;
        bool endsCall;
        bool keepsLines;
    } cases[] = {
        {"a run that finished", Form::Read, RunEnd::Finished, false, false, true},
        {"a refused login", Form::Read, RunEnd::Finished, true, true, true},
        {"a stop", Form::Read, RunEnd::Stopped, false, true, false},
        {"the local bound", Form::Read, RunEnd::AtBound, false, true, true},
        {"a host-key record whose error lines are not read", Form::HostKey, RunEnd::Finished, true, false, true},
        {"a host-key record at the bound", Form::HostKey, RunEnd::AtBound, false, true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(RunRules::EndsCall(test.form, test.end, test.clientFailure), test.endsCall);
        EXPECT_EQ(RunRules::KeepsLines(test.end), test.keepsLines);
    }
    EXPECT_FALSE(RunRules::KeepsLines(RunEnd::NotStarted));
    EXPECT_TRUE(RunRules::TimedOut(RunEnd::AtBound, false));
    EXPECT_TRUE(RunRules::TimedOut(RunEnd::Finished, true));
    EXPECT_FALSE(RunRules::TimedOut(RunEnd::Stopped, false));
    // Cut by this run, by its time-out, or already cut before it started.
    EXPECT_FALSE(RunRules::Completed(false, true, false));
    EXPECT_FALSE(RunRules::Completed(false, false, true));
    EXPECT_TRUE(RunRules::Completed(true, true, false));
    EXPECT_TRUE(RunRules::Completed(false, false, false));
}

TEST(RunRulesTest, ACutCallStartsNothingUntilTheNextCallAndCountsWhatItSkips) {
    RunRules rules;
    ASSERT_TRUE(rules.MayStart(Form::Read));
    rules.Ended(Form::Read, RunEnd::AtBound);
    EXPECT_TRUE(rules.CutCall()) << "the first end of the call is logged";
    EXPECT_FALSE(rules.CutCall()) << "a second reason is not";
    EXPECT_EQ(rules.CutRuns(), 1u);

    // The host-key record reads nothing: the last read's end stays.
    EXPECT_FALSE(rules.MayStart(Form::HostKey));
    EXPECT_EQ(rules.LastRunEnd(), RunEnd::AtBound);
    EXPECT_FALSE(rules.MayStart(Form::Read));
    EXPECT_EQ(rules.LastRunEnd(), RunEnd::NotStarted);
    EXPECT_EQ(rules.CutRuns(), 3u);

    rules.BeginCall();
    EXPECT_FALSE(rules.CallCut());
    ASSERT_TRUE(rules.MayStart(Form::Read));
    EXPECT_EQ(rules.LastRunEnd(), RunEnd::Finished);
    rules.Ended(Form::Read, RunEnd::Finished);
    EXPECT_EQ(rules.CutRuns(), 3u);
}

// A test whose collector runs a command it did not script fails, and the
// failure names the command; a declared silent machine, or the host-key
// record, does not.
TEST(ScriptedRunnerTest, AnUnscriptedCommandFailsTheTestNamingIt) {
    ScriptedRunner runner;
    EXPECT_NONFATAL_FAILURE(runner.RunCmd("uname -q", 20, 40000), "unscripted command: RunCmd \"uname -q\"");
    runner.Answer("uname -q", {});
    EXPECT_TRUE(runner.RunCmd("uname -q", 20, 40000).empty());
    runner.AcceptHostKey();
    runner.answerNothingElse = true;
    EXPECT_TRUE(runner.ReadAllText("/etc/hostname").empty());
    EXPECT_EQ(runner.calls.size(), 4u);
}

// The scripted runner cuts a call where the library's runner does: a
// dropped connection ends the rest of it, and a word-list run it cut is
// not complete.
TEST(ScriptedRunnerTest, FollowsTheRunRulesOfACutCall) {
    ScriptedRunner runner;
    runner.Answer("a", {"1"});
    runner.Drop("b");
    runner.Answer("c", {"3"});
    EXPECT_EQ(runner.RunCmd("a", 20, 40000), std::vector<std::string>{"1"});
    const CmdResult dropped = runner.RunWords({"b"}, 20, 40000, "", "");
    EXPECT_FALSE(dropped.completed);
    EXPECT_TRUE(dropped.lines.empty());
    EXPECT_TRUE(runner.RunCmd("c", 20, 40000).empty());
    EXPECT_EQ(runner.notStarted, std::vector<std::string>{"RunCmd c"});
    EXPECT_EQ(runner.LastRunEnd(), RunEnd::NotStarted);
    EXPECT_EQ(runner.CutRuns(), 1u);
    runner.BeginCall();
    EXPECT_EQ(runner.RunCmd("c", 20, 40000), std::vector<std::string>{"3"});
}

}  // namespace
