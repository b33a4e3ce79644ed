// Parsers of the disk occupancy step's lines. Pure: they take lines and
// give records, and never run a command or log.
#include <cstddef>
#include <set>

#include "collectors/disks_mounts.h"
#include "util.h"

namespace {

// Virtual, pseudo and network file systems that occupy no local disk.
const std::set<std::string> kSkippedFsTypes = {
    "autofs",   "proc",   "subfs",      "debugfs", "devpts",     "fusectl", "mqueue", "rpc_pipefs",
    "sysfs",    "devfs",  "kernfs",     "ignore",  "nfs",        "smbfs",   "cifs",   "tmpfs",
    "devtmpfs", "cgroup", "securityfs", "lxcfs",   "fuse.lxcfs", "vboxsf",  "pstore"};

std::string JoinTokens(const std::vector<std::string>& tokens, size_t from, size_t to) {
    std::string text;
    for (size_t t = from; t < to; ++t) {
        if (t > from) text += ' ';
        text += tokens[t];
    }
    return text;
}

bool EndsWithPercent(const std::string& token) { return !token.empty() && token.back() == '%'; }

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// The kernel writes a blank, TAB, LF and backslash of a mount table field
// as a backslash and three octal digits; a mount point such as "/mnt/my
// disk" is only found again by stat in its decoded form.
std::string DecodeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) &&
            IsOctalDigit(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value > 0 && value < 256) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Products of counters from the machine wrap instead of overflowing, so no
// stat output can make the arithmetic undefined.
int64_t WrappingMultiply(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

}  // namespace

const char kStatFormatWord[] = "'totalBlocks=%b freeTotalBlocks=%f freeBlocks=%a blockSize=%S'";

bool ParseDfLine(const std::string& line, DfRow& row) {
    const std::vector<std::string> tokens = Split(line, ' ');
    const size_t count = tokens.size();
    if (count < 7) return false;

    // The name is tokens 0..i; the six columns after it end with the use
    // percentage, which is how a name holding blanks is told apart from the
    // first column of the size.
    size_t i = 0;
    std::string name;
    if (count == 7) {
        name = tokens[0];
    } else {
        bool found = false;
        for (i = 0; i + 6 < count; ++i) {
            if (i > 0) name += ' ';
            name += tokens[i];
            if (EndsWithPercent(tokens[i + 5])) {
                found = true;
                break;
            }
        }
        if (!found) {
            i = count - 6;
            name = JoinTokens(tokens, 0, i);
        }
    }
    if (tokens[0] == "Filesystem") return false;

    row.fileSystem = name;
    row.type = tokens[i + 1];
    row.size = tokens[i + 2];
    row.used = tokens[i + 3];
    row.available = tokens[i + 4];
    row.usePercent = tokens[i + 5];
    row.mountPoint = JoinTokens(tokens, i + 6, count);
    return true;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A size as df -h prints it: "0", "512", "20G", "5.0G" (the decimal comma
// of a locale that has one too), or "-" where df has no figure.
bool IsDfSize(const std::string& token) {
    if (token == "-") return true;
    size_t i = 0;
    while (i < token.size() && IsDigit(token[i])) ++i;
    if (i == 0) return false;
    if (i < token.size() && (token[i] == '.' || token[i] == ',')) {
        const size_t start = ++i;
        while (i < token.size() && IsDigit(token[i])) ++i;
        if (i == start) return false;
    }
    if (i < token.size() && std::string("kKMGTPEZYRQ").find(token[i]) != std::string::npos) ++i;
    return i == token.size();
}

// "27%": digits and the percent sign.
bool IsDfPercent(const std::string& token) {
    if (token.size() < 2 || token.back() != '%') return false;
    for (size_t i = 0; i + 1 < token.size(); ++i) {
        if (!IsDigit(token[i])) return false;
    }
    return true;
}

}  // namespace

std::set<std::string> DfMountPoints(const std::vector<std::string>& mountLines) {
    std::set<std::string> points;
    MountTableEntry entry;
    for (const std::string& line : mountLines) {
        if (!ParseMountLine(line, entry)) continue;
        const std::vector<std::string> words = Split(entry.mountPoint, ' ');
        points.insert(JoinTokens(words, 0, words.size()));
        std::string printed = entry.mountPoint;
        for (char& c : printed) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) c = '?';
        }
        if (printed != entry.mountPoint) {
            const std::vector<std::string> printedWords = Split(printed, ' ');
            points.insert(JoinTokens(printedWords, 0, printedWords.size()));
        }
    }
    return points;
}

