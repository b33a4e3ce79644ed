// The interval record made from two consecutive system samples. Pure: the
// warnings come back as lines for the caller to log.
#include <cstring>

#include "collectors/system_metrics.h"
#include "util.h"

namespace {

// The entry of previous that carries name: the one at the same index when
// the names there agree (the usual case), else the first namesake among
// previous's valid entries; null when the device is new.
template <typename Entry>
const Entry* FindNamesake(const Entry* entries, uint32_t count, uint32_t index, const char* name) {
    if (index < count && std::strcmp(entries[index].name, name) == 0) return &entries[index];
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strcmp(entries[i].name, name) == 0) return &entries[i];
    }
    return nullptr;
}

}  // namespace

void MakeIntervalRecord(const SysInfo& current, const SysInfo& previous, const std::string& timestamp, SysInfo& record,
                        std::vector<std::string>& warnings) {
    // Counts are bounded by the parsers; clamp anyway so that a corrupt
    // record can never index past the tables.
    const uint32_t diskCount = current.diskCount < kMaxSysDisks ? current.diskCount : kMaxSysDisks;
    const uint32_t interfaceCount =
        current.interfaceCount < kMaxSysInterfaces ? current.interfaceCount : kMaxSysInterfaces;
    const uint32_t previousDisks = previous.diskCount < kMaxSysDisks ? previous.diskCount : kMaxSysDisks;
    const uint32_t previousInterfaces =
        previous.interfaceCount < kMaxSysInterfaces ? previous.interfaceCount : kMaxSysInterfaces;

    record.diskCount = diskCount;
    record.interfaceCount = interfaceCount;
    // Unsigned differences: a counter that went down (reboot, driver reset)
    // wraps modulo 2^64, as the receiving side expects.
    record.cpuUser = current.cpuUser - previous.cpuUser;
    record.cpuNice = current.cpuNice - previous.cpuNice;
    record.cpuSystem = current.cpuSystem - previous.cpuSystem;
    record.cpuIdle = current.cpuIdle - previous.cpuIdle;
    record.cpuIowait = current.cpuIowait - previous.cpuIowait;
    record.cpuIrq = current.cpuIrq - previous.cpuIrq;
    record.cpuSoftirq = current.cpuSoftirq - previous.cpuSoftirq;
    record.cpuSteal = current.cpuSteal - previous.cpuSteal;
    record.cpuGuest = current.cpuGuest - previous.cpuGuest;
    CopyCString(record.timestamp, timestamp.c_str(), sizeof record.timestamp);

    record.memory = current.memory;
    CopyCString(record.memory.timestamp, timestamp.c_str(), sizeof record.memory.timestamp);

    const SysDiskInfo noDisk;
    for (uint32_t d = 0; d < diskCount; ++d) {
        const SysDiskInfo& now = current.disks[d];
        const SysDiskInfo* found = FindNamesake(previous.disks, previousDisks, d, now.name);
        const SysDiskInfo& before = found ? *found : noDisk;
        SysDiskInfo& out = record.disks[d];
        out.format = now.format;
        std::memcpy(out.name, now.name, sizeof out.name);
        out.readsCompleted = now.readsCompleted - before.readsCompleted;
        out.readsMerged = now.readsMerged - before.readsMerged;
        out.sectorsRead = now.sectorsRead - before.sectorsRead;
        out.msReading = now.msReading - before.msReading;
        out.writesCompleted = now.writesCompleted - before.writesCompleted;
        out.writesMerged = now.writesMerged - before.writesMerged;
        out.sectorsWritten = now.sectorsWritten - before.sectorsWritten;
        out.msWriting = now.msWriting - before.msWriting;
        out.iosInProgress = now.iosInProgress - before.iosInProgress;
        out.msDoingIo = now.msDoingIo - before.msDoingIo;
        out.weightedMsDoingIo = now.weightedMsDoingIo;  // reported as read, not as a difference
        CopyCString(out.timestamp, timestamp.c_str(), sizeof out.timestamp);
    }

    const SysNetInfo noInterface;
    for (uint32_t n = 0; n < interfaceCount; ++n) {
        const SysNetInfo& now = current.interfaces[n];
        // The warning compares the two buffers index by index, as the log
        // has always shown it; the difference itself pairs by name.
        if (std::strcmp(now.name, previous.interfaces[n].name) != 0) {
            warnings.push_back(std::string("Warning: Network mistmatch ") + now.name +
                               " != " + previous.interfaces[n].name);
        }
        const SysNetInfo* found = FindNamesake(previous.interfaces, previousInterfaces, n, now.name);
        const SysNetInfo& before = found ? *found : noInterface;
        SysNetInfo& out = record.interfaces[n];
        std::memcpy(out.name, now.name, sizeof out.name);
        out.rxBytes = now.rxBytes - before.rxBytes;
        out.rxPackets = now.rxPackets - before.rxPackets;
        out.txBytes = now.txBytes - before.txBytes;
        out.txPackets = now.txPackets - before.txPackets;
        CopyCString(out.timestamp, timestamp.c_str(), sizeof out.timestamp);
    }
}
