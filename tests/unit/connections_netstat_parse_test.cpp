// The netstat side of the connection collector: socket lines of
// netstat -atunp into connection records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/connections.h"
#include "connections_test_util.h"
#include "test_support.h"
#include "util.h"

namespace {

// Feeds netstat lines to ParseNetstatLine, which fills a record and returns whether there is one
// to store; StoreConnection then puts it into the map. ConnectionRunState is shared by both calls
// and by all lines of a run, holding the counts and error texts, so a capture uses one object
// throughout and each table row a new one. A record and an error text do not exclude each other: a
// pid that cannot be read leaves its text in the state while the record is still made with pid 0.
TEST(NetstatOutput, CapturedRunBecomesRecords) {
    const std::vector<std::string> lines = ReadAllLines(FixturePath("debian12-7.3/netstat/atunp.txt"), 40000);
    ConnectionRunState run;
    ConnectionMap map;
    for (size_t i = 2; i < lines.size(); ++i) {  // after the two headings
        ConnectionInfo record;
        if (ParseNetstatLine(lines[i], run, record)) {
            ASSERT_TRUE(StoreConnection(map, run, record));
        }
    }
    EXPECT_EQ(run.tcpCount, 4);
    EXPECT_EQ(run.udpCount, 3);
    EXPECT_EQ(run.withPid, 5);  // the "-" lines and the IPv6 ones do not count
    // Joining the three texts checks at once that each of them is empty.
    EXPECT_EQ(run.unknownTypeError + run.tokenCountError + run.processColumnError, "");
    // Four TCP and three UDP records give seven entries, so no two of them fell on the same key.
    ASSERT_EQ(map.size(), 7u);

    const ConnectionInfo& ssh = AtAddresses(map, "0.0.0.0:*0.0.0.0:22");
    EXPECT_EQ(ssh.protocol, kProtocolTcp);
    EXPECT_EQ(ssh.state, "LISTEN");
    EXPECT_EQ(ssh.programInfo, "812/sshd:");  // the program name's later words are left out
    EXPECT_EQ(ssh.pid, 812u);
    EXPECT_EQ(ssh.netNamespace, 0u);

    const ConnectionInfo& listening = AtAddresses(map, "0.0.0.0:*0.0.0.0:47112");
    EXPECT_EQ(listening.protocol, kProtocolUdp);
    // An unconnected UDP line has no state column, and the record then holds the word NULL as
    // text, not an empty string.
    EXPECT_EQ(listening.state, "NULL");
    EXPECT_EQ(listening.pid, 23855u);

    const ConnectionInfo& connected = AtAddresses(map, "8.8.8.8:5310.0.0.5:612");
    EXPECT_EQ(connected.state, "ESTABLISHED");
    EXPECT_EQ(connected.programInfo, "2345/app");
    EXPECT_EQ(connected.pid, 2345u);

    const ConnectionInfo& closing = AtAddresses(map, "127.0.0.1:32890127.0.0.1:46231");
    EXPECT_EQ(closing.state, "TIME_WAIT");
    EXPECT_EQ(closing.programInfo, "-");
    EXPECT_EQ(closing.pid, 0u);
}

struct NetstatCase {
    const char* name;
    std::string line;
    // For a row with false here the protocol, state, program and pid are not compared, so those
    // columns hold just zeros and empty strings.
    bool made;
    uint16_t protocol;
    std::string state, programInfo;
    uint32_t pid;
    // Counts a process column other than "-", even when no pid can be read from it: "abc/x" gives
    // 1 here with pid 0.
    int withPid;
    // Whole messages are compared, including the input line at their end; an empty string means
    // that no error may be noted.
    std::string unknownType, tokenCount, processColumn;
};

TEST(NetstatLine, Table) {
    const std::vector<NetstatCase> cases = {
        {"udp of six tokens", "udp 0 0 0.0.0.0:68 0.0.0.0:* 1004/dhclient", true, kProtocolUdp, "NULL", "1004/dhclient",
         1004, 1, "", "", ""},
        {"connected udp", "udp 0 0 10.0.0.5:612 8.8.8.8:53 ESTABLISHED 2345/app", true, kProtocolUdp, "ESTABLISHED",
         "2345/app", 2345, 1, "", "", ""},
        // An unconnected socket whose program name holds a blank: token 5 is
        // the process column, so it is no state either.
        {"udp program name with blank", "udp 0 0 0.0.0.0:68 0.0.0.0:* 1004/dhclient: eth0", true, kProtocolUdp, "NULL",
         "1004/dhclient:", 1004, 1, "", "", ""},
        {"udp unknown process with more text", "udp 0 0 0.0.0.0:68 0.0.0.0:* - x", true, kProtocolUdp, "NULL", "-", 0,
         0, "", "", ""},
        {"tcp program name with blank", "tcp 0 0 0.0.0.0:80 0.0.0.0:* LISTEN 1234/nginx: master", true, kProtocolTcp,
         "LISTEN", "1234/nginx:", 1234, 1, "", "", ""},
        {"tcp unknown process", "tcp 0 0 1.1.1.1:5 2.2.2.2:6 TIME_WAIT -", true, kProtocolTcp, "TIME_WAIT", "-", 0, 0,
         "", "", ""},
        {"long state cut", "tcp 0 0 1.1.1.1:5 2.2.2.2:6 ESTABLISHED_AND_MORE 9/x", true, kProtocolTcp,
         "ESTABLISHED_AND_", "9/x", 9, 1, "", "", ""},
        {"pid not a number", "tcp 0 0 1.1.1.1:5 2.2.2.2:6 LISTEN abc/x", true, kProtocolTcp, "LISTEN", "abc/x", 0, 1,
         "", "",
         "Failed to get a pid from pid string. Pid string = abc. Line = tcp 0 0 1.1.1.1:5 2.2.2.2:6 LISTEN abc/x"},
        {"process token a slash alone", "tcp 0 0 1.1.1.1:5 2.2.2.2:6 LISTEN /", true, kProtocolTcp, "LISTEN", "/", 0, 1,
         "", "", "Failed to get a pid from pid string. Pid string = /. Line = tcp 0 0 1.1.1.1:5 2.2.2.2:6 LISTEN /"},
        {"short tcp", "tcp 0 0 1.1.1.1:5 2.2.2.2:6 LISTEN", false, 0, "", "", 0, 0, "",
         "Number of TCP tokens is less than 7. Line = tcp 0 0 1.1.1.1:5 2.2.2.2:6 LISTEN", ""},
        {"short udp", "udp 0 0 1.1.1.1:5 2.2.2.2:6", false, 0, "", "", 0, 0, "",
         "Number of UDP tokens is less than 6. Line = udp 0 0 1.1.1.1:5 2.2.2.2:6", ""},
        {"tcp6", "tcp6 0 0 :::22 :::* LISTEN 812/sshd", false, 0, "", "", 0, 0, "", "", ""},
        {"udp6", "udp6 0 0 ::1:5 :::* 8/x", false, 0, "", "", 0, 0, "", "", ""},
        {"empty line", "", false, 0, "", "", 0, 0, "Unknown type. Line = ", "", ""},
        {"other protocol", "raw 0 0 0.0.0.0:1 0.0.0.0:* 7 1/x", false, 0, "", "", 0, 0,
         "Unknown type. Line = raw 0 0 0.0.0.0:1 0.0.0.0:* 7 1/x", "", ""},
    };
    for (const NetstatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row keeps counts and error texts of earlier rows out of the
        // comparison.
        ConnectionRunState run;
        ConnectionInfo record;
        const bool made = ParseNetstatLine(c.line, run, record);
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(run.withPid, c.withPid);
        EXPECT_EQ(run.unknownTypeError, c.unknownType);
        EXPECT_EQ(run.tokenCountError, c.tokenCount);
        EXPECT_EQ(run.processColumnError, c.processColumn);
        if (!made) continue;
        EXPECT_EQ(record.protocol, c.protocol);
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.programInfo, c.programInfo);
        EXPECT_EQ(record.pid, c.pid);
    }
}

TEST(NetstatLine, TcpLimitTakesTheFirstLinesInOrder) {
    ConnectionRunState run;
    ConnectionMap map;
    for (int i = 0; i < 1300; ++i) {
        ConnectionInfo record;
        // The counter serves as the local port, so each line gets its own key and the map shows
        // which lines were taken.
        const std::string line = "tcp 0 0 10.0.0.1:" + std::to_string(i) + " 10.0.0.2:80 ESTABLISHED -";
        if (ParseNetstatLine(line, run, record)) {
            // Storing has to succeed for each parsed line, so lines over the limit must already be
            // turned down by the parser.
            ASSERT_TRUE(StoreConnection(map, run, record));
        }
    }
    EXPECT_EQ(run.tcpCount, 1224);
    // Ports 0 to 1223 are the first 1224 lines; port 1223 is the last one taken and 1224 the first
    // left out.
    EXPECT_EQ(CountAddresses(map, "10.0.0.2:8010.0.0.1:1223"), 1u);
    EXPECT_EQ(CountAddresses(map, "10.0.0.2:8010.0.0.1:1224"), 0u);
    // Lines turned down because of the limit are not reported as malformed.
    EXPECT_EQ(run.tokenCountError, "");
}

}  // namespace
