// The runner's own decisions, with a stand-in SSH client (a small script in
// the client's folder) run through the real process layer: the line limit,
// what the login prints before the command, the error lines it keeps, which
// client failures end the call, and which process the local bound ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dataretrieval.h"
#include "multiplefileaccess.h"
#include "test_support.h"

namespace {

class RunnerClientTest : public StandInClientTest {
protected:
    void SetUp() override {
        StandInClientTest::SetUp();
        Configure(retrieval_);
    }
    // The system key of every runner here, logged in as root.
    void Configure(DataRetrieval& runner) const {
        StandInClientTest::Configure(runner, "sys1");
        runner.SetUserName("root");
        runner.SetPassword("pw");
    }
    // A client script from its body (a POSIX shell runs it).
    void Client(const std::string& body) const { StandInClientTest::Client("#!/bin/sh\n" + body); }
};

TEST_F(RunnerClientTest, WhatTheLoginPrintsBeforeTheCommandIsDroppedAndCountsNoLine) {
    // sshd's complaint and a login shell's banner, the last without a line
    // end, then the wrapped command run by bash.
    Client(
        "echo 'Could not chdir to home directory /home/w: No such file or directory'\n"
        "echo 'Welcome to the build host'\nprintf 'no line end'\n"
        "echo 'login noise' >&2\n"
        "exec bash -c \"$6\"\n");
    const std::string cmd =
        "echo one; echo 'Could not chdir to home directory /home/w: later'; echo three; echo four;"
        "echo 'cmd says no' >&2";
    EXPECT_EQ(AsRunner(retrieval_).RunCmd(cmd, 20, 3),
              (std::vector<std::string>{"one", "Could not chdir to home directory /home/w: later", "three"}));
    EXPECT_EQ(retrieval_.GetStdErrLines(), (std::vector<std::string>{"login noise", "cmd says no"}))
        << "the end mark is not an error line";
    EXPECT_EQ(AsRunner(retrieval_).RunCmd(cmd, 20).size(), 4u);
    // The output files of the run are gone.
    const std::string base = pathToTemp + "sys1_" + retrieval_.TempFileTag() + "_";
    EXPECT_FALSE(Exists(base + "stdout.txt"));
    EXPECT_FALSE(Exists(base + "stderr.txt"));
    EXPECT_EQ(ReadFile(logFilePath), "");

    // A login shell that ends before the command: nothing of it is output.
    Client("echo 'Welcome to the build host'\n");
    EXPECT_TRUE(AsRunner(retrieval_).RunCmd("echo one", 20).empty());
    EXPECT_NE(ReadFile(logFilePath).find("The command did not start: its output has no start mark. Cmd = echo one."),
              std::string::npos);
    EXPECT_FALSE(retrieval_.CallAborted());
}

TEST_F(RunnerClientTest, OnlyTheClientsOwnFailureEndsTheCall) {
    const std::string drop = "FATAL ERROR: Remote side unexpectedly closed network connection";
    struct Case {
        const char* name;
        std::string client;  // shell lines; $6 is the wrapped command
        std::string cmd;
        int timeoutSec;
        bool ends;
    } cases[] = {
        {"the command prints the client's texts", "exec bash -c \"$6\"\n",
         "echo out; echo 'Access denied' >&2; echo 'FATAL ERROR: out of licences' >&2", 20, false},
        {"... without a line end", "exec bash -c \"$6\"\n", "echo out; printf 'FATAL ERROR: out of licences' >&2", 20,
         false},
        {"... and its watchdog ends it", "exec setsid bash -c \"$6\"\n",
         "echo out; trap 'echo FATAL ERROR: out of licences >&2; kill -9 $$' 15; sleep 30 & wait", 1, false},
        {"the login fails", "echo 'Access denied' >&2\necho 'FATAL ERROR: Configured password was not accepted' >&2\n",
         "echo out", 20, true},
        {"the connection drops during the command",
         "setsid bash -c \"$6\" & sleep 0.5; kill -9 -$!; echo '" + drop + "' >&2\n", "echo out; sleep 30", 20, true},
        {"the connection drops after it ended", "bash -c \"$6\"; echo '" + drop + "' >&2\n", "echo out", 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(logFilePath.Get().c_str());
        retrieval_.BeginCall();
        Client(c.client);
        const CmdResult first = AsRunner(retrieval_).RunWords({c.cmd}, c.timeoutSec);
        const bool loginFails = c.name == std::string("the login fails");
        EXPECT_EQ(first.lines, loginFails ? std::vector<std::string>{} : std::vector<std::string>{"out"});
        Client("exec bash -c \"$6\"\n");
        const std::vector<std::string> next = AsRunner(retrieval_).RunCmd("echo next", 20);
        EXPECT_EQ(retrieval_.CallAborted(), c.ends);
        EXPECT_EQ(next, c.ends ? std::vector<std::string>{} : std::vector<std::string>{"next"});
        const bool logged = ReadFile(logFilePath).find("The remaining remote commands of this call are not started") !=
                            std::string::npos;
        EXPECT_EQ(logged, c.ends);
    }
}

TEST_F(RunnerClientTest, TheLocalBoundEndsTheClientNotOnlyItsShell) {
    Client("echo $$ > client.pid\nexec sleep 30\n");
    const std::atomic<uint32_t> bound{300};
    DataRetrieval bounded(&bound);
    Configure(bounded);
    const CmdResult result = AsRunner(bounded).RunWords({"true"}, 20);
    EXPECT_TRUE(result.timedOut);
    const std::string pidText = ReadFile(dir_.path + "/plink/client.pid");
    ASSERT_FALSE(pidText.empty());
    const pid_t client = static_cast<pid_t>(std::stol(pidText));
    EXPECT_EQ(kill(client, 0), -1) << "the client outlived the bound";
    if (kill(client, 0) == 0) kill(client, SIGKILL);
}

// How a run ended, as the collectors are told: only a run that ended on its
// own is the machine's answer; a run a stop ended gives nothing, and after
// any run that lost the machine the rest of the call starts none.
TEST_F(RunnerClientTest, EachRunSaysHowItEndedAndWhatItEndsOfTheCall) {
    using RunEnd = CommandRunner::RunEnd;
    const struct {
        const char* name;
        std::string client;
        uint32_t boundMs;  // 0: the real bound
        bool stop;         // a stop comes while the client runs
        std::vector<std::string> lines;
        RunEnd end;
        bool restStarts;
    } cases[] = {
        {"an answer",
         std::string(kEchoStartMarks) + "echo one\necho two\n",
         0,
         false,
         {"one", "two"},
         RunEnd::Finished,
         true},
        {"a dropped connection",
         std::string(kEchoStartMarks) +
             "echo part\necho 'FATAL ERROR: Remote side unexpectedly closed network connection' >&2\nexit 1\n",
         0,
         false,
         {"part"},
         RunEnd::Finished,
         false},
        {"a client ended at the local bound",
         std::string(kEchoStartMarks) + "echo part\nexec sleep 30\n",
         400,
         false,
         {"part"},
         RunEnd::AtBound,
         false},
        {"a client a stop ended",
         std::string(kEchoStartMarks) + "echo part\nexec sleep 30\n",
         0,
         true,
         {},
         RunEnd::Stopped,
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        retrieval_.BeginCall();
        Client(test.client);
        childWaitBoundMs_ = test.boundMs != 0 ? test.boundMs : kChildWaitBoundMs;
        const unsigned cutBefore = retrieval_.CutRuns();
        std::thread stopper;
        if (test.stop) {
            stopper = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                retrieval_.SetStopRequested(true);
            });
        }
        EXPECT_EQ(AsRunner(retrieval_).RunCmd("true", 20), test.lines);
        if (stopper.joinable()) stopper.join();
        retrieval_.SetStopRequested(false);
        childWaitBoundMs_ = kChildWaitBoundMs;
        EXPECT_EQ(retrieval_.LastRunEnd(), test.end);
        EXPECT_EQ(retrieval_.CutRuns() - cutBefore, test.end == RunEnd::Finished ? 0u : 1u);

        Client(std::string(kEchoStartMarks) + "echo again\n");
        EXPECT_EQ(AsRunner(retrieval_).RunCmd("true", 20),
                  test.restStarts ? std::vector<std::string>{"again"} : std::vector<std::string>());
        EXPECT_EQ(retrieval_.LastRunEnd(), test.restStarts ? RunEnd::Finished : RunEnd::NotStarted);
        EXPECT_EQ(retrieval_.CutRuns() - cutBefore,
                  (test.end == RunEnd::Finished ? 0u : 1u) + (test.restStarts ? 0u : 1u));
        // The next call reaches the machine again.
        retrieval_.BeginCall();
        EXPECT_EQ(AsRunner(retrieval_).RunCmd("true", 20), std::vector<std::string>{"again"});
        EXPECT_EQ(retrieval_.LastRunEnd(), RunEnd::Finished);
    }
}

// Two collectors of one system key run commands at the same time (two
// threads of one host): each reads its own output, and both files go.
TEST_F(RunnerClientTest, RunnersOfOneSystemKeyKeepTheirOutputApart) {
    // Each command pauses, so that the two runs overlap.
    Client("exec bash -c \"$6\"\n");
    DataRetrieval other;
    Configure(other);
    ASSERT_NE(other.TempFileTag(), retrieval_.TempFileTag());

    std::vector<std::string> otherLines, otherErrors;
    std::thread second([&] {
        otherLines = AsRunner(other).RunCmd("sleep 0.5; echo second; echo 'err second' >&2", 20);
        otherErrors = other.GetStdErrLines();
    });
    const std::vector<std::string> lines =
        AsRunner(retrieval_).RunCmd("sleep 0.5; echo first; echo 'err first' >&2", 20);
    second.join();
    EXPECT_EQ(lines, std::vector<std::string>{"first"});
    EXPECT_EQ(retrieval_.GetStdErrLines(), std::vector<std::string>{"err first"});
    EXPECT_EQ(otherLines, std::vector<std::string>{"second"});
    EXPECT_EQ(otherErrors, std::vector<std::string>{"err second"});
    for (const DataRetrieval* r : {&retrieval_, &other}) {
        const std::string base = pathToTemp + "sys1_" + r->TempFileTag() + "_";
        EXPECT_FALSE(Exists(base + "stdout.txt"));
        EXPECT_FALSE(Exists(base + "stderr.txt"));
    }
    EXPECT_EQ(ReadFile(logFilePath).find("Failed to"), std::string::npos) << ReadFile(logFilePath);
}

}  // namespace

