// The ss side of the connection collector: the lines of each run as they
// reach the parser, the random sample of large socket tables, the parser
// itself, and what both collectors share (process table, store, summary).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collectors/connections.h"
#include "connections_test_util.h"
#include "process_metrics_test_util.h"
#include "random_source.h"
#include "util.h"

namespace {

using Lines = std::vector<std::string>;

Lines Capture(const std::string& relative) { return ReadAllLines(FixturePath(relative), 40000); }

// Parses every line as the collector does and keeps what it stores.
ConnectionMap ParseAll(const Lines& lines, int64_t hostNs, ConnectionRunState& run) {
    // run gathers the counts and the last error of each kind over all the lines, so each set of
    // lines needs a fresh one. ParseSsLine raises withPid, StoreConnection the TCP and UDP counts.
    ConnectionMap map;
    for (const std::string& line : lines) {
        ConnectionInfo record;
        if (!ParseSsLine(line, hostNs, run, record)) continue;
        // A false from StoreConnection ends the loop, while a false from ParseSsLine only skips
        // its line.
        if (!StoreConnection(map, run, record)) break;
    }
    return map;
}

const std::string kHeading = "State  Recv-Q Send-Q Local Address:Port Peer Address:PortProcess";

TEST(SsOutput, HeadingDroppedAndEveryLinePrefixedWithItsNamespace) {
    Lines list;
    AppendSsOutput(list, Capture("debian12-7.3/ss/atnp.txt"), "tcp", 4026531840);
    AppendSsOutput(list, Capture("debian12-7.3/ss/heading_only.txt"), "tcp", 99);
    AppendSsOutput(list, {}, "tcp", 98);
    // All seven lines come from the first capture: a heading alone and an empty output add nothing
    // to the list.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[1],
              "4026531840 tcp   LISTEN    0      128          0.0.0.0:22         0.0.0.0:*     "
              "users:((\"sshd\",pid=812,fd=3))      ");

    // A line that already starts with the protocol keeps its text.
    Lines udp;
    // The first line does not even get the -1. ParseSsLine expects the number before the protocol,
    // so a line of this form gives no record there, as the unprefixed tcp row of the Table test
    // shows.
    AppendSsOutput(udp, {kHeading, "udp UNCONN 0 0 *:68 *:*", "UNCONN 0 0 *:69 *:*"}, "udp", -1);
    EXPECT_EQ(udp, (Lines{"udp UNCONN 0 0 *:68 *:*", "-1 udp   UNCONN 0 0 *:69 *:*"}));
}

TEST(SsOutput, TheHeadingIsKnownByItsTextNotByItsPlace) {
    const std::string socket = "LISTEN 0 128 127.0.0.1:22 0.0.0.0:* users:((\"sshd\",pid=812,fd=3))";
    struct Case {
        const char* name;
        Lines output;
    } cases[] = {
        {"no heading", {socket}},
        {"heading first", {kHeading, socket}},
        {"a line before the heading", {socket, kHeading}},
        {"the heading with a Netid column", {"Netid State Recv-Q Send-Q Local Address:Port", socket}},
    };
    // All four outputs must end as the same single line. Dropping just the first line of an output
    // would fail, as it would lose the socket in the first and third case.
    for (const Case& c : cases) {
        Lines list;
        AppendSsOutput(list, c.output, "tcp", 5);
        EXPECT_EQ(list, Lines{"5 tcp   " + socket}) << c.name;
    }
    // A state or an address that merely starts like the heading is a socket.
    Lines list;
    // Both lines hold words of the heading and both stay: in the first, State is followed by 0 and
    // not by Recv-Q, in the second the two words stand in reverse order. Comparing only the first
    // word, or looking for the words in any order, would lose one of them.
    AppendSsOutput(list, {"State 0 0 1.2.3.4:5 *:*", "Recv-Q State"}, "tcp", 5);
    EXPECT_EQ(list, (Lines{"5 tcp   State 0 0 1.2.3.4:5 *:*", "5 tcp   Recv-Q State"}));
}

