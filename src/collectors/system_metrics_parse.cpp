// Parsers of the four /proc files of a system sample. Pure: they take the
// lines that a read returned and fill a sample, and never log.
#include <cstdlib>

#include "collectors/system_metrics.h"
#include "util.h"

namespace {

// Tokens past these are never read, so the split stops there; the token
// counts that the parsers test (8 for a full disk line, 10 for an interface
// line) do not exceed the limits and come out the same.
const int kStatTokens = 10;
const int kDiskTokens = 14;
const int kNetTokens = 10;

// 2^64 as a double; every double at or above it is out of range.
const double kTwoPow64 = 18446744073709551616.0;

// Token i (counted from 1) converted, or keep *field when the line lacks it.
void SetIfPresent(const std::vector<std::string>& tokens, size_t i, uint64_t* field) {
    if (tokens.size() >= i) *field = ParseCounter(tokens[i - 1]);
}

// How the meminfo keys map onto the memory block, in the order in which
// they are compared.
struct MemKey {
    const char* key;
    uint64_t SysMemInfo::*field;
};

const MemKey kMemKeys[] = {
    {"MemTotal:", &SysMemInfo::memTotal},
    {"MemFree:", &SysMemInfo::memFree},
    {"MemAvailable:", &SysMemInfo::memAvailable},
    {"Buffers:", &SysMemInfo::buffers},
    {"Cached:", &SysMemInfo::cached},
    {"SwapCached:", &SysMemInfo::swapCached},
    {"Active:", &SysMemInfo::active},
    {"Inactive:", &SysMemInfo::inactive},
    {"Active(anon):", &SysMemInfo::activeAnon},
    {"Inactive(anon):", &SysMemInfo::inactiveAnon},
    {"Active(file):", &SysMemInfo::activeFile},
    {"Inactive(file):", &SysMemInfo::inactiveFile},
    {"Unevictable:", &SysMemInfo::unevictable},
    {"Mlocked:", &SysMemInfo::mlocked},
    {"SwapTotal:", &SysMemInfo::swapTotal},
    {"SwapFree:", &SysMemInfo::swapFree},
    {"Dirty:", &SysMemInfo::dirty},
    {"Writeback:", &SysMemInfo::writeback},
    {"AnonPages:", &SysMemInfo::anonPages},
    {"Mapped:", &SysMemInfo::mapped},
    {"Shmem:", &SysMemInfo::shmem},
    {"Slab:", &SysMemInfo::slab},
    {"KernelStack:", &SysMemInfo::kernelStack},
    {"PageTables:", &SysMemInfo::pageTables},
    {"Bounce:", &SysMemInfo::bounce},
    {"WritebackTmp:", &SysMemInfo::writebackTmp},
    {"CommitLimit:", &SysMemInfo::commitLimit},
    {"Committed_AS:", &SysMemInfo::committedAs},
    {"VmallocTotal:", &SysMemInfo::vmallocTotal},
    {"VmallocUsed:", &SysMemInfo::vmallocUsed},
    {"VmallocChunk:", &SysMemInfo::vmallocChunk},
    {"DirectMap4k:", &SysMemInfo::directMap4k},
    {"DirectMap2M:", &SysMemInfo::directMap2M},
};

bool IsBlankLine(const std::string& line) {
    for (char c : line) {
        if (!IsWhiteSpace(c)) return false;
    }
    return true;
}

}  // namespace

uint64_t ParseCounter(const std::string& token) {
    // Counters have no fraction, so a host locale with a decimal comma
    // reads them the same as the C locale does.
    const double value = std::strtod(token.c_str(), nullptr);
    if (!(value > 0)) return 0;  // negative, zero or NaN
    if (value >= kTwoPow64) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

bool ParseProcStat(const std::vector<std::string>& lines, SysInfo& sample) {
    uint64_t SysInfo::*const fields[] = {&SysInfo::cpuUser,    &SysInfo::cpuNice,   &SysInfo::cpuSystem,
                                         &SysInfo::cpuIdle,    &SysInfo::cpuIowait, &SysInfo::cpuIrq,
                                         &SysInfo::cpuSoftirq, &SysInfo::cpuSteal,  &SysInfo::cpuGuest};
    bool found = false;
    uint64_t bootTime = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> tokens = Split(line, ' ', kStatTokens);
        if (!found && tokens[0] == "cpu") {
            // Older kernels have no steal or guest column: a missing one is 0.
            for (size_t i = 0; i < 9; ++i) {
                sample.*fields[i] = tokens.size() > i + 1 ? ParseCounter(tokens[i + 1]) : 0;
            }
            found = true;
        } else if (bootTime == 0 && tokens[0] == "btime" && tokens.size() >= 2) {
            bootTime = ParseCounter(tokens[1]);
        }
    }
    // Only with the counters it belongs to; a stale one would be compared
    // with the next sample's.
    if (found) sample.bootTime = bootTime;
    return found;
}

