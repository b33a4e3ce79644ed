// The test target itself, through the real plink, sshd and bsdtar: both
// logins, the host-key rule of the SSH client wrapper and its own key cache,
// refused passwords, the fakes on the target's PATH, the namespace's fixture
// files, and that no password is left in any file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "test_target.h"

namespace {

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A process that runs: ended ones may stay zombies for a while, since no
// init process reaps them on every machine.
bool Running(pid_t pid) {
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    const size_t state = status.find("State:");
    if (state == std::string::npos) return false;
    const size_t letter = status.find_first_not_of(" \t", state + 6);
    return letter != std::string::npos && status[letter] != 'Z' && status[letter] != 'X';
}

// Every regular file below dir, depth first.
void ForEachFile(const std::string& dir, const std::function<void(const std::string&)>& visit) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            ForEachFile(path, visit);
        else if (S_ISREG(st.st_mode))
            visit(path);
    }
    ::closedir(d);
}

class TargetTest : public ::testing::Test {
protected:
    void SetUp() override { StartTarget({}); }

    void StartTarget(const std::vector<std::string>& args) {
        target_ = TestTarget::Start(args);
        if (!target_) SKIP_WITHOUT_TARGET();
    }

    std::string Login(const std::string& userKey) const {
        return target_->Get(userKey) + "@" + target_->Get("ADDRESS");
    }

    // The host-key step: "echo y | TarvenholtPlink.exe ... exit".
    CapturedRun AcceptHostKey(const std::string& userKey, const std::string& password) const {
        return RunCaptured({target_->PlinkPath(), "-no-antispoof", "-pw", password, "-ssh", Login(userKey), "exit"},
                           "y\n", target_->Get("PLINK_DIR"));
    }

    CapturedRun Remote(const std::string& userKey, const std::string& password, const std::string& command) const {
        return RunCaptured({target_->PlinkPath(), "-no-antispoof", "-pw", password, "-ssh", Login(userKey), command},
                           "", target_->Get("PLINK_DIR"));
    }

    CapturedRun RemoteScript(const std::string& userKey, const std::string& password) const {
        return RunCaptured({target_->PlinkPath(), "-no-antispoof", "-pw", password, "-ssh", Login(userKey), "-m",
                            "./get_oracle_info.sh"},
                           "", target_->Get("PLINK_DIR"));
    }

    std::string Root() const { return target_->Get("ROOT_PASSWORD"); }
    std::string User() const { return target_->Get("USER_PASSWORD"); }

    std::unique_ptr<TestTarget> target_;
};

// ------------------------------------------------------------ logins

struct LoginCase {
    const char* name;
    const char* userKey;
    const char* passwordKey;
    const char* sudo;        // prefix for commands that need root
    bool homeFolderMissing;  // sshd reports "Could not chdir to home directory"
};

class TargetLoginTest : public TargetTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(TargetLoginTest, RunsCommandsOnThisMachineThroughTheWrapper) {
    const LoginCase& c = GetParam();
    const std::string password = target_->Get(c.passwordKey);

    const CapturedRun accepted = AcceptHostKey(c.userKey, password);
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
    const std::string cache = ReadFileText(target_->Get("HOST_KEY_CACHE"));
    EXPECT_NE(cache.find("@" + target_->Get("PORT") + ":127.0.0.1 "), std::string::npos) << cache;

    // The target is this machine: same kernel line as a local uname.
    const CapturedRun local = RunCaptured({"uname", "-a"});
    const CapturedRun uname = Remote(c.userKey, password, "uname -a");
    EXPECT_EQ(uname.exitCode, 0) << uname.err;
    EXPECT_EQ(uname.out, local.out);