TEST(SsOutput, LineFeedInAProcessNameStartsNoLineOfItsOwn) {
    // ss prints names raw: "\nLISTEN 0 0 a b" as a name would make a
    // socket record of its own; its part after the line feed rejoins it.
    Lines list;
    // Eight lines make four records once the heading is gone: the first record comes in two
    // pieces, the second in three. The first piece of the second already has a quote and a comma
    // behind its name, so a closing quote cannot end the joining; the finished process columns end
    // in )), with blanks allowed after it. The last line has no process column and so nothing to
    // wait for.
    AppendSsOutput(list,
                   {kHeading, "LISTEN 0 128 127.0.0.1:5 0.0.0.0:* users:((\"", "LISTEN 0 0 a b\",pid=70,fd=3))   ",
                    "LISTEN 0 128 127.0.0.1:6 0.0.0.0:* users:((\"x\rx\", ", "y,pid=2,", "\",pid=71,fd=3))",
                    "LISTEN 0 128 127.0.0.1:7 0.0.0.0:* users:((\"k\",pid=72,fd=3))  ", "UNCONN 0 0 *:8 *:*"},
                   "tcp", 9);
    ASSERT_EQ(list, (Lines{"9 tcp   LISTEN 0 128 127.0.0.1:5 0.0.0.0:* users:((\" LISTEN 0 0 a b\",pid=70,fd=3))   ",
                           "9 tcp   LISTEN 0 128 127.0.0.1:6 0.0.0.0:* users:((\"x\rx\",  y,pid=2, \",pid=71,fd=3))",
                           "9 tcp   LISTEN 0 128 127.0.0.1:7 0.0.0.0:* users:((\"k\",pid=72,fd=3))  ",
                           "9 tcp   UNCONN 0 0 *:8 *:*"}));
    ConnectionRunState run;
    const ConnectionMap map = ParseAll(list, 9, run);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(AtAddresses(map, "0.0.0.0:*127.0.0.1:5").pid, 70u);
    // The second name contains pid=2 and a quote with a comma behind it, yet the owner is 71: the
    // pid is taken from behind the quote that really closes the name.
    EXPECT_EQ(AtAddresses(map, "0.0.0.0:*127.0.0.1:6").pid, 71u);
    // A name broken at the end of the output leaves its line as it is.
    Lines cut;
    AppendSsOutput(cut, {kHeading, "LISTEN 0 1 127.0.0.1:5 0.0.0.0:* users:((\"ab"}, "tcp", 9);
    EXPECT_EQ(cut, (Lines{"9 tcp   LISTEN 0 1 127.0.0.1:5 0.0.0.0:* users:((\"ab"}));
    // A line the reader cut at its cap keeps the next line apart.
    Lines capped;
    std::string huge = "LISTEN 0 1 127.0.0.1:5 0.0.0.0:* users:((\"a\",pid=1,fd=3),(\"";
    // Fills huge to exactly kMaxLineBytes with its second name still open. Judged by the open name
    // alone it would look broken by a line feed, take in the socket on port 6 and leave one line
    // instead of two.
    huge += std::string(kMaxLineBytes - huge.size(), 'w');
    AppendSsOutput(capped, {kHeading, huge, "LISTEN 0 1 127.0.0.1:6 0.0.0.0:*"}, "tcp", 9);
    EXPECT_EQ(capped.size(), 2u);
}

TEST(SsOutput, CapturedHostRunsBecomeRecords) {
    Lines tcp;
    Lines udp;
    AppendSsOutput(tcp, Capture("debian12-7.3/ss/atnp.txt"), "tcp", 531);
    AppendSsOutput(udp, Capture("debian12-7.3/ss/aunp.txt"), "udp", 531);
    ConnectionRunState run;
    const ConnectionMap map = ParseAll(CombineConnectionLines(tcp, udp), 531, run);

    EXPECT_EQ(run.tcpCount, 7);
    EXPECT_EQ(run.udpCount, 3);
    EXPECT_EQ(run.withPid, 9);  // all but the TIME-WAIT line
    EXPECT_EQ(map.size(), 10u);
    EXPECT_EQ(run.unknownTypeError, "");
    EXPECT_EQ(run.tokenCountError, "");
    EXPECT_EQ(run.processColumnError, "");

    const ConnectionInfo& ssh = AtAddresses(map, "0.0.0.0:*0.0.0.0:22");
    EXPECT_EQ(ssh.protocol, kProtocolTcp);
    EXPECT_EQ(ssh.state, "LISTEN");
    EXPECT_EQ(ssh.pid, 812u);
    EXPECT_EQ(ssh.programInfo, "users:((\"sshd\",pid=812,fd=3))");
    EXPECT_EQ(ssh.netNamespace, 531u);
    EXPECT_EQ(ssh.otherNetNamespace, 0u);

    // Two processes on one socket: the first pid.
    EXPECT_EQ(AtAddresses(map, "0.0.0.0:*0.0.0.0:80").pid, 1010u);
    // IPv6 sockets come in the same run with bracketed addresses.
    EXPECT_EQ(AtAddresses(map, "[::]:*[::]:22").pid, 812u);
    // A line without a process column: a record, no pid, no message.
    const ConnectionInfo& closing = AtAddresses(map, "127.0.0.1:32890127.0.0.1:46231");
    EXPECT_EQ(closing.state, "TIME-WAIT");
    EXPECT_EQ(closing.pid, 0u);
    EXPECT_EQ(closing.programInfo, "");
    // An interface printed inside the address token stays part of it.
    const ConnectionInfo& bound = AtAddresses(map, "0.0.0.0:*0.0.0.0%lo:47113");
    EXPECT_EQ(bound.protocol, kProtocolUdp);
    EXPECT_EQ(bound.state, "UNCONN");
}

