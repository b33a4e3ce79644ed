// Connection settings and the runs of the SSH client child process.
#include "dataretrieval.h"

#include <atomic>
#include <climits>
#include <exception>

#include "client_failure.h"
#include "folders.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/file.h"
#include "platform/process.h"
#include "sudo_words.h"
#include "temp_files.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataRetrieval;

const uint32_t kPauseAfterKillMs = 2000;
const uint32_t kPauseAfterRunMs = 15;
const int kDefaultMaxLines = 40000;
const int kReadAllTextTimeoutSec = 30;
// Lines a login shell may print before a wrapped command's start mark
// without taking any from the command's own.
const int kMaxLoginLines = 1000;

int SaturatedAdd(int a, int b) { return a > INT_MAX - b ? INT_MAX : a + b; }

// Removes the file when it exists; logs a failed removal, or a file that the
// run never created.
void RemoveOutputFile(const std::string& path, const std::string& logCmd, const char* function,
                      const std::string& uuid) {
    if (FileExists(path)) {
        int error = 0;
        if (!platform::RemoveFile(path, &error)) {
            Log("Failed to delete the file, " + path + ". Error code = " + std::to_string(error) + ". Cmd = " + logCmd +
                    ".",
                function, kLogSourceFile, __LINE__, uuid);
        }
    } else {
        Log("Failed to create the file, " + path + ". Cmd = " + logCmd + ".", function, kLogSourceFile, __LINE__, uuid);
    }
}
}  // namespace

const char kChildWaitSecondsText[] = "500";

ProcessWideString pathToTemp;
const std::string stdoutFileName = "stdout.txt";
const std::string stderrFileName = "stderr.txt";
const std::string oracleScriptName = "./get_oracle_info.sh";

namespace {
std::atomic<unsigned long> runnersMade{0};

CommandRunner::RunEnd RunEndOf(bool stopped, bool killed) {
    return stopped  ? CommandRunner::RunEnd::Stopped
           : killed ? CommandRunner::RunEnd::AtBound
                    : CommandRunner::RunEnd::Finished;
}
}  // namespace

DataRetrieval::DataRetrieval(const std::atomic<uint32_t>* childWaitBoundMs)
    : childWaitBoundMs_(childWaitBoundMs), tempFileTag_(MakeTempFileTag(platform::CurrentProcessId(), ++runnersMade)) {}

std::string QuoteClientArgument(const std::string& text) { return platform::CrtQuotedBody(text, true); }

namespace {
// The remote shell leads its own process group (sshd starts every session
// with setsid), and the programs it runs stay in that group. Signalling the
// group as well as the shell ends a program that would otherwise outlive the
// shell and keep the session open until the local bound; where the shell
// leads no group, that kill fails and the shell alone is signalled. The
// watchdog ignores its own SIGTERM so that it can still follow with SIGKILL.
// It holds the session's error stream only as fd 3 (its sleep does not), to
// write the time-out marker before it signals, and the shell kills it when
// it exits (no EXIT trap runs after a SIGKILL): the session then ends with
// the command instead of up to a second later.
std::string WatchdogText(int timeoutSec, const std::string& onExit) {
    return "(trap '' 15;for((t=" + std::to_string(timeoutSec > 0 ? timeoutSec : 0) +
           ";t--;)){ sleep 1 3>&-;kill -0 $$||exit;};"
           "echo " +
           std::string(kWatchdogMarker) +
           ">&3;exec 3>&-;"
           "kill -15 -$$ $$;sleep 1;kill -9 -$$ $$"
           ")3>&2 &>/dev/null & trap 'kill -9 '$!' 2>&-" +
           onExit + "' EXIT;";
}
}  // namespace

// The start mark comes first, so that whatever the login shell printed
// before it is known not to be the command's. Tools print their messages,
// numbers and times as in the C locale, whatever the account's locale, while
// the character set stays the account's (LC_ALL would override it, so its
// value, or LC_CTYPE's, moves to LC_CTYPE; both empty leave LANG's). The end
// mark on the error output follows everything the shell ran.
// The text is kept short on purpose: the client sends its exec request in
// 480-byte pieces, and a request cut in two waits for the server's delayed
// acknowledgement (about 40 ms per command) because the client sets no
// TCP_NODELAY. A remote command of up to about 320 bytes goes in one piece.
std::string WrapWithTimeout(const std::string& cmd, int timeoutSec) {
    return std::string(kCommandStartText) +
           "export LC_CTYPE=${LC_ALL:-$LC_CTYPE} LC_ALL= LC_{MESSAGES,NUMERIC,TIME}=C;" +
           WatchdogText(timeoutSec, std::string(";echo ") + kCommandEndMark + ">&2") + cmd;
}

std::string WithWatchdog(const std::string& cmd, int timeoutSec) { return WatchdogText(timeoutSec, "") + cmd; }

