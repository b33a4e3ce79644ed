// What the fault scenarios share: a collector against its own test target,
// faults injected into the target's mount namespace or into small tmpfs
// folders of this machine, and the checks that no earlier data is lost.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_target.h"

// Runs argv and fails the test when it does not exit 0.
void MustRun(const std::vector<std::string>& argv);

// A tmpfs of sizeKb mounted on a new folder below parent, in this machine's
// own mount namespace; unmounted when the object goes away.
class SmallFolder {
public:
    SmallFolder(const std::string& parent, const std::string& name, int sizeKb);
    ~SmallFolder();
    const std::string& Path() const { return path_; }
    // Fills what is left with one file; Free() removes it again.
    void Fill();
    void Free();
    void ReadOnly(bool on);

private:
    std::string path_;
};

// A program bind-mounted over a path inside the target's mount namespace
// (the collector runs tools by their resolved full paths, so a fake first on
// PATH would not be used); the mount is lifted when the object goes away.
class TargetFake {
public:
    TargetFake(const TestTarget& target, const std::string& path, const std::string& scriptBody,
               const std::string& scratchDir);
    // A file of this text instead of a program (a /proc file, for example).
    struct Text {
        std::string text;
    };
    TargetFake(const TestTarget& target, const std::string& path, const Text& content, const std::string& scratchDir);
    ~TargetFake();
    void Lift();

private:
    void Mount(const std::string& fake);
    std::string sshdPid_;
    std::string path_;
    bool mounted_ = false;
};

// A host program (tools/la_host) running one collector with these creation
// strings in a process group of its own; killed with SIGKILL when the object
// goes away.
class HostProcess {
public:
    explicit HostProcess(const std::map<std::string, std::string>& params);
    ~HostProcess();
    void Kill();
    bool Running();

private:
    int pid_ = -1;
};

// Sets the clock the collector reads to the real time plus seconds (0: the
// real time again). The one place where the scenarios move its clock.
class TargetCollector;
void SetCollectorClock(TargetCollector& c, int64_t seconds);

// The processes whose parent is pid, and theirs, and so on.
std::vector<int> DescendantsOf(int pid);
// Whether a process is gone: none of that id, or one ended and waiting only
// to be collected.
bool ProcessGone(int pid);

// Data file name -> bytes.
using FileSet = std::map<std::string, std::string>;

// The .xml files of a folder.
FileSet DataFilesIn(const std::string& folder);
// The .xml entries of every archive in a folder.
FileSet ArchivedFiles(const std::string& folder);
// How many archives of a folder hold each entry name.
std::map<std::string, int> ArchiveEntryCounts(const std::string& folder);
// Whether text parses as XML (xmllint); the reason in *why when not.
bool WellFormed(const std::string& text, std::string* why);
// The log text written after the first `from` bytes.
std::string LogSince(const std::string& logFile, size_t from);