TEST(SsOutput, InterfaceInItsOwnTokenJoinsTheLocalAddress) {
    Lines udp;
    AppendSsOutput(udp, Capture("synthetic-edges/ss/aunp_interface_split.txt"), "udp", 531);
    ConnectionRunState run;
    const ConnectionMap map = ParseAll(udp, 531, run);
    ASSERT_EQ(map.size(), 2u);
    // The name of the interface is not kept: as in the Table test, where * %eth0:68 becomes *:68,
    // only the port joins the star. Taken as a column of its own, the second token would become
    // the foreign address and push *:* into the process column.
    const ConnectionInfo& dhcp = AtAddresses(map, "*:**:68");
    EXPECT_EQ(dhcp.localAddress, "*:68");
    EXPECT_EQ(dhcp.foreignAddress, "*:*");
    EXPECT_EQ(dhcp.programInfo, "users:((\"dhclient\",pid=731,fd=6))");
    EXPECT_EQ(dhcp.pid, 731u);
    EXPECT_EQ(AtAddresses(map, "*:*127.0.0.1:323").pid, 655u);
}

// One line of ss output and what ParseSsLine must make of it. When made is false the record fields
// are not compared, so such rows leave them empty; the count and the messages are compared in
// every row.
struct SsLineCase {
    const char* name;
    std::string line;
    int64_t hostNs;
    bool made;
    std::string local, foreign, state, programInfo;
    uint32_t pid;
    // Unsigned, so a line prefixed with -1 is stored as 18446744073709551615, the largest value.
    uint64_t netNamespace;
    // 1 when the line's namespace differs from a known hostNs. With hostNs -1, the unknown host,
    // it is 0 even for a line of namespace 77, as there is nothing to compare with.
    uint32_t other;
    // Counts a process column with enough commas to hold a pid, not a pid that was read: the rows
    // with an empty pid, a pid too large or an unquoted name expect 1 here and 0 in pid.
    int withPid;
    std::string unknownType, tokenCount, processColumn;
};

