// Commands on the test target through the real SSH client: exact transport
// of command texts, safe words, the sudo rule, the watchdog, a hung client,
// host keys, wrong passwords, tool paths, and no secret left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>

#include "collector_fixture.h"
#include "util.h"

namespace {

// Runs a real collector against the fixture's target and checks the returned lines, the completion
// flags, the log text and the files on disk. Most tests keep one order: build a TargetCollector
// for a login, change settings with Set() if needed, Create() it, accept the host key, then send
// commands through Runner(). The retrieval object holds the error lines of the last command and
// the aborted state of the current call. That state outlasts a single command, so BeginCall() has
// to separate a failed call from the next one.
class RemoteCommandTest : public TargetSuite {};

// Ends every line with a newline, the last one too, so {"a", "b"} becomes "a\nb\n" and can be
// compared with the whole text of a file that ends in a newline. An empty list gives an empty
// string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST_F(RemoteCommandTest, CommandTextsArriveExactly) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    // A double quote that must reach the machine is written doubled.
    const std::string cmd =
        "printf '<%s>\\n' \"\"dq\"\" '$HOME' 'x|y' `echo bq` 'it'\\''s' $((6*7)) \"\"a > b\"\" | cat";
    EXPECT_EQ(c.Runner().RunCmd(cmd, 20),
              (std::vector<std::string>{"<dq>", "<$HOME>", "<x|y>", "<bq>", "<it's>", "<42>", "<a > b>"}));
}

TEST_F(RemoteCommandTest, QuotedWordsAreNeverExecuted) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const std::string marker = c.Dir() + "/marker";
    const std::string word = "a b; touch " + marker + "; $(touch " + marker + "2) `touch " + marker +
                             "3` \"q\" \\x 'y' && echo & | > %PATH% ^";
    // A backslash before a quote is no escape for the client's C runtime,
    // and a '%' reaches it as it stands.
    for (const std::string& text : {word, std::string("a\"r\\\".s\\"), std::string("pa%PATH%ss%")}) {
        const CmdResult result = c.Runner().RunWords({"printf", "'%s\\n'", QuoteShellWord(text)}, 20);
        EXPECT_EQ(result.lines, std::vector<std::string>{text});
        EXPECT_TRUE(result.completed);
        EXPECT_FALSE(result.timedOut);
    }
    for (const char* suffix : {"", "2", "3"}) EXPECT_FALSE(Exists(marker + suffix)) << suffix;
}

class ReadAllTextTest : public TargetSuite, public ::testing::WithParamInterface<Login> {};

TEST_P(ReadAllTextTest, ReadsAProcFileWithTheSudoRule) {
    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const std::vector<std::string> lines = c.Runner().ReadAllText("/proc/version");
    EXPECT_EQ(Joined(lines), ReadFile("/proc/version"));
    // The unprivileged user has no home folder: sshd's complaint is not output.
    EXPECT_EQ(c.Runner().RunCmd("echo first; echo second", 20), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(c.Runner().ReadAllText("/etc/shadow").empty()) << "root-only files are read through sudo";
}

INSTANTIATE_TEST_SUITE_P(Users, ReadAllTextTest, ::testing::Values(Login::Root, Login::Unprivileged),
                         [](const ::testing::TestParamInfo<Login>& info) { return LoginName(info.param); });

TEST_F(RemoteCommandTest, TheWatchdogEndsALongCommandAndRunWordsSaysSo) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const auto started = std::chrono::steady_clock::now();
    // The watchdog signals the remote shell only; bash runs the last command
    // of its text in its own place, so here the signal ends the sleep.
    const CmdResult result = c.Runner().RunWords({"sleep", "100;"}, 2);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 20);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_FALSE(result.completed);
    EXPECT_TRUE(result.timedOut);

    // A program the shell started outlives no time-out either.
    const CmdResult listed = c.Runner().RunWords({"echo", "begun;", "sleep", "100;", "echo", "done"}, 2);
    EXPECT_EQ(listed.lines, std::vector<std::string>{"begun"});
    EXPECT_TRUE(listed.timedOut);

    const CmdResult quick = c.Runner().RunWords({"echo", "ok"}, 20);
    EXPECT_EQ(quick.lines, std::vector<std::string>{"ok"});
    EXPECT_TRUE(quick.completed);
    EXPECT_FALSE(quick.timedOut);

    // Ends just before its watchdog: with the connection and the login the
    // run may last longer than the time-out, yet it is no time-out.
    const auto begun = std::chrono::steady_clock::now();
    const CmdResult justInTime = c.Runner().RunWords({"sleep", "2.6;", "echo", "done"}, 3);
    ::testing::Test::RecordProperty(
        "just_in_time_ms",
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count()));
    EXPECT_EQ(justInTime.lines, std::vector<std::string>{"done"});
    EXPECT_TRUE(justInTime.completed);
    EXPECT_FALSE(justInTime.timedOut);
    EXPECT_FALSE(WatchdogFired(DataCollectorTestAccess::Retrieval(*c).GetStdErrLines()));
}

