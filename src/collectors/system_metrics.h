// System sample, interval records and their elements.
//
// A sample is one reading of /proc/stat, /proc/meminfo, /proc/diskstats and
// /proc/net/dev held in a fixed-size record that owns no heap memory. The
// parsers here take the lines a command returned and fill such a record;
// the interval maker turns two samples into one record of differences; the
// writers put the records into an open data file. None of them runs a
// command or logs: the DataCollector members do that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

const uint32_t kMaxSysDisks = 128;
const uint32_t kMaxSysInterfaces = 128;
// Names hold at most 31 characters, time stamps at most 29, plus the NUL.
const size_t kSysNameSize = 32;
const size_t kSysTimestampSize = 30;

struct SysDiskInfo {
    int32_t format = 0;  // 1 = full diskstats line (8 or more columns), 2 = short line
    char name[kSysNameSize] = {};
    uint64_t readsCompleted = 0;
    uint64_t readsMerged = 0;
    uint64_t sectorsRead = 0;
    uint64_t msReading = 0;
    uint64_t writesCompleted = 0;
    uint64_t writesMerged = 0;
    uint64_t sectorsWritten = 0;
    uint64_t msWriting = 0;
    uint64_t iosInProgress = 0;
    uint64_t msDoingIo = 0;
    uint64_t weightedMsDoingIo = 0;
    char timestamp[kSysTimestampSize] = {};
};

// One value per /proc/meminfo key that the reader takes, all in kB.
struct SysMemInfo {
    uint64_t buffers = 0;
    uint64_t cached = 0;
    uint64_t memFree = 0;
    uint64_t memTotal = 0;
    uint64_t memAvailable = 0;
    uint64_t swapFree = 0;
    uint64_t swapTotal = 0;
    uint64_t active = 0;
    uint64_t swapCached = 0;
    uint64_t writeback = 0;
    uint64_t slab = 0;
    uint64_t committedAs = 0;
    uint64_t dirty = 0;
    uint64_t inactive = 0;
    uint64_t mapped = 0;
    uint64_t kernelStack = 0;
    uint64_t pageTables = 0;
    uint64_t vmallocChunk = 0;
    uint64_t vmallocTotal = 0;
    uint64_t vmallocUsed = 0;
    uint64_t anonPages = 0;
    uint64_t bounce = 0;
    uint64_t commitLimit = 0;
    uint64_t activeAnon = 0;
    uint64_t inactiveAnon = 0;
    uint64_t activeFile = 0;
    uint64_t inactiveFile = 0;
    uint64_t unevictable = 0;
    uint64_t mlocked = 0;
    uint64_t directMap2M = 0;
    uint64_t directMap4k = 0;
    uint64_t writebackTmp = 0;
    uint64_t shmem = 0;
    char timestamp[kSysTimestampSize] = {};
};

struct SysNetInfo {
    char name[kSysNameSize] = {};
    uint64_t rxBytes = 0;
    uint64_t rxPackets = 0;
    uint64_t txBytes = 0;
    uint64_t txPackets = 0;
    char timestamp[kSysTimestampSize] = {};
};

// A raw sample or an interval record. A raw sample is never cleared: a read
// overwrites only what it finds, and the counts say which entries it filled.
struct SysInfo {
    uint32_t diskCount = 0;
    uint32_t interfaceCount = 0;
    uint64_t cpuUser = 0;
    uint64_t cpuNice = 0;
    uint64_t cpuSystem = 0;
    uint64_t cpuIdle = 0;
    uint64_t cpuIowait = 0;
    uint64_t cpuIrq = 0;
    uint64_t cpuSoftirq = 0;
    uint64_t cpuSteal = 0;
    uint64_t cpuGuest = 0;
    uint64_t memTotal = 0;
    // btime of /proc/stat, Unix seconds; 0 when the file gave none. Only a
    // raw sample has it.
    uint64_t bootTime = 0;
    char timestamp[kSysTimestampSize] = {};
    SysDiskInfo disks[kMaxSysDisks];
    SysMemInfo memory;
    SysNetInfo interfaces[kMaxSysInterfaces];
};

// --- parsing (system_metrics_parse.cpp)

// A counter token from the Linux machine: strtod in the C locale (no number
// at the start gives 0), then to unsigned 64 bits. Exact up to 2^53; a
// negative or NaN value gives 0 and a value of 2^64 or more the largest
// counter, so no token can make the conversion undefined.
uint64_t ParseCounter(const std::string& token);