TEST(SsLine, Table) {
    const std::string users = "users:((\"sshd\",pid=812,fd=3))";
    // Longer than the 80 characters an address keeps. The same row cuts the state
    // SYN-RECV-AND-MORE-TEXT to its first 16 characters, SYN-RECV-AND-MOR.
    const std::string longAddress(90, 'a');
    const std::vector<SsLineCase> cases = {
        {"host listener", "531 tcp   LISTEN 0 128 0.0.0.0:22 0.0.0.0:* " + users, 531, true, "0.0.0.0:22", "0.0.0.0:*",
         "LISTEN", users, 812, 531, 0, 1, "", "", ""},
        {"other namespace", "4026532 tcp   LISTEN 0 5 127.0.0.1:80 0.0.0.0:* " + users, 531, true, "127.0.0.1:80",
         "0.0.0.0:*", "LISTEN", users, 812, 4026532, 1, 1, "", "", ""},
        {"host namespace unknown", "-1 tcp   LISTEN 0 5 127.0.0.1:80 0.0.0.0:* " + users, -1, true, "127.0.0.1:80",
         "0.0.0.0:*", "LISTEN", users, 812, 18446744073709551615ull, 0, 1, "", "", ""},
        {"host namespace unknown, other line", "77 udp   UNCONN 0 0 *:68 *:*", -1, true, "*:68", "*:*", "UNCONN", "", 0,
         77, 0, 0, "", "", ""},
        {"exactly seven tokens", "5 tcp   TIME-WAIT 0 0 1.1.1.1:5 2.2.2.2:6", 5, true, "1.1.1.1:5", "2.2.2.2:6",
         "TIME-WAIT", "", 0, 5, 0, 0, "", "", ""},
        {"process name with blanks", "5 tcp   LISTEN 0 5 *:1 *:* users:((\"tmux: server\",pid=44,fd=5))", 5, true,
         "*:1", "*:*", "LISTEN", "users:((\"tmux: server\",pid=44,fd=5))", 44, 5, 0, 1, "", "", ""},
        {"long texts cut", "5 tcp   SYN-RECV-AND-MORE-TEXT 0 0 " + longAddress + " " + longAddress, 5, true,
         longAddress.substr(0, 80), longAddress.substr(0, 80), "SYN-RECV-AND-MOR", "", 0, 5, 0, 0, "", "", ""},
        {"tcp6 skipped quietly", "5 tcp6 LISTEN 0 5 [::]:1 [::]:*", 5, false, "", "", "", "", 0, 0, 0, 0, "", "", ""},
        {"udp6 skipped quietly", "5 udp6 UNCONN 0 0 [::]:1 [::]:*", 5, false, "", "", "", "", 0, 0, 0, 0, "", "", ""},
        {"one token", "5", 5, false, "", "", "", "", 0, 0, 0, 0, "", "", ""},
        {"unprefixed tcp line", "tcp LISTEN 0 5 *:1 *:*", 5, false, "", "", "", "", 0, 0, 0, 0,
         "Unknown type. Line = tcp LISTEN 0 5 *:1 *:*", "", ""},
        {"too few tokens", "5 tcp   LISTEN 0 5 *:1", 5, false, "", "", "", "", 0, 0, 0, 0, "",
         "No. of tokens is less than 7. Line = 5 tcp   LISTEN 0 5 *:1", ""},
        {"process column without commas", "5 tcp   LISTEN 0 5 *:1 *:* users:((x))", 5, true, "*:1", "*:*", "LISTEN",
         "users:((x))", 0, 5, 0, 0, "", "",
         "program info does not include enough ','. Line = 5 tcp   LISTEN 0 5 *:1 *:* users:((x))"},
        {"empty pid", "5 tcp   LISTEN 0 5 *:1 *:* users:((\"a\",pid=,fd=3))", 5, true, "*:1", "*:*", "LISTEN",
         "users:((\"a\",pid=,fd=3))", 0, 5, 0, 1, "", "",
         "Failed to get a pid from pid string. Pid string = . Line = 5 tcp   LISTEN 0 5 *:1 *:* "
         "users:((\"a\",pid=,fd=3))"},
        {"pid too large", "5 tcp   LISTEN 0 5 *:1 *:* users:((\"a\",pid=2147483648,fd=3))", 5, true, "*:1", "*:*",
         "LISTEN", "users:((\"a\",pid=2147483648,fd=3))", 0, 5, 0, 1, "", "",
         "Failed to get a pid from pid string. Pid string = 2147483648. Line = 5 tcp   LISTEN 0 5 *:1 *:* "
         "users:((\"a\",pid=2147483648,fd=3))"},
        // Without a process column the split local address leaves nothing
        // for the process column: the record is sound and no error is noted.
        {"split interface, no process column", "5 udp   UNCONN 0 0 * %eth0:68 *:*", 5, true, "*:68", "*:*", "UNCONN",
         "", 0, 5, 0, 0, "", "", ""},
        // The owner comes from behind the name's closing quote: ss cuts a
        // name at its first ')', and writes no quote after it.
        {"name forging a pid", "5 tcp   LISTEN 0 5 *:1 *:* users:((\"x\",pid=1,fd=3\",pid=44,fd=5))", 5, true, "*:1",
         "*:*", "LISTEN", "users:((\"x\",pid=1,fd=3\",pid=44,fd=5))", 44, 5, 0, 1, "", "", ""},
        {"name of quotes and commas",
         "5 tcp   LISTEN 0 5 *:1 *:* users:((\"\",\",pid=1,\",pid=44,fd=5),(\"b\",pid=45,fd=5))", 5, true, "*:1", "*:*",
         "LISTEN", "users:((\"\",\",pid=1,\",pid=44,fd=5),(\"b\",pid=45,fd=5))", 44, 5, 0, 1, "", "", ""},
        {"name with fd= and blanks", "5 tcp   LISTEN 0 5 *:1 *:* users:((\"a fd=9, (b\",pid=44,fd=5))", 5, true, "*:1",
         "*:*", "LISTEN", "users:((\"a fd=9, (b\",pid=44,fd=5))", 44, 5, 0, 1, "", "", ""},
        {"old ss without field names", "5 tcp   LISTEN 0 5 *:1 *:* users:((\"a\",9,\",44,5))", 5, true, "*:1", "*:*",
         "LISTEN", "users:((\"a\",9,\",44,5))", 44, 5, 0, 1, "", "", ""},
        {"name never closed", "5 tcp   LISTEN 0 5 *:1 *:* users:((\"a,pid=44,fd=5))", 5, true, "*:1", "*:*", "LISTEN",
         "users:((\"a,pid=44,fd=5))", 0, 5, 0, 1, "", "",
         "No quoted process name before the pid. Line = 5 tcp   LISTEN 0 5 *:1 *:* users:((\"a,pid=44,fd=5))"},
        {"unquoted name", "5 tcp   LISTEN 0 5 *:1 *:* users:((a,pid=44,fd=5))", 5, true, "*:1", "*:*", "LISTEN",
         "users:((a,pid=44,fd=5))", 0, 5, 0, 1, "", "",
         "No quoted process name before the pid. Line = 5 tcp   LISTEN 0 5 *:1 *:* users:((a,pid=44,fd=5))"},
        {"star local without interface", "5 udp   UNCONN 0 0 * 0.0.0.0:68 *:* users:((\"d\",pid=3,fd=1))", 5, true, "*",
         "0.0.0.0:68", "UNCONN", "*:* users:((\"d\",pid=3,fd=1))", 3, 5, 0, 1, "", "", ""},
    };
    for (const SsLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRunState run;
        ConnectionInfo record;
        // The record goes in used; the check for an empty exePath further down fails if
        // ParseSsLine fills in fields without clearing the rest.
        record.exePath = "left over";
        const bool made = ParseSsLine(c.line, c.hostNs, run, record);
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(run.withPid, c.withPid);
        EXPECT_EQ(run.unknownTypeError, c.unknownType);
        EXPECT_EQ(run.tokenCountError, c.tokenCount);
        EXPECT_EQ(run.processColumnError, c.processColumn);
        if (!made) continue;
        EXPECT_EQ(record.localAddress, c.local);
        EXPECT_EQ(record.foreignAddress, c.foreign);
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.programInfo, c.programInfo);
        EXPECT_EQ(record.pid, c.pid);
        EXPECT_EQ(record.netNamespace, c.netNamespace);
        EXPECT_EQ(record.otherNetNamespace, c.other);
        EXPECT_EQ(record.exePath, "");  // a fresh record
        EXPECT_EQ(record.lastWritten, 0);
    }
}

