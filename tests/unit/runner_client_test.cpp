// The runner's own decisions, with a stand-in SSH client (a small script in
// the client's folder) run through the real process layer: the line limit,
// the one "Could not chdir" line it drops, the error lines it keeps, and
// which process the local bound ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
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

    // The runner through its interface, whose default arguments short calls use.
    CommandRunner& Runner() { return runner_; }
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
    EXPECT_EQ(Runner().RunCmd("true", 20, 3),
              (std::vector<std::string>{"one", "Could not chdir to home directory /home/w: later"}));
    EXPECT_EQ(runner_.GetStdErrLines(), std::vector<std::string>{"client says no"});
    EXPECT_EQ(Runner().RunCmd("true", 20).size(), 4u);
    // The output files of the run are gone.
    EXPECT_FALSE(Exists(pathToTemp + "sys1_stdout.txt"));
    EXPECT_FALSE(Exists(pathToTemp + "sys1_stderr.txt"));
}

TEST_F(RunnerClientTest, TheLocalBoundEndsTheClientNotOnlyItsShell) {
    Client("echo $$ > client.pid\nexec sleep 30\n");
    testing_hooks::SetChildWaitBoundMs(300);
    const CmdResult result = Runner().RunWords({"true"}, 20);
    EXPECT_TRUE(result.timedOut);
    const std::string pidText = ReadFile(dir_.path + "/client.pid");
    ASSERT_FALSE(pidText.empty());
    const pid_t client = static_cast<pid_t>(std::stol(pidText));
    EXPECT_EQ(kill(client, 0), -1) << "the client outlived the bound";
    if (kill(client, 0) == 0) kill(client, SIGKILL);
}

}  // namespace
