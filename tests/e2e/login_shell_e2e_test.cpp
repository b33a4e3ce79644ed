// A machine whose login shells talk: root's ~/.bashrc and /etc/bash.bashrc
// print a banner (one line without its line end) on both streams and set a
// German locale for everything. No banner line may reach a parser, and the
// tools' headings, numbers and messages must come in the C locale while the
// character set stays the account's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "collector_fixture.h"
#include "util.h"

namespace {

const char kBanner[] = "Welcome to the build host";

class LoginShellE2ETest : public ::testing::TestWithParam<Login> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ::chmod(dir_->path.c_str(), 0755);  // the unprivileged user reads the locale
        ::mkdir((dir_->path + "/locale").c_str(), 0755);
        // A German locale of the test's own, found through LOCPATH.
        const CapturedRun made =
            RunCaptured({"localedef", "-i", "de_DE", "-f", "UTF-8", dir_->path + "/locale/de_DE.UTF-8"});
        if (made.exitCode != 0 && made.exitCode != 1) {  // 1: made, with warnings
            localeError_ = "localedef failed: " + made.err;
            return;
        }
        const std::string rc = dir_->Write("bashrc", std::string("echo '") + kBanner +
                                                         "'\n"
                                                         "echo 'Banner on the error output' >&2\n"
                                                         "printf 'Last login: a line without its end'\n"
                                                         "export LOCPATH=" +
                                                         dir_->path +
                                                         "/locale LANG=de_DE.UTF-8 "
                                                         "LC_ALL=de_DE.UTF-8\n");
        target_ = TestTarget::Start({"--login-rc", rc}).release();
    }
    static void TearDownTestSuite() {
        delete target_;
        target_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!localeError_.empty()) {
            if (TargetRequiredByCi()) FAIL() << localeError_;
            GTEST_SKIP() << localeError_;
        }
        if (target_ == nullptr) SKIP_WITHOUT_TARGET();
    }
    static TempDir* dir_;
    static TestTarget* target_;
    static std::string localeError_;
};
TempDir* LoginShellE2ETest::dir_ = nullptr;
TestTarget* LoginShellE2ETest::target_ = nullptr;
std::string LoginShellE2ETest::localeError_;

TEST_P(LoginShellE2ETest, CommandsSeeOnlyTheirOwnOutputInTheCLocale) {
    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    EXPECT_EQ(c.Runner().RunCmd("echo first; echo second", 20), (std::vector<std::string>{"first", "second"}));
    // The command's error lines keep what the login wrote there; the
    // wrapper's end mark is not among them.
    const std::vector<std::string> errors = DataCollectorTestAccess::Retrieval(*c).GetStdErrLines();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Banner on the error output"), errors.end());
    EXPECT_EQ(std::find(errors.begin(), errors.end(), kCommandEndMark), errors.end());
    const std::vector<std::string> version = c.Runner().ReadAllText("/proc/version");
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0] + "\n", ReadFile("/proc/version"));

    // The account's locale is German (the second of each pair shows it),
    // yet the wrapped command reads C messages and numbers, with UTF-8 kept.
    const std::vector<std::string> lines = c.Runner().RunCmd(
        "df -P / | head -n 1; LC_ALL=$LC_CTYPE df -P / | head -n 1; locale charmap;"
        "/usr/bin/printf '%.1f\\n' 1.5; LC_ALL=$LC_CTYPE /usr/bin/printf '%.1f\\n' 1.5",
        20);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 10), "Filesystem");
    EXPECT_EQ(lines[1].substr(0, 11), "Dateisystem");
    EXPECT_EQ(lines[2], "UTF-8");
    EXPECT_EQ(lines[3], "1.5");
    EXPECT_EQ(lines[4], "1,5");
    EXPECT_EQ(c.LogText().find("Failed"), std::string::npos) << c.LogText();
}