TEST_F(RemoteCommandTest, ARemoteErrorTextEndsNoCall) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    DataCollectorTestAccess::Retrieval(*c).BeginCall();
    // The client's own words, printed by the remote command: the last of
    // them with and without its line end.
    for (const char* last : {"echo 'FATAL ERROR: out of licences' >&2", "printf 'FATAL ERROR: x' >&2"}) {
        const std::vector<std::string> lines =
            c.Runner().RunCmd(std::string("echo 'Access denied' >&2; echo out; ") + last, 20);
        EXPECT_EQ(lines, std::vector<std::string>{"out"});
        const std::vector<std::string> errors = DataCollectorTestAccess::Retrieval(*c).GetStdErrLines();
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], "Access denied");
        EXPECT_EQ(errors[1].substr(0, 13), "FATAL ERROR: ");
        EXPECT_EQ(c.Runner().RunCmd("echo next", 20), std::vector<std::string>{"next"});
    }
    EXPECT_FALSE(DataCollectorTestAccess::Retrieval(*c).CallAborted());
    EXPECT_EQ(c.LogText().find("are not started"), std::string::npos) << c.LogText();

    // The client's own failure still ends the call: the connection dropped
    // after the command had started (its sshd session is killed).
    const std::vector<std::string> cut = c.Runner().RunCmd("echo begun; sleep 1; kill -9 $PPID; sleep 5", 20);
    EXPECT_EQ(cut, std::vector<std::string>{"begun"});
    EXPECT_TRUE(DataCollectorTestAccess::Retrieval(*c).CallAborted())
        << Joined(DataCollectorTestAccess::Retrieval(*c).GetStdErrLines());
    EXPECT_TRUE(c.Runner().RunCmd("echo next", 20).empty());
    EXPECT_NE(c.LogText().find("The remaining remote commands of this call are not started: FATAL ERROR: "),
              std::string::npos)
        << c.LogText();
}

TEST_F(RemoteCommandTest, AHungClientIsKilledAndTheNextCommandWorks) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const std::string hungFolder = c.Dir() + "/hung";
    ::mkdir(hungFolder.c_str(), 0755);
    {
        std::ofstream script(hungFolder + "/TarvenholtPlink.exe");
        script << "#!/bin/sh\nexec sleep 100\n";
    }
    ::chmod((hungFolder + "/TarvenholtPlink.exe").c_str(), 0755);
    const std::string realFolder = DataCollectorTestAccess::Retrieval(*c).PathToTarvenholtPlink();
    DataCollectorTestAccess::Retrieval(*c).SetPathToTarvenholtPlink(hungFolder);
    c.childWaitBoundMs = 1000;
    const CmdResult hung = c.Runner().RunWords({"uname"}, 20);
    c.childWaitBoundMs = kChildWaitBoundMs;
    EXPECT_TRUE(hung.lines.empty());
    EXPECT_FALSE(hung.completed);
    EXPECT_TRUE(hung.timedOut);
    const std::string log = c.LogText();
    EXPECT_NE(log.find("RunProcess(), dataretrieval.cpp"), std::string::npos);
    EXPECT_NE(log.find("4711. Process is running for more than 500 sec. Cmd = uname ."), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("KillChildProcess\\(\\), dataretrieval\\.cpp, \\d+: 4711\\. "
                                                  "Process is killed\\. PID = \\d+\\.")))
        << log;

    EXPECT_NE(log.find("The remaining remote commands of this call are not started: the client was ended at the "
                       "local bound. Cmd = uname ."),
              std::string::npos)
        << log;

    DataCollectorTestAccess::Retrieval(*c).SetPathToTarvenholtPlink(realFolder);
    EXPECT_TRUE(c.Runner().RunCmd("echo same call", 20).empty()) << "the rest of the call starts nothing";
    DataCollectorTestAccess::Retrieval(*c).BeginCall();
    EXPECT_EQ(c.Runner().RunCmd("echo again", 20), std::vector<std::string>{"again"});
}