// /proc/stat: the first line whose first token is exactly "cpu", and the
// boot time of the "btime" line (0 without one). False when there is no cpu
// line (the sample keeps its CPU counters and boot time then).
bool ParseProcStat(const std::vector<std::string>& lines, SysInfo& sample);

// /proc/meminfo: the keys of the memory block; MemTotal also into memTotal.
// False when none of "Buffers:", "Cached:" and "Writeback:" was met.
bool ParseProcMeminfo(const std::vector<std::string>& lines, SysInfo& sample);

// /proc/diskstats: every device except ram, zram and loop ones, at most 128;
// sets diskCount.
void ParseProcDiskstats(const std::vector<std::string>& lines, SysInfo& sample);

// One interface line of /proc/net/dev, the name not cut.
struct NetDevLine {
    std::string name;
    uint64_t rxBytes = 0;
    uint64_t rxPackets = 0;
    uint64_t txBytes = 0;
    uint64_t txPackets = 0;
};

// False for the header lines, lines with fewer than ten numbers and "lo".
// The line is cut at its last colon, so a name that holds a colon survives.
bool ParseNetDevLine(const std::string& line, NetDevLine& out);

// /proc/net/dev: every interface but lo, at most 128, names cut to 31
// characters; sets interfaceCount.
void ParseProcNetDev(const std::vector<std::string>& lines, SysInfo& sample);

// --- interval records (system_metrics_interval.cpp)

// Writes into record the interval from previous to current: CPU and disk
// counter differences (unsigned, wrapping), the memory block copied, the
// time stamp everywhere. Disks and interfaces are paired by name; an entry
// with no namesake in previous is new and its counters are taken as read.
// Fields the record does not get (memTotal among them) keep their content.
// Each index at which the two samples name different interfaces adds one
// warning line to warnings.
void MakeIntervalRecord(const SysInfo& current, const SysInfo& previous, const std::string& timestamp, SysInfo& record,
                        std::vector<std::string>& warnings);

// Whether two samples come from one boot of the machine: false only when
// both have a boot time and they lie more than kBootTimeJitterSec apart.
// Some kernels report a btime that moves by a second between reads.
const uint64_t kBootTimeJitterSec = 2;
bool SameBoot(const SysInfo& current, const SysInfo& previous);

// --- writing (system_metrics_write.cpp)

// One element each; lastUpdate is the time stamp of the element of the same
// kind written before it.
void WriteDaisInfo(FILE* file, const SysInfo& record, uint64_t memTotal, const char* lastUpdate);
void WriteDaisMInfo(FILE* file, const SysMemInfo& memory, const char* lastUpdate);
void WriteDaisDInfo(FILE* file, const SysDiskInfo& disk, const char* lastUpdate);
void WriteAisNetDiff(FILE* file, const SysNetInfo& net, const char* lastUpdate);
void WriteAisNuInfo(FILE* file, const NetDevLine& net, const std::string& stepTimestamp);

// What the element gate answered for each kind, asked once per save.
struct SystemSaveGates {
    bool cpu = false;         // DAISINFO
    bool memory = false;      // DAISMINFO
    bool disks = false;       // DAISDINFO
    bool interfaces = false;  // AISNETDIFF
};

// The last-update time stamps that chain the elements of consecutive
// records; each buffer holds kSysTimestampSize bytes.
struct SystemLastUpdate {
    char* sysInfo;
    char* disks;
    char* interfaces;
};

// Writes records[0 .. count-1] in slot order and moves the last-update
// buffers on. A disk or interface entry is written when its sector or byte
// differences show traffic, or always when hourly. A kind whose gate said no
// (or a null file) is not written. The CPU and memory buffer moves with
// every record, whatever their gates said; the disk and interface buffers
// move only when their own gate said yes (to the record's last entry, also
// when no entry had traffic or there is no file).
void WriteSystemRecords(FILE* file, const SysInfo* records, uint32_t count, uint64_t memTotal, bool hourly,
                        const SystemSaveGates& gates, const SystemLastUpdate& lastUpdate);

// One AISNUINFO per interface line of /proc/net/dev other than lo.
void WriteNetUsage(FILE* file, const std::vector<std::string>& netDevLines, const std::string& stepTimestamp);