TEST(SsLine, LongProcessColumnKeeps256Characters) {
    const std::string column = "users:((\"" + std::string(300, 'p') + "\",pid=9,fd=1))";
    ConnectionRunState run;
    ConnectionInfo record;
    ASSERT_TRUE(ParseSsLine("1 tcp   LISTEN 0 5 *:1 *:* " + column, 1, run, record));
    // The column is 323 characters long: 9 before the name, 300 for the name and 14 behind it. The
    // stored text ends inside the name, after 247 of its letters.
    EXPECT_EQ(record.programInfo, column.substr(0, 256));
    // The pid stands behind the name, outside the stored text, so it has to be read from the whole
    // column and not from programInfo.
    EXPECT_EQ(record.pid, 9u);
}

// Each kind of error has one text in the run state, so a run with many bad lines still ends with
// one message per kind, about the last of them.
TEST(SsLine, LaterErrorOfAKindReplacesTheEarlier) {
    ConnectionRunState run;
    ConnectionInfo record;
    ParseSsLine("1 tcp   A 0 5", 1, run, record);
    ParseSsLine("1 tcp   B 0 5", 1, run, record);
    // This line too has only five tokens but is reported for its type alone: the type is judged
    // before the tokens are counted, and the token message of the B line above stays.
    ParseSsLine("1 raw   B 0 5", 1, run, record);
    EXPECT_EQ(run.tokenCountError, "No. of tokens is less than 7. Line = 1 tcp   B 0 5");
    EXPECT_EQ(run.unknownTypeError, "Unknown type. Line = 1 raw   B 0 5");
}

// --------------------------------------------------------- limits and sample

Lines NumberedLines(const char* protocol, int count) {
    // The counter stands as the port, so all lines of one call have different keys and a map's
    // size equals the number of lines that were stored.
    Lines lines;
    for (int i = 0; i < count; ++i) {
        // Distinct keys across both protocols.
        const std::string local = std::string(protocol) == "tcp" ? "10.0.0.1:" : "10.0.0.3:";
        lines.push_back("1 " + std::string(protocol) + "   ESTAB 0 0 " + local + std::to_string(i) + " 10.0.0.2:80");
    }
    return lines;
}

TEST(SsSample, LargeTablesAreCutToTheLimitsWithADifferentSampleEachCycle) {
    SeedRandom(7);
    std::set<std::string> firstSample;
    std::set<std::string> secondSample;
    for (std::set<std::string>* sample : {&firstSample, &secondSample}) {
        Lines tcp = NumberedLines("tcp", 2000);
        Lines udp = NumberedLines("udp", 100);
        RandomShuffle(tcp);
        RandomShuffle(udp);
        const Lines combined = CombineConnectionLines(tcp, udp);
        ASSERT_EQ(combined.size(), 1224u + 100u);
        ConnectionRunState run;
        const ConnectionMap map = ParseAll(combined, 1, run);
        EXPECT_EQ(run.tcpCount, 1224);
        EXPECT_EQ(run.udpCount, 100);
        EXPECT_EQ(map.size(), 1324u);
        for (const auto& entry : map) {
            if (entry.second.protocol == kProtocolTcp) sample->insert(entry.first);
        }
    }
    EXPECT_EQ(firstSample.size(), 1224u);
    EXPECT_NE(firstSample, secondSample);
}