bool ParseProcMeminfo(const std::vector<std::string>& lines, SysInfo& sample) {
    bool found = false;
    for (const std::string& line : lines) {
        const std::vector<std::string> tokens = Split(line, ' ', 2);
        if (tokens.size() < 2) continue;
        for (const MemKey& key : kMemKeys) {
            if (tokens[0] != key.key) continue;
            const uint64_t value = ParseCounter(tokens[1]);
            sample.memory.*key.field = value;
            if (key.field == &SysMemInfo::memTotal) sample.memTotal = value;
            if (key.field == &SysMemInfo::buffers || key.field == &SysMemInfo::cached ||
                key.field == &SysMemInfo::writeback) {
                found = true;
            }
            break;
        }
    }
    return found;
}

void ParseProcDiskstats(const std::vector<std::string>& lines, SysInfo& sample) {
    uint32_t count = 0;
    for (const std::string& line : lines) {
        if (count >= kMaxSysDisks) break;
        // A blank line names no device; taking an entry for it would report
        // a disk under whatever name the buffer held before.
        if (IsBlankLine(line)) continue;
        // Drops ram*, zram* and loop* devices.
        if (line.find("ram") != std::string::npos || line.find("loop") != std::string::npos) continue;
        SysDiskInfo& disk = sample.disks[count++];
        const std::vector<std::string> tokens = Split(line, ' ', kDiskTokens);
        if (tokens.size() >= 3) CopyCString(disk.name, tokens[2].c_str(), sizeof disk.name);
        if (tokens.size() >= 8) {
            // Full line: 14 columns up to 4.17, 18 from 4.18 (discards), 20
            // from 5.5 (flushes); only columns 4 to 14 are read.
            disk.format = 1;
            SetIfPresent(tokens, 4, &disk.readsCompleted);
            SetIfPresent(tokens, 5, &disk.readsMerged);
            SetIfPresent(tokens, 6, &disk.sectorsRead);
            SetIfPresent(tokens, 7, &disk.msReading);
            SetIfPresent(tokens, 8, &disk.writesCompleted);
            SetIfPresent(tokens, 9, &disk.writesMerged);
            SetIfPresent(tokens, 10, &disk.sectorsWritten);
            SetIfPresent(tokens, 11, &disk.msWriting);
            SetIfPresent(tokens, 12, &disk.iosInProgress);
            SetIfPresent(tokens, 13, &disk.msDoingIo);
            SetIfPresent(tokens, 14, &disk.weightedMsDoingIo);
        } else {
            // Partitions of 2.6 kernels before 2.6.25 have only 7 columns.
            disk.format = 2;
            SetIfPresent(tokens, 4, &disk.readsCompleted);
            SetIfPresent(tokens, 5, &disk.sectorsRead);
            SetIfPresent(tokens, 6, &disk.writesCompleted);
            SetIfPresent(tokens, 7, &disk.sectorsWritten);
        }
    }
    sample.diskCount = count;
}

bool ParseNetDevLine(const std::string& line, NetDevLine& out) {
    // "  eth0: 123 ..." : the numbers follow the last colon, so a name that
    // holds a colon itself (eth0:1) is kept whole. The two header lines have
    // no colon.
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= line.size()) return false;
    std::string name = line.substr(0, colon);
    Trim(name);
    const std::vector<std::string> tokens = Split(line.substr(colon + 1), ' ', kNetTokens);
    if (tokens.size() < 10) return false;
    if (name == "lo") return false;
    out.name = name;
    out.rxBytes = ParseCounter(tokens[0]);
    out.rxPackets = ParseCounter(tokens[1]);
    out.txBytes = ParseCounter(tokens[8]);
    out.txPackets = ParseCounter(tokens[9]);
    return true;
}

void ParseProcNetDev(const std::vector<std::string>& lines, SysInfo& sample) {
    uint32_t count = 0;
    NetDevLine parsed;
    for (const std::string& line : lines) {
        if (count >= kMaxSysInterfaces) break;
        if (!ParseNetDevLine(line, parsed)) continue;
        SysNetInfo& net = sample.interfaces[count++];
        CopyCString(net.name, parsed.name.c_str(), sizeof net.name);
        net.rxBytes = parsed.rxBytes;
        net.rxPackets = parsed.rxPackets;
        net.txBytes = parsed.txBytes;
        net.txPackets = parsed.txPackets;
    }
    sample.interfaceCount = count;
}