std::string QuoteShellWord(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return QuoteClientArgument(quoted);
}

void DataRetrieval::SetUserName(const std::string& userName) {
    const std::string quoted = QuoteClientArgument(userName);
    platform::SectionGuard guard(settingsLock_);
    quotedUserName = quoted;
}

void DataRetrieval::SetPassword(const std::string& newPassword) {
    const std::string quoted = QuoteClientArgument(newPassword);
    platform::SectionGuard guard(settingsLock_);
    password = newPassword;
    quotedPassword = quoted;
}

void DataRetrieval::SetPasswordIfChanged(const std::string& newPassword) {
    bool changed = false;
    {
        platform::SectionGuard guard(settingsLock_);
        changed = newPassword != password;
    }
    if (!changed) return;
    SetPassword(newPassword);
    LOG_MSG("Password is changed.", uuid);
}

void DataRetrieval::SetIpAddress(const std::string& address) {
    platform::SectionGuard guard(settingsLock_);
    ipAddress = address;
}

void DataRetrieval::SetSystemKey(const std::string& key) {
    platform::SectionGuard guard(settingsLock_);
    systemKey = key;
}

std::string DataRetrieval::GetQuotedUserName() { return CopySettings().quotedUserName; }

DataRetrieval::Settings DataRetrieval::CopySettings() {
    platform::SectionGuard guard(settingsLock_);
    return Settings{quotedUserName, quotedPassword, systemKey, ipAddress};
}

void DataRetrieval::SetStopRequested(bool value) { stopRequested_ = value; }

bool DataRetrieval::StopRequested(void* self) { return static_cast<DataRetrieval*>(self)->stopRequested_; }

void DataRetrieval::BeginCall() { rules_.BeginCall(); }

bool DataRetrieval::CallAborted() const { return rules_.CallCut(); }

CommandRunner::RunEnd DataRetrieval::LastRunEnd() const { return rules_.LastRunEnd(); }

unsigned DataRetrieval::CutRuns() const { return rules_.CutRuns(); }

unsigned DataRetrieval::BoundRuns() const { return rules_.BoundRuns(); }

void DataRetrieval::AbortCall(const std::string& reason, const std::string& logCmd) {
    if (!rules_.CutCall()) return;
    LOG_MSG("The remaining remote commands of this call are not started: " + reason + ". Cmd = " + logCmd + ".", uuid);
}

void DataRetrieval::AcceptHostKey() {
    // Counted when cut, so that a caller can tell the key was not recorded;
    // it reads nothing, so how the last read ended stays as it was.
    if (!rules_.MayStart(RunRules::Form::HostKey)) return;
    const Settings settings = CopySettings();
    const std::string line = "echo y | TarvenholtPlink.exe -no-antispoof -pw \"" + settings.quotedPassword +
                             "\" -ssh \"" + settings.quotedUserName + "\"@" + settings.ipAddress + " exit";
    bool stopped = false;
    const bool killed = RunProcess(line, "exit", &stopped, RunRules::Form::HostKey);
    rules_.Ended(RunRules::Form::HostKey, RunEndOf(stopped, killed));
}

std::vector<std::string> DataRetrieval::GetStdErrLines() const { return stdErrLines; }