    const CapturedRun who = Remote(c.userKey, password, "id -un; printf '%s\\n' \"$PATH\"");
    EXPECT_EQ(who.out, target_->Get(c.userKey) + "\n" + target_->Get("FAKES_DIR") +
                           ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n");

    const CapturedRun stat = Remote(c.userKey, password, std::string(c.sudo) + "cat /proc/stat");
    EXPECT_TRUE(StartsWith(stat.out, "cpu ")) << stat.out << stat.err;
    // Under sudo too the fakes come first.
    const CapturedRun sudoPath = Remote(c.userKey, password, std::string(c.sudo) + "printenv PATH");
    EXPECT_TRUE(StartsWith(sudoPath.out, target_->Get("FAKES_DIR") + ":")) << sudoPath.out << sudoPath.err;

    // sshd writes the home-folder message before the command runs, on the
    // session's error stream: plink passes it to its standard error.
    const std::string chdirMessage = "Could not chdir to home directory " + target_->Get("USER_HOME") + ":";
    EXPECT_EQ(who.err.find(chdirMessage) != std::string::npos, c.homeFolderMissing) << who.err;
    EXPECT_EQ(who.out.find("Could not chdir"), std::string::npos);

    const CapturedRun script = RemoteScript(c.userKey, password);
    EXPECT_EQ(script.out, "ORACLE_SCRIPT_START\nORACLE_SCRIPT_END\n") << script.err;
}

INSTANTIATE_TEST_SUITE_P(Users, TargetLoginTest,
                         ::testing::Values(LoginCase{"Root", "ROOT_USER", "ROOT_PASSWORD", "", false},
                                           LoginCase{"Unprivileged", "USER", "USER_PASSWORD", "sudo ", true}),
                         [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ host key

struct RekeyCase {
    const char* name;
    const char* keyType;  // empty: a new key of the same type
    const char* clientMessage;
};

class TargetRekeyTest : public TargetTest, public ::testing::WithParamInterface<RekeyCase> {};

TEST_P(TargetRekeyTest, ChangedHostKeyIsRefusedAndTheRecordedKeyStays) {
    const RekeyCase& c = GetParam();
    ASSERT_EQ(AcceptHostKey("ROOT_USER", Root()).exitCode, 0);
    ASSERT_EQ(Remote("ROOT_USER", Root(), "echo before").out, "before\n");
    const std::string cacheBefore = ReadFileText(target_->Get("HOST_KEY_CACHE"));
    ASSERT_FALSE(cacheBefore.empty());

    if (*c.keyType != '\0')
        target_->Rekey(c.keyType);
    else
        target_->Rekey();
    EXPECT_TRUE(Running(std::stoi(target_->Get("SSHD_PID")))) << "sshd keeps its pid";

    const CapturedRun refused = Remote("ROOT_USER", Root(), "echo after");
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find(c.clientMessage), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Cannot confirm a host key in batch mode"), std::string::npos) << refused.err;

    // Another "y" does not record the new key either.
    const CapturedRun again = AcceptHostKey("ROOT_USER", Root());
    EXPECT_NE(again.exitCode, 0);
    EXPECT_EQ(Remote("ROOT_USER", Root(), "echo after").out, "");
    EXPECT_EQ(ReadFileText(target_->Get("HOST_KEY_CACHE")), cacheBefore);
}

INSTANTIATE_TEST_SUITE_P(KeyChanges, TargetRekeyTest,
                         ::testing::Values(RekeyCase{"NewKeySameType", "", "POTENTIAL SECURITY BREACH"},
                                           RekeyCase{"OtherKeyType", "ecdsa",
                                                     "The host key is not cached for this server"}),
                         [](const ::testing::TestParamInfo<RekeyCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the client's own folders

// PuTTY falls back on the invoking user's own ~/.putty (found through the
// password database, whatever HOME says) and on $XDG_CONFIG_HOME/putty. Here
// both hold a wrong key for the target. The user's home is moved for this
// test alone: a private mount namespace whose /etc/passwd names a folder of
// the target's, so this machine's own folders and the other tests running
// at the same time see nothing of it.
TEST_F(TargetTest, TheInvokingUsersOwnClientFoldersAreNeverRead) {
    const std::string base = target_->Get("TARGET_DIR") + "/invoking-user";
    const std::string home = base + "/home";
    const std::string xdg = base + "/xdg";
    for (const std::string& dir : {base, home, home + "/.putty", xdg, xdg + "/putty"}) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    }
    std::string wrongKeys;
    for (const char* type : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "rsa2"}) {
        wrongKeys += std::string(type) + "@" + target_->Get("PORT") + ":127.0.0.1 0x1234,0x5678\n";
    }
    const std::vector<std::string> foreignCaches = {home + "/.putty/sshhostkeys", xdg + "/putty/sshhostkeys"};
    for (const std::string& cache : foreignCaches) std::ofstream(cache) << wrongKeys;

    // name:password:uid:gid:gecos:home:shell, the home replaced on this user's line.
    const std::string uid = std::to_string(::getuid());
    std::istringstream passwd(ReadFileText("/etc/passwd"));
    std::string moved, line;
    while (std::getline(passwd, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
        if (fields.size() == 7 && fields[2] == uid) {
            fields[5] = home;
            line.clear();
            for (const std::string& field : fields) line += (line.empty() ? "" : ":") + field;
        }
        moved += line + "\n";
    }
    const std::string passwdPath = base + "/passwd";
    std::ofstream(passwdPath) << moved;

    struct Case {
        const char* name;
        std::string xdgSetting;  // for env: XDG_CONFIG_HOME set, or unset
    };
    const Case cases[] = {
        {"the user's home folder", "-uXDG_CONFIG_HOME"},
        {"the XDG configuration folder", "XDG_CONFIG_HOME=" + xdg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asMovedUser = [&](std::vector<std::string> argv, const std::string& input) {
            std::vector<std::string> wrapped = {"env",
                                                c.xdgSetting,
                                                "unshare",
                                                "--mount",
                                                "--propagation",
                                                "private",
                                                "sh",
                                                "-c",
                                                "mount --bind \"$0\" /etc/passwd && exec \"$@\"",
                                                passwdPath};
            wrapped.insert(wrapped.end(), argv.begin(), argv.end());
            return RunCaptured(wrapped, input, target_->Get("PLINK_DIR"));
        };
        // The check can fail: inside, the user's home is the folder with the wrong keys.
        const CapturedRun entry = asMovedUser({"getent", "passwd", uid}, "");
        ASSERT_NE(entry.out.find(":" + home + ":"), std::string::npos) << entry.out << entry.err;
        ::unlink(target_->Get("HOST_KEY_CACHE").c_str());  // each case is the client's first contact

        const std::vector<std::string> client = {target_->PlinkPath(), "-no-antispoof", "-pw", Root(), "-ssh",
                                                 Login("ROOT_USER")};
        std::vector<std::string> accept = client, remote = client;
        accept.push_back("exit");
        remote.push_back("echo in");
        const CapturedRun accepted = asMovedUser(accept, "y\n");
        EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
        EXPECT_NE(ReadFileText(target_->Get("HOST_KEY_CACHE")).find("@" + target_->Get("PORT") + ":127.0.0.1 "),
                  std::string::npos);
        const CapturedRun run = asMovedUser(remote, "");
        EXPECT_EQ(run.out, "in\n") << run.err;
        for (const std::string& cache : foreignCaches) EXPECT_EQ(ReadFileText(cache), wrongKeys) << cache;
    }
}

// ------------------------------------------------------------ passwords

TEST_F(TargetTest, WrongPasswordsGiveNoOutputAndAnErrorOnStderr) {
    ASSERT_EQ(AcceptHostKey("ROOT_USER", Root()).exitCode, 0);
    const std::string rootPassword = Root();
    struct Case {
        const char* name;
        const char* userKey;
        std::string password;
    };
    const Case cases[] = {
        {"root with the user's password", "ROOT_USER", User()},
        {"user with root's password", "USER", rootPassword},
        // The generated passwords end in a backslash: losing it must not log in.
        {"root without the last character", "ROOT_USER", rootPassword.substr(0, rootPassword.size() - 1)},
        {"root with a blank added", "ROOT_USER", rootPassword + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CapturedRun run = Remote(c.userKey, c.password, "echo in");
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find("Access denied"), std::string::npos) << run.err;
    }
    EXPECT_EQ(Remote("ROOT_USER", rootPassword, "echo in").out, "in\n");
}

TEST_F(TargetTest, FirstContactRecordsTheKeyEvenWhenThePasswordIsWrong) {
    ASSERT_FALSE(Exists(target_->Get("HOST_KEY_CACHE")));
    const CapturedRun run = AcceptHostKey("USER", "not the password");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("Access denied"), std::string::npos) << run.err;
    EXPECT_NE(ReadFileText(target_->Get("HOST_KEY_CACHE")).find(":127.0.0.1 "), std::string::npos);
    EXPECT_EQ(Remote("USER", User(), "echo in").out, "in\n");
}

TEST_F(TargetTest, NoFileOfTheTargetHoldsAPassword) {
    for (const char* user : {"ROOT_USER", "USER"}) {
        const std::string password = target_->Get(std::string(user) == "USER" ? "USER_PASSWORD" : "ROOT_PASSWORD");
        AcceptHostKey(user, password);
        ASSERT_EQ(Remote(user, password, "id -un").out, target_->Get(user) + "\n");
        RemoteScript(user, password);
        Remote(user, password + "x", "id -un");
    }
    ASSERT_FALSE(target_->Get("ROOT_PASSWORD").empty());
    ASSERT_FALSE(target_->Get("USER_PASSWORD").empty());

    std::vector<std::string> secrets;
    for (const char* key : {"ROOT_PASSWORD", "USER_PASSWORD"}) {
        const std::string password = target_->Get(key);
        secrets.push_back(password);
        // The form it takes on a command line, quotes doubled.
        std::string doubled;
        for (char ch : password) doubled += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        secrets.push_back(doubled);
    }
    int scanned = 0;
    bool sawLog = false, sawCache = false;
    ForEachFile(target_->Get("TARGET_DIR"), [&](const std::string& path) {
        ++scanned;
        sawLog |= path == target_->Get("SSHD_LOG");
        sawCache |= path == target_->Get("HOST_KEY_CACHE");
        const std::string content = ReadFileText(path);
        for (const std::string& secret : secrets) EXPECT_EQ(content.find(secret), std::string::npos) << path;
    });
    EXPECT_TRUE(sawLog);
    EXPECT_TRUE(sawCache);
    EXPECT_GT(scanned, 10);
    // The log that was scanned is the one of these logins.
    const std::string log = ReadFileText(target_->Get("SSHD_LOG"));
    EXPECT_NE(log.find("Accepted password for root"), std::string::npos);
    EXPECT_NE(log.find("Accepted password for " + target_->Get("USER")), std::string::npos);
    EXPECT_NE(log.find("Failed password for " + target_->Get("USER")), std::string::npos);
}

// ------------------------------------------------------------ fakes and fixtures

TEST_F(TargetTest, FakeCurlAnswersFromFixturesAndNeverConnects) {
    ASSERT_EQ(AcceptHostKey("USER", User()).exitCode, 0);
    const std::string status = " -w '\\n%{http_code}' http://169.254.169.254";
    struct Case {
        const char* name;
        const char* variantFile;  // written to FAKES_DIR/curl.variant first
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        {"no cloud: no route", "none", "curl -s" + status + "/latest/meta-data/instance-id; echo \" rc=$?\"",
         "\n000 rc=7\n"},
        {"no cloud: the error without -s", "none", "curl http://169.254.169.254/ 2>&1; echo \"rc=$?\"",
         "curl: (7) Failed to connect to 169.254.169.254 port 80 after 0 ms: Couldn't connect to server\nrc=7\n"},
        {"any other address is never answered", "aws",
         "curl -s -w '\\n%{http_code}' http://127.0.0.1:1/; echo \" rc=$?\"", "\n000 rc=7\n"},
        {"aws token", "aws",
         "curl -s -X PUT -H 'X-aws-ec2-metadata-token-ttl-seconds: 600'" + status + "/latest/api/token",
         "AQAEAFakeSessionTokenForTheTestTarget==\n200"},
        {"aws without the token header", "aws", "curl -s" + status + "/latest/meta-data/instance-id",
         "Unauthorized\n401"},
        {"variant from the environment wins", "none",
         "LA_FAKE_CURL_VARIANT=gcp curl -s -H 'Metadata-Flavor:Google'" + status + "/computeMetadata/v1/instance/id",
         "4520031799277581759\n200"},
        {"azure", "azure",
         "curl -s -H Metadata:true" + status + "'/metadata/instance/compute/vmSize?api-version=2017-12-01&format=text'",
         "Standard_D2s_v3\n200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(target_->Get("FAKES_DIR") + "/curl.variant") << c.variantFile << "\n";
        EXPECT_EQ(Remote("USER", User(), c.command).out, c.expected);
    }

    if (Exists(target_->Get("FAKES_DIR") + "/dmidecode")) {
        EXPECT_NE(Remote("USER", User(), "sudo dmidecode -t 1").out.find("System Information"), std::string::npos);
        EXPECT_EQ(Remote("USER", User(), "dmidecode -t 1 >/dev/null 2>&1; echo $?").out, "1\n");
    }
}

TEST_F(TargetTest, FixtureFilesExistOnlyInsideTheTarget) {
    const bool hostHadOratab = Exists("/etc/oratab");
    ASSERT_EQ(AcceptHostKey("USER", User()).exitCode, 0);
    const std::string home = target_->Get("ORACLE_HOME");
    EXPECT_NE(home.find(' '), std::string::npos);
    EXPECT_NE(home.find('\''), std::string::npos);

    const CapturedRun oratab = Remote("USER", User(), "grep -v '^#' /etc/oratab | grep -v '^$' | cut -f 1-2 -d ':'");
    EXPECT_EQ(oratab.out, "ORCL:" + home + "\nDEV19:/u01/app/oracle/product/19.0.0/dbhome_1\n");
    // The home that exists belongs to the user; its quote needs the shell's care.
    const CapturedRun owner = Remote("USER", User(), "stat --format=%U \"$(grep ^ORCL: /etc/oratab | cut -f 2 -d :)\"");
    EXPECT_EQ(owner.out, target_->Get("USER") + "\n") << owner.err;

    EXPECT_EQ(Exists("/etc/oratab"), hostHadOratab);
    EXPECT_EQ(ReadFileText("/etc/passwd").find("\n" + target_->Get("USER") + ":"), std::string::npos);
    EXPECT_EQ(ReadFileText("/etc/shadow").find("\n" + target_->Get("USER") + ":"), std::string::npos);
    EXPECT_FALSE(Exists("/etc/sudoers.d/la-test-target"));
}

TEST_F(TargetTest, EtcOverlayAddsFilesAndStopLeavesNothing) {
    const std::string overlay = target_->Get("TARGET_DIR") + "-overlay";
    ASSERT_EQ(::mkdir(overlay.c_str(), 0755), 0);
    std::ofstream(overlay + "/redhat-release") << "Red Hat Enterprise Linux release 8.9 (Ootpa)\n";
    std::ofstream(overlay + "/oratab") << "XE:/opt/oracle/xe:N\n";
    const bool hostHadRelease = Exists("/etc/redhat-release");
    target_.reset();
    StartTarget({"--etc-overlay", overlay});
    RunCaptured({"rm", "-rf", overlay});
    if (IsSkipped()) return;

    ASSERT_EQ(AcceptHostKey("ROOT_USER", Root()).exitCode, 0);
    EXPECT_EQ(Remote("ROOT_USER", Root(), "cat /etc/redhat-release /etc/oratab").out,
              "Red Hat Enterprise Linux release 8.9 (Ootpa)\nXE:/opt/oracle/xe:N\n");
    EXPECT_EQ(Exists("/etc/redhat-release"), hostHadRelease);

    const std::string dir = target_->Get("TARGET_DIR");
    const pid_t sshd = std::stoi(target_->Get("SSHD_PID"));
    const CapturedRun busy = Remote("ROOT_USER", Root(), "nohup sleep 60 >/dev/null 2>&1 & echo $!");
    const pid_t sleeper = std::stoi(busy.out);
    ASSERT_TRUE(Running(sleeper));
    target_->Stop();
    EXPECT_FALSE(Exists(dir));
    EXPECT_FALSE(Running(sshd)) << "sshd still runs";
    EXPECT_FALSE(Running(sleeper)) << "a process started through the target still runs";
}

TEST_F(TargetTest, KillingTheWrappersPidEndsTheClient) {
    ASSERT_EQ(AcceptHostKey("ROOT_USER", Root()).exitCode, 0);
    const std::string plink = target_->PlinkPath();
    const std::string password = Root();
    const std::string login = Login("ROOT_USER");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execl(plink.c_str(), plink.c_str(), "-no-antispoof", "-pw", password.c_str(), "-ssh", login.c_str(),
                "sleep 30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The wrapper execs plink: the pid it was started with is the client's.
    std::string exe;
    for (int i = 0; i < 200 && exe != "/usr/bin/plink"; ++i) {
        char buffer[256] = {};
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer - 1);
        exe = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(exe, "/usr/bin/plink");
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(TargetTest, ToolFoldersHoldScriptsNotLinks) {
    for (const std::string& tool :
         {target_->PlinkPath(), target_->Get("BSDTAR_DIR") + "bsdtar.exe", target_->Get("FAKES_DIR") + "/curl"}) {
        struct stat st;
        ASSERT_EQ(::lstat(tool.c_str(), &st), 0) << tool;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << tool;
        EXPECT_TRUE(st.st_mode & S_IXUSR) << tool;
    }
    EXPECT_EQ(target_->Get("BSDTAR_DIR").back(), '/');

    // bsdtar.exe run in a data folder stores the bare names it was given.
    const std::string data = target_->Get("TARGET_DIR") + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
    std::ofstream(data + "/KEY_1.xml") << "<a/>";
    std::ofstream(data + "/KEY_2.xml") << "<b/>";
    const std::string bsdtar = target_->Get("BSDTAR_DIR") + "bsdtar.exe";
    const CapturedRun pack =
        RunCaptured({bsdtar, "czf", data + "/out.tgz_not_done", "KEY_1.xml", "KEY_2.xml"}, "", data);
    EXPECT_EQ(pack.exitCode, 0) << pack.err;
    const CapturedRun list = RunCaptured({bsdtar, "tzf", data + "/out.tgz_not_done"});
    EXPECT_EQ(list.out, "KEY_1.xml\nKEY_2.xml\n");
}

TEST(TestTargetValues, UnknownKeyThrows) {
    auto target = TestTarget::Start({"--password-style", "plain"});
    if (!target) SKIP_WITHOUT_TARGET();
    EXPECT_THROW(target->Get("NO_SUCH_KEY"), std::out_of_range);
    for (const char* key : {"TARGET_DIR", "ADDRESS", "PORT", "ROOT_USER", "ROOT_PASSWORD", "USER", "USER_PASSWORD",
                            "PLINK_DIR", "BSDTAR_DIR", "CLIENT_HOME", "FAKES_DIR", "SSHD_PID"}) {
        EXPECT_FALSE(target->Get(key).empty()) << key;
    }
    EXPECT_EQ(target->Get("ADDRESS"), "127.0.0.1");
    EXPECT_EQ(target->Get("ROOT_USER"), "root");
    // Compared without printing: the values are secrets even in a failure message.
    EXPECT_TRUE(target->Get("ROOT_PASSWORD") != target->Get("USER_PASSWORD"));
}

}  // namespace
