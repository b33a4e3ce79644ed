// Process sampling from the machine's side: the input chooses processes
// (a name, arguments, an executable's path and a cgroup name, all of the
// process owner's choosing, and the counters), the harness lays them out as
// /proc lays them out in a folder, runs the real sampling script over that
// folder with bash (after a login banner), parses what it printed, and
// every process must come back as its own record with its own fields.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "collectors/process_metrics.h"
#include "fuzz_support.h"

namespace {

struct Process {
    uint32_t pid;
    int32_t ppid;
    std::string name;
    std::vector<std::string> args;
    std::string exe;
    std::string cgroup;
    uint64_t utime, rchar;
    uint32_t threads;
    uint64_t inode;
};

std::string Text(fuzz::Reader& input, size_t limit, const std::string& unprintable) {
    std::string text;
    for (char c : input.Piece()) {
        if (text.size() >= limit) break;
        if (unprintable.find(c) == std::string::npos) text += c;
    }
    return text;
}

// The script prints what a process controls on one line, CR and LF as
// blanks.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

// A folder standing in for /proc; its name holds no digit, since the
// script takes the digits of each entry's path as its pid.
struct ProcFolder {
    std::string root;
    std::vector<std::string> made;  // removed in reverse order
    ProcFolder() {
        // A new folder of this process's own, its name without digits.
        for (;;) {
            char pattern[] = "/tmp/la-fuzz-proc-XXXXXX";
            FUZZ_CHECK(mkdtemp(pattern) != nullptr, "mkdtemp");
            root = pattern;
            if (root.find_first_of("0123456789") == std::string::npos) break;
            ::rmdir(pattern);
        }
        FUZZ_CHECK(::mkdir((root + "/proc").c_str(), 0755) == 0, "mkdir " + root + "/proc");
        const std::string copy = root;
        fuzz::CleanUpOnFailure([copy] {
            if (std::system(("rm -rf '" + copy + "'").c_str()) != 0) {
            }
        });
    }
    ~ProcFolder() {
        Clear();
        ::rmdir((root + "/proc").c_str());
        ::rmdir(root.c_str());
    }
    void Clear() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            if (::unlink(it->c_str()) != 0) ::rmdir(it->c_str());
        }
        made.clear();
    }
    void Folder(const std::string& path) {
        FUZZ_CHECK(::mkdir(path.c_str(), 0755) == 0, "mkdir " + path);
        made.push_back(path);
    }
    void File(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        made.push_back(path);
    }
    void Link(const std::string& path, const std::string& target) {
        FUZZ_CHECK(::symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
        made.push_back(path);
    }
};

std::string RunScript(const std::string& root) {
    std::string script = BuildRootProcessScript(true);
    size_t replaced = 0;
    for (size_t at = script.find("/proc/"); at != std::string::npos; at = script.find("/proc/", at + root.size() + 6)) {
        script.replace(at, 6, root + "/proc/");
        ++replaced;
    }
    FUZZ_CHECK(replaced >= 3, "the script reads /proc/ in fewer places than the walk, the links and a process");
    const std::string path = root + "/script.sh";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << script;
    const std::string out = "Welcome to the build host\n" + fuzz::ShellOutput("bash '" + path + "' 2>/dev/null");
    std::remove(path.c_str());
    return out;
}

