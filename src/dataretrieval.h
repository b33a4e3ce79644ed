// The command runner of one collector: connection settings, child process
// control, runs of the SSH client and the forms in which collectors ask for
// the output of commands on the Linux machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "command_marks.h"
#include "commandrunner.h"
#include "platform/sync.h"
#include "process_wide.h"
#include "run_rules.h"

// Process-wide names of the temporary output files and the Oracle script.
extern ProcessWideString pathToTemp;
extern const std::string stdoutFileName;
extern const std::string stderrFileName;
extern const std::string oracleScriptName;

struct CmdResult {
    std::vector<std::string> lines;
    bool completed = true;
    bool timedOut = false;
};

// How long any child (the SSH client, bsdtar) may run before it is killed,
// and that bound in seconds as the log lines give it.
const uint32_t kChildWaitBoundMs = 500000;
extern const char kChildWaitSecondsText[];

// What is put before every remote command: a bash watchdog that ends the
// remote shell after timeoutSec, the start mark with token on both streams,
// and the C locale for messages, numbers and times. Before it signals, the
// watchdog writes kWatchdogMarker as a line of its own to the error output;
// a shell that ends by itself writes kCommandEndMark there last.
std::string WrapWithTimeout(const std::string& cmd, int timeoutSec, const std::string& token);
// The watchdog alone, for a shell inside a wrapped command (the root shell
// of the process sample): the outer text already marks the run.
std::string WithWatchdog(const std::string& cmd, int timeoutSec);
// One single-quoted word for the remote shell, double quotes doubled for the
// SSH client's command line.
std::string QuoteShellWord(const std::string& word);
// The stored text quoted for a double-quoted argument of the SSH client: the
// C runtime gives the client back exactly this text.
std::string QuoteClientArgument(const std::string& text);

class DataRetrieval : public CommandRunner {
public:
    // A runner whose children are killed after the bound *childWaitBoundMs
    // holds as each starts (null: kChildWaitBoundMs).
    explicit DataRetrieval(const std::atomic<uint32_t>* childWaitBoundMs = nullptr);
    uint32_t ChildWaitBound() const {
        return childWaitBoundMs_ != nullptr ? childWaitBoundMs_->load() : kChildWaitBoundMs;
    }

    // What the names of this runner's temporary files carry after the
    // system key: <pathToTemp><systemKey>_<tag>_stdout.txt, the tag being
    // "<process id>_<runner number>" (temp_files.h).
    const std::string& TempFileTag() const { return tempFileTag_; }

    // Connection settings; the setters may run on the host's thread while a
    // command runs on the collecting thread, so every run copies them first.
    void SetUserName(const std::string& userName);
    void SetPassword(const std::string& newPassword);
    void SetPasswordIfChanged(const std::string& newPassword);
    void SetIpAddress(const std::string& address);
    void SetSystemKey(const std::string& key);
    std::string GetQuotedUserName();
    // Copies taken under the lock, as a run takes them.
    std::string GetQuotedPassword() { return CopySettings().quotedPassword; }
    std::string GetSystemKey() { return CopySettings().systemKey; }
    std::string GetIpAddress() { return CopySettings().ipAddress; }
    // Set once at creation, before the first run.
    void SetUuid(const std::string& id) { uuid = id; }
    void SetPathToTarvenholtPlink(const std::string& path) { pathToTarvenholtPlink = path; }
    const std::string& PathToTarvenholtPlink() const { return pathToTarvenholtPlink; }

    void AcceptHostKey() override;
    std::vector<std::string> GetStdErrLines() const override;

    // Runs "cmd.exe /C " + cmd in the SSH client's folder; true when the
    // child had to be killed at the wait bound. *stopped, when given, tells
    // whether a stop ended it; *notStarted, when given, whether no child
    // could be started at all.
    // form says which of the rules of a cut call apply to it.
    bool RunProcess(const std::string& cmd, const std::string& logCmd, bool* stopped = nullptr,
                    RunRules::Form form = RunRules::Form::Read, bool* notStarted = nullptr);
    void KillChildProcess(uint32_t pid);