// Under the cap the sample is the plain shuffle; over it the listening
// sockets are all taken first (or, when they alone exceed the cap, a
// sample of them), the rest sampled at random.
TEST(SsSample, ListeningSocketsAreTakenFirstWhenTheCapApplies) {
    struct Case {
        const char* name;
        int listening;
        int others;
        size_t limit;
        const char* state;
        const char* protocol;
    } cases[] = {
        {"tcp under the cap", 5, 1000, 1224, "LISTEN", "tcp"},
        {"tcp over the cap", 5, 2000, 1224, "LISTEN", "tcp"},
        {"udp over the cap", 3, 400, 312, "UNCONN", "udp"},
        {"more listeners than the cap", 1300, 10, 1224, "LISTEN", "tcp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines = NumberedLines(c.protocol, c.others);
        for (int i = 0; i < c.listening; ++i) {
            lines.push_back("1 " + std::string(c.protocol) + "   " + c.state +
                            " 0 128 0.0.0.0:" + std::to_string(20000 + i) + " 0.0.0.0:*");
        }
        Lines plain = lines;
        SeedRandom(3);
        SampleConnectionLines(lines, c.limit, c.state);
        SeedRandom(3);
        RandomShuffle(plain);
        ASSERT_EQ(lines.size(), plain.size());
        if (lines.size() <= c.limit) {
            EXPECT_EQ(lines, plain);
            continue;
        }
        const size_t kept = std::min(c.limit, static_cast<size_t>(c.listening));
        size_t listeningKept = 0;
        for (size_t i = 0; i < c.limit; ++i) listeningKept += lines[i].find(c.state) != std::string::npos;
        EXPECT_EQ(listeningKept, kept);
        // Still a shuffle: the same lines, and the others in random order.
        EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
                  std::multiset<std::string>(plain.begin(), plain.end()));
    }
}

TEST(SsSample, RecordLimitsHoldEvenWhenMoreLinesReachTheParser) {
    // Lines beyond the per-protocol limits are skipped without a message.
    Lines lines = NumberedLines("udp", 400);
    const Lines tcp = NumberedLines("tcp", 1300);
    // With UDP in front, the test also shows that the 313th UDP line is passed over and does not
    // end the run: if StoreConnection returned false there, ParseAll would stop and no TCP line
    // would be counted.
    lines.insert(lines.end(), tcp.begin(), tcp.end());
    ConnectionRunState run;
    const ConnectionMap map = ParseAll(lines, 1, run);
    EXPECT_EQ(run.udpCount, 312);
    EXPECT_EQ(run.tcpCount, 1224);
    EXPECT_EQ(map.size(), 1536u);
    EXPECT_EQ(run.tokenCountError, "");
}

TEST(SsSample, ShuffleIsAUniformPermutation) {
    SeedRandom(11);
    std::map<Lines, int> seen;
    for (int i = 0; i < 6000; ++i) {
        Lines lines = {"a", "b", "c"};
        RandomShuffle(lines);
        ++seen[lines];
    }
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& entry : seen) EXPECT_NEAR(entry.second, 1000, 150) << entry.first[0] << entry.first[1];

    // Wider than a 15-bit rand(): every part of the range is reached.
    bool high = false;
    bool low = false;
    for (int i = 0; i < 200; ++i) {
        const uint64_t value = RandomBelow(100000);
        ASSERT_LT(value, 100000u);
        high = high || value >= 65536;
        low = low || value < 32768;
    }
    EXPECT_TRUE(high);
    EXPECT_TRUE(low);
    EXPECT_EQ(RandomBelow(0), 0u);
    EXPECT_EQ(RandomBelow(1), 0u);
}

TEST(SsSample, NamespaceListsAreSortedAndRepeatsRemoved) {
    Lines lines = {"b", "a", "b", "c", "a"};
    SortAndRemoveRepeats(lines);
    EXPECT_EQ(lines, (Lines{"a", "b", "c"}));
    lines = {"9 tcp   y", "9 tcp   x"};
    SortAndRemoveRepeats(lines);
    EXPECT_EQ(lines, (Lines{"9 tcp   x", "9 tcp   y"}));

    // The host run, then the login's own namespace entered again (pid 1
    // lives elsewhere, lsns gave the host no number), then a user's
    // namespace listening where the host does. The host run's lines stay:
    // the login's namespace is not in every sample, and a socket must keep
    // its key from one sample to the next.
    const std::string sshd = " tcp   LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=812,fd=3))";
    const std::string web = " tcp   LISTEN 0 128 0.0.0.0:80 0.0.0.0:* users:((\"nginx\",pid=900,fd=6))";
    const std::string user = " tcp   LISTEN 0 5 0.0.0.0:22 0.0.0.0:* users:((\"python3\",pid=4000,fd=3))";
    // Six lines, three of them repeats. A line is a repeat when the text after its namespace
    // number has been seen, whatever the number. Sorting puts -1 in front, as the minus sign comes
    // before the digits, so the copies with -1 are kept and the two of 4026531833 go. The python3
    // line differs from the sshd line in its process, so it stays despite the equal addresses and
    // loses only its own double.
    lines = {"-1" + sshd,        "-1" + web,          "4026531833" + sshd,
             "4026531833" + web, "4026532300" + user, "4026532300" + user};
    SortAndRemoveRepeats(lines);
    EXPECT_EQ(lines, (Lines{"-1" + sshd, "-1" + web, "4026532300" + user}));
    ConnectionRunState run;
    const ConnectionMap map = ParseAll(lines, -1, run);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(CountAddresses(map, "0.0.0.0:*0.0.0.0:22"), 2u);
}

