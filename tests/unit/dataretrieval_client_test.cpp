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

class RunnerClientTest : public StandInClientTest {
protected:
    void SetUp() override {
        StandInClientTest::SetUp();
        retrieval_.SetUserName("root");
        retrieval_.SetPassword("pw");
    }
};

TEST_F(RunnerClientTest, KeepsMaxLinesAndDropsOnlyALeadingChdirLine) {
    Client(
        "#!/bin/sh\n"
        "echo 'Could not chdir to home directory /home/w: No such file or directory'\n"
        "echo one\necho 'Could not chdir to home directory /home/w: later'\necho three\necho four\n"
        "echo 'client says no' >&2\n");
    EXPECT_EQ(Runner().RunCmd("true", 20, 3),
              (std::vector<std::string>{"one", "Could not chdir to home directory /home/w: later"}));
    EXPECT_EQ(retrieval_.GetStdErrLines(), std::vector<std::string>{"client says no"});
    EXPECT_EQ(Runner().RunCmd("true", 20).size(), 4u);
    // The output files of the run are gone.
    EXPECT_FALSE(Exists(pathToTemp + "KEY_stdout.txt"));
    EXPECT_FALSE(Exists(pathToTemp + "KEY_stderr.txt"));
}

TEST_F(RunnerClientTest, TheLocalBoundEndsTheClientNotOnlyItsShell) {
    Client("#!/bin/sh\necho $$ > client.pid\nexec sleep 30\n");
    testing_hooks::SetChildWaitBoundMs(300);
    const CmdResult result = Runner().RunWords({"true"}, 20);
    EXPECT_TRUE(result.timedOut);
    const std::string pidText = ReadFile(dir_.path + "/plink/client.pid");
    ASSERT_FALSE(pidText.empty());
    const pid_t client = static_cast<pid_t>(std::stol(pidText));
    EXPECT_EQ(kill(client, 0), -1) << "the client outlived the bound";
    if (kill(client, 0) == 0) kill(client, SIGKILL);
}

}  // namespace
