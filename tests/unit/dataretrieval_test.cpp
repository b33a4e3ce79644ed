// What the SSH client receives: a stand-in client in the SSH client folder
// writes its arguments and standard input to a file, so the command lines
// built for the host key, for commands and for the script file are seen
// exactly as the client's C runtime splits them.
#include "dataretrieval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/cmdline.h"
#include "platform/file.h"
#include "test_support.h"

namespace {

class ClientCommandLineTest : public StandInClientTest {
protected:
    void SetUp() override {
        StandInClientTest::SetUp();
        // Arguments NUL-separated, then stdin; prints what sshd and a login
        // shell may print first, the start mark when the last argument is a
        // wrapped command, and one line of output.
        Client(
            "#!/bin/bash\n"
            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" +
            dir_.path +
            "/args\"\n"
            "cat > \"" +
            dir_.path +
            "/stdin\"\n"
            "echo 'Could not chdir to home directory /x: No such file'\n"
            "echo 'Welcome to the build host'\n" +
            kEchoStartMarks +
            "echo out-line\n"
            "echo err-line >&2\n");
    }
    std::vector<std::string> Args() const {
        std::vector<std::string> args;
        const std::string raw = ReadFile(dir_.path + "/args");
        size_t start = 0;
        for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
            args.push_back(raw.substr(start, end - start));
        }
        return args;
    }
};

TEST_F(ClientCommandLineTest, CredentialsArriveExactlyWhateverTheyHold) {
    const std::string users[] = {"root", "a\"b", "dom\\user"};
    const std::string passwords[] = {"plain", "", "ends\\", "q\"uo\\\"te", "\\\\\"", "sp ace%PATH%^&|<>", "x\\\\"};
    for (const std::string& user : users) {
        for (const std::string& password : passwords) {
            retrieval_.SetUserName(user);
            retrieval_.SetPassword(password);
            EXPECT_EQ(retrieval_.GetQuotedPassword(), QuoteClientArgument(password));
            retrieval_.AcceptHostKey();
            EXPECT_EQ(Args(),
                      (std::vector<std::string>{"-no-antispoof", "-pw", password, "-ssh", user + "@10.0.0.5", "exit"}))
                << user << " / " << password;
            EXPECT_EQ(ReadFile(dir_.path + "/stdin").substr(0, 1), "y");
        }
    }
    EXPECT_EQ(ReadFile(logFilePath).find("ends"), std::string::npos) << "no password in the log";
}

TEST_F(ClientCommandLineTest, ACommandRunsUnderTheWatchdogAndComesBackAsLines) {
    retrieval_.SetUserName("root");
    retrieval_.SetPassword("pw");
    const CmdResult result = AsRunner(retrieval_).RunWords({"uname", "-r"}, 20);
    const std::vector<std::string> args = Args();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[5], WrapWithTimeout("uname -r ", 20, retrieval_.LastMarkToken()));
    EXPECT_EQ(result.lines, std::vector<std::string>{"out-line"}) << "what came before the start mark is dropped";
    EXPECT_EQ(retrieval_.GetStdErrLines(), std::vector<std::string>{"err-line"});
    std::vector<std::string> left;
    platform::ListFileNames(dir_.path + "/tmp", &left);
    EXPECT_TRUE(left.empty()) << "both temporary files are deleted";

    AsRunner(retrieval_).RunWords({"lsblk", "</dev/null"}, 60, 40000, "COLUMNS", "999");
    // The variable's quotes are written single, so the client's C runtime
    // takes them as quoting: the value arrives bare, which a number survives.
    EXPECT_EQ(Args()[5], WrapWithTimeout("COLUMNS=999 lsblk </dev/null ", 60, retrieval_.LastMarkToken()));
    // Any other value stays one argument of the client and one word of the
    // remote shell, whatever it holds.
    const struct {
        const char* value;
        const char* arrives;
    } values[] = {{"9 9", "'9 9'"}, {"", "''"}, {"a\"b c", "'a\"b c'"}, {"50% it's", "'50% it'\\''s'"}};
    for (const auto& v : values) {
        AsRunner(retrieval_).RunWords({"lsblk"}, 60, 40000, "COLUMNS", v.value);
        ASSERT_EQ(Args().size(), 6u) << v.value;
        EXPECT_EQ(Args()[5],
                  WrapWithTimeout(std::string("COLUMNS=") + v.arrives + " lsblk ", 60, retrieval_.LastMarkToken()))
            << v.value;
    }

    // A double quote for the machine is written doubled by whoever builds
    // the text; it arrives single.
    AsRunner(retrieval_).RunCmd("echo \"\"a b\"\" 'c'", 30);
    EXPECT_EQ(Args()[5], WrapWithTimeout("echo \"a b\" 'c'", 30, retrieval_.LastMarkToken()));

    retrieval_.SetUserName("lagent");
    AsRunner(retrieval_).ReadAllText("/proc/stat");
    EXPECT_EQ(Args()[5], WrapWithTimeout("sudo cat /proc/stat", 30, retrieval_.LastMarkToken()));
    retrieval_.SetUserName("root");
    AsRunner(retrieval_).ReadAllText("/proc/stat");
    EXPECT_EQ(Args()[5], WrapWithTimeout("cat /proc/stat", 30, retrieval_.LastMarkToken()));
}