TEST_F(RemoteCommandTest, AChangedHostKeyIsRefusedAndTheRecordedKeyStays) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const std::string cache = target_->Get("HOST_KEY_CACHE");
    const std::string recorded = ReadFile(cache);
    ASSERT_NE(recorded.find(":127.0.0.1"), std::string::npos) << "the first AcceptHostKey records the key";
    EXPECT_EQ(c.Runner().RunCmd("echo before", 20), std::vector<std::string>{"before"});

    target_->Rekey();
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    EXPECT_TRUE(c.Runner().RunCmd("echo after", 20).empty());
    EXPECT_FALSE(DataCollectorTestAccess::Retrieval(*c).GetStdErrLines().empty());
    EXPECT_EQ(ReadFile(cache), recorded);
    // The target serves its new key to later tests only after a fresh start.
    target_.reset();
}

TEST_F(RemoteCommandTest, AWrongPasswordGivesNoLinesAndKeepsTheErrorLines) {
    TargetCollector c(*target_, Login::Root);
    c.Set("password", "wrong\"pass\\");
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    EXPECT_TRUE(c.Runner().ReadAllText("/proc/stat").empty());
    const std::vector<std::string> errors = DataCollectorTestAccess::Retrieval(*c).GetStdErrLines();
    ASSERT_FALSE(errors.empty());
    DataCollectorTestAccess::RecordMessage(*c, 2, errors, 15);
    EXPECT_NE(c.LogText().find("RecordMessage(), datacollector.cpp"), std::string::npos);
    EXPECT_NE(c.LogText().find("Error message = "), std::string::npos);
}

// Every file below a folder, recursively.
std::vector<std::string> AllFiles(const std::string& folder) {
    // Takes one path per output line and does not look at the exit code, so a folder that cannot
    // be searched simply yields no paths. Callers have to check for an empty list themselves.
    const CapturedRun run = RunCaptured({"find", folder, "-type", "f"});
    std::vector<std::string> files;
    std::stringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) files.push_back(line);
    return files;
}

TEST_F(RemoteCommandTest, NoFileLeftBehindHoldsThePassword) {
    TargetCollector c(*target_, Login::Unprivileged);
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization());
    c->CollectAndSaveData();
    c->SetParamIfChanged(target_->Get("ADDRESS"), target_->Get("USER"), target_->Get("USER_PASSWORD") + "x", "E2E");
    c.Dispose();
    const std::string password = target_->Get("USER_PASSWORD");
    std::vector<std::string> files = AllFiles(c.Dir());
    const std::vector<std::string> targetFiles = AllFiles(target_->Get("TARGET_DIR"));
    files.insert(files.end(), targetFiles.begin(), targetFiles.end());
    ASSERT_FALSE(files.empty());
    // The watched machine is this one, so the process records see the test's
    // own SSH client (cmd.exe, the wrapper, plink) with the password on its
    // command line; on a real
    // deployment the client runs on the Windows host. Those records aside,
    // no file holds the password in any form the library writes.
    auto ownClientRecord = [](const std::string& text, size_t at) {
        const size_t start = text.rfind('\n', at);
        const size_t end = text.find('\n', at);
        std::string line = text.substr(start == std::string::npos ? 0 : start, end - start);
        const bool process = line.find("<AIPINFO ") != std::string::npos;
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
        return process && line.find("plink") != std::string::npos;  // cmd.exe, the wrapper, plink
    };
    int clientRecords = 0;
    for (const std::string& file : files) {
        if (file.find("/upper/etc/shadow") != std::string::npos) continue;  // holds only a hash
        const std::string text = ReadFile(file);
        for (const std::string& form : SecretForms(password)) {
            for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1)) {
                if (ownClientRecord(text, at)) {
                    ++clientRecords;
                    continue;
                }
                ADD_FAILURE() << file << " holds the password as " << form << " at " << at;
                break;
            }
        }
    }
    std::cout << "[ LEAK     ] process records of the test's own client: " << clientRecords << std::endl;
    EXPECT_TRUE(TargetCollector::Files(c.Dir() + "/tmp").empty()) << "temporary output files are deleted";
}

