// Disk occupancy, block devices and mount statistics.
//
// Occupancy comes from df -PTh, or on machines whose df prints nothing from
// the mount table measured with stat -f. The parsers here take the lines a
// command returned; the writers put elements into an open data file. None
// of them runs a command or logs: the DataCollector members do that.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One mounted block-device file system measured with stat -f.
struct MountRecord {
    int64_t totalKb = 0;
    int64_t availKb = 0;
    int64_t usedKb = 0;
    std::string mountPoint;
    std::string fsType;
    std::string device;
};

// One data line of df -PTh, every value as df printed it.
struct DfRow {
    std::string fileSystem;
    std::string type;
    std::string size;
    std::string used;
    std::string available;
    std::string usePercent;
    std::string mountPoint;
};

// --- parsing (disks_mounts_parse.cpp)

// A line of df -PTh. False for the header line and for lines of fewer than
// seven fields. Blanks inside the file system name or the mount point are
// kept as single blanks.
bool ParseDfLine(const std::string& line, DfRow& row);

// A /proc/mounts entry: device, mount point and type. False for lines of
// fewer than three fields. The kernel's octal escapes (\040 for a blank and
// the like) are decoded in the device and the mount point.
struct MountTableEntry {
    std::string device;
    std::string mountPoint;
    std::string fsType;
};
bool ParseMountLine(const std::string& line, MountTableEntry& entry);

// Whether a file system of the mount table is measured: a type outside the
// list of virtual and network types, on a device under /dev/.
bool IsMeasuredFileSystem(const MountTableEntry& entry);

// The stat format text (one word for the remote shell, quotes included).
extern const char kStatFormatWord[];

// The first line of stat -f -c kStatFormatWord into a record of the entry.
// A value missing from the line counts as -1.
MountRecord MakeMountRecord(const MountTableEntry& entry, const std::string& statLine);

// --- writing (disks_mounts_write.cpp)

void WriteAisDuInfo(FILE* file, const DfRow& row, const std::string& stepTimestamp);
void WriteAisDuInfo(FILE* file, const MountRecord& record, const std::string& stepTimestamp);
// One AISLSBLK_INFO per line, empty lines included.
void WriteLsblkLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp);
// One AISMOUNTSINFO per line, empty lines included.
void WriteMountStatsLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp);
