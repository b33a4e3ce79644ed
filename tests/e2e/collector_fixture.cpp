// Helpers of the end-to-end collector fixture.
#include "collector_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/file.h"
#include "util.h"

// Runs commands on the local machine to prepare and undo what a collector test needs, and reads
// back what the collector wrote. Bind mounts are made inside the mount namespace of the target's
// sshd and recorded, so that the fixture's destructor can take them off again.
std::unique_ptr<TestTarget> TargetSuite::target_;

std::vector<std::string> TargetCollector::Files(const std::string& folder) {
    std::vector<std::string> names;
    platform::ListFileNames(folder, &names);
    std::sort(names.begin(), names.end());
    return names;
}

std::string TargetCollector::OnlyDataFile() const {
    const std::vector<std::string> names = Files(DataDir());
    // Several files give the same empty string as none.
    return names.size() == 1 ? ReadFile(DataDir() + "/" + names[0]) : std::string();
}

void TargetCollector::MakeFolder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

TargetCollector::~TargetCollector() {
    // The collector goes first, while its log path and the bound files are still in place; dir_
    // outlives this body, so the mount sources exist until after umount.
    collector_.reset();
    for (const std::string& file : boundFiles_) {
        const CapturedRun run = RunCaptured({"nsenter", "-t", target_.Get("SSHD_PID"), "-m", "umount", file});
        EXPECT_EQ(run.exitCode, 0) << "umount " << file << ": " << run.err;
    }
    logFilePath = savedLogPath_;
}

void TargetCollector::BindOver(const std::string& file, const std::string& replacement) {
    const CapturedRun run =
        RunCaptured({"nsenter", "-t", target_.Get("SSHD_PID"), "-m", "mount", "--bind", replacement, file});
    ASSERT_EQ(run.exitCode, 0) << "mount --bind " << replacement << " " << file << ": " << run.err;
    // Reached only when the mount succeeded, as the assertion returns early; the destructor thus
    // unmounts nothing that was never mounted.
    boundFiles_.push_back(file);
}

std::string LocalLink(const std::string& path) {
    char target[4096] = {};
    // readlink adds no terminator, so its count sets the length; -1 on failure gives "".
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

uint64_t LocalNetNamespace(int pid) {
    unsigned long long inode = 0;
    const std::string link = LocalLink("/proc/" + std::to_string(pid) + "/ns/net");
    // A link "net:[4026531840]" yields 4026531840.
    return std::sscanf(link.c_str(), "net:[%llu]", &inode) == 1 ? inode : 0;
}

int64_t LocalHostNetNamespace() {
    const CapturedRun run = RunCaptured({"lsns", "-t", "net", "-r", "-n", "-o", "ns", "-p", "1"});
    return ParseInt64(run.out.substr(0, run.out.find('\n')));
}

void OnlyOwnPorts(TargetCollector& c, const std::vector<int>& ports) {
    const std::string ss = DataCollectorTestAccess::Tools(*c).ssPath;
    ASSERT_NE(ss.find('/'), std::string::npos) << ss;
    // The real ss, copied before the script covers it.
    const std::string real = c.Dir() + "/ss-real";
    ASSERT_EQ(RunCaptured({"cp", ss, real}).exitCode, 0);
    std::string filter;
    for (int port : ports) filter += (filter.empty() ? "sport = :" : " or sport = :") + std::to_string(port);
    const std::string script = c.Dir() + "/ss-own-ports";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexec " << real << " \"$@\" '( " << filter << " )'\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(c.BindOver(ss, script));
}
