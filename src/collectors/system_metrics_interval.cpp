// The interval record made from two consecutive system samples. Pure: the
// warnings come back as lines for the caller to log.
#include <cstring>
#include <string>

#include "collectors/system_metrics.h"
#include "util.h"

namespace {

// The entry of previous that carries name: the one at the same index when
// the names there agree (the usual case), else the first namesake among
// previous's valid entries; null when previous has no counters of it.
template <typename Entry>
const Entry* FindNamesake(const Entry* entries, uint32_t count, uint32_t index, const char* name) {
    if (index < count && std::strcmp(entries[index].name, name) == 0) return &entries[index];
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strcmp(entries[i].name, name) == 0) return &entries[i];
    }
    return nullptr;
}

}  // namespace

bool SameBoot(const SysInfo& current, const SysInfo& previous) {
    if (current.bootTime == 0 || previous.bootTime == 0) return true;
    const uint64_t apart = current.bootTime > previous.bootTime ? current.bootTime - previous.bootTime
                                                                : previous.bootTime - current.bootTime;
    return apart <= kBootTimeJitterSec;
}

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

    // A device needs its own counters of the previous sample: without them
    // (a new device, or a previous read that came back empty) the counters
    // since boot would pass for one interval. Such a device is left out of
    // this record; the next one pairs it with this sample.
    uint32_t disksOut = 0;
    uint32_t disksLeftOut = 0;
    for (uint32_t d = 0; d < diskCount; ++d) {
        const SysDiskInfo& now = current.disks[d];
        const SysDiskInfo* found = FindNamesake(previous.disks, previousDisks, d, now.name);
        if (found == nullptr) {
            ++disksLeftOut;
            continue;
        }
        const SysDiskInfo& before = *found;
        SysDiskInfo& out = record.disks[disksOut++];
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

    uint32_t interfacesOut = 0;
    uint32_t interfacesLeftOut = 0;
    for (uint32_t n = 0; n < interfaceCount; ++n) {
        const SysNetInfo& now = current.interfaces[n];
        // The warning compares the two buffers index by index, as the log
        // has always shown it; the difference itself pairs by name.
        if (std::strcmp(now.name, previous.interfaces[n].name) != 0) {
            warnings.push_back(std::string("Warning: Network mistmatch ") + now.name +
                               " != " + previous.interfaces[n].name);
        }
        const SysNetInfo* found = FindNamesake(previous.interfaces, previousInterfaces, n, now.name);
        if (found == nullptr) {
            ++interfacesLeftOut;
            continue;
        }
        const SysNetInfo& before = *found;
        SysNetInfo& out = record.interfaces[interfacesOut++];
        std::memcpy(out.name, now.name, sizeof out.name);
        out.rxBytes = now.rxBytes - before.rxBytes;
        out.rxPackets = now.rxPackets - before.rxPackets;
        out.txBytes = now.txBytes - before.txBytes;
        out.txPackets = now.txPackets - before.txPackets;
        CopyCString(out.timestamp, timestamp.c_str(), sizeof out.timestamp);
    }
    record.diskCount = disksOut;
    record.interfaceCount = interfacesOut;
    if (disksLeftOut > 0) {
        warnings.push_back("Warning: " + std::to_string(disksLeftOut) +
                           " disk(s) without counters in the previous sample left out of this record.");
    }
    if (interfacesLeftOut > 0) {
        warnings.push_back("Warning: " + std::to_string(interfacesLeftOut) +
                           " interface(s) without counters in the previous sample left out of this record.");
    }
}
