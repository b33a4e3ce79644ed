// Connection settings and the runs of the SSH client child process.
#include "dataretrieval.h"

#include <chrono>
#include <exception>

#include "log_source.h"
#include "multiplefileaccess.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/file.h"
#include "platform/process.h"
#include "sudo_words.h"
#include "testing_hooks.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataRetrieval;

const uint32_t kChildWaitMs = 500000;
const char kChildWaitSecondsText[] = "500";
const uint32_t kPauseAfterKillMs = 2000;
const uint32_t kPauseAfterRunMs = 15;
const int kDefaultMaxLines = 40000;
const int kReadAllTextTimeoutSec = 30;

uint32_t ChildWaitBoundMs() {
    const uint32_t testBound = testing_hooks::GetChildWaitBoundMs();
    return testBound != 0 ? testBound : kChildWaitMs;
}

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
        Log("Failed to create the file, " + path + ". Cmd = " + logCmd + ".", function, kLogSourceFile, __LINE__,
            uuid);
    }
}
}  // namespace

std::string pathToTemp;
const std::string stdoutFileName = "stdout.txt";
const std::string stderrFileName = "stderr.txt";
const std::string oracleScriptName = "./get_oracle_info.sh";

std::string QuoteClientArgument(const std::string& text) { return platform::CrtQuotedBody(text, true); }

// The remote shell leads its own process group (sshd starts every session
// with setsid), and the programs it runs stay in that group. Signalling the
// group, not only the shell, ends a program that would otherwise outlive the
// shell and keep the session open until the local bound; where the shell
// leads no group, the shell alone is signalled. The watchdog ignores its own
// SIGTERM so that it can still follow with SIGKILL, and holds neither output
// stream: the session then ends with the command instead of up to a second
// later, when the watchdog next wakes up.
std::string WrapWithTimeout(const std::string& cmd, int timeoutSec) {
    return "declare -i timeout=" + std::to_string(timeoutSec) +
           ";"
           "declare -i interval=1;"
           "declare -i delay=1;"
           "("
           "trap '' SIGTERM;"
           "((t = timeout));"
           "while ((t > 0)); do sleep $interval;"
           "kill -0 $$ || exit 0;"
           "((t -= interval));"
           "done;"
           "{ kill -s SIGTERM -- -$$ || kill -s SIGTERM $$; } && kill -0 $$ || exit 0;"
           "sleep $delay;"
           "kill -s SIGKILL -- -$$ || kill -s SIGKILL $$;"
           ") > /dev/null 2>&1 & " +
           cmd;
}

std::string QuoteShellWord(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += "'";
    return QuoteClientArgument(quoted);
}

void DataRetrieval::SetUserName(const std::string& userName) {
    const std::string quoted = QuoteClientArgument(userName);
    settingsLock_.Enter();
    quotedUserName = quoted;
    settingsLock_.Leave();
}

void DataRetrieval::SetPassword(const std::string& newPassword) {
    const std::string quoted = QuoteClientArgument(newPassword);
    settingsLock_.Enter();
    password = newPassword;
    quotedPassword = quoted;
    settingsLock_.Leave();
}

void DataRetrieval::SetPasswordIfChanged(const std::string& newPassword) {
    settingsLock_.Enter();
    const bool changed = newPassword != password;
    settingsLock_.Leave();
    if (!changed) return;
    SetPassword(newPassword);
    LOG_MSG("Password is changed.", uuid);
}

void DataRetrieval::SetIpAddress(const std::string& address) {
    settingsLock_.Enter();
    ipAddress = address;
    settingsLock_.Leave();
}

void DataRetrieval::SetSystemKey(const std::string& key) {
    settingsLock_.Enter();
    systemKey = key;
    settingsLock_.Leave();
}

std::string DataRetrieval::GetQuotedUserName() { return CopySettings().quotedUserName; }

DataRetrieval::Settings DataRetrieval::CopySettings() {
    settingsLock_.Enter();
    Settings copy;
    try {
        copy = Settings{quotedUserName, quotedPassword, systemKey, ipAddress};
    } catch (...) {
        settingsLock_.Leave();
        throw;
    }
    settingsLock_.Leave();
    return copy;
}

