// The AISNINFO elements: one per new, still open (re-written) or ended
// connection.
#include <cstdio>
#include <string>

#include "collectors/connections.h"
#include "util.h"

namespace {

// Compares two connection maps by key and writes an element for whatever needs reporting.
// WriteConnectionChanges walks the current map, then the previous one, picks a status and hands
// the record to WriteAisnInfo, which passes text through the escaping helper and prints numbers
// directly. The lastWritten stamps carry the timing between calls, so it works only when this
// call's current map becomes the next call's previous map.
void WriteEscaped(FILE* file, const char* format, const std::string& value) {
    std::fprintf(file, format, EscapeXml(value, true, false).c_str());
}

}  // namespace

void WriteAisnInfo(FILE* file, const ConnectionInfo& r, unsigned status, const std::string& timestamp) {
    // AISN_6, the time stamp, stands last, after AISN_16.
    std::fprintf(file, "\n\t<AISNINFO AISN_1 = \"%d\" ", static_cast<int>(r.protocol));
    WriteEscaped(file, "AISN_2 = \"%s\" ", r.localAddress);
    WriteEscaped(file, "AISN_3 = \"%s\" ", r.foreignAddress);
    WriteEscaped(file, "AISN_4 = \"%s\" ", r.state);
    WriteEscaped(file, "AISN_5 = \"%s\" ", r.programInfo);
    WriteEscaped(file, "AISN_7 = \"%s\" ", r.exePath);
    WriteEscaped(file, "AISN_8 = \"%s\" ", r.packageName);
    WriteEscaped(file, "AISN_9 = \"%s\" ", r.cmdline);
    WriteEscaped(file, "AISN_10 = \"%s\" ", r.parentExePath);
    WriteEscaped(file, "AISN_11 = \"%s\" ", r.parentPackageName);
    WriteEscaped(file, "AISN_12 = \"%s\" ", r.parentCmdline);
    std::fprintf(file, "AISN_13 = \"%u\" ", status);
    // A variadic call does not convert to the format's type, so the cast makes the argument match
    // %llu.
    std::fprintf(file, "AISN_14 = \"%llu\" ", static_cast<unsigned long long>(r.netNamespace));
    WriteEscaped(file, "AISN_15 = \"%s\" ", r.cgroup);
    std::fprintf(file, "AISN_16 = \"%u\" ", static_cast<unsigned>(r.otherNetNamespace));
    // The time stamp goes out unescaped, so it must hold no double quote or markup character.
    std::fprintf(file, "AISN_6 = \"%s\" ></AISNINFO>", timestamp.c_str());
}

int32_t WriteConnectionChanges(FILE* file, ConnectionMap& current, ConnectionMap& previous, int64_t now,
                               const std::string& timestamp) {
    int32_t written = 0;
    for (auto& entry : current) {
        ConnectionInfo& record = entry.second;
        // With lastWritten 1000 and now 990, the unsigned difference below is 2^64 - 10.
        const auto earlier = previous.find(entry.first);
        // Unsigned, so a clock that went back writes the connection again.
        if (earlier == previous.end() ||
            static_cast<uint64_t>(now) - static_cast<uint64_t>(earlier->second.lastWritten) >=
                static_cast<uint64_t>(kConnRewriteIntervalSec)) {
            WriteAisnInfo(file, record, earlier == previous.end() ? kConnStatusNew : kConnStatusOpen, timestamp);
            record.lastWritten = now;
            ++written;
        } else {
            // The rhythm continues from the first writing.
            record.lastWritten = earlier->second.lastWritten;
        }
    }
    for (auto& entry : previous) {
        if (current.find(entry.first) != current.end()) continue;
        WriteAisnInfo(file, entry.second, kConnStatusEnded, timestamp);
        // The entry stays in the map; a second call with the same maps would report it as ended
        // again.
        entry.second.lastWritten = now;
        ++written;
    }
    return written;
}