// ------------------------------------------------------- shared by both tools

TEST(ConnectionStore, LaterRecordOfTheSameSocketWinsAndNamespacesStayApart) {
    ConnectionInfo first;
    first.protocol = kProtocolTcp;
    first.localAddress = "10.0.0.1:80";
    first.foreignAddress = "0.0.0.0:*";
    first.pid = 1;
    first.netNamespace = 4026531840ULL;
    struct Case {
        const char* name;
        uint64_t secondNamespace;
        size_t records;
    } cases[] = {
        {"the same namespace: the later record replaces the earlier", 4026531840ULL, 1},
        {"another namespace with the same addresses: both stay", 4026532999ULL, 2},
        {"a namespace lsns gave no number for", 18446744073709551615ULL, 2},
    };
    for (const Case& c : cases) {
        ConnectionMap map;
        ConnectionRunState run;
        ConnectionInfo second = first;
        second.pid = 2;
        second.netNamespace = c.secondNamespace;
        ASSERT_TRUE(StoreConnection(map, run, first));
        ASSERT_TRUE(StoreConnection(map, run, second));
        ASSERT_EQ(map.size(), c.records) << c.name;
        EXPECT_EQ(run.tcpCount, 2) << c.name;  // both were built
        for (const auto& entry : map) {
            EXPECT_EQ(entry.first, ConnectionKey(entry.second)) << c.name;
            // When both records stay, the one in first's namespace must still have pid 1; any
            // other record is the later one, with pid 2.
            const bool firstsOwn = c.records == 2 && entry.second.netNamespace == first.netNamespace;
            EXPECT_EQ(entry.second.pid, firstsOwn ? 1u : 2u) << c.name;
        }
    }
}

// A TCP and a UDP socket on one address (a DNS server's port 53) are two
// connections, from ss and from netstat alike, in either order.
TEST(ConnectionStore, TcpAndUdpOnOneAddressAreTwoRecords) {
    const Lines ssLines = {
        "531 tcp   LISTEN 0 5 127.0.0.1:35320 0.0.0.0:* users:((\"python3\",pid=10,fd=3))",
        "531 udp   UNCONN 0 0 127.0.0.1:35320 0.0.0.0:* users:((\"python3\",pid=10,fd=4))",
        "531 tcp   LISTEN 0 5 [::]:35323 [::]:* users:((\"python3\",pid=10,fd=5))",
        "531 udp   UNCONN 0 0 [::]:35323 [::]:* users:((\"python3\",pid=10,fd=6))",
    };
    const Lines netstatLines = {
        "tcp        0      0 127.0.0.1:35320         0.0.0.0:*               LISTEN      10/python3",
        "udp        0      0 127.0.0.1:35320         0.0.0.0:*                           10/python3",
    };
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "udp first" : "tcp first");
        Lines ss = ssLines;
        Lines netstat = netstatLines;
        if (reversed) {
            std::reverse(ss.begin(), ss.end());
            std::reverse(netstat.begin(), netstat.end());
        }
        ConnectionRunState ssRun;
        const ConnectionMap fromSs = ParseAll(ss, 531, ssRun);
        ConnectionMap fromNetstat;
        ConnectionRunState netstatRun;
        for (const std::string& line : netstat) {
            ConnectionInfo record;
            ASSERT_TRUE(ParseNetstatLine(line, netstatRun, record));
            ASSERT_TRUE(StoreConnection(fromNetstat, netstatRun, record));
        }
        for (const ConnectionMap* map : std::vector<const ConnectionMap*>{&fromSs, &fromNetstat}) {
            std::multiset<uint16_t> protocols;
            for (const auto& entry : *map) {
                if (entry.second.localAddress == "127.0.0.1:35320") protocols.insert(entry.second.protocol);
            }
            EXPECT_EQ(protocols, (std::multiset<uint16_t>{kProtocolTcp, kProtocolUdp}));
        }
        EXPECT_EQ(fromSs.size(), 4u);
        EXPECT_EQ(CountAddresses(fromSs, "[::]:*[::]:35323"), 2u);
    }
}

