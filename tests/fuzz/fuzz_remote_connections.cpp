// Connections from the machine's side: the input chooses sockets, process
// names, namespaces and program paths, the harness prints them as ss,
// netstat, lsns and the readlink script (run by bash over a folder of exe
// links) print them, and every socket must come back as its own record
// with its own fields, every path as its own process's. The first byte
// picks the source.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "collectors/connections.h"
#include "collectors/namespaces.h"
#include "fuzz_support.h"

namespace {

const int64_t kHostNamespace = 4026531840LL;
const int64_t kNamespaces[] = {kHostNamespace, 4026532300LL, 4026532301LL};
const char* const kSsStates[] = {"LISTEN", "ESTAB", "UNCONN", "TIME-WAIT", "CLOSE-WAIT", "SYN-SENT"};
const char* const kBanner[] = {"Welcome to the build host", "Last login: Sun Dec 27 18:00:00 2026 from 10.0.0.1"};

// A text of the input with the bytes the source cannot print taken out.
std::string Field(fuzz::Reader& input, size_t limit, const std::string& unprintable) {
    std::string text;
    for (char c : input.Piece()) {
        if (text.size() >= limit) break;
        if (unprintable.find(c) == std::string::npos) text += c;
    }
    return text;
}

std::string Address(fuzz::Reader& input, bool peer) {
    const uint8_t b = input.Byte();
    // Few ports, so that sockets of different namespaces meet on one.
    const std::string port = std::to_string(1 + b % 3);
    if (peer) return (b & 0x10) != 0 ? "10.0.0.9:" + port : "0.0.0.0:*";
    return (b & 0x10) != 0 ? "[::ffff:127.0.0.1]:" + port : "127.0.0.1:" + port;
}

struct Socket {
    size_t ns;
    bool tcp;
    std::string state;
    std::string local;
    std::string peer;
    bool owned;
    std::string name;
    uint32_t pid;
    uint32_t fd;
};

// ss run on the host and, through nsenter, in two namespaces: one record
// per socket, in its own namespace, with its own owner.
void CheckSs(fuzz::Reader& input) {
    std::vector<Socket> sockets;
    std::set<std::tuple<size_t, bool, std::string, std::string>> taken;
    std::set<std::string> owners;
    for (int n = 1 + input.Byte() % 8; n > 0; --n) {
        Socket s;
        const uint8_t b = input.Byte();
        s.ns = b % 3;
        s.tcp = (b / 3) % 2 == 0;
        s.state = kSsStates[(b / 6) % 6];
        s.local = Address(input, false);
        s.peer = Address(input, true);
        s.owned = input.Byte() % 4 != 0;
        // ss reads the name from the stat line up to its first ')'.
        s.name = Field(input, 15, std::string(1, '\0'));
        s.name = s.name.substr(0, s.name.find(')'));
        s.pid = 1 + input.Number() % 4194304;
        s.fd = input.Number() % 65536;
        // A TCP and a UDP socket on the same addresses in one namespace
        // are two records.
        if (!taken.insert(std::make_tuple(s.ns, s.tcp, s.peer, s.local)).second) continue;
        // A pid and fd name one socket. Lines of two namespaces that say
        // the same are taken as one socket seen twice; for a socket without
        // an owner they may be two, which stay one record as before.
        const std::string content = (s.tcp ? "t " : "u ") + s.state + " " + s.local + " " + s.peer;
        if (!owners.insert(s.owned ? std::to_string(s.pid) + "/" + std::to_string(s.fd) : content).second) continue;
        sockets.push_back(s);
    }

    std::vector<std::string> tcp;
    std::vector<std::string> udp;
    for (size_t ns = 0; ns < 3; ++ns) {
        for (bool isTcp : {true, false}) {
            std::string text = "State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\n";
            for (const Socket& s : sockets) {
                if (s.ns != ns || s.tcp != isTcp) continue;
                text += s.state + "  0      128        " + s.local + "      " + s.peer + "     ";
                if (s.owned) {
                    text += "users:((\"" + s.name + "\",pid=" + std::to_string(s.pid) + ",fd=" + std::to_string(s.fd) +
                            "))";
                }
                text += "\n";
            }
            AppendSsOutput(isTcp ? tcp : udp, fuzz::Lines(text), isTcp ? "tcp" : "udp", kNamespaces[ns]);
        }
    }
    SortAndRemoveRepeats(tcp);
    SortAndRemoveRepeats(udp);
    ConnectionMap connections;
    ConnectionRunState run;
    for (const std::string& line : CombineConnectionLines(tcp, udp)) {
        ConnectionInfo record;
        if (ParseSsLine(line, kHostNamespace, run, record)) StoreConnection(connections, run, record);
    }

    FUZZ_CHECK(connections.size() == sockets.size(),
               std::to_string(connections.size()) + " records of " + std::to_string(sockets.size()) + " sockets");
    for (const Socket& s : sockets) {
        ConnectionInfo key;
        key.foreignAddress = s.peer;
        key.localAddress = s.local;
        key.netNamespace = static_cast<uint64_t>(kNamespaces[s.ns]);
        key.protocol = s.tcp ? kProtocolTcp : kProtocolUdp;
        const auto found = connections.find(ConnectionKey(key));
        const std::string what =
            s.local + " in namespace " + std::to_string(kNamespaces[s.ns]) + " of " + fuzz::Printable(s.name);
        FUZZ_CHECK(found != connections.end(), "no record of " + what);
        const ConnectionInfo& r = found->second;
        FUZZ_CHECK(r.protocol == (s.tcp ? kProtocolTcp : kProtocolUdp), "protocol of " + what);
        FUZZ_CHECK(r.state == s.state, "state " + r.state + " of " + what);
        FUZZ_CHECK(r.pid == (s.owned ? s.pid : 0), "pid " + std::to_string(r.pid) + " of " + what);
        FUZZ_CHECK(r.otherNetNamespace == (s.ns != 0 ? 1u : 0u), "namespace flag of " + what);
    }
}

// netstat -atunp (the host only): a program name is argv[0] without its
// folder, cut to what fits "pid/name" into 19 characters; it may hold
// blanks. A line break in it is not this harness's question.
void CheckNetstat(fuzz::Reader& input) {
    const uint8_t flags = input.Byte();
    std::string text;
    for (int i = 0; i < flags % 3; ++i) text += std::string(kBanner[i % 2]) + "\n";
    text += (flags & 0x10) != 0 ? "Aktive Internetverbindungen (Server und stehende Verbindungen)\n"
                                  "Proto Recv-Q Send-Q Local Address           Foreign Address         State       "
                                  "PID/Program name    \n"
                                : "Active Internet connections (servers and established)\n"
                                  "Proto Recv-Q Send-Q Local Address           Foreign Address         State       "
                                  "PID/Program name    \n";
    std::vector<Socket> sockets;
    std::set<std::tuple<bool, std::string, std::string>> taken;
    for (int n = 1 + input.Byte() % 8; n > 0; --n) {
        Socket s;
        const uint8_t b = input.Byte();
        s.tcp = b % 2 == 0;
        s.state = s.tcp ? ((b & 2) != 0 ? "LISTEN" : "ESTABLISHED") : ((b & 2) != 0 ? "ESTABLISHED" : "");
        s.local = "10.0.0.1:" + std::to_string(1 + input.Byte() % 5);
        s.peer = (b & 4) != 0 ? "0.0.0.0:*" : "10.0.0.9:" + std::to_string(1 + b % 7);
        s.owned = (b & 8) == 0;
        s.pid = 1 + input.Number() % 4194304;
        const std::string pid = std::to_string(s.pid) + "/";
        s.name = Field(input, pid.size() < 19 ? 19 - pid.size() : 0, std::string("\0\n/", 3));
        if (!taken.insert(std::make_tuple(s.tcp, s.peer, s.local)).second) continue;
        sockets.push_back(s);
        text += std::string(s.tcp ? "tcp " : "udp ") + "       0      0 " + s.local + "            " + s.peer +
                "               " + s.state + "     " + (s.owned ? pid + s.name : "-") + "\n";
    }
    const std::vector<std::string> lines = fuzz::Lines(text);
    ConnectionMap connections;
    ConnectionRunState run;
    // The collector skips the first two lines: a banner pushes netstat's own
    // headings into the data, where they must make no record.
    for (size_t i = 2; i < lines.size(); ++i) {
        ConnectionInfo record;
        if (ParseNetstatLine(lines[i], run, record)) StoreConnection(connections, run, record);
    }
    FUZZ_CHECK(connections.size() == sockets.size(),
               std::to_string(connections.size()) + " records of " + std::to_string(sockets.size()) + " sockets");
    for (const Socket& s : sockets) {
        ConnectionInfo key;
        key.foreignAddress = s.peer;
        key.localAddress = s.local;
        key.protocol = s.tcp ? kProtocolTcp : kProtocolUdp;
        const auto found = connections.find(ConnectionKey(key));
        const std::string what = s.local + " of " + fuzz::Printable(s.name);
        FUZZ_CHECK(found != connections.end(), "no record of " + what);
        const ConnectionInfo& r = found->second;
        FUZZ_CHECK(r.protocol == (s.tcp ? kProtocolTcp : kProtocolUdp), "protocol of " + what);
        FUZZ_CHECK(r.state == (s.state.empty() ? "NULL" : s.state), "state " + r.state + " of " + what);
        FUZZ_CHECK(r.pid == (s.owned ? s.pid : 0), "pid " + std::to_string(r.pid) + " of " + what);
    }
}

// lsns -t net -r -n -o ns,pid: every namespace back, in order.
void CheckLsns(fuzz::Reader& input) {
    std::vector<NetNamespaceEntry> known;
    std::string text;
    for (int n = input.Byte() % 24; n > 0; --n) {
        NetNamespaceEntry entry{4026531840LL + input.Byte(), 1 + static_cast<int64_t>(input.Number() % 4194304)};
        known.push_back(entry);
        text += std::to_string(entry.inode) + " " + std::to_string(entry.pid) + "\n";
    }
    std::vector<std::string> skipped;
    std::vector<NetNamespaceEntry> entries = ParseNetNamespaces(fuzz::Lines(text), &skipped);
    FUZZ_CHECK(skipped.empty() && entries.size() == known.size(), "lsns entries lost");
    for (size_t i = 0; i < known.size(); ++i) FUZZ_CHECK(entries[i] == known[i], "lsns entry " + std::to_string(i));
    FUZZ_CHECK(LsnsAnswered(fuzz::Lines(text)) == !known.empty(), "an lsns listing taken for no answer");
}

// The folder of exe links, one per process of the harness.
struct LinkFolder {
    std::string path;
    LinkFolder() {
        char pattern[] = "/tmp/la-fuzz-exe-XXXXXX";
        path = mkdtemp(pattern);
        const std::string copy = path;
        fuzz::CleanUpOnFailure([copy] { Remove(copy); });
    }
    ~LinkFolder() { Remove(path); }
    static void Remove(const std::string& folder) {
        if (std::system(("rm -rf '" + folder + "'").c_str()) != 0) {
        }
    }
};

// The script as the remote bash reads it: each doubled quote as one, and
// /proc/ read from the folder of links.
std::vector<std::string> RunScript(const std::string& script, const std::string& folder) {
    std::string text;
    for (size_t i = 0; i < script.size(); ++i) {
        text += script[i];
        if (script[i] == '"' && i + 1 < script.size() && script[i + 1] == '"') ++i;
    }
    size_t replaced = 0;
    for (size_t at = text.find("/proc/"); at != std::string::npos; at = text.find("/proc/", at + folder.size())) {
        text.replace(at, 6, folder + "/");
        ++replaced;
    }
    FUZZ_CHECK(replaced > 0, "the script reads no /proc/ link");
    const std::string path = folder + "/script.sh";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return fuzz::Lines(fuzz::ShellOutput("cd '" + folder + "' && bash script.sh 2>/dev/null"));
}

// The readlink script over processes whose executables may be anywhere,
// named anything.
void CheckExePaths(fuzz::Reader& input) {
    static LinkFolder folder;
    LinkFolder::Remove(folder.path + "/");
    ::mkdir(folder.path.c_str(), 0755);
    ConnectionMap connections;
    std::map<uint32_t, std::string> expected;
    for (int n = 1 + input.Byte() % 5; n > 0; --n) {
        const uint32_t pid = 100 + input.Number() % 100000;
        std::string target = Field(input, 4000, std::string(1, '\0'));
        if (expected.count(pid) != 0) continue;
        const std::string dir = folder.path + "/" + std::to_string(pid);
        FUZZ_CHECK(::mkdir(dir.c_str(), 0755) == 0, "mkdir " + dir);
        if (!target.empty()) FUZZ_CHECK(::symlink(target.c_str(), (dir + "/exe").c_str()) == 0, "symlink");
        // The substitution drops the line ends at the end; the rest print
        // on the line of their own pid, line ends as blanks.
        while (!target.empty() && target.back() == '\n') target.pop_back();
        for (char& c : target) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        expected[pid] = target;
        connections["p" + std::to_string(pid)].pid = pid;
    }
    // A process without a link, which no path may name.
    connections["decoy"].pid = 99;
    expected[99] = "";
    ExePathFigures figures;
    ResolveExePaths(
        connections, nullptr,
        [&](const std::string& pidList) { return RunScript(BuildExePathScript(pidList, "root"), folder.path); },
        figures);
    for (const auto& entry : connections) {
        const ConnectionInfo& c = entry.second;
        FUZZ_CHECK(c.exePath == expected[c.pid], "pid " + std::to_string(c.pid) + " has the path " +
                                                     fuzz::Printable(c.exePath) + " instead of " +
                                                     fuzz::Printable(expected[c.pid]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader input(data, size);
    switch (input.Byte() % 4) {
        case 0:
            CheckSs(input);
            break;
        case 1:
            CheckNetstat(input);
            break;
        case 2:
            CheckLsns(input);
            break;
        default:
            CheckExePaths(input);
            break;
    }
    return 0;
}