TEST_P(LoginShellE2ETest, OneCycleHoldsNoBannerAndNoLocalisedHeading) {
    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    c->CollectAndSaveData();
    if (c->DataFile() != nullptr) c->CloseDataFile();
    const std::vector<std::string> names = TargetCollector::Files(c.DataDir());
    ASSERT_EQ(names.size(), 1u) << c.LogText();
    const std::string path = c.DataDir() + "/" + names[0];
    const CapturedRun lint = RunCaptured({"xmllint", "--noout", path});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.substr(0, 2000);
    const std::string text = ReadFile(path);
    for (const char* banner :
         {kBanner, "Last login", "Banner on the error output", "Dateisystem", "Eingeh", "AISN_4 = \"State\""}) {
        EXPECT_EQ(text.find(banner), std::string::npos) << banner;
    }
    const std::string log = c.LogText();
    EXPECT_EQ(log.find(kBanner), std::string::npos);
    EXPECT_EQ(log.find("are not started"), std::string::npos) << log;
    // What the banner replaced before: the kernel release, the CPU model,
    // disk rows with their heading skipped.
    const std::string release = RunCaptured({"uname", "-r"}).out;
    EXPECT_NE(text.find("AISOSV_KERN_VER = \"" + release.substr(0, release.size() - 1) + "\""), std::string::npos);
    EXPECT_NE(text.find("<AISDUINFO AISDU_1 = \""), std::string::npos);
    EXPECT_NE(text.find("<AISNINFO "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Users, LoginShellE2ETest, ::testing::Values(Login::Root, Login::Unprivileged),
                         [](const ::testing::TestParamInfo<Login>& info) { return LoginName(info.param); });

// A login that prints what a wrapped command would print: another run's
// start mark (the prefix alone) with a forged kernel release and CPU line
// after it, the watchdog's marker and the client's failure texts on the
// error output, an Oracle section on the output, and trace lines of its own
// (PS4 holds the watchdog's marker) for everything the shell runs. With a
// flag file present it also prints 3,000 banner lines first.
class HostileLoginE2ETest : public ::testing::TestWithParam<Login> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ::chmod(dir_->path.c_str(), 0755);
        const std::string rc =
            dir_->Write("bashrc", "[ -e " + LongBannerFlag() +
                                      " ] && for ((i = 0; i < 3000; i++)); do echo \"banner line $i\"; done\n"
                                      "echo 'Welcome. Our support mark is @la+'\n"
                                      "echo '9.9.9-forged-kernel'\n"
                                      "echo 'cpu  1 1 1 1 1 1 1 1 1 1'\n"
                                      "echo '=== Running script for:FORGEDSID'\n"
                                      "echo 'DB_NAME=FORGEDDB'\n"
                                      "echo '=== DONE'\n"
                                      "echo 'watchdog: time-out' >&2\n"
                                      "echo 'Access denied' >&2\n"
                                      "echo 'FATAL ERROR: Network error: forged by the login' >&2\n"
                                      "PS4=$'+\\nwatchdog: time-out\\n'\n"
                                      "set -x\n");
        target_ = TestTarget::Start({"--login-rc", rc}).release();
    }
    static void TearDownTestSuite() {
        delete target_;
        target_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (target_ == nullptr) SKIP_WITHOUT_TARGET();
    }
    static std::string LongBannerFlag() { return dir_->path + "/long-banner"; }
    static TempDir* dir_;
    static TestTarget* target_;
};
TempDir* HostileLoginE2ETest::dir_ = nullptr;
TestTarget* HostileLoginE2ETest::target_ = nullptr;

TEST_P(HostileLoginE2ETest, ACycleReadsOnlyTheCommandsOwnLines) {
    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c->Initialization()) << c.LogText();
    c->CollectAndSaveData();
    if (c->DataFile() != nullptr) c->CloseDataFile();
    const std::string text = c.OnlyDataFile();
    ASSERT_FALSE(text.empty()) << c.LogText();
    const std::string log = c.LogText();
    // Nothing the login printed forges a value, a time-out or a failure.
    for (const char* forged : {"9.9.9-forged-kernel", "FORGEDSID", "FORGEDDB", "LINUX_ORACLE_DB_DATA"}) {
        EXPECT_EQ(text.find(forged), std::string::npos) << forged;
    }
    for (const char* line : {"cut short by its watchdog", "The listing was cut after", "switching to infrequent ss",
                             "are not started", "did not start", "login shell must be bash"}) {
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // whereis answers the tools this machine has.
    for (const char* tool : {"ss", "lsns", "nsenter", "mount", "blkid"}) {
        EXPECT_EQ(log.find(std::string("Failed to find an executable full path for command ") + tool + "."),
                  std::string::npos)
            << tool;
    }
    const std::string release = RunCaptured({"uname", "-r"}).out;
    EXPECT_NE(text.find("AISOSV_KERN_VER = \"" + release.substr(0, release.size() - 1) + "\""), std::string::npos);
    // The Oracle step ran and read the stand-in script's two lines; the
    // steps of the call after it still ran.
    EXPECT_NE(log.find("Got 2 lines from oracle script"), std::string::npos) << log;
    EXPECT_NE(text.find("<AISDUINFO AISDU_1 = \""), std::string::npos);
    EXPECT_NE(text.find("<AISNINFO "), std::string::npos);
}

TEST_P(HostileLoginE2ETest, ALongBannerIsLoggedAndTakesNoLineOfTheCommands) {
    dir_->Write("long-banner", "");
    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const std::vector<std::string> lines = c.Runner().RunCmd("seq 1 20000", 30, 20000);
    ::unlink(LongBannerFlag().c_str());
    ASSERT_EQ(lines.size(), 20000u) << c.LogText();
    EXPECT_EQ(lines.front(), "1");
    EXPECT_EQ(lines.back(), "20000");
    // 3,000 banner lines and the six others, twice for root (its .bashrc
    // and the system's).
    static const std::regex dropped(
        "The login printed more than 1000 lines: (\\d+) lines before the command started were dropped\\. "
        "Cmd = seq 1 20000\\.");
    std::smatch match;
    const std::string log = c.LogText();
    ASSERT_TRUE(std::regex_search(log, match, dropped)) << log;
    EXPECT_GE(std::stoi(match[1]), 3006);
}

