// Connections: ss and netstat output parsed into records, lsns output into
// namespaces, readlink output into executable paths, and the AISNINFO
// elements of a save (all new) and of the next one (all ended). An input
// that starts with byte 1 builds one ss and one netstat line around a
// process name from the input, whose owner must be the pid written after
// the name; any other input is tool output.
#include <cstring>

#include "collectors/connections.h"
#include "collectors/namespaces.h"
#include "collectors/process_metrics.h"
#include "fuzz_support.h"
#include "qv_hash.h"

namespace {

const char kStamp[] = "2026-12-27 18:00:00.123";
const int64_t kHostNamespace = 4026531840LL;

void CheckOwner(fuzz::Reader& input) {
    // A process name: at most 15 bytes, anything but NUL and LF (a LF
    // would end the tool's line before the parser sees it).
    std::string name;
    for (std::string piece = input.Piece(); name.size() < 15 && !piece.empty(); piece.erase(0, 1)) {
        if (piece[0] != '\n') name += piece[0];
    }
    if (name.empty()) name = "x";
    // ss reads the name from the stat line up to its first ')', so it never
    // prints one; netstat prints the whole name.
    const std::string ssName = name.substr(0, name.find(')'));
    const uint32_t pid = 1 + input.Number() % 4194304;
    const uint32_t fd = input.Number() % 65536;

    const std::string ssLine = "LISTEN 0      128        127.0.0.1:47111      0.0.0.0:*     users:((\"" + ssName +
                               "\",pid=" + std::to_string(pid) + ",fd=" + std::to_string(fd) + "))";
    std::vector<std::string> list;
    AppendSsOutput(list, {"State Recv-Q Send-Q Local Address:Port Peer Address:Port Process", ssLine}, "tcp",
                   kHostNamespace);
    FUZZ_CHECK(list.size() == 1, "the ss line was lost");
    ConnectionRunState run;
    ConnectionInfo record;
    FUZZ_CHECK(ParseSsLine(list[0], kHostNamespace, run, record),
               "the ss line was skipped: " + fuzz::Printable(ssLine));
    FUZZ_CHECK(record.pid == pid, "ss: the socket of pid " + std::to_string(pid) + " is taken as pid " +
                                      std::to_string(record.pid) + "'s: " + fuzz::Printable(ssLine));
    FUZZ_CHECK(record.localAddress == "127.0.0.1:47111" && record.foreignAddress == "0.0.0.0:*",
               "ss: addresses " + fuzz::Printable(record.localAddress + " " + record.foreignAddress));

    const std::string netstatLine = "tcp        0      0 127.0.0.1:47111         0.0.0.0:*               LISTEN      " +
                                    std::to_string(pid) + "/" + name;
    ConnectionRunState netstatRun;
    ConnectionInfo netstatRecord;
    FUZZ_CHECK(ParseNetstatLine(netstatLine, netstatRun, netstatRecord),
               "the netstat line was skipped: " + fuzz::Printable(netstatLine));
    FUZZ_CHECK(netstatRecord.pid == pid, "netstat: the socket of pid " + std::to_string(pid) + " is taken as pid " +
                                             std::to_string(netstatRecord.pid) + "'s: " + fuzz::Printable(netstatLine));
}

void CheckSave(ConnectionMap& current) {
    std::vector<std::string> names = {"AISN_1",  "AISN_2",  "AISN_3",  "AISN_4",  "AISN_5",  "AISN_7",
                                      "AISN_8",  "AISN_9",  "AISN_10", "AISN_11", "AISN_12", "AISN_13",
                                      "AISN_14", "AISN_15", "AISN_16", "AISN_6"};
    ConnectionMap previous;
    fuzz::MemFile file;
    const int32_t written = WriteConnectionChanges(file.get(), current, previous, 1798394400, kStamp);
    FUZZ_CHECK(static_cast<size_t>(written) == current.size(), "not every new connection was written");
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    fuzz::ExpectElements(elements, "AISNINFO", current.size());
    size_t i = 0;
    for (const auto& entry : current) {
        const ConnectionInfo& r = entry.second;
        const fuzz::Element& e = elements[i++];
        fuzz::ExpectAttributes(e, names);
        fuzz::ExpectValue(e, "AISN_2", r.localAddress);
        fuzz::ExpectValue(e, "AISN_3", r.foreignAddress);
        fuzz::ExpectValue(e, "AISN_4", r.state);
        fuzz::ExpectValue(e, "AISN_5", r.programInfo);
        fuzz::ExpectValue(e, "AISN_7", r.exePath);
        fuzz::ExpectValue(e, "AISN_13", "0");
    }

    // The next save finds none of them: each is written once more, ended.
    ConnectionMap none;
    fuzz::MemFile next;
    FUZZ_CHECK(
        static_cast<size_t>(WriteConnectionChanges(next.get(), none, current, 1798394460, kStamp)) == current.size(),
        "not every ended connection was written");
    const std::vector<fuzz::Element> ended = fuzz::ReadDataElements(next.Text());
    fuzz::ExpectElements(ended, "AISNINFO", current.size());
    for (const fuzz::Element& e : ended) fuzz::ExpectValue(e, "AISN_13", "2");
}

void CheckToolOutput(const std::vector<std::string>& lines) {
    // ss, as the collector gathers it: heading dropped, prefix added,
    // sorted, each line once.
    std::vector<std::string> tcp;
    std::vector<std::string> udp;
    AppendSsOutput(tcp, lines, "tcp", kHostNamespace);
    AppendSsOutput(udp, lines, "udp", 4026532000LL);
    SortAndRemoveRepeats(tcp);
    SortAndRemoveRepeats(udp);
    ConnectionMap connections;
    ConnectionRunState run;
    for (const std::string& line : CombineConnectionLines(tcp, udp)) {
        ConnectionInfo record;
        if (!ParseSsLine(line, kHostNamespace, run, record)) continue;
        FUZZ_CHECK(record.localAddress.size() <= kConnAddressSize && record.foreignAddress.size() <= kConnAddressSize &&
                       record.state.size() <= kConnStateSize && record.programInfo.size() <= kConnProgramInfoSize,
                   "an ss field is longer than its limit");
        if (!StoreConnection(connections, run, record)) break;
    }
    FUZZ_CHECK(run.tcpCount <= kConnTcpLimit && run.udpCount <= kConnUdpLimit, "the ss limits were passed");

    ConnectionRunState netstatRun;
    for (const std::string& line : lines) {
        ConnectionInfo record;
        if (!ParseNetstatLine(line, netstatRun, record)) continue;
        if (!StoreConnection(connections, netstatRun, record)) break;
    }

    // Executable paths: the same text as the readlink script's output.
    PidHashTable* table = nullptr;
    FUZZ_CHECK(createHashTableV2(&table), "no pid table");
    ExePathFigures figures;
    ResolveExePaths(
        connections, table,
        [&](const std::string& pidList) {
            for (char c : pidList) FUZZ_CHECK(c == ' ' || (c >= '0' && c <= '9'), "pid list " + pidList);
            return lines;
        },
        figures);
    releaseHashTable(table);

    CheckSave(connections);

    // lsns: one pair per line of two tokens or more, every other line skipped.
    std::vector<std::string> skipped;
    const std::vector<NetNamespaceEntry> namespaces = ParseNetNamespaces(lines, &skipped);
    FUZZ_CHECK(namespaces.size() + skipped.size() == lines.size(), "lsns lines were lost");
    ParseHostNetNamespace(lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader input(data, size);
    if (size > 0 && data[0] == 1) {
        input.Byte();
        CheckOwner(input);
    } else {
        CheckToolOutput(fuzz::Lines(input.Rest()));
    }
    return 0;
}
