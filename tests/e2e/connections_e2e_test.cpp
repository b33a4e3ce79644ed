// Network connections end to end: a collector against the test target (this
// machine through the real sshd and plink) lists the sockets with ss, in the
// host's namespace and inside a namespace the test makes, finds their
// owners' executables with the readlink script, falls back to netstat, and
// writes AISNINFO elements as connections come, stay and go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector_fixture.h"
#include "connections_test_util.h"
#include "util.h"

namespace {

uint64_t LocalNetNamespaceOfSelf() { return LocalNetNamespace(static_cast<int>(::getpid())); }

// A TCP listener of this test process on a free loopback port.
class Listener {
public:
    Listener() {
        // Not inherited by the test's other children, which would then be
        // named as its owners too.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            Close();
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // The addresses of its record: peer, then local address.
    std::string Key() const { return "0.0.0.0:*127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A python3 listener on 127.0.0.1:port (0: one the kernel picks) that
// prints the port it got on its standard output.
std::string ListenerCode(int port) {
    return "import socket,sys,time\ns=socket.socket()\ns.bind(('127.0.0.1'," + std::to_string(port) +
           "))\ns.listen()\nprint(s.getsockname()[1])\nsys.stdout.flush()\ntime.sleep(1000)\n";
}

// Reads the port a listener child printed on the pipe (up to 10 s); 0 when
// it printed none.
int ReadPrintedPort(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char block[64];
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
    }
    const size_t end = text.find('\n');
    if (end == std::string::npos || end == 0 || text.find_first_not_of("0123456789") != end) return 0;
    return std::stoi(text.substr(0, end));
}

// A network namespace of the test with a listener process inside it, on a
// port the kernel picks.
class NamespacedListener {
public:
    explicit NamespacedListener(const std::string& name) : name_(name) {
        if (RunCaptured({"ip", "netns", "add", name_}).exitCode != 0) return;
        made_ = true;
        const std::string script = "ip link set lo up && exec python3 -c \"$0\"";
        const std::string code = ListenerCode(0);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execlp("ip", "ip", "netns", "exec", name_.c_str(), "sh", "-c", script.c_str(), code.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~NamespacedListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (made_) RunCaptured({"ip", "netns", "delete", name_});
    }
    NamespacedListener(const NamespacedListener&) = delete;
    NamespacedListener& operator=(const NamespacedListener&) = delete;

    // Waits (up to 15 s) until the listener is up inside the namespace.
    bool WaitReady() {
        if (!made_ || pid_ <= 0 || out_ < 0) return false;
        if (port_ == 0) port_ = ReadPrintedPort(out_);
        if (port_ == 0) return false;
        for (int i = 0; i < 100; ++i) {
            const CapturedRun run =
                RunCaptured({"ip", "netns", "exec", name_, "ss", "-Hltn", "sport", "=", ":" + std::to_string(port_)});
            if (run.out.find("LISTEN") != std::string::npos && LocalLink(Exe()).find("python3") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Exe() const { return "/proc/" + std::to_string(pid_) + "/exe"; }
    int pid() const { return pid_; }
    uint64_t Inode() const {
        struct stat file = {};
        return ::stat(("/run/netns/" + name_).c_str(), &file) == 0 ? static_cast<uint64_t>(file.st_ino) : 0;
    }
    std::string Key() const { return "0.0.0.0:*127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    std::string name_;
    int port_ = 0;
    bool made_ = false;
    int pid_ = -1;
    int out_ = -1;
};

// A python3 listener on 127.0.0.1:port (0: a port the kernel picks), run
// from program (a copy of python3 wherever the test puts it), optionally as
// user nobody in a user and network namespace of its own (unshare -rn, as
// any user may).
class ProgramListener {
public:
    ProgramListener(const std::string& program, int port, bool ownNamespace) : port_(port) {
        const std::string code = ListenerCode(port);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) {
            ::close(out[1]);
            out_ = out[0];
            return;
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::setpgid(0, 0);
        if (ownNamespace) {
            // unshare execs sh, which execs the program: one pid throughout.
            const std::string script = "ip link set lo up && exec \"$0\" -c \"$1\"";
            ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "unshare", "-rn", "sh",
                     "-c", script.c_str(), program.c_str(), code.c_str(), nullptr);
        } else {
            ::execl(program.c_str(), "python3", "-c", code.c_str(), nullptr);
        }
        ::_exit(127);
    }
    ~ProgramListener() {
        if (out_ >= 0) ::close(out_);
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ProgramListener(const ProgramListener&) = delete;
    ProgramListener& operator=(const ProgramListener&) = delete;
    // Waits (up to 20 s) until the socket listens in the process's namespace.
    bool WaitReady() {
        if (pid_ <= 0 || out_ < 0) return false;
        const int printed = ReadPrintedPort(out_);
        if (printed == 0 || (port_ != 0 && printed != port_)) return false;
        port_ = printed;
        for (int i = 0; i < 200; ++i) {
            const CapturedRun run = RunCaptured({"nsenter", "-t", std::to_string(pid_), "-n", "ss", "-Hltnp", "sport",
                                                 "=", ":" + std::to_string(port_)});
            if (run.out.find("pid=" + std::to_string(pid_) + ",") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int pid() const { return pid_; }
    int port() const { return port_; }

private:
    int port_;
    int pid_ = -1;
    int out_ = -1;
};

using Element = std::map<std::string, std::string>;

// The AISNINFO elements of a data file, by AISN_2/AISN_3 (local, peer).
struct ConnectionElements {
    std::multimap<std::string, Element> byKey;
    std::vector<std::string> layoutErrors;
    explicit ConnectionElements(const std::string& text) {
        static const std::regex layout([] {
            std::string pattern = "\t<AISNINFO ";
            for (int i : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 6}) {
                pattern += "AISN_" + std::to_string(i) + " = \"([^\"]*)\" ";
            }
            return pattern + "></AISNINFO>";
        }());
        static const int order[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 6};
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 2;
            if (line.compare(0, 11, "\t<AISNINFO ") != 0) continue;
            std::smatch match;
            if (!std::regex_match(line, match, layout)) {
                layoutErrors.push_back(line);
                continue;
            }
            Element element;
            for (int i = 0; i < 16; ++i) element["AISN_" + std::to_string(order[i])] = match[i + 1];
            byKey.emplace(element["AISN_3"] + element["AISN_2"], element);
        }
    }
    size_t Count(const std::string& key) const { return byKey.count(key); }
    const Element& At(const std::string& key) const { return byKey.find(key)->second; }
};

class ConnectionsE2ETest : public TargetSuite, public ::testing::WithParamInterface<Login> {
protected:
    // What the collector needs of Initialization for the connection step.
    static void Prepare(DataCollector& collector) {
        DataCollectorTestAccess::Retrieval(collector).AcceptHostKey();
        DataCollectorTestAccess::SetFullCmdPaths(collector);
        DataCollectorTestAccess::GetHostNetNamespace(collector);
    }

    // Points the collector's ss at a script that runs the real ss limited to
    // the test's own ports. Every ssh run of the tests leaves a TIME-WAIT
    // socket behind, and a machine running several suites at once easily
    // holds more TCP sockets than the collector keeps per cycle; it then
    // keeps a random sample, and a listener of the test would be missed
    // (and written as ended) in some cycles.
    // One connection step as the cycle runs it, and the data file it left
    // (checked with xmllint, then removed).
    std::string ConnectionStep(TargetCollector& c) {
        c->SampleConnections();
        savedSsCount_ = DataCollectorTestAccess::SsConnectionCount(*c);
        c->SaveConnectionDataToFile(GetTimeString(2));
        if (c->DataFile() != nullptr) c->CloseDataFile();
        const std::vector<std::string> names = TargetCollector::Files(c.DataDir());
        EXPECT_EQ(names.size(), 1u) << c.LogText();
        if (names.size() != 1) return std::string();
        const std::string path = c.DataDir() + "/" + names[0];
        const CapturedRun lint = RunCaptured({"xmllint", "--noout", path});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
        const std::string text = ReadFile(path);
        std::remove(path.c_str());
        return text;
    }
    uint32_t savedSsCount_ = 0;
};

TEST_P(ConnectionsE2ETest, ListenersOfTheHostAndOfATestNamespaceWithTheirExecutables) {
    Listener host;
    ASSERT_TRUE(host.ok());
    NamespacedListener isolated("la-conn-" + std::to_string(::getpid()));
    ASSERT_TRUE(isolated.WaitReady());

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    Prepare(*c);
    ASSERT_NO_FATAL_FAILURE(OnlyOwnPorts(c, {host.port(), isolated.port()}));
    const int64_t hostNs = LocalHostNetNamespace();
    EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), hostNs);

    // With more than ten namespaces on the machine, the one of the test is
    // among those examined only by chance: a few cycles make that certain
    // enough.
    // lsns gives nothing when a process ends during its scan, which a machine
    // busy with starting and ending processes makes frequent: more tries.
    for (int attempt = 0;
         attempt < 20 && CountAddresses(DataCollectorTestAccess::CurrentConnections(*c), isolated.Key()) == 0;
         ++attempt) {
        DataCollectorTestAccess::GetSsInfo(*c);
    }
    EXPECT_GT(DataCollectorTestAccess::SsConnectionCount(*c), 0u);
    const std::string log = c.LogText();
    EXPECT_NE(log.find("GetSsInfo"), std::string::npos);
    EXPECT_TRUE(LogHas(c.LogFile(), "Getting connection info.")) << log;
    EXPECT_NE(log.find("Running ss for up to 10 of "), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Getting connection info is done\\. Cmd time = \\d+ \\(conn\\), \\d+ \\(exeName\\), 0 "
                        "\\(pkgName\\)\\. # of conn with PID = \\d+\\. # of hits = 0 \\(exePath\\), 0 \\(pkgName\\)\\. "
                        "# of PIDs not in cache = [1-9]\\d*\\. # of failure = \\d+ \\(exePath\\), 0 \\(pkgName\\)\\. "
                        "TCP count = [1-9]\\d*\\. UDP count = \\d+\\.")))
        << log;

    ASSERT_EQ(CountAddresses(DataCollectorTestAccess::CurrentConnections(*c), host.Key()), 1u) << log;
    const ConnectionInfo& mine = AtAddresses(DataCollectorTestAccess::CurrentConnections(*c), host.Key());
    EXPECT_EQ(mine.protocol, kProtocolTcp);
    EXPECT_EQ(mine.state, "LISTEN");
    EXPECT_EQ(mine.pid, static_cast<uint32_t>(::getpid()));
    EXPECT_NE(mine.programInfo.find("pid=" + std::to_string(::getpid()) + ","), std::string::npos);
    EXPECT_EQ(mine.exePath, LocalLink("/proc/self/exe"));
    // Seen by the host run and, when lsns lists the host's namespace under
    // another pid than 1, by an nsenter run as well: the later line wins.
    const uint64_t ownInode = LocalNetNamespaceOfSelf();
    EXPECT_TRUE(mine.netNamespace == static_cast<uint64_t>(hostNs) || mine.netNamespace == ownInode)
        << mine.netNamespace;
    EXPECT_EQ(mine.otherNetNamespace, hostNs >= 0 && static_cast<uint64_t>(hostNs) != mine.netNamespace ? 1u : 0u);

    ASSERT_EQ(CountAddresses(DataCollectorTestAccess::CurrentConnections(*c), isolated.Key()), 1u) << log;
    const ConnectionInfo& inside = AtAddresses(DataCollectorTestAccess::CurrentConnections(*c), isolated.Key());
    // nsenter enters only the network namespace: ss names the host's pid.
    EXPECT_EQ(inside.pid, static_cast<uint32_t>(isolated.pid()));
    EXPECT_EQ(inside.exePath, LocalLink(isolated.Exe()));
    EXPECT_EQ(inside.netNamespace, isolated.Inode());
    EXPECT_EQ(inside.otherNetNamespace, hostNs >= 0 ? 1u : 0u);
}

TEST_P(ConnectionsE2ETest, NetstatFallbackSeesTheHostsListener) {
    Listener host;
    ASSERT_TRUE(host.ok());
    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    // netstat goes by its bare name: no tool paths needed.
    DataCollectorTestAccess::Retrieval(*c).AcceptHostKey();
    DataCollectorTestAccess::GetNetstatInfo(*c);
    ASSERT_EQ(CountAddresses(DataCollectorTestAccess::CurrentConnections(*c), host.Key()), 1u) << c.LogText();
    const ConnectionInfo& mine = AtAddresses(DataCollectorTestAccess::CurrentConnections(*c), host.Key());
    EXPECT_EQ(mine.state, "LISTEN");
    EXPECT_EQ(mine.pid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(mine.programInfo.substr(0, mine.programInfo.find('/')), std::to_string(::getpid()));
    EXPECT_EQ(mine.exePath, LocalLink("/proc/self/exe"));
    EXPECT_GT(DataCollectorTestAccess::NetstatConnectionCount(*c), 0u);
    EXPECT_TRUE(std::regex_search(c.LogText(), std::regex("GetNetstatInfo.*Getting connection info is done\\. Cmd "
                                                          "time = 0 \\(conn\\), .*TCP count = [1-9]")))
        << c.LogText();
}

TEST_P(ConnectionsE2ETest, ConnectionsAreWrittenNewThenEveryTenMinutesAndOnceWhenEnded) {
    Listener stays;
    Listener goes;
    ASSERT_TRUE(stays.ok() && goes.ok());
    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    Prepare(*c);
    ASSERT_NO_FATAL_FAILURE(OnlyOwnPorts(c, {stays.port(), goes.port()}));

    ConnectionElements first(ConnectionStep(c));
    EXPECT_TRUE(first.layoutErrors.empty()) << first.layoutErrors[0];
    ASSERT_EQ(first.Count(stays.Key()), 1u);
    ASSERT_EQ(first.Count(goes.Key()), 1u);
    EXPECT_EQ(first.At(stays.Key()).at("AISN_13"), "0");
    EXPECT_EQ(first.At(stays.Key()).at("AISN_1"), "6");
    EXPECT_EQ(first.At(stays.Key()).at("AISN_4"), "LISTEN");
    EXPECT_EQ(first.At(stays.Key()).at("AISN_7"), EscapeXml(LocalLink("/proc/self/exe"), true, false));
    EXPECT_EQ(first.At(stays.Key()).at("AISN_8"), "");
    EXPECT_EQ(first.At(stays.Key()).at("AISN_11"), "");
    EXPECT_TRUE(
        std::regex_match(first.At(stays.Key()).at("AISN_6"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,6})")));
    EXPECT_GT(savedSsCount_, 0u);
    EXPECT_TRUE(LogHas(
        c.LogFile(), "Saving connection data. # of netstat conn = 0, ss conn = " + std::to_string(savedSsCount_) + "."))
        << c.LogText();
    EXPECT_EQ(DataCollectorTestAccess::SsConnectionCount(*c), 0u);

    // Five minutes later: the ended listener is written once, the open one not.
    goes.Close();
    c.clock.Set(300);
    ConnectionElements second(ConnectionStep(c));
    EXPECT_EQ(second.Count(stays.Key()), 0u);
    ASSERT_EQ(second.Count(goes.Key()), 1u);
    EXPECT_EQ(second.At(goes.Key()).at("AISN_13"), "2");

    // Ten minutes after its first element the open listener is written again.
    c.clock.Set(600);
    ConnectionElements third(ConnectionStep(c));
    ASSERT_EQ(third.Count(stays.Key()), 1u);
    EXPECT_EQ(third.At(stays.Key()).at("AISN_13"), "1");
    EXPECT_EQ(third.Count(goes.Key()), 0u);
}

// Namespaces of an unprivileged user listening where a host process
// listens: every socket stays its own record, the host's with its owner
// and namespace, each of the user's with its own.
TEST_P(ConnectionsE2ETest, UserNamespacesOnTheHostsAddressKeepTheirOwnRecords) {
    Listener host;
    ASSERT_TRUE(host.ok());
    std::vector<std::unique_ptr<ProgramListener>> users;
    for (int i = 0; i < 12; ++i) {
        users.push_back(std::make_unique<ProgramListener>("/usr/bin/python3", host.port(), true));
    }
    for (const auto& user : users) ASSERT_TRUE(user->WaitReady()) << "pid " << user->pid();
    std::map<uint32_t, uint64_t> userNamespaces;
    for (const auto& user : users) userNamespaces[static_cast<uint32_t>(user->pid())] = LocalNetNamespace(user->pid());

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    Prepare(*c);
    ASSERT_NO_FATAL_FAILURE(OnlyOwnPorts(c, {host.port()}));
    const int64_t hostNs = LocalHostNetNamespace();
    const uint64_t ownInode = LocalNetNamespaceOfSelf();
    size_t userRecords = 0;
    // lsns gives nothing when a process ends during its scan (frequent on
    // a busy machine): more cycles until the user's namespaces were seen.
    for (int cycle = 0; cycle < 12 && (cycle < 3 || userRecords == 0); ++cycle) {
        DataCollectorTestAccess::GetSsInfo(*c);
        const std::string log = c.LogText();
        size_t hostRecords = 0;
        std::set<uint64_t> namespaces;
        for (const auto& entry : DataCollectorTestAccess::CurrentConnections(*c)) {
            const ConnectionInfo& r = entry.second;
            if (r.foreignAddress + r.localAddress != host.Key()) continue;
            EXPECT_TRUE(namespaces.insert(r.netNamespace).second) << "two records of namespace " << r.netNamespace;
            if (r.pid == static_cast<uint32_t>(::getpid())) {
                ++hostRecords;
                EXPECT_TRUE(r.netNamespace == static_cast<uint64_t>(hostNs) || r.netNamespace == ownInode)
                    << r.netNamespace;
                EXPECT_EQ(r.exePath, LocalLink("/proc/self/exe"));
                continue;
            }
            const auto user = userNamespaces.find(r.pid);
            ASSERT_NE(user, userNamespaces.end()) << "a record of pid " << r.pid << "\n" << log;
            EXPECT_EQ(r.netNamespace, user->second) << "pid " << r.pid;
            EXPECT_EQ(r.otherNetNamespace, hostNs >= 0 ? 1u : 0u);
            ++userRecords;
        }
        EXPECT_EQ(hostRecords, 1u) << "cycle " << cycle << "\n" << log;
    }
    // Ten namespaces, taken at random, are examined a cycle: however many
    // other namespaces the machine holds (other suites make theirs at the
    // same time), twelve of the user's are among them in some cycle.
    EXPECT_GT(userRecords, 0u) << c.LogText();
}

// lsns fails while any process has control characters in its name: the
// host's namespace and the namespace list stay as last read, so the
// listener keeps its record and key, and each listing says so in one line.
TEST_P(ConnectionsE2ETest, AFailingLsnsChangesNoKey) {
    Listener host;
    ASSERT_TRUE(host.ok());
    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    Prepare(*c);
    ASSERT_NO_FATAL_FAILURE(OnlyOwnPorts(c, {host.port()}));
    // Until the test lets the real lsns answer, a stand-in gives this
    // process's namespace as pid 1's: the real lsns fails on a machine that
    // runs other suites (their processes with control characters in their
    // names), and a machine may hide pid 1's namespace.
    const std::string lsns = DataCollectorTestAccess::Tools(*c).lsnsPath;
    const std::string real = c.Dir() + "/lsns-real";
    ASSERT_EQ(RunCaptured({"cp", lsns, real}).exitCode, 0);
    const std::string useReal = c.Dir() + "/use-real-lsns";
    const std::string script = c.Dir() + "/lsns-stand-in";
    {
        std::ofstream out(script);
        out << "#!/bin/bash\n[ -e " << useReal << " ] && exec " << real
            << " \"$@\"\n"
               "ns="
            << LocalNetNamespaceOfSelf()
            << "\n"
               "case \"$*\" in\n"
               "'-t net -r -n -o ns -p 1') echo \"$ns\" ;;\n"
               "'-t net -r -n -o ns,pid') echo \"$ns 1\" ;;\n"
               "*) exit 2 ;;\n"
               "esac\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(c.BindOver(lsns, script));
    DataCollectorTestAccess::GetHostNetNamespace(*c);
    const int64_t hostNs = DataCollectorTestAccess::HostNetNamespace(*c);
    ASSERT_EQ(static_cast<uint64_t>(hostNs), LocalNetNamespaceOfSelf()) << c.LogText();
    ConnectionElements first(ConnectionStep(c));
    ASSERT_EQ(first.Count(host.Key()), 1u) << c.LogText();
    const auto keyOf = [&host](const ConnectionMap& map) {
        std::vector<std::string> keys;
        for (const auto& entry : map) {
            if (entry.second.foreignAddress + entry.second.localAddress == host.Key()) keys.push_back(entry.first);
        }
        return keys;
    };
    const std::vector<std::string> keys = keyOf(DataCollectorTestAccess::CurrentConnections(*c));
    ASSERT_EQ(keys.size(), 1u);

    TempDir dir;
    const std::string ready = dir.path + "/named";
    Spawned named("/usr/bin/python3", {"python3", "-c",
                                       "import ctypes,sys,time\n"
                                       "ctypes.CDLL(None).prctl(15, bytes(range(1, 16)), 0, 0, 0)\n"
                                       "open(sys.argv[1], 'w').close()\n"
                                       "time.sleep(1000)\n",
                                       ready});
    ASSERT_TRUE(WaitFor([&] { return ::access(ready.c_str(), F_OK) == 0; }));
    ASSERT_EQ(RunCaptured({real, "-t", "net", "-r", "-n", "-o", "ns,pid"}).out, "") << "lsns answers after all";
    { std::ofstream mark(useReal); }

    DataCollectorTestAccess::GetHostNetNamespace(*c);
    EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), hostNs);
    c.clock.Set(300);
    ConnectionElements second(ConnectionStep(c));
    EXPECT_EQ(second.Count(host.Key()), 0u) << "the listener written as ended or new";
    EXPECT_EQ(keyOf(DataCollectorTestAccess::CurrentConnections(*c)), keys);
    const std::string log = c.LogText();
    EXPECT_TRUE(
        LogHas(c.LogFile(), "lsns gave no answer: the host's network namespace stays " + std::to_string(hostNs) + "."))
        << log;
    EXPECT_NE(log.find("lsns gave no namespace list: the "), std::string::npos) << log;
}

// A TCP and a UDP socket on one address are two records, from ss and from
// netstat alike.
TEST_P(ConnectionsE2ETest, TcpAndUdpOnOneAddressAreTwoRecords) {
    Listener tcp;
    ASSERT_TRUE(tcp.ok());
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(tcp.port()));
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    Prepare(*c);
    ASSERT_NO_FATAL_FAILURE(OnlyOwnPorts(c, {tcp.port()}));
    DataCollectorTestAccess::GetSsInfo(*c);
    const ConnectionMap fromSs = DataCollectorTestAccess::CurrentConnections(*c);
    DataCollectorTestAccess::GetNetstatInfo(*c);
    const ConnectionMap& fromNetstat = DataCollectorTestAccess::CurrentConnections(*c);
    const std::string local = "127.0.0.1:" + std::to_string(tcp.port());
    for (const ConnectionMap* map : std::vector<const ConnectionMap*>{&fromSs, &fromNetstat}) {
        std::multiset<uint16_t> protocols;
        for (const auto& entry : *map) {
            if (entry.second.localAddress == local) protocols.insert(entry.second.protocol);
        }
        EXPECT_EQ(protocols, (std::multiset<uint16_t>{kProtocolTcp, kProtocolUdp})) << c.LogText();
    }
    ::close(udp);
}

// Program paths with blanks, a TAB and globs come back whole, as root and
// through sudo readlink.
TEST_P(ConnectionsE2ETest, ProgramPathsWithBlanksAndGlobsComeBackWhole) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path + "/a ").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir.path + "/a /etc").c_str(), 0755), 0);
    const std::vector<std::string> programs = {dir.path + "/a /etc/*", dir.path + "/p  y\tt*"};
    std::vector<std::unique_ptr<ProgramListener>> listeners;
    std::vector<int> ports;
    for (size_t i = 0; i < programs.size(); ++i) {
        ASSERT_EQ(RunCaptured({"cp", "/usr/bin/python3", programs[i]}).exitCode, 0);
        listeners.push_back(std::make_unique<ProgramListener>(programs[i], 0, false));
    }
    for (const auto& listener : listeners) {
        ASSERT_TRUE(listener->WaitReady()) << "pid " << listener->pid();
        ports.push_back(listener->port());
    }

    TargetCollector c(*target_, GetParam());
    ASSERT_TRUE(c.Create());
    Prepare(*c);
    ASSERT_NO_FATAL_FAILURE(OnlyOwnPorts(c, ports));
    DataCollectorTestAccess::GetSsInfo(*c);
    for (size_t i = 0; i < programs.size(); ++i) {
        const std::string addresses = "0.0.0.0:*127.0.0.1:" + std::to_string(ports[i]);
        ASSERT_EQ(CountAddresses(DataCollectorTestAccess::CurrentConnections(*c), addresses), 1u) << c.LogText();
        const ConnectionInfo& r = AtAddresses(DataCollectorTestAccess::CurrentConnections(*c), addresses);
        EXPECT_EQ(r.pid, static_cast<uint32_t>(listeners[i]->pid()));
        EXPECT_EQ(r.exePath, programs[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Users, ConnectionsE2ETest, ::testing::Values(Login::Root, Login::Unprivileged),
                         [](const ::testing::TestParamInfo<Login>& info) { return LoginName(info.param); });

}  // namespace