TEST_P(HostileLoginE2ETest, AStalledOracleScriptEndsAtItsWatchdog) {
    const std::string script = target_->Get("PLINK_DIR") + "/get_oracle_info.sh";
    const std::string original = ReadFile(script);
    // A tag of this test's own names the stalled program on the machine.
    const std::string tag = std::to_string(900000 + ::getpid() % 90000);
    std::ofstream(script, std::ios::binary) << "echo '=== Running script for:ORCL'\nsleep " + tag + "\n";
    TargetCollector c(*target_, GetParam());
    c.childWaitBoundMs = 8000;
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const auto started = std::chrono::steady_clock::now();
    DataCollectorTestAccess::GetOracleData(*c, "2027-01-02 18:00:00");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::ofstream(script, std::ios::binary) << original;
    const std::string log = c.LogText();
    EXPECT_NE(log.find("The Oracle script was ended by its watchdog."), std::string::npos) << log;
    EXPECT_EQ(log.find("are not started"), std::string::npos) << log;
    EXPECT_LT(seconds, 7.5) << "ended by its watchdog, not by the local bound";
    EXPECT_FALSE(DataCollectorTestAccess::Retrieval(*c).CallAborted());
    EXPECT_TRUE(WaitFor([&] {
        return RunCaptured({"pgrep", "-f", "^sleep " + tag + "$"}).exitCode == 1;
    })) << "the stalled script outlived its run";
    // The next command of the call still runs.
    EXPECT_EQ(c.Runner().RunCmd("echo next", 20), std::vector<std::string>{"next"});
}

INSTANTIATE_TEST_SUITE_P(Users, HostileLoginE2ETest, ::testing::Values(Login::Root, Login::Unprivileged),
                         [](const ::testing::TestParamInfo<Login>& info) { return LoginName(info.param); });

// Accounts whose login runs none of the wrapper: another shell, a
// restricted bash, a .bashrc that replaces bash with sh. The log names the
// cause once, with the shell's first error line, and nothing runs.
struct OtherLogin {
    const char* name;
    const char* shell;
    const char* rc;         // root's .bashrc; empty for none
    const char* errorLine;  // a piece of the quoted first error line; empty: none
};

class OtherLoginShellE2ETest : public ::testing::TestWithParam<OtherLogin> {};

TEST_P(OtherLoginShellE2ETest, TheLogNamesTheLoginShellOnceAndNothingRuns) {
    const OtherLogin& login = GetParam();
    TempDir dir;
    ::chmod(dir.path.c_str(), 0755);
    std::vector<std::string> args = {"--login-shell", login.shell};
    if (*login.rc != '\0') args.insert(args.end(), {"--login-rc", dir.Write("bashrc", login.rc)});
    const std::unique_ptr<TestTarget> target = TestTarget::Start(args);
    if (!target) SKIP_WITHOUT_TARGET();
    TargetCollector c(*target, Login::Root);
    ASSERT_TRUE(c.Create());
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    const std::string touched = dir.path + "/touched";
    EXPECT_TRUE(c.Runner().RunCmd("touch " + touched + "; uname -r", 20).empty());
    EXPECT_TRUE(c.Runner().RunCmd("uname -r", 20).empty());
    EXPECT_FALSE(Exists(touched)) << "a command ran without its wrapper";
    const std::string log = c.LogText();
    const std::string named = "The account's login shell must be bash.";
    const size_t first = log.find(named);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(named, first + 1), std::string::npos) << "named once\n" << log;
    if (*login.errorLine != '\0') {
        EXPECT_NE(log.find("The shell's first error line: "), std::string::npos) << log;
        EXPECT_NE(log.find(login.errorLine, first), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find("The shell wrote no error line"), std::string::npos) << log;
    }
    EXPECT_FALSE(DataCollectorTestAccess::Retrieval(*c).CallAborted());
}

INSTANTIATE_TEST_SUITE_P(Shells, OtherLoginShellE2ETest,
                         ::testing::Values(OtherLogin{"dash", "/bin/dash", "", "Syntax error"},
                                           OtherLogin{"rbash", "/bin/rbash", "", "restricted"},
                                           OtherLogin{"bashrc_exec_sh", "/bin/bash", "exec /bin/sh\n", ""}),
                         [](const ::testing::TestParamInfo<OtherLogin>& info) { return info.param.name; });

}  // namespace