TEST_F(ClientCommandLineTest, TheScriptFileGoesWithMinusM) {
    retrieval_.SetUserName("root");
    retrieval_.SetPassword("pw");
    // The script is not in the client's folder: the client runs -m as it
    // always did and says why, unwrapped; only sshd's home-folder line is
    // dropped.
    EXPECT_EQ(retrieval_.RunRemoteCmdFromFile(40000),
              (std::vector<std::string>{"Welcome to the build host", "out-line"}));
    EXPECT_EQ(Args(), (std::vector<std::string>{"-no-antispoof", "-pw", "pw", "-ssh", "root@10.0.0.5", "-m",
                                                "./get_oracle_info.sh"}));
}

TEST_F(ClientCommandLineTest, AFailedStartLeavesNoOldOutputAndIsLogged) {
    retrieval_.SetPassword("pw");
    // An earlier run's output must not be read by a run whose start fails.
    const std::string base = dir_.path + "/tmp/KEY_" + retrieval_.TempFileTag() + "_";
    dir_.Write("tmp/KEY_" + retrieval_.TempFileTag() + "_stdout.txt", "stale\n");
    retrieval_.SetPathToTarvenholtPlink(dir_.path + "/nowhere");
    EXPECT_TRUE(AsRunner(retrieval_).RunCmd("uname", 20).empty());
    const std::string log = ReadFile(logFilePath);
    EXPECT_NE(log.find("RunProcess(), dataretrieval.cpp"), std::string::npos);
    EXPECT_NE(log.find("u1. Failed to create a process. Cmd = uname. Error code = "), std::string::npos) << log;
    EXPECT_NE(log.find("RunRemoteCmd(), dataretrieval.cpp"), std::string::npos);
    const size_t outputLine = log.find("Failed to create the file, " + base + "stdout.txt. Cmd = uname.");
    const size_t errorLine = log.find("Failed to create the file, " + base + "stderr.txt. Cmd = uname.");
    ASSERT_NE(outputLine, std::string::npos);
    ASSERT_NE(errorLine, std::string::npos);
    EXPECT_LT(outputLine, errorLine) << "the output file's line comes first";
    EXPECT_EQ(log.find("pw"), std::string::npos);
    // No client ran, so nothing is said of the login shell.
    EXPECT_EQ(log.find("The login shell ran none"), std::string::npos) << log;
}

