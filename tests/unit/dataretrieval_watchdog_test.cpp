// The watchdog and the time-out rule of the word-list runner: a stand-in
// client runs the remote text with bash here, so the watchdog really runs;
// only a watchdog that fired (its marker on the error output) or the local
// bound make a time-out, never the run's length alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
    // largest pid the kernel gives.
    const std::string token(kMarkTokenLength, 'Z');
    for (const char* cmd :
         {"sudo cat /proc/diskstats", "sudo cat /proc/net/dev", "sudo /usr/bin/lsns -t net -r -n -o ns,pid ",
          "sudo /usr/bin/lsns -t net -r -n -o ns -p 1 ", "sudo /usr/bin/nsenter -t 4194304 -n /usr/bin/ss -atnp ",
          "sudo /usr/bin/nsenter -t 4194304 -n /usr/bin/ss -aunp "})
        EXPECT_LE(WrapWithTimeout(cmd, 180, token).size(), 316u) << cmd;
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

// Where the shell cannot open its process substitution (here an empty
// folder over /proc, so that /dev/fd leads nowhere, as on a machine whose
// /proc belongs to another PID namespace), the watchdog is off: a command
// runs to its end, past the watchdog's time, and is never marked as timed
// out; the local bound alone ends one that hangs.
TEST_F(WatchdogTest, WithoutDevFdTheWatchdogIsOffAndEndsNothing) {
    if (::geteuid() != 0) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && *ci != '\0') FAIL() << "this test hides /proc in a mount namespace: run it as root";
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    ::mkdir((dir_.path + "/empty").c_str(), 0755);
    Client(
        "#!/bin/bash\n"
        "exec unshare -m /bin/bash -c 'mount --bind \"$1\" /proc || exit 9; exec setsid bash -c \"$2\" "
        "</dev/null' - \"$PWD/../empty\" \"${@: -1}\"\n");
    const auto started = std::chrono::steady_clock::now();
    const CmdResult result = Runner().RunWords({"echo", "a;", "sleep", "2.5;", "echo", "b"}, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.lines, (std::vector<std::string>{"a", "b"})) << ReadFile(dir_.path + "/log.txt");
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.completed);
    EXPECT_FALSE(WatchdogFired(Runner().GetStdErrLines()));
    EXPECT_GE(seconds, 2.5);
}

}  // namespace