bool DataRetrieval::RunProcess(const std::string& cmd, const std::string& logCmd, bool* stopped, RunRules::Form form) {
    platform::Process process;
    bool killed = false;
    if (stopped != nullptr) *stopped = false;
    try {
        platform::ErrorCode error = 0;
        if (!process.Start("cmd.exe /C " + cmd, pathToTarvenholtPlink, &error)) {
            LOG_MSG("Failed to create a process. Cmd = " + logCmd + ". Error code = " + std::to_string(error) + ".",
                    uuid);
            return false;
        }
        // A stop set while the child runs ends it; one set before (by the
        // collector's own failed sample, or a host that stopped it earlier)
        // leaves the run as it always was, up to the next stop point.
        const bool stopAlreadySet = stopRequested_;
        const platform::Process::WaitResult waited =
            process.Wait(ChildWaitBound(), stopAlreadySet ? nullptr : StopRequested, this);
        if (waited == platform::Process::WaitResult::Stopped) {
            LOG_MSG("The stop flag is set: the command is ended. Cmd = " + logCmd + ".", uuid);
            KillChildProcess(process.Id());
            process.Wait(kPauseAfterKillMs);  // cmd.exe ends with its child
            if (stopped != nullptr) *stopped = true;
            if (RunRules::EndsCall(form, RunEnd::Stopped, false)) AbortCall("the stop flag is set", logCmd);
        } else if (waited != platform::Process::WaitResult::Exited) {
            LOG_MSG(std::string("Process is running for more than ") + kChildWaitSecondsText + " sec. Cmd = " + logCmd +
                        ".",
                    uuid);
            KillChildProcess(process.Id());
            killed = true;
            platform::SleepMs(kPauseAfterKillMs);
            if (RunRules::EndsCall(form, RunEnd::AtBound, false)) {
                AbortCall("the client was ended at the local bound", logCmd);
            }
        }
        platform::SleepMs(kPauseAfterRunMs);
        if (!process.CloseProcessHandle(&error)) {
            LOG_MSG("Failed to close the process handle. Error code = " + std::to_string(error) + ".", uuid);
        }
        if (!process.CloseThreadHandle(&error)) {
            LOG_MSG("Failed to close the thread handle. Error code = " + std::to_string(error) + ".", uuid);
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
        platform::ErrorCode ignored = 0;
        if (process.HasProcessHandle()) {
            process.Terminate(0, &ignored);
            process.CloseProcessHandle(&ignored);
        }
        if (process.HasThreadHandle()) process.CloseThreadHandle(&ignored);
    }
    return killed;
}

void DataRetrieval::KillChildProcess(uint32_t pid) {
    platform::ProcessSnapshot snapshot;
    platform::OpenedProcess child;
    try {
        platform::ErrorCode error = 0;
        if (!snapshot.Take(&error)) {
            LOG_MSG("Failed to get process snapshot. Error code = " + std::to_string(error) + ".", uuid);
            return;
        }
        platform::ProcessEntry entry;
        bool more = snapshot.First(&entry, &error);
        if (!more) {
            LOG_MSG("Failed to find the first child process. Error code = " + std::to_string(error) + ".", uuid);
        }
        while (more) {
            if (entry.parentPid == pid) {
                if (!child.Open(entry.pid, &error)) {
                    LOG_MSG("Failed to open a process. Error code = " + std::to_string(error) + ".", uuid);
                } else {
                    if (!child.Terminate(0, &error)) {
                        LOG_MSG("Failed to terminate the process. Error code = " + std::to_string(error) + ".", uuid);
                    } else {
                        LOG_MSG("Process is killed. PID = " + std::to_string(entry.pid) + ".", uuid);
                    }
                    if (!child.Close(&error)) {
                        LOG_MSG("Failed to close the process handle. Error code = " + std::to_string(error) + ".",
                                uuid);
                    }
                }
                break;
            }
            more = snapshot.Next(&entry);
        }
        if (!snapshot.Close(&error)) {
            LOG_MSG("Failed to close the process snapshot handle. Error code = " + std::to_string(error) + ".", uuid);
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
        platform::ErrorCode ignored = 0;
        if (child.IsOpen()) child.Close(&ignored);
        if (snapshot.IsOpen()) snapshot.Close(&ignored);
    }
}

std::vector<std::string> DataRetrieval::RunClient(const std::string& clientArgs, const std::string& logCmd,
                                                  int maxLines, const char* function, bool watchdog, bool* timedOut) {
    *timedOut = false;
    try {
        // A run not started keeps the error lines of the run that ended the
        // call: they say why this one has no output either.
        if (!rules_.MayStart(RunRules::Form::Read)) return std::vector<std::string>();
        // A command text built by WrapWithTimeout marks where its output starts.
        const bool marked = StartsWith(clientArgs, std::string(" \"") + kCommandStartText);
        stdErrLines.clear();
        const Settings settings = CopySettings();
        // The system key alone would let two collectors of one key delete
        // and read each other's output.
        const std::string tempFolder = pathToTemp;
        // A host that clears its temporary folder must not end collection.
        if (RemakeMissingFolder(tempFolder)) LOG_MSG(FolderRemadeLine(tempFolder), uuid);
        const std::string base = tempFolder + settings.systemKey + "_" + tempFileTag_ + "_";
        const std::string outputFile = base + stdoutFileName;
        const std::string errorFile = base + stderrFileName;
        // A run whose start fails must never read an earlier run's output.
        if (FileExists(outputFile)) platform::RemoveFile(outputFile, nullptr);
        if (FileExists(errorFile)) platform::RemoveFile(errorFile, nullptr);

        const std::string line = "TarvenholtPlink.exe -no-antispoof -pw \"" + settings.quotedPassword + "\" -ssh \"" +
                                 settings.quotedUserName + "\"@" + settings.ipAddress + clientArgs + " > \"" +
                                 outputFile + "\" 2> \"" + errorFile + "\"";
        bool stopped = false;
        const bool killed = RunProcess(line, logCmd, &stopped, RunRules::Form::Read);
        const RunEnd end = RunEndOf(stopped, killed);

        stdErrLines = ReadAllLines(errorFile, maxLines);
        *timedOut = RunRules::TimedOut(end, watchdog && WatchdogFired(stdErrLines));
        // A run that was ended may have been cut inside its last line. What
        // the login shell printed before the start mark does not count
        // towards the command's lines.
        std::vector<std::string> lines =
            ReadAllLines(outputFile, marked ? SaturatedAdd(maxLines, kMaxLoginLines) : maxLines, *timedOut);
        // A stop cut the answer wherever it was: none of it is kept.
        if (!RunRules::KeepsLines(end)) lines.clear();
        RemoveOutputFile(outputFile, logCmd, function, uuid);
        RemoveOutputFile(errorFile, logCmd, function, uuid);
        rules_.Ended(RunRules::Form::Read, end);
        std::string failure;
        if (marked) {
            const bool hadOutput = !lines.empty();
            const bool started = DropBeforeStartMark(lines);
            if (static_cast<int>(lines.size()) > maxLines) lines.resize(static_cast<size_t>(maxLines));
            failure = ClientFailureReason(stdErrLines, started);
            RemoveEndMark(stdErrLines);
            if (!started && hadOutput && failure.empty()) {
                Log("The command did not start: its output has no start mark. Cmd = " + logCmd + ".", function,
                    kLogSourceFile, __LINE__, uuid);
            }
        } else {
            if (!lines.empty() && lines[0].find("Could not chdir to home directory") != std::string::npos) {
                lines.erase(lines.begin());
            }
            failure = ClientFailureReason(stdErrLines);
        }
        if (!failure.empty() && RunRules::EndsCall(RunRules::Form::Read, end, true)) AbortCall(failure, logCmd);
        return lines;
    } catch (const std::exception& e) {
        Log(std::string("Exception = ") + e.what(), function, kLogSourceFile, __LINE__, uuid);
        return std::vector<std::string>();
    }
}

std::vector<std::string> DataRetrieval::RunRemoteCmd(const std::string& cmd, const std::string& logCmd, int maxLines,
                                                     bool* killed) {
    bool ignored = false;
    return RunClient(" \"" + cmd + "\"", logCmd, maxLines, "RunRemoteCmd", true, killed != nullptr ? killed : &ignored);
}

std::vector<std::string> DataRetrieval::RunRemoteCmdFromFile(int maxLines) {
    bool killed = false;
    // The script name goes unquoted, and no quote comes before the ">".
    return RunClient(" -m " + oracleScriptName, oracleScriptName, maxLines, "RunRemoteCmdFromFile", false, &killed);
}

std::vector<std::string> DataRetrieval::RunCmdTimed(const std::string& cmd, int timeoutSec, int maxLines,
                                                    bool* killed) {
    *killed = false;
    try {
        return RunRemoteCmd(WrapWithTimeout(cmd, timeoutSec), cmd, maxLines, killed);
    } catch (const std::exception& e) {
        Log(std::string("Exception = ") + e.what(), "RunCmd", kLogSourceFile, __LINE__, uuid);
        return std::vector<std::string>();
    }
}

std::vector<std::string> DataRetrieval::RunCmd(const std::string& cmd, int timeoutSec, int maxLines) {
    bool killed = false;
    return RunCmdTimed(cmd, timeoutSec, maxLines, &killed);
}

std::vector<std::string> DataRetrieval::ReadAllText(const std::string& path) {
    try {
        const std::string command = (IsRootUser(GetQuotedUserName()) ? "cat " : "sudo cat ") + path;
        return RunCmd(command, kReadAllTextTimeoutSec, kDefaultMaxLines);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
        return std::vector<std::string>();
    }
}

CmdResult DataRetrieval::RunWords(const std::vector<std::string>& words, int timeoutSec, int maxLines,
                                  const std::string& envName, const std::string& envValue) {
    std::string text;
    // The value's double quotes are written once, so on the client's
    // command line they end and reopen its quoting: a plain value (999)
    // passes bare, anything else travels as one quoted shell word.
    if (!envName.empty()) {
        const bool plain =
            !envValue.empty() &&
            envValue.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._,:/+-") ==
                std::string::npos;
        text = envName + "=" + (plain ? "\"" + envValue + "\"" : QuoteShellWord(envValue)) + " ";
    }
    for (const std::string& word : words) text += word + " ";

    bool timedOut = false;
    CmdResult result;
    const bool cutBefore = rules_.CallCut();
    result.lines = RunCmdTimed(text, timeoutSec, maxLines, &timedOut);
    // Only a watchdog that fired or the local bound make a time-out: the
    // run's length includes the connection and the login.
    result.timedOut = timedOut;
    result.completed = RunRules::Completed(cutBefore, rules_.CallCut(), timedOut);
    return result;
}

std::vector<std::string> DataRetrieval::RunWordsLines(const std::vector<std::string>& words, int timeoutSec,
                                                      int maxLines, const std::string& envName,
                                                      const std::string& envValue) {
    return RunWords(words, timeoutSec, maxLines, envName, envValue).lines;
}