TEST_F(RemoteCommandTest, ToolPathsAndOracleHomesAreFound) {
    TargetCollector c(*target_, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    DataCollectorTestAccess::SetFullCmdPaths(*c);
    // What this machine's own shell finds, in the same folder order.
    auto local = [](const std::string& tool) {
        for (const char* folder : {"/sbin", "/bin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
            const std::string path = std::string(folder) + "/" + tool;
            if (Exists(path)) return path;
        }
        return tool;
    };
    for (const auto& tool : std::vector<std::pair<std::string, const std::string*>>{
             {"ip", &DataCollectorTestAccess::Tools(*c).ipPath},
             {"ss", &DataCollectorTestAccess::Tools(*c).ssPath},
             {"mount", &DataCollectorTestAccess::Tools(*c).mountPath},
             {"df", &DataCollectorTestAccess::Tools(*c).dfPath},
             {"lsns", &DataCollectorTestAccess::Tools(*c).lsnsPath},
             {"nsenter", &DataCollectorTestAccess::Tools(*c).nsenterPath},
             {"blkid", &DataCollectorTestAccess::Tools(*c).blkidPath}}) {
        const std::string expected = local(tool.first);
        if (expected == tool.first) {
            EXPECT_EQ(*tool.second, tool.first);
        } else {
            // whereis may prefer another of the standard folders for a tool
            // that lives in two of them (merged /usr).
            EXPECT_TRUE(Exists(*tool.second)) << *tool.second;
            EXPECT_NE(tool.second->find("/" + tool.first), std::string::npos) << *tool.second;
        }
    }
    EXPECT_TRUE(DataCollectorTestAccess::Tools(*c).cgroupAvailable);
    const std::string log = c.LogText();
    EXPECT_NE(log.find("SetFullCmdPaths(), datacollector.cpp"), std::string::npos);
    EXPECT_NE(log.find("Oracle - Found ORCL | " + target_->Get("ORACLE_HOME") + " owned by " + target_->Get("USER")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Oracle - Found DEV19 | /u01/app/oracle/product/19.0.0/dbhome_1 owned by oracle"),
              std::string::npos);
}

TEST_F(RemoteCommandTest, ArchivesHoldOnlyTheirOwnSystemsFiles) {
    TargetCollector a(*target_, Login::Root, "12");
    ASSERT_TRUE(a.Create());
    TargetCollector b(*target_, Login::Root, "312");
    b.Set("pathToData", a.DataDir());
    ASSERT_TRUE(b.Create());
    for (TargetCollector* c : {&a, &b}) {
        ASSERT_TRUE(DataCollectorTestAccess::StartNewDataFile(**c));
        (*c)->CloseDataFile();
    }
    a->CompressDataFiles();
    const std::vector<std::string> left = TargetCollector::Files(a.DataDir());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].substr(0, 4), "312_");
    const std::vector<std::string> archives = TargetCollector::Files(a.ArchiveDir());
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_TRUE(std::regex_match(archives[0], std::regex("12_kr-statinfo-\\d{4}(-\\d\\d){5}-\\d{1,6}\\.tgz")))
        << archives[0];
    // The collector created last decides the log file of the process.
    EXPECT_NE(b.LogText().find("Data is successfully compressed. File = " + archives[0] + "."), std::string::npos);
    const CapturedRun listing = RunCaptured({"bsdtar", "tzf", a.ArchiveDir() + "/" + archives[0]});
    EXPECT_TRUE(std::regex_match(listing.out, std::regex("12_qv-statinfo-[-0-9]+\\.xml\n"))) << listing.out;

    b->CompressDataFiles();
    EXPECT_TRUE(TargetCollector::Files(a.DataDir()).empty());

    a->CompressDataFiles();
    EXPECT_NE(b.LogText().find("No data file exists yet."), std::string::npos);
}

TEST_F(RemoteCommandTest, AMissingBsdtarKeepsEveryDataFile) {
    TargetCollector c(*target_, Login::Root);
    c.Set("pathToBsdtar", c.Dir() + "/nothing/");
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(DataCollectorTestAccess::StartNewDataFile(*c));
    c->CloseDataFile();
    c->CompressDataFiles();
    EXPECT_EQ(TargetCollector::Files(c.DataDir()).size(), 1u);
    EXPECT_NE(c.LogText().find("Data file compression failed."), std::string::npos);
    EXPECT_TRUE(TargetCollector::Files(c.ArchiveDir()).empty());
}

}  // namespace
