// Connection settings and the runs of the SSH client child process.
#include "dataretrieval.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <random>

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
// without a log line; more are read past all the same.
const int kMaxLoginLines = 1000;
// How long before the local bound the Oracle script's watchdog ends it.
const int kOracleWatchdogMarginSec = 20;
// The wrapped Oracle script, beside the run's output files.
const char kOracleWrappedName[] = "oracle_script.txt";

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
    : childWaitBoundMs_(childWaitBoundMs), tempFileTag_(MakeTempFileTag(platform::CurrentProcessId(), ++runnersMade)) {
    // Seeded per runner from the system's entropy and the clock, so that no
    // login can foresee a run's mark.
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                       static_cast<unsigned>(runnersMade.load())};
    markEngine_.seed(seed);
}

std::string QuoteClientArgument(const std::string& text) { return platform::CrtQuotedBody(text, true); }

namespace {
// The watchdog is a background subshell of the remote shell, in the shell's
// process group (sshd starts every session with setsid). It waits in the
// read builtin, so that no child of its own outlives it, writes the time-out
// marker as a line of its own to the error output and signals the whole
// group: the shell and every program it started, which would otherwise keep
// the session open until the local bound. It ignores its own SIGTERM so that
// it can follow with SIGKILL. The shell kills it when it exits (no EXIT trap
// runs after a SIGKILL). The redirection of the group is refused by a
// restricted shell, which then runs nothing instead of running the command
// without its watchdog. Where the shell cannot open the pipe of its process
// substitution (no /dev/fd, or a /proc of another PID namespace), the read
// fails at once (status 1, where a time-out gives more than 128) and the
// watchdog ends without firing: the local bound still ends the run. A
// fallback that sleeps instead would cost the longest commands their one
// write (see WrapWithTimeout).
std::string WatchdogText(int timeoutSec, const std::string& onExit) {
    const std::string seconds = std::to_string(timeoutSec > 0 ? timeoutSec : 0);
    return "{ (trap '' 15;read -t" + seconds + " <><(:)||(($?>1))||exit;echo " + std::string(kWatchdogMarker) +
           ">&2;kill 0;sleep 1;kill -9 0)&}>/dev/null||exit;"
           "trap 'kill -9 '$!'" +
           onExit + "' 0;";
}
}  // namespace

