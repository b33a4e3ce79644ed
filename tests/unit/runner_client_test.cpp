// The runner's own decisions, with a stand-in SSH client (a small script in
// the client's folder) run through the real process layer: the line limit,
// the one "Could not chdir" line it drops, the error lines it keeps, and
// which process the local bound ends.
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

class RunnerClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedTemp_ = pathToTemp;
        savedLog_ = logFilePath;
        logFilePath = dir_.path + "/log.txt";
        pathToTemp = dir_.path + "/";
        runner_.pathToTarvenholtPlink = dir_.path;
        runner_.SetUserName("root");
        runner_.SetPassword("pw");
        runner_.SetIpAddress("127.0.0.1");
        runner_.SetSystemKey("sys1");
    }
    void TearDown() override {
        pathToTemp = savedTemp_;
        logFilePath = savedLog_;
        testing_hooks::SetChildWaitBoundMs(0);
    }
    void Client(const std::string& body) {
        const std::string path = dir_.Write("TarvenholtPlink.exe", "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0700);
    }

    TempDir dir_;
    DataRetrieval runner_;
    std::string savedTemp_;
    std::string savedLog_;
};

TEST_F(RunnerClientTest, KeepsMaxLinesAndDropsOnlyALeadingChdirLine) {
    Client(
        "echo 'Could not chdir to home directory /home/w: No such file or directory'\n"
        "echo one\necho 'Could not chdir to home directory /home/w: later'\necho three\necho four\n"
        "echo 'client says no' >&2\n");
    EXPECT_EQ(runner_.RunCmd("true", 20, 3),
              (std::vector<std::string>{"one", "Could not chdir to home directory /home/w: later"}));
    EXPECT_EQ(runner_.GetStdErrLines(), std::vector<std::string>{"client says no"});
    EXPECT_EQ(runner_.RunCmd("true", 20).size(), 4u);
    // The output files of the run are gone.
    EXPECT_FALSE(Exists(pathToTemp + "sys1_stdout.txt"));
    EXPECT_FALSE(Exists(pathToTemp + "sys1_stderr.txt"));
}

TEST_F(RunnerClientTest, TheLocalBoundEndsTheClientNotOnlyItsShell) {
    Client("echo $$ > client.pid\nexec sleep 30\n");
    testing_hooks::SetChildWaitBoundMs(300);
    const CmdResult result = runner_.RunWords({"true"}, 20);
    EXPECT_TRUE(result.timedOut);
    const std::string pidText = ReadFile(dir_.path + "/client.pid");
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
        const char* client;
        uint32_t boundMs;  // 0: the real bound
        bool stop;         // a stop comes while the client runs
        std::vector<std::string> lines;
        RunEnd end;
        bool restStarts;
    } cases[] = {
        {"an answer", "echo one\necho two\n", 0, false, {"one", "two"}, RunEnd::Finished, true},
        {"a dropped connection",
         "echo part\necho 'FATAL ERROR: Remote side unexpectedly closed network connection' >&2\nexit 1\n", 0,
         false, {"part"}, RunEnd::Finished, false},
        {"a client ended at the local bound", "echo part\nexec sleep 30\n", 400, false, {"part"},
         RunEnd::AtBound, false},
        {"a client a stop ended", "echo part\nexec sleep 30\n", 0, true, {}, RunEnd::Stopped, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        runner_.BeginCall();
        Client(test.client);
        testing_hooks::SetChildWaitBoundMs(test.boundMs);
        const unsigned cutBefore = runner_.CutRuns();
        std::thread stopper;
        if (test.stop) {
            stopper = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                runner_.SetStopRequested(true);
            });
        }
        EXPECT_EQ(runner_.RunCmd("true", 20), test.lines);
        if (stopper.joinable()) stopper.join();
        runner_.SetStopRequested(false);
        testing_hooks::SetChildWaitBoundMs(0);
        EXPECT_EQ(runner_.LastRunEnd(), test.end);
        EXPECT_EQ(runner_.CutRuns() - cutBefore, test.end == RunEnd::Finished ? 0u : 1u);

        Client("echo again\n");
        EXPECT_EQ(runner_.RunCmd("true", 20), test.restStarts ? std::vector<std::string>{"again"}
                                                              : std::vector<std::string>());
        EXPECT_EQ(runner_.LastRunEnd(), test.restStarts ? RunEnd::Finished : RunEnd::NotStarted);
        EXPECT_EQ(runner_.CutRuns() - cutBefore, (test.end == RunEnd::Finished ? 0u : 1u) + (test.restStarts ? 0u : 1u));
        // The next call reaches the machine again.
        runner_.BeginCall();
        EXPECT_EQ(runner_.RunCmd("true", 20), std::vector<std::string>{"again"});
        EXPECT_EQ(runner_.LastRunEnd(), RunEnd::Finished);
    }
}

}  // namespace
