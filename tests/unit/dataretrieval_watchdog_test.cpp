// The watchdog and the time-out rule of the word-list runner: a stand-in
// client runs the remote text with bash here, so the watchdog really runs;
// only a watchdog that fired (its marker on the error output) or the local
// bound make a time-out, never the run's length alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dataretrieval.h"
#include "test_support.h"

namespace {

class WatchdogTest : public StandInClientTest {
protected:
    void SetUp() override {
        StandInClientTest::SetUp();
        // The last argument is the remote command, run after a "login" of
        // 0.8 s in a process group of its own, as sshd gives every session.
        Client(
            "#!/bin/bash\n"
            "sleep 0.8\n"
            "exec setsid bash -c \"${@: -1}\" </dev/null\n");
        retrieval_.SetUserName("root");
        retrieval_.SetPassword("pw");
    }
};

TEST(WatchdogMarkerTest, OnlyTheMarkerLineItselfCounts) {
    struct Case {
        std::vector<std::string> errorLines;
        bool fired;
    } cases[] = {
        {{}, false},
        {{kWatchdogMarker}, true},
        {{"sudo: warning", kWatchdogMarker}, true},
        {{std::string("x ") + kWatchdogMarker}, false},
        {{std::string(kWatchdogMarker) + " "}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(WatchdogFired(c.errorLines), c.fired) << c.errorLines.size();
}

TEST(WatchdogTextTest, TheCommandsOfACycleFitTheClientsFirstWrite) {
    // The client writes its exec request in pieces of 480 bytes, of which
    // the remote command gets up to 316 (measured with plink 0.78 against
    // the test target): a longer one waits for a delayed acknowledgement.
    // The longest commands every cycle runs, through sudo and with the
    // largest pid the kernel gives. The namespace commands take a second
    // piece since the watchdog also runs where the shell has no /dev/fd.
    const std::string token(kMarkTokenLength, 'Z');
    const struct {
        const char* cmd;
        size_t pieces;
    } cases[] = {
        {"sudo cat /proc/diskstats", 1},
        {"sudo cat /proc/net/dev", 1},
        {"sudo /usr/bin/lsns -t net -r -n -o ns,pid ", 2},
        {"sudo /usr/bin/lsns -t net -r -n -o ns -p 1 ", 2},
        {"sudo /usr/bin/nsenter -t 4194304 -n /usr/bin/ss -atnp ", 2},
        {"sudo /usr/bin/nsenter -t 4194304 -n /usr/bin/ss -aunp ", 2},
    };
    for (const auto& c : cases) {
        const size_t size = WrapWithTimeout(c.cmd, 180, token).size();
        EXPECT_EQ(size <= 316u ? 1u : size <= 316u + 480u ? 2u : 3u, c.pieces) << c.cmd << ": " << size;
    }
    EXPECT_EQ(WrapWithTimeout("ls", 20, token).find('"'), std::string::npos);
}

TEST_F(WatchdogTest, TimeOutOnlyWhenTheWatchdogFired) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int timeoutSec;
        bool timedOut;
        std::vector<std::string> lines;
    } cases[] = {
        // With the login the run lasts longer than its watchdog's time, but
        // the command ends before the watchdog fires.
        {"finishes just in time", {"sleep", "1.4;", "echo", "done"}, 2, false, {"done"}},
        {"quick", {"echo", "a;", "printf", "b"}, 20, false, {"a", "b"}},
        // The last line, cut by the signal, has no line end: dropped.
        {"hangs", {"echo", "a;", "printf", "cut;", "sleep", "30"}, 1, true, {"a"}},
        {"hangs after a whole line", {"echo", "a;", "sleep", "30"}, 1, true, {"a"}},
        {"a program ignoring SIGTERM", {"trap", "''", "15;", "echo", "a;", "sleep", "30"}, 1, true, {"a"}},
    };
    // The cases run at once, each on a runner of its own (its own output
    // files): the test lasts as long as its longest case, not their sum.
    struct Outcome {
        CmdResult result;
        std::vector<std::string> errorLines;
        double seconds = 0;
    };
    const size_t count = sizeof cases / sizeof cases[0];
    std::vector<std::unique_ptr<DataRetrieval>> runners;
    std::vector<Outcome> outcomes(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        runners.push_back(std::make_unique<DataRetrieval>());
        Configure(*runners[i], "KEY" + std::to_string(i));
        runners[i]->SetUserName("root");
        runners[i]->SetPassword("pw");
        threads.emplace_back([&, i] {
            CommandRunner& runner = *runners[i];
            const auto started = std::chrono::steady_clock::now();
            outcomes[i].result = runner.RunWords(cases[i].words, cases[i].timeoutSec);
            outcomes[i].seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            outcomes[i].errorLines = runner.GetStdErrLines();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const Outcome& outcome = outcomes[i];
        EXPECT_EQ(outcome.result.timedOut, c.timedOut) << c.name;
        EXPECT_EQ(outcome.result.completed, !c.timedOut) << c.name;
        EXPECT_EQ(outcome.result.lines, c.lines) << c.name;
        EXPECT_EQ(WatchdogFired(outcome.errorLines), c.timedOut) << c.name;
        // Ended within a few seconds of its watchdog, not by the local bound.
        EXPECT_LT(outcome.seconds, c.timeoutSec + 4.0) << c.name;
    }
}

}  // namespace
