// A machine whose login shells talk: root's ~/.bashrc and /etc/bash.bashrc
// print a banner (one line without its line end) on both streams and set a
// German locale for everything. No banner line may reach a parser, and the
// tools' headings, numbers and messages must come in the C locale while the
// character set stays the account's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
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
    c->Retrieval().AcceptHostKey();
    EXPECT_EQ(c.Runner().RunCmd("echo first; echo second", 20), (std::vector<std::string>{"first", "second"}));
    // The command's error lines keep what the login wrote there; the
    // wrapper's end mark is not among them.
    const std::vector<std::string> errors = c->Retrieval().GetStdErrLines();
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

}  // namespace