// A host that clears its temporary folder between two calls, or never made
// it, must not end collection: the run makes it again and reads its output.
TEST_F(ClientCommandLineTest, AMissingTemporaryFolderIsMadeAgain) {
    retrieval_.SetPassword("pw");
    ASSERT_EQ(std::system(("rm -rf '" + dir_.path + "/tmp'").c_str()), 0);
    EXPECT_EQ(AsRunner(retrieval_).RunCmd("uname", 20), std::vector<std::string>{"out-line"});
    const std::string log = ReadFile(logFilePath);
    EXPECT_NE(log.find("The folder " + dir_.path + "/tmp/ was missing and is made again."), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to create the file"), std::string::npos) << log;
    // The tag keeps two host processes on one folder apart.
    EXPECT_EQ(retrieval_.TempFileTag().rfind(std::to_string(getpid()) + "_", 0), 0u) << retrieval_.TempFileTag();
}

TEST(QuotingTest, ShellWordsAndClientArguments) {
    struct Case {
        std::string word, quoted;
    } words[] = {
        {"a'b", "'a'\\''b'"},
        {"", "''"},
        {"x\"y", "'x\"\"y'"},
        {"$(id); `id`", "'$(id); `id`'"},
        // The client's C runtime reads \" as an escaped quote: the backslash
        // before a quote is doubled, as in every client argument.
        {"a\"r\\\".s", "'a\"\"r\\\\\"\".s'"},
        {"50%", "'50\"%\"'"},
    };
    for (const Case& c : words) EXPECT_EQ(QuoteShellWord(c.word), c.quoted) << c.word;
    Case args[] = {
        {"plain", "plain"},       {"a\"b", "a\"\"b"},         {"end\\", "end\\\\"},
        {"a\\\"b", "a\\\\\"\"b"}, {"a\\b", "a\\b"},           {"pa%WINDIR%ss", "pa\"%\"WINDIR\"%\"ss"},
        {"\\%", "\\\\\"%\""},     {"\"%\"", "\"\"\"%\"\"\""},
    };
    for (const Case& c : args) EXPECT_EQ(QuoteClientArgument(c.word), c.quoted) << c.word;
    for (const std::string& wrapped : {WrapWithTimeout("ls", 7, "Ab9"), WithWatchdog("ls", 7)}) {
        EXPECT_EQ(wrapped.find('"'), std::string::npos) << "travels inside the client's quotes";
        EXPECT_EQ(wrapped.find('%'), std::string::npos) << "cmd.exe expands % inside quotes";
        EXPECT_NE(wrapped.find("read -t7 "), std::string::npos);
        EXPECT_EQ(wrapped.substr(wrapped.size() - 3), ";ls");
    }
    // Tracing goes off before anything else; the mark goes to both streams
    // before the command.
    const std::string wrapped = WrapWithTimeout("ls", 7, "Ab9");
    EXPECT_EQ(wrapped.rfind("set +x;", 0), 0u);
    EXPECT_NE(wrapped.find("echo @la+Ab9>&2;echo $_;"), std::string::npos);
    EXPECT_EQ(WithWatchdog("ls", 7).find(kCommandStartPrefix), std::string::npos);
}

// What the client receives through the cmd.exe subset of the POSIX layer,
// which reads the quoting as cmd.exe and the C runtime do.
TEST(QuotingTest, TextsArriveUnchangedThroughCmdAndTheCRuntime) {
    const std::vector<std::string> texts = {
        "plain",      "pa%WINDIR%ss", "%PATH%",        "%%",      "%",        "a\\%b",     "\\\"%\\", "q\"%\"q",
        "a\"r\\\".s", "end\\",        "x & y | z > w", "^caret^", "'single'", "tab\there", "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const platform::CmdPlan plan =
            platform::ParseCmdLine("cmd.exe /C TarvenholtPlink.exe -pw \"" + QuoteClientArgument(text) + "\" x");
        ASSERT_TRUE(plan.ok) << plan.error;
        EXPECT_EQ(plan.args, (std::vector<std::string>{"-pw", text, "x"}));
        // A shell word inside the remote command: the shell gets it quoted.
        std::string shellQuoted = "'";
        for (char c : text) shellQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        shellQuoted += "'";
        const platform::CmdPlan remote =
            platform::ParseCmdLine("cmd.exe /C TarvenholtPlink.exe \"ls " + QuoteShellWord(text) + " \" > \"o\"");
        ASSERT_TRUE(remote.ok) << remote.error;
        EXPECT_EQ(remote.args, (std::vector<std::string>{"ls " + shellQuoted + " "}));
    }
    EXPECT_TRUE(platform::CanCarryOnCommandLine("a b%\"\\"));
    for (const std::string& text : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(platform::CanCarryOnCommandLine(text));
    }
}

}  // namespace
