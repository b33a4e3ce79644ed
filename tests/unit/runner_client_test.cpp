// The runner's own decisions, with a stand-in SSH client (a small script in
// the client's folder) run through the real process layer: the line limit,
// the one "Could not chdir" line it drops, the error lines it keeps, and
// which process the local bound ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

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
    const std::string base = pathToTemp + "sys1_" + runner_.TempFileTag() + "_";
    EXPECT_FALSE(Exists(base + "stdout.txt"));
    EXPECT_FALSE(Exists(base + "stderr.txt"));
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

// Two collectors of one system key run commands at the same time (two
// threads of one host): each reads its own output, and both files go.
TEST_F(RunnerClientTest, RunnersOfOneSystemKeyKeepTheirOutputApart) {
    // Prints the last word of the remote command, after a pause that makes
    // the two runs overlap.
    Client("for a; do last=$a; done\nsleep 0.5\necho \"${last##* }\"\necho \"err ${last##* }\" >&2\n");
    DataRetrieval other;
    other.pathToTarvenholtPlink = dir_.path;
    other.SetUserName("root");
    other.SetPassword("pw");
    other.SetIpAddress("127.0.0.1");
    other.SetSystemKey("sys1");
    ASSERT_NE(other.TempFileTag(), runner_.TempFileTag());

    std::vector<std::string> otherLines, otherErrors;
    std::thread second([&] {
        otherLines = other.RunCmd("echo second", 20);
        otherErrors = other.GetStdErrLines();
    });
    const std::vector<std::string> lines = runner_.RunCmd("echo first", 20);
    second.join();
    EXPECT_EQ(lines, std::vector<std::string>{"first"});
    EXPECT_EQ(runner_.GetStdErrLines(), std::vector<std::string>{"err first"});
    EXPECT_EQ(otherLines, std::vector<std::string>{"second"});
    EXPECT_EQ(otherErrors, std::vector<std::string>{"err second"});
    for (const DataRetrieval* r : {&runner_, &other}) {
        const std::string base = pathToTemp + "sys1_" + r->TempFileTag() + "_";
        EXPECT_FALSE(Exists(base + "stdout.txt"));
        EXPECT_FALSE(Exists(base + "stderr.txt"));
    }
    EXPECT_EQ(ReadFile(logFilePath).find("Failed to"), std::string::npos) << ReadFile(logFilePath);
}

}  // namespace
