// Helpers of the fault scenarios.
#include "fault_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "collector_fixture.h"
#include "platform/file.h"
#include "platform/posix/procstat.h"
#include "test_support.h"

// The fatal assertion returns from this function only, so the caller carries on unless it checks
// for the failure. A program that cannot be started throws from RunCaptured instead.
void MustRun(const std::vector<std::string>& argv) {
    const CapturedRun run = RunCaptured(argv);
    std::string line;
    for (const std::string& word : argv) line += word + " ";
    ASSERT_EQ(run.exitCode, 0) << line << ": " << run.err;
}

SmallFolder::SmallFolder(const std::string& parent, const std::string& name, int sizeKb) : path_(parent + "/" + name) {
    ::mkdir(path_.c_str(), 0755);
    // A sizeKb of 512 gives size=512k,mode=0755. The result of mkdir is not looked at; a folder
    // that is not there makes this mount fail.
    MustRun({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(sizeKb) + "k,mode=0755", "la-fault", path_});
}

// -l detaches the folder even while a file in it is still open.
SmallFolder::~SmallFolder() { RunCaptured({"umount", "-l", path_}); }

// Both names are fixed so that Free() finds them, and neither ends in .xml, so DataFilesIn() does
// not take them for data.
void SmallFolder::Fill() {
    // dd ends with "No space left on device": its status is not the point.
    RunCaptured({"dd", "if=/dev/zero", "of=" + path_ + "/.filler", "bs=4k"});
    // A page that a tmpfs keeps in reserve would still take a short line.
    RunCaptured({"dd", "if=/dev/zero", "of=" + path_ + "/.filler2", "bs=1"});
}

void SmallFolder::Free() {
    ::unlink((path_ + "/.filler").c_str());
    ::unlink((path_ + "/.filler2").c_str());
}

// A remount changes the mode and keeps the files; unmounting a tmpfs would lose them.
void SmallFolder::ReadOnly(bool on) { MustRun({"mount", "-o", on ? "remount,ro" : "remount,rw", path_}); }

namespace {
std::string NewFakePath(const std::string& scratchDir) {
    // Shared by all fakes of the process, so a new fake never overwrites a file that an earlier
    // one still has mounted: fake-1, then fake-2.
    static int count = 0;
    return scratchDir + "/fake-" + std::to_string(++count);
}
}  // namespace

TargetFake::TargetFake(const TestTarget& target, const std::string& path, const std::string& scriptBody,
                       const std::string& scratchDir)
    : sshdPid_(target.Get("SSHD_PID")), path_(path) {
    const std::string fake = NewFakePath(scratchDir);
    // The temporary stream is closed at the end of this statement. Were it still open for writing,
    // running the script would fail with "Text file busy".
    std::ofstream(fake) << "#!/bin/bash\n" << scriptBody << "\n";
    ::chmod(fake.c_str(), 0755);
    Mount(fake);
}

TargetFake::TargetFake(const TestTarget& target, const std::string& path, const Text& content,
                       const std::string& scratchDir)
    : sshdPid_(target.Get("SSHD_PID")), path_(path) {
    const std::string fake = NewFakePath(scratchDir);
    std::ofstream(fake, std::ios::binary) << content.text;
    ::chmod(fake.c_str(), 0644);
    Mount(fake);
}

void TargetFake::Mount(const std::string& fake) {
    // Runs mount inside the mount namespace of the sshd process, so its sessions see the fake at
    // path_. A bind mount needs path_ to exist already.
    MustRun({"nsenter", "-t", sshdPid_, "-m", "mount", "--bind", fake, path_});
    mounted_ = true;
}

TargetFake::~TargetFake() { Lift(); }

void TargetFake::Lift() {
    if (!mounted_) return;
    RunCaptured({"nsenter", "-t", sshdPid_, "-m", "umount", path_});
    // Makes the destructor's Lift() do nothing after an explicit one; a second umount could take
    // off another mount on the same path.
    mounted_ = false;
}

