// Parser of netstat -atunp socket lines.
#include <string>
#include <vector>

#include "collectors/connections.h"
#include "util.h"

bool ParseNetstatLine(const std::string& line, ConnectionRunState& run, ConnectionInfo& record) {
    // proto, recv-q, send-q, local, foreign, state (TCP always, UDP only
    // when connected), pid/program or "-".
    const std::vector<std::string> tokens = Split(line, ' ');
    uint16_t protocol = 0;
    if (tokens[0] == "tcp") {
        protocol = kProtocolTcp;
        if (tokens.size() < 7) {
            run.tokenCountError = "Number of TCP tokens is less than 7. Line = " + line;
            return false;
        }
        if (run.tcpCount >= kConnTcpLimit) return false;
    } else if (tokens[0] == "udp") {
        protocol = kProtocolUdp;
        if (tokens.size() < 6) {
            run.tokenCountError = "Number of UDP tokens is less than 6. Line = " + line;
            return false;
        }
        if (run.udpCount >= kConnUdpLimit) return false;
    } else {
        // IPv6 sockets are not collected from netstat.
        if (tokens[0] != "tcp6" && tokens[0] != "udp6") run.unknownTypeError = "Unknown type. Line = " + line;
        return false;
    }

    record = ConnectionInfo();
    record.protocol = protocol;
    record.localAddress = Utf8Prefix(tokens[3], kConnAddressSize);
    record.foreignAddress = Utf8Prefix(tokens[4], kConnAddressSize);

    // A UDP socket has a state column only when connected; without one,
    // token 5 is already the process column ("1004/dhclient" or "-"), even
    // when a program name with blanks adds tokens after it.
    size_t processIndex = 6;
    if (protocol == kProtocolUdp &&
        (tokens.size() < 7 || tokens[5].find('/') != std::string::npos || tokens[5] == "-")) {
        processIndex = 5;
    }
    record.state = processIndex == 6 ? Utf8Prefix(tokens[5], kConnStateSize) : std::string("NULL");
    const std::string& processToken = tokens[processIndex];
    record.programInfo = Utf8Prefix(processToken, kConnProgramInfoSize);
    if (processToken == "-") return true;

    const std::string pidText = Split(processToken, '/', 1)[0];
    ++run.withPid;
    int pid = 0;
    if (!TryParseInt(pidText, pid)) {
        run.processColumnError = "Failed to get a pid from pid string. Pid string = " + pidText + ". Line = " + line;
        return true;
    }
    record.pid = static_cast<uint32_t>(pid);
    return true;
}
