// The seam between a collector and the runs of commands on the Linux
// machine: every run a collector asks for goes through this interface. The
// library's implementation is DataRetrieval; the unit tests put a scripted
// runner here to check the collector's decisions without a machine.
#pragma once

#include <string>
#include <vector>

struct CmdResult;

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // How a run ended. After a failed connection or login, a client ended at
    // the local bound or a stop, the rest of an exported call starts no run:
    // those runs are NotStarted. A run a stop ended gives no lines. Neither
    // is the machine's answer, nor is what a client ended at the bound left.
    enum class RunEnd { Finished, NotStarted, Stopped, AtBound };

    // Starts an exported call: its runs may start again.
    virtual void BeginCall() = 0;
    // How the last run of the collecting thread ended.
    virtual RunEnd LastRunEnd() const = 0;
    // Whether the rest of the call starts no run: a run that finished may
    // still have lost its connection, and its silence is then no answer.
    virtual bool CallAborted() const = 0;
    // How many runs so far did not end on their own (every RunEnd but
    // Finished; host-key runs too); a collector compares two counts.
    virtual unsigned CutRuns() const = 0;
    // How many of those ended at the local bound (AtBound; host-key runs
    // too): the run itself hung, it was not merely kept from starting.
    virtual unsigned BoundRuns() const = 0;

    // Records the machine's host key (the first contact with a host).
    virtual void AcceptHostKey() = 0;
    // The standard error lines of the last run.
    virtual std::vector<std::string> GetStdErrLines() const = 0;
    // Whether the last run was ended by its own watchdog (the marker came
    // after the command's start).
    virtual bool LastRunTimedOut() const = 0;
    // The Oracle script of the SSH client's folder, run by the client.
    virtual std::vector<std::string> RunRemoteCmdFromFile(int maxLines) = 0;
    // cmd under the watchdog of timeoutSec seconds.
    virtual std::vector<std::string> RunCmd(const std::string& cmd, int timeoutSec, int maxLines = 40000) = 0;
    // The file at path, read with sudo unless the user is root.
    virtual std::vector<std::string> ReadAllText(const std::string& path) = 0;
    // The words joined into one command, optionally after one environment
    // setting; tells whether the run completed or timed out.
    virtual CmdResult RunWords(const std::vector<std::string>& words, int timeoutSec, int maxLines = 40000,
                               const std::string& envName = "", const std::string& envValue = "") = 0;
    virtual std::vector<std::string> RunWordsLines(const std::vector<std::string>& words, int timeoutSec,
                                                   int maxLines = 40000, const std::string& envName = "",
                                                   const std::string& envValue = "") = 0;
};