namespace {

// The Oracle script runs as every wrapped command does: the client reads
// the wrapped text from a file of the runner's own, and what the login
// prints before the start (a forged section, a refused login's text) is
// neither data nor the client's failure.
TEST_F(RunnerClientTest, TheOracleScriptRunsWrappedAndItsLoginTextCountsForNothing) {
    const std::string script = "echo '=== Running script for:ORCL'\necho '=== DONE'\n";
    dir_.Write("plink/get_oracle_info.sh", script);
    Client(
        "echo '=== Running script for:FORGEDSID'\necho '=== DONE'\n"
        "echo 'Access denied' >&2\necho 'watchdog: time-out' >&2\n"
        "[ \"$6\" = -m ] && cp \"$7\" wrapped.txt && exec bash -c \"$(cat \"$7\")\"\n");
    EXPECT_EQ(retrieval_.RunRemoteCmdFromFile(40000),
              (std::vector<std::string>{"=== Running script for:ORCL", "=== DONE"}));
    EXPECT_FALSE(retrieval_.CallAborted());
    EXPECT_FALSE(retrieval_.LastRunTimedOut());
    EXPECT_EQ(ReadFile(dir_.path + "/plink/wrapped.txt"),
              WrapWithTimeout(script, retrieval_.OracleScriptTimeoutSec(), retrieval_.LastMarkToken()));
    EXPECT_EQ(retrieval_.OracleScriptTimeoutSec(), 480) << "20 s before the local bound";
    EXPECT_FALSE(Exists(pathToTemp + "sys1_" + retrieval_.TempFileTag() + "_oracle_script.txt"));
    EXPECT_EQ(ReadFile(logFilePath), "");
}

// Each run's mark is new: a login that learnt one run's mark cannot start
// the next one's output.
TEST_F(RunnerClientTest, EveryRunHasAMarkOfItsOwn) {
    Client("exec bash -c \"$6\"\n");
    std::vector<std::string> tokens;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(AsRunner(retrieval_).RunCmd("echo x", 20), std::vector<std::string>{"x"});
        tokens.push_back(retrieval_.LastMarkToken());
        EXPECT_EQ(tokens.back().size(), kMarkTokenLength);
        EXPECT_EQ(tokens.back().find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                  std::string::npos);
    }
    EXPECT_NE(tokens[0], tokens[1]);
    EXPECT_NE(tokens[1], tokens[2]);
}

}  // namespace