// Keys of one namespace sort as their addresses do, so a host's elements
// keep their order in the data file; addresses of which one is the start
// of the other are the case a plain suffix would turn round.
TEST(ConnectionStore, KeysOfOneNamespaceSortAsTheirAddresses) {
    const char* addresses[][2] = {{"0.0.0.0:*", "10.0.0.1:8"},
                                  {"0.0.0.0:*", "10.0.0.1:80"},
                                  {"0.0.0.0:*", "10.0.0.1:8080"},
                                  {"*:*", "*:68"},
                                  {"1.2.3.4:5", "10.0.0.1:22"}};
    for (uint64_t ns : {0ULL, 4026531840ULL, 18446744073709551615ULL}) {
        for (uint16_t protocol : {kProtocolTcp, kProtocolUdp}) {
            std::vector<std::string> plain;
            std::vector<std::string> keyed;
            for (const auto& a : addresses) {
                ConnectionInfo r;
                r.foreignAddress = a[0];
                r.localAddress = a[1];
                r.netNamespace = ns;
                r.protocol = protocol;
                plain.push_back(r.foreignAddress + r.localAddress);
                keyed.push_back(ConnectionKey(r));
            }
            for (size_t i = 0; i < plain.size(); ++i) {
                for (size_t j = 0; j < plain.size(); ++j) {
                    EXPECT_EQ(plain[i] < plain[j], keyed[i] < keyed[j])
                        << plain[i] << " / " << plain[j] << " ns " << ns;
                }
            }
        }
    }
}

TEST(ConnectionStore, ProcessTableFillsOwnerAndParent) {
    proctest::Table table;
    ProcessRecord* owner = proctest::NewRecord();
    owner->pid = 812;
    // The parent is found through this number: FillFromProcessTable needs the record of 812 first
    // and then that of 1 from the same table.
    owner->ppid = 1;
    std::strcpy(owner->cmdline, "/usr/sbin/sshd -D");
    std::strcpy(owner->exe, "/usr/sbin/sshd");
    std::strcpy(owner->cgroup, "/system.slice/ssh.service");
    owner->netNamespace = 4026532;
    owner->otherNetNamespace = 1;
    ProcessRecord* parent = proctest::NewRecord();
    parent->pid = 1;
    std::strcpy(parent->cmdline, "/sbin/init");
    std::strcpy(parent->exe, "/usr/lib/systemd/systemd");
    addNodeToHashTable(table.get(), 812, owner);
    addNodeToHashTable(table.get(), 1, parent);

    // Both modes fill the owner's texts; the flag decides about the namespace only. With false the
    // record keeps the 531 it came with, with true it takes 4026532 and the mark from the owner's
    // process record.
    for (bool withNamespace : {false, true}) {
        SCOPED_TRACE(withNamespace);
        ConnectionInfo record;
        record.pid = 812;
        record.netNamespace = 531;
        FillFromProcessTable(record, table.get(), withNamespace);
        EXPECT_EQ(record.cmdline, "/usr/sbin/sshd -D");
        EXPECT_EQ(record.exePath, "/usr/sbin/sshd");
        EXPECT_EQ(record.cgroup, "/system.slice/ssh.service");
        EXPECT_EQ(record.packageName, "");
        EXPECT_EQ(record.parentCmdline, "/sbin/init");
        EXPECT_EQ(record.parentExePath, "/usr/lib/systemd/systemd");
        EXPECT_EQ(record.netNamespace, withNamespace ? 4026532u : 531u);
        EXPECT_EQ(record.otherNetNamespace, withNamespace ? 1u : 0u);
    }

    ConnectionInfo unknown;
    unknown.pid = 4242;
    // A pid that is not in the table leaves these fields at their defaults, and even with the flag
    // set no namespace is filled in.
    FillFromProcessTable(unknown, table.get(), true);
    EXPECT_EQ(unknown.cmdline, "");
    EXPECT_EQ(unknown.netNamespace, 0u);
}

TEST(ConnectionSummary, ExactText) {
    ConnectionRunState run;
    run.tcpCount = 7;
    run.udpCount = 3;
    run.withPid = 9;
    // The numbers passed are the two times, the hits, the PIDs not in the cache and the failures,
    // in that order, and no two are equal, so a mix-up would show. The three package figures have
    // no argument and read 0; the other counts come from run.
    EXPECT_EQ(ConnectionSummaryMessage(412, 35, run, 6, 3, 1),
              "Getting connection info is done. Cmd time = 412 (conn), 35 (exeName), 0 (pkgName). # of conn with "
              "PID = 9. # of hits = 6 (exePath), 0 (pkgName). # of PIDs not in cache = 3. # of failure = 1 "
              "(exePath), 0 (pkgName). TCP count = 7. UDP count = 3.");
}

}  // namespace