// A field is cut to its size (at a character's start); what is kept must
// be the text's start, all of it when it fits.
void ExpectText(const char* field, const std::string& expected, size_t size, const std::string& what) {
    const std::string got = field;
    const bool fits = expected.size() < size;
    FUZZ_CHECK(fits ? got == expected : expected.compare(0, got.size(), got) == 0,
               what + " is " + fuzz::Printable(got) + " instead of " + fuzz::Printable(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ProcFolder proc;
    proc.Clear();
    fuzz::Reader input(data, size);
    std::map<uint32_t, Process> processes;
    for (int n = 1 + input.Byte() % 4; n > 0; --n) {
        Process p;
        p.pid = 2 + input.Number() % 4194303;
        p.ppid = static_cast<int32_t>(input.Number() % 4194304);
        p.utime = input.Number();
        p.rchar = static_cast<uint64_t>(input.Number()) << 8;
        p.threads = 1 + input.Byte();
        p.inode = 4026531840ULL + input.Byte();
        // The kernel keeps 15 bytes of a name; it never holds a NUL.
        p.name = Text(input, 15, std::string(1, '\0'));
        for (int a = input.Byte() % 4; a > 0; --a) p.args.push_back(Text(input, 200, std::string(1, '\0')));
        // The kernel gives an executable's path from the root.
        p.exe = Text(input, 300, std::string(1, '\0'));
        if (!p.exe.empty()) p.exe.insert(0, "/");
        // A cgroup name holds no '/' and no line break.
        p.cgroup = Text(input, 100, std::string("\0/\n", 3));
        if (processes.count(p.pid) != 0) continue;
        processes[p.pid] = p;

        const std::string dir = proc.root + "/proc/" + std::to_string(p.pid);
        proc.Folder(dir);
        std::string stat =
            std::to_string(p.pid) + " (" + p.name + ") S " + std::to_string(p.ppid) + " 1 1 0 -1 4194560";
        for (int i = 9; i <= 12; ++i) stat += " " + std::to_string(i);
        stat += " " + std::to_string(p.utime) + " 7 0 0 20 0 " + std::to_string(p.threads) +
                " 0 123 4096 10 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
        proc.File(dir + "/stat", stat);
        std::string cmdline;
        for (const std::string& arg : p.args) cmdline += arg + std::string(1, '\0');
        proc.File(dir + "/cmdline", cmdline);
        proc.File(dir + "/io",
                  "rchar: " + std::to_string(p.rchar) +
                      "\nwchar: 0\nsyscr: 0\nsyscw: 0\nread_bytes: 0\nwrite_bytes: 0\ncancelled_write_bytes: 0\n");
        if (!p.exe.empty()) proc.Link(dir + "/exe", p.exe);
        proc.Folder(dir + "/ns");
        proc.Link(dir + "/ns/net", "net:[" + std::to_string(p.inode) + "]");
        proc.File(dir + "/cgroup", "1:name=systemd:/user.slice\n0::/docker/" + p.cgroup + "\n");
    }

    const std::vector<std::string> lines = fuzz::Lines(RunScript(proc.root));
    std::map<uint32_t, int> seen;
    ParseProcessSections(
        lines,
        [&](uint32_t pid, PidSections& sections) {
            const auto known = processes.find(pid);
            FUZZ_CHECK(known != processes.end() && ++seen[pid] == 1, "a record of pid " + std::to_string(pid));
            const Process& p = known->second;
            ProcessRecord r;
            std::memset(&r, 0, sizeof r);
            FUZZ_CHECK(FillProcessRecord(r, pid, sections, 1798394400, 1798394400123ULL, 4026531840LL),
                       "no namespace read for pid " + std::to_string(pid));
            const std::string what = "pid " + std::to_string(pid) + " (" + fuzz::Printable(p.name) + ")";
            FUZZ_CHECK(r.ppid == p.ppid, "ppid of " + what);
            FUZZ_CHECK(r.utime == p.utime && r.stime == 7 && r.minflt == 9, "counters of " + what);
            FUZZ_CHECK(r.num_threads == p.threads, "threads of " + what);
            FUZZ_CHECK(r.rchar == p.rchar, "rchar of " + what);
            FUZZ_CHECK(r.netNamespace == p.inode,
                       "namespace of " + what + ": " +
                           (sections.nsname.empty() ? "none" : fuzz::Printable(sections.nsname[0])));
            ExpectText(r.comm, "(" + OneLine(p.name) + ")", kProcCommSize, "the name of " + what);
            std::string cmdline;
            for (const std::string& arg : p.args) cmdline += arg + " ";
            // An empty line reaches no section.
            if (OneLine(cmdline).empty()) cmdline.clear();
            ExpectText(r.cmdline, OneLine(cmdline), kProcCmdlineSize, "the command line of " + what);
            ExpectText(r.exe, OneLine(p.exe), kProcExeSize, "the executable of " + what);
            ExpectText(r.cgroup, OneLine("/docker/" + p.cgroup.substr(0, p.cgroup.find(':'))), kProcCgroupSize,
                       "the cgroup of " + what);
        },
        [](const std::string& line) { FUZZ_CHECK(false, "a bad pid line " + fuzz::Printable(line)); });
    FUZZ_CHECK(seen.size() == processes.size(),
               std::to_string(seen.size()) + " records of " + std::to_string(processes.size()) + " processes");
    return 0;
}