DfLineKind ParseCheckedDfLine(const std::string& line, const std::set<std::string>& mountPoints, DfRow& row) {
    const std::vector<std::string> tokens = Split(line, ' ');
    const size_t count = tokens.size();
    // The name is tokens 0..i, then type, size, used, available, use and
    // the mount point.
    for (size_t i = 0; i + 6 < count; ++i) {
        if (!IsDfPercent(tokens[i + 5]) || !IsDfSize(tokens[i + 2]) || !IsDfSize(tokens[i + 3]) ||
            !IsDfSize(tokens[i + 4])) {
            continue;
        }
        const std::string mountPoint = JoinTokens(tokens, i + 6, count);
        if (mountPoints.count(mountPoint) == 0) continue;
        row.fileSystem = JoinTokens(tokens, 0, i + 1);
        row.type = tokens[i + 1];
        row.size = tokens[i + 2];
        row.used = tokens[i + 3];
        row.available = tokens[i + 4];
        row.usePercent = tokens[i + 5];
        row.mountPoint = mountPoint;
        return DfLineKind::kRow;
    }
    // df's own header; a file system a user named "Filesystem" still has
    // its row above.
    if (count >= 7 && tokens[0] == "Filesystem") return DfLineKind::kHeader;
    return DfLineKind::kRejected;
}

DfLineKind ParseUncheckedDfLine(const std::string& line, DfRow& row) {
    if (ParseDfLine(line, row)) return DfLineKind::kRow;
    const std::vector<std::string> tokens = Split(line, ' ');
    if (tokens.size() >= 7 && tokens[0] == "Filesystem") return DfLineKind::kHeader;
    return DfLineKind::kRejected;
}

bool ParseMountLine(const std::string& line, MountTableEntry& entry) {
    const std::vector<std::string> tokens = Split(line, ' ');
    if (tokens.size() < 3) return false;
    entry.device = DecodeMountField(tokens[0]);
    entry.mountPoint = DecodeMountField(tokens[1]);
    entry.fsType = tokens[2];
    return true;
}

bool IsMeasuredFileSystem(const MountTableEntry& entry) {
    if (kSkippedFsTypes.count(entry.fsType) != 0) return false;
    return StartsWith(entry.device, "/dev/");
}

MountRecord MakeMountRecord(const MountTableEntry& entry, const std::string& statLine) {
    int64_t totalBlocks = -1;
    int64_t freeBlocks = -1;
    int64_t blockSize = -1;
    for (const std::string& token : Split(statLine, ' ')) {
        const std::vector<std::string> pieces = Split(token, '=');
        if (pieces.size() < 2) continue;
        if (pieces[0] == "totalBlocks")
            totalBlocks = ParseInt64(pieces[1]);
        else if (pieces[0] == "freeBlocks")
            freeBlocks = ParseInt64(pieces[1]);
        else if (pieces[0] == "blockSize")
            blockSize = ParseInt64(pieces[1]);
    }
    MountRecord record;
    record.totalKb = WrappingMultiply(blockSize, totalBlocks) / 1024;
    record.availKb = WrappingMultiply(blockSize, freeBlocks) / 1024;
    record.usedKb = static_cast<int64_t>(static_cast<uint64_t>(record.totalKb) - static_cast<uint64_t>(record.availKb));
    record.mountPoint = entry.mountPoint;
    record.fsType = entry.fsType;
    record.device = entry.device;
    return record;
}