// Tracing is switched off first: a login that sets -x would otherwise write
// its trace lines among the command's error lines. The start mark goes to
// both streams ($_ is the last word of the echo before), so that whatever
// the login shell printed before it on either stream is known not to be the
// command's. Tools print their messages, numbers and times as in the C
// locale, whatever the account's locale, while the character set stays the
// account's (LC_ALL would override it, so its value, or LC_CTYPE's, moves to
// LC_CTYPE; both empty leave LANG's). The end mark on the error output
// follows everything the shell ran.
// The text is kept short on purpose: the client sends its exec request in
// 480-byte pieces, and a request cut in two waits for the server's delayed
// acknowledgement (about 40 ms per command) because the client sets no
// TCP_NODELAY. A remote command of up to about 316 bytes goes in one piece.
std::string WrapWithTimeout(const std::string& cmd, int timeoutSec, const std::string& token) {
    return "set +x;" + WatchdogText(timeoutSec, std::string(";echo ") + kCommandEndMark + ">&2") + "echo " +
           StartMark(token) +
           ">&2;echo $_;"
           "export LC_CTYPE=${LC_ALL:-$LC_CTYPE} LC_ALL= LC_{MESSAGES,NUMERIC,TIME}=C;" +
           cmd;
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

bool DataRetrieval::RunProcess(const std::string& cmd, const std::string& logCmd, bool* stopped, RunRules::Form form,
                               bool* notStarted) {
    platform::Process process;
    bool killed = false;
    if (stopped != nullptr) *stopped = false;
    if (notStarted != nullptr) *notStarted = false;
    try {
        platform::ErrorCode error = 0;
        if (!process.Start("cmd.exe /C " + cmd, pathToTarvenholtPlink, &error)) {
            LOG_MSG("Failed to create a process. Cmd = " + logCmd + ". Error code = " + std::to_string(error) + ".",
                    uuid);
            if (notStarted != nullptr) *notStarted = true;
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

std::string DataRetrieval::TempFileBase(const Settings& settings) const {
    // The system key alone would let two collectors of one key delete and
    // read each other's files.
    return pathToTemp + settings.systemKey + "_" + tempFileTag_ + "_";
}

std::string DataRetrieval::NextMarkToken() {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kDigits) - 2);
    std::string token;
    for (size_t i = 0; i < kMarkTokenLength; ++i) token += kDigits[pick(markEngine_)];
    markToken_ = token;
    return token;
}

std::vector<std::string> DataRetrieval::RunClient(const std::string& clientArgs, const std::string& logCmd,
                                                  int maxLines, const char* function, const std::string& markToken,
                                                  bool* timedOut) {
    *timedOut = false;
    lastRunTimedOut_ = false;
    try {
        // A run not started keeps the error lines of the run that ended the
        // call: they say why this one has no output either.
        if (!rules_.MayStart(RunRules::Form::Read)) return std::vector<std::string>();
        // A command text built by WrapWithTimeout marks where its output starts.
        const bool marked = !markToken.empty();
        const std::string mark = StartMark(markToken);
        stdErrLines.clear();
        const Settings settings = CopySettings();
        // A host that clears its temporary folder must not end collection.
        const std::string tempFolder = pathToTemp;
        if (RemakeMissingFolder(tempFolder)) LOG_MSG(FolderRemadeLine(tempFolder), uuid);
        const std::string base = TempFileBase(settings);
        const std::string outputFile = base + stdoutFileName;
        const std::string errorFile = base + stderrFileName;
        // A run whose start fails must never read an earlier run's output.
        if (FileExists(outputFile)) platform::RemoveFile(outputFile, nullptr);
        if (FileExists(errorFile)) platform::RemoveFile(errorFile, nullptr);

        const std::string line = "TarvenholtPlink.exe -no-antispoof -pw \"" + settings.quotedPassword + "\" -ssh \"" +
                                 settings.quotedUserName + "\"@" + settings.ipAddress + clientArgs + " > \"" +
                                 outputFile + "\" 2> \"" + errorFile + "\"";
        bool stopped = false;
        bool notStarted = false;
        const bool killed = RunProcess(line, logCmd, &stopped, RunRules::Form::Read, &notStarted);
        const RunEnd end = RunEndOf(stopped, killed);

        stdErrLines = ReadAllLines(errorFile, maxLines);
        // The command's own error lines: only they may hold the watchdog's
        // marker or the client's report of a failure after the start.
        std::vector<std::string> commandErrors;
        bool errorsStarted = false;
        if (marked) {
            StartMarkReader reader(mark, maxLines, &commandErrors);
            ForEachFileLine(errorFile, false,
                            [&](std::string& text, const std::string& tail) { return reader.Take(text, tail); });
            errorsStarted = reader.Started();
        }
        lastRunTimedOut_ = marked && WatchdogFired(commandErrors);
        *timedOut = RunRules::TimedOut(end, lastRunTimedOut_);
        // A run that was ended may have been cut inside its last line. What
        // the login shell printed before the start mark is read past and
        // does not count towards the command's lines.
        std::vector<std::string> lines;
        bool started = false;
        size_t loginLines = 0;
        if (marked) {
            StartMarkReader reader(mark, maxLines, &lines);
            ForEachFileLine(outputFile, *timedOut,
                            [&](std::string& text, const std::string& tail) { return reader.Take(text, tail); });
            started = reader.Started();
            loginLines = reader.LoginLines();
        } else {
            lines = ReadAllLines(outputFile, maxLines, *timedOut);
        }
        // A stop cut the answer wherever it was: none of it is kept.
        if (!RunRules::KeepsLines(end)) lines.clear();
        RemoveOutputFile(outputFile, logCmd, function, uuid);
        RemoveOutputFile(errorFile, logCmd, function, uuid);
        rules_.Ended(RunRules::Form::Read, end);
        std::string failure;
        if (marked) {
            if (errorsStarted) {
                failure = ClientFailureReason(commandErrors, true);
            } else {
                failure = ClientFailureReason(stdErrLines, started);
            }
            RemoveStartMark(stdErrLines, mark);
            RemoveEndMark(stdErrLines);
            if (loginLines > static_cast<size_t>(kMaxLoginLines)) {
                Log("The login printed more than " + std::to_string(kMaxLoginLines) +
                        " lines: " + std::to_string(loginLines) +
                        " lines before the command started were dropped. Cmd = " + logCmd + ".",
                    function, kLogSourceFile, __LINE__, uuid);
            }
            if (started || errorsStarted) {
                loginNamed_ = false;
            } else if (failure.empty() && !stopped && !killed && !notStarted) {
                // A client that never started says nothing of the login.
                if (loginLines > 0) {
                    Log("The command did not start: its output has no start mark. Cmd = " + logCmd + ".", function,
                        kLogSourceFile, __LINE__, uuid);
                }
                NameLoginThatRunsNothing(logCmd, function);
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

void DataRetrieval::NameLoginThatRunsNothing(const std::string& logCmd, const char* function) {
    // Once until a command starts again: every command of the call fails
    // the same way.
    if (loginNamed_) return;
    loginNamed_ = true;
    std::string first;
    for (const std::string& raw : stdErrLines) {
        first = raw;
        Trim(first);
        if (!first.empty()) break;
    }
    const size_t kMaxQuoted = 200;
    Log("The login shell ran none of the command: its start mark never came back, so the account's login shell is "
        "not bash, or a restricted bash. The account's login shell must be bash. " +
            (first.empty() ? std::string("The shell wrote no error line")
                           : "The shell's first error line: " + first.substr(0, kMaxQuoted)) +
            ". Cmd = " + logCmd + ".",
        function, kLogSourceFile, __LINE__, uuid);
}

std::vector<std::string> DataRetrieval::RunRemoteCmd(const std::string& cmd, const std::string& markToken,
                                                     const std::string& logCmd, int maxLines, bool* killed) {
    bool ignored = false;
    return RunClient(" \"" + cmd + "\"", logCmd, maxLines, "RunRemoteCmd", markToken,
                     killed != nullptr ? killed : &ignored);
}

int DataRetrieval::OracleScriptTimeoutSec() const {
    // Ends before the local bound, so that the call goes on with its other
    // steps; a test's short bound keeps half of it.
    const int boundSec = static_cast<int>(ChildWaitBound() / 1000);
    return boundSec >= 2 * kOracleWatchdogMarginSec ? boundSec - kOracleWatchdogMarginSec : std::max(1, boundSec / 2);
}

std::vector<std::string> DataRetrieval::RunRemoteCmdFromFile(int maxLines) {
    bool killed = false;
    const char* const function = "RunRemoteCmdFromFile";
    std::string folder = pathToTarvenholtPlink;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += platform::kPathSeparator;
    std::string script;
    if (rules_.CallCut() || !platform::ReadBinaryFile(folder + oracleScriptName.substr(2), &script)) {
        // Without the script the client says why, as it always did. The
        // script name goes unquoted, and no quote comes before the ">".
        return RunClient(" -m " + oracleScriptName, oracleScriptName, maxLines, function, std::string(), &killed);
    }
    // The script runs as the wrapped commands do: marked, in the C locale
    // and under its watchdog. The client reads the wrapped text from a file
    // of this runner's own.
    const std::string tempFolder = pathToTemp;
    if (RemakeMissingFolder(tempFolder)) LOG_MSG(FolderRemadeLine(tempFolder), uuid);
    const std::string wrappedFile = TempFileBase(CopySettings()) + kOracleWrappedName;
    const std::string token = NextMarkToken();
    const std::string wrapped = WrapWithTimeout(script, OracleScriptTimeoutSec(), token);
    std::FILE* file = std::fopen(wrappedFile.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(wrapped.data(), 1, wrapped.size(), file) == wrapped.size();
    if (file != nullptr && std::fclose(file) != 0) file = nullptr;
    if (!written || file == nullptr) {
        Log("Failed to create the file, " + wrappedFile + ". Cmd = " + oracleScriptName + ".", function, kLogSourceFile,
            __LINE__, uuid);
        if (FileExists(wrappedFile)) platform::RemoveFile(wrappedFile, nullptr);
        return std::vector<std::string>();
    }
    std::vector<std::string> lines =
        RunClient(" -m \"" + wrappedFile + "\"", oracleScriptName, maxLines, function, token, &killed);
    int error = 0;
    if (!platform::RemoveFile(wrappedFile, &error)) {
        Log("Failed to delete the file, " + wrappedFile + ". Error code = " + std::to_string(error) +
                ". Cmd = " + oracleScriptName + ".",
            function, kLogSourceFile, __LINE__, uuid);
    }
    return lines;
}

std::vector<std::string> DataRetrieval::RunCmdTimed(const std::string& cmd, int timeoutSec, int maxLines,
                                                    bool* killed) {
    *killed = false;
    try {
        const std::string token = NextMarkToken();
        return RunRemoteCmd(WrapWithTimeout(cmd, timeoutSec, token), token, cmd, maxLines, killed);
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