namespace {
bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction would wrap for a text shorter than end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

FileSet DataFilesIn(const std::string& folder) {
    FileSet files;
    std::vector<std::string> names;
    platform::ListFileNames(folder, &names);
    // A name such as a.xml.incomplete fails the suffix test and is left out. Keys are bare names,
    // sorted by the map, which lets callers take the last new one as the newest.
    for (const std::string& name : names) {
        if (EndsWith(name, ".xml")) files[name] = ReadFile(folder + "/" + name);
    }
    return files;
}

FileSet ArchivedFiles(const std::string& folder) {
    FileSet files;
    std::vector<std::string> names;
    platform::ListFileNames(folder, &names);
    for (const std::string& archive : names) {
        if (!EndsWith(archive, ".tgz")) continue;
        const std::string path = folder + "/" + archive;
        std::stringstream listing(RunCaptured({"bsdtar", "tzf", path}).out);
        std::string entry;
        while (std::getline(listing, entry)) {
            // Unpacks one entry to stdout, so nothing is written to disk. An entry found in two
            // archives keeps the bytes read last; ArchiveEntryCounts() is what shows the
            // duplicate.
            files[entry] = RunCaptured({"bsdtar", "-xOzf", path, entry}).out;
        }
    }
    return files;
}

// Counts over all archives together: a name held by two of them gives 2, where the scenarios
// expect 1.
std::map<std::string, int> ArchiveEntryCounts(const std::string& folder) {
    std::map<std::string, int> counts;
    std::vector<std::string> names;
    platform::ListFileNames(folder, &names);
    for (const std::string& archive : names) {
        if (!EndsWith(archive, ".tgz")) continue;
        std::stringstream listing(RunCaptured({"bsdtar", "tzf", folder + "/" + archive}).out);
        std::string entry;
        while (std::getline(listing, entry)) ++counts[entry];
    }
    return counts;
}

HostProcess::HostProcess(const std::map<std::string, std::string>& params) {
    std::vector<std::string> args = {LA_HOST_PATH, LA_LIBRARY_PATH};
    for (const auto& param : params) args.push_back(param.first + "=" + param.second);
    std::vector<char*> argv;
    // These pointers lead into args, which must not change before the exec.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // Input and output go to /dev/null; stderr stays the test's own.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
}

HostProcess::~HostProcess() { Kill(); }

void HostProcess::Kill() {
    // Without this guard a pid_ of -1 would reach the second kill, which then signals every
    // process it may.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// With WNOHANG, waitpid returns 0 only for a child that has not ended; an ended one gives its pid
// or an error, both false here.
bool HostProcess::Running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

bool WellFormed(const std::string& text, std::string* why) {
    // mkstemp replaces the X's in place, so this must be a writable array.
    char name[] = "/tmp/la-fault-xml-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return false;
    ::close(fd);
    std::ofstream(name, std::ios::binary) << text;
    const CapturedRun run = RunCaptured({"xmllint", "--noout", name});
    *why = run.err;
    // The file is removed only when it parses; otherwise it stays for inspection and *why names
    // it.
    if (run.exitCode == 0)
        ::unlink(name);
    else
        *why += " (kept as " + std::string(name) + ")";
    return run.exitCode == 0;
}

std::string LogSince(const std::string& logFile, size_t from) {
    const std::string text = ReadFile(logFile);
    // A log no longer than from gives empty text; substr alone would throw once from lies past the
    // end.
    return text.size() > from ? text.substr(from) : std::string();
}

void SetCollectorClock(TargetCollector& c, int64_t seconds) { c.clock.Set(seconds); }

namespace {
// The parent of every process of the machine.
std::map<int, int> Parents() {
    std::map<int, int> parents;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return parents;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Only all-digit names in /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        uint32_t parent = 0;
        if (platform::ParseProcStatParent(ReadFile("/proc/" + name + "/stat"), &parent)) {
            parents[std::stoi(name)] = static_cast<int>(parent);
        }
    }
    ::closedir(proc);
    return parents;
}
}  // namespace

std::vector<int> DescendantsOf(int pid) {
    const std::map<int, int> parents = Parents();
    std::vector<int> found{pid};
    // found grows while it is walked, hence an index, which push_back cannot invalidate. If 10 has
    // children 11 and 12, and 11 has 13, it becomes 10, 11, 12, 13. The starting pid is dropped
    // afterwards.
    for (size_t i = 0; i < found.size(); ++i) {
        for (const auto& entry : parents) {
            if (entry.second == found[i]) found.push_back(entry.first);
        }
    }
    found.erase(found.begin());
    return found;
}

bool ProcessGone(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain ')', so the last one is
    // searched for. The state letter follows it: "42 (sleep) Z 1" is gone, "42 (sleep) S 1" is
    // not.
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}