void DataRetrieval::AcceptHostKey() {
    const Settings settings = CopySettings();
    const std::string line = "echo y | TarvenholtPlink.exe -no-antispoof -pw \"" + settings.quotedPassword +
                             "\" -ssh \"" + settings.quotedUserName + "\"@" + settings.ipAddress + " exit";
    RunProcess(line, "exit");
}

std::vector<std::string> DataRetrieval::GetStdErrLines() const { return stdErrLines; }

bool DataRetrieval::RunProcess(const std::string& cmd, const std::string& logCmd) {
    platform::Process process;
    bool killed = false;
    try {
        platform::ErrorCode error = 0;
        if (!process.Start("cmd.exe /C " + cmd, pathToTarvenholtPlink, &error)) {
            LOG_MSG("Failed to create a process. Cmd = " + logCmd + ". Error code = " + std::to_string(error) + ".",
                    uuid);
            return false;
        }
        if (process.Wait(ChildWaitBoundMs()) != platform::Process::WaitResult::Exited) {
            LOG_MSG(std::string("Process is running for more than ") + kChildWaitSecondsText + " sec. Cmd = " +
                        logCmd + ".",
                    uuid);
            KillChildProcess(process.Id());
            killed = true;
            platform::SleepMs(kPauseAfterKillMs);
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
                                                  int maxLines, const char* function, bool* killed) {
    *killed = false;
    try {
        stdErrLines.clear();
        const Settings settings = CopySettings();
        const std::string base = pathToTemp + settings.systemKey + "_";
        const std::string outputFile = base + stdoutFileName;
        const std::string errorFile = base + stderrFileName;
        // A run whose start fails must never read an earlier run's output.
        if (FileExists(outputFile)) platform::RemoveFile(outputFile, nullptr);
        if (FileExists(errorFile)) platform::RemoveFile(errorFile, nullptr);

        const std::string line = "TarvenholtPlink.exe -no-antispoof -pw \"" + settings.quotedPassword + "\" -ssh \"" +
                                 settings.quotedUserName + "\"@" + settings.ipAddress + clientArgs + " > \"" +
                                 outputFile + "\" 2> \"" + errorFile + "\"";
        *killed = RunProcess(line, logCmd);

        // A client killed by the local bound may have cut its last line.
        std::vector<std::string> lines = ReadAllLines(outputFile, maxLines, *killed);
        RemoveOutputFile(outputFile, logCmd, function, uuid);
        if (!lines.empty() && lines[0].find("Could not chdir to home directory") != std::string::npos) {
            lines.erase(lines.begin());
        }
        stdErrLines = ReadAllLines(errorFile, maxLines);
        RemoveOutputFile(errorFile, logCmd, function, uuid);
        return lines;
    } catch (const std::exception& e) {
        Log(std::string("Exception = ") + e.what(), function, kLogSourceFile, __LINE__, uuid);
        return std::vector<std::string>();
    }
}

std::vector<std::string> DataRetrieval::RunRemoteCmd(const std::string& cmd, const std::string& logCmd,
                                                     int maxLines, bool* killed) {
    bool ignored = false;
    return RunClient(" \"" + cmd + "\"", logCmd, maxLines, "RunRemoteCmd", killed != nullptr ? killed : &ignored);
}

std::vector<std::string> DataRetrieval::RunRemoteCmdFromFile(int maxLines) {
    bool killed = false;
    // The script name goes unquoted, and no quote comes before the ">".
    return RunClient(" -m " + oracleScriptName, oracleScriptName, maxLines, "RunRemoteCmdFromFile", &killed);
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
    if (!envName.empty()) text = envName + "=\"" + envValue + "\" ";
    for (const std::string& word : words) text += word + " ";

    const auto started = std::chrono::steady_clock::now();
    bool killed = false;
    CmdResult result;
    result.lines = RunCmdTimed(text, timeoutSec, maxLines, &killed);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Ended by the local bound, or lasted as long as its watchdog allows.
    if (killed || elapsed >= std::chrono::seconds(timeoutSec)) {
        result.completed = false;
        result.timedOut = true;
    }
    return result;
}

std::vector<std::string> DataRetrieval::RunWordsLines(const std::vector<std::string>& words, int timeoutSec,
                                                      int maxLines, const std::string& envName,
                                                      const std::string& envValue) {
    return RunWords(words, timeoutSec, maxLines, envName, envValue).lines;
}
