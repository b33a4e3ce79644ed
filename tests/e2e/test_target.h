// The end-to-end test target from C++: starts tests/e2e/target/target.sh,
// hands out what it printed (address, port, users, passwords, folders) and
// stops it again when the object goes away. Also a small helper that runs a
// program with arguments (never through a shell) and captures both streams.
//
// Typical use in a test or in SetUp:
//     auto target = TestTarget::Start();
//     if (!target) SKIP_WITHOUT_TARGET();
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CapturedRun {
    int exitCode = -1;  // 128 + S when ended by signal S
    std::string out;
    std::string err;
};

// Runs argv[0] (a path, or a name looked up on PATH) with argv, stdinText on
// its standard input and workDir (when not empty) as its current directory.
// Throws std::runtime_error when the program cannot be started.
CapturedRun RunCaptured(const std::vector<std::string>& argv, const std::string& stdinText = "",
                        const std::string& workDir = "");

// A child of the test running program (a path, or a name looked up on PATH)
// with argv, whose argv[0] may differ from the program; without a program,
// argv[0] is the program. It leads a process group of its own, so that what
// it started (a shell's sleep) ends with it: the group is killed and the
// child reaped by End() or when the object goes.
class Spawned {
public:
    explicit Spawned(const std::vector<std::string>& argv) : Spawned(argv.empty() ? "" : argv[0], argv) {}
    Spawned(const std::string& program, const std::vector<std::string>& argv);
    ~Spawned() { End(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    int pid() const { return pid_; }
    void End();

private:
    int pid_ = -1;
};

// Polls condition until it holds, for up to 5 s; its last answer.
bool WaitFor(const std::function<bool()>& condition);

class TestTarget {
public:
    // Starts a target; extraArgs go to "target.sh start" (for example
    // {"--etc-overlay", dir}). Returns null when this machine cannot host a
    // target (not root, a tool missing), with the reason in SkipReason();
    // throws std::runtime_error when the script itself fails.
    static std::unique_ptr<TestTarget> Start(const std::vector<std::string>& extraArgs = {});
    static std::string SkipReason();

    ~TestTarget();  // stops the target and removes its folder
    TestTarget(const TestTarget&) = delete;
    TestTarget& operator=(const TestTarget&) = delete;

    // A value printed by the start command (TARGET_DIR, ADDRESS, PORT,
    // ROOT_USER, ROOT_PASSWORD, USER, USER_PASSWORD, USER_HOME, PLINK_DIR,
    // BSDTAR_DIR, CLIENT_HOME, HOST_KEY_CACHE, FAKES_DIR, SSHD_PID, SSHD_LOG,
    // ORACLE_HOME). Throws std::out_of_range for a key it did not print.
    std::string Get(const std::string& key) const;
    bool Has(const std::string& key) const;

    // Gives sshd a new host key of the same type, or of keyType
    // ("ed25519", "ecdsa", "rsa"); same port, same pid.
    void Rekey();
    void Rekey(const std::string& keyType);

    // Stops now instead of in the destructor; throws when the stop failed.
    void Stop();

    // The SSH client program of the target, PLINK_DIR + "/TarvenholtPlink.exe".
    std::string PlinkPath() const;

private:
    TestTarget() = default;
    std::map<std::string, std::string> values_;
    bool running_ = false;
};

// Whether the environment variable CI is set (to anything but the empty
// text): then a test that cannot start the target fails instead of skipping.
inline bool TargetRequiredByCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Ends a test whose target could not start: a failure in CI (a skip there
// would pass a run with no end-to-end coverage), a skip that says so
// elsewhere.
#define SKIP_WITHOUT_TARGET()                                                                               \
    do {                                                                                                    \
        if (TargetRequiredByCi()) {                                                                         \
            FAIL() << "CI is set and the test target cannot start: " << TestTarget::SkipReason();           \
        }                                                                                                   \
        GTEST_SKIP() << "skipped, CI is unset: the test target cannot start: " << TestTarget::SkipReason(); \
    } while (0)
