// Disk occupancy, block devices and mount statistics.
//
// Occupancy comes from df -PTh, or on machines whose df prints nothing from
// the mount table measured with stat -f. The parsers here take the lines a
// command returned; the writers put elements into an open data file. None
// of them runs a command or logs: the DataCollector members do that.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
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

// What a df line is, once checked against the columns and the mount table.
enum class DfLineKind {
    kRow,       // row is set
    kHeader,    // df's own English header, skipped without a word
    kRejected,  // no reading of it is a row of a mounted file system
};

// The mount points of the mount table as df prints them: decoded, runs of
// blanks as one blank. df (coreutils 8.22 and later) prints a control
// character of a mount point (a TAB, a line feed) as '?'; each such mount
// point is in the set in both forms, decoded and as df prints it.
std::set<std::string> DfMountPoints(const std::vector<std::string>& mountLines);

// A df -PTh line read as a row only when its size, used, available and use
// columns parse as df prints them and its mount point is one of mountPoints.
// A file system name may hold blanks and anything that looks like columns,
// so each place where the columns could start is tried in order, and the
// first reading that passes is the row; for an ordinary line that is the
// reading ParseDfLine gives.
DfLineKind ParseCheckedDfLine(const std::string& line, const std::set<std::string>& mountPoints, DfRow& row);

// A df -PTh line read by ParseDfLine alone, for when no mount table could
// be read: kHeader for df's own header, kRejected for a line of fewer than
// seven fields.
DfLineKind ParseUncheckedDfLine(const std::string& line, DfRow& row);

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