    // cmd is read by the start mark of markToken (none when empty). killed,
    // when given, tells whether the run was ended: by its watchdog (its
    // marker is among the command's error lines) or by the local bound.
    std::vector<std::string> RunRemoteCmd(const std::string& cmd, const std::string& markToken,
                                          const std::string& logCmd, int maxLines, bool* killed);
    // The Oracle script, wrapped as RunCmd wraps a command, under a watchdog
    // that ends it OracleScriptTimeoutSec() after it started.
    std::vector<std::string> RunRemoteCmdFromFile(int maxLines) override;
    int OracleScriptTimeoutSec() const;
    // The token of the latest wrapped run's start mark.
    const std::string& LastMarkToken() const { return markToken_; }
    bool LastRunTimedOut() const override { return lastRunTimedOut_; }

    // The forms of CommandRunner; their default arguments are the
    // interface's alone.
    std::vector<std::string> RunCmd(const std::string& cmd, int timeoutSec, int maxLines) override;
    std::vector<std::string> ReadAllText(const std::string& path) override;
    CmdResult RunWords(const std::vector<std::string>& words, int timeoutSec, int maxLines, const std::string& envName,
                       const std::string& envValue) override;
    std::vector<std::string> RunWordsLines(const std::vector<std::string>& words, int timeoutSec, int maxLines,
                                           const std::string& envName, const std::string& envValue) override;

    // The collector's stop flag, mirrored: a wait for a child polls it and
    // ends the child within a second once it is set while the child runs.
    void SetStopRequested(bool value);
    // Starts an exported call: after a failed connection or login, or a
    // client ended at the local bound, the rest of a call starts no remote
    // command; the next call tries again.
    void BeginCall() override;
    bool CallAborted() const override;
    RunEnd LastRunEnd() const override;
    unsigned CutRuns() const override;
    unsigned BoundRuns() const override;

private:
    // Ends the rest of the call, with one log line saying why.
    void AbortCall(const std::string& reason, const std::string& logCmd);
    static bool StopRequested(void* self);

    std::atomic<bool> stopRequested_{false};
    // Whether the call is cut, how the last run of the collecting thread
    // ended, and how many runs did not end on their own.
    RunRules rules_;
    const std::atomic<uint32_t>* const childWaitBoundMs_ = nullptr;

    struct Settings {
        std::string quotedUserName;
        std::string quotedPassword;
        std::string systemKey;
        std::string ipAddress;
    };
    Settings CopySettings();
    std::vector<std::string> RunClient(const std::string& clientArgs, const std::string& logCmd, int maxLines,
                                       const char* function, const std::string& markToken, bool* timedOut);
    // <pathToTemp><systemKey>_<tag>_: the start of this runner's file names.
    std::string TempFileBase(const Settings& settings) const;
    std::string NextMarkToken();
    // Logs why no command starts, with the shell's first error line.
    void NameLoginThatRunsNothing(const std::string& logCmd, const char* function);
    std::vector<std::string> RunCmdTimed(const std::string& cmd, int timeoutSec, int maxLines, bool* killed);

    platform::CriticalSection settingsLock_;
    // Unique among the runners of this process and made of digits only: it
    // keeps the temporary files of collectors that share a system key apart,
    // and can change neither a path nor the command line.
    const std::string tempFileTag_;
    // Guarded by settingsLock_.
    std::string quotedUserName;
    std::string quotedPassword;
    std::string password;
    std::string systemKey;
    std::string ipAddress;
    // Set at creation only.
    std::string uuid;
    std::string pathToTarvenholtPlink;
    std::vector<std::string> stdErrLines;
    // Used by the collecting thread only.
    std::mt19937_64 markEngine_;
    std::string markToken_;
    bool loginNamed_ = false;
    std::atomic<bool> lastRunTimedOut_{false};
};
