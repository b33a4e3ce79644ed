// Disk occupancy from the machine's side: the input chooses mounted file
// systems (a source any user can name through FUSE, a mount point with
// blanks, control characters and shell characters, a type, the figures),
// the harness prints them as the kernel prints /proc/mounts and as df -PTh
// prints its rows, after a login banner and a header in one of several
// languages, and every file system must come back as its own AISDUINFO
// with its own fields, and from the mount table with its own source and
// mount point.
#include <set>

#include "collectors/disks_mounts.h"
#include "fuzz_support.h"
#include "util.h"

namespace {

const char kStamp[] = "2026-12-27 18:00:00.123";
const char* const kTypes[] = {"ext4", "xfs", "fuse.sshfs", "fuse", "cifs", "nfs4", "vfat", "btrfs"};
const char* const kSizes[] = {"0", "512", "1.0K", "20G", "5.0G", "14T", "976M", "2,5G"};
const char* const kHeaders[] = {
    "Filesystem     Type   Size  Used Avail Use% Mounted on",
    "Dateisystem    Typ    Größe Benutzt Verf. Verw% Eingehängt auf",
    "Sys. de fichiers Type Taille Utilisé Dispo Uti% Monté sur",
    "Filesystem     Type   Size  Used Avail Capacity Mounted on",
};

struct Mount {
    std::string source;
    std::string mountPoint;
    std::string type;
    std::string size, used, available, percent;
};

// What df's blank-separated text keeps of a field (that holds more than
// blanks).
std::string SingleBlanks(const std::string& text) {
    std::string out;
    for (const std::string& word : Split(text, ' ')) out += (out.empty() ? "" : " ") + word;
    return out;
}

// As df prints a field: a control character (a TAB, a line feed) as '?'.
std::string DfPrinted(const std::string& field) {
    std::string out = field;
    for (char& c : out) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return out;
}

std::string Text(fuzz::Reader& input, size_t limit) {
    std::string text = input.Piece();
    if (text.size() > limit) text.resize(limit);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader input(data, size);
    const uint8_t flags = input.Byte();
    std::vector<Mount> mounts = {{"/dev/sda1", "/", "ext4", "20G", "5.0G", "14G", "27%"}};
    std::set<std::string> points = {"/"};
    for (int n = input.Byte() % 6; n > 0; --n) {
        Mount m;
        // The source: anything a user may give fsname=.
        m.source = Text(input, 200);
        if (m.source.find_first_not_of(' ') == std::string::npos) m.source = "none";
        // The mount point: a folder of the user's, any name; a word ending
        // in "%" in it would make df's text ambiguous with a source that
        // forges columns, which no reading can undo.
        std::string name = Text(input, 100);
        // A CR at the end of df's line goes with its line end.
        for (char& c : name) {
            if (c == '/' || c == '\r') c = '_';
        }
        std::string point = "/home/u/" + (name.empty() ? std::string("m") : name);
        bool ambiguous = false;
        for (const std::string& word : Split(point, ' ')) ambiguous = ambiguous || word.back() == '%';
        if (ambiguous || !points.insert(SingleBlanks(DfPrinted(point))).second) continue;
        m.mountPoint = point;
        const uint8_t b = input.Byte();
        m.type = kTypes[b % 8];
        m.size = kSizes[(b / 8) % 8];
        m.used = kSizes[input.Byte() % 8];
        m.available = kSizes[input.Byte() % 8];
        m.percent = std::to_string(input.Byte() % 101) + "%";
        mounts.push_back(m);
    }

    std::string table = "proc /proc proc rw,nosuid 0 0\n";
    std::string df;
    for (int i = 0; i < flags % 3; ++i) df += "Welcome to the build host\n";
    df += std::string(kHeaders[(flags / 4) % 4]) + "\n";
    for (const Mount& m : mounts) {
        table += fuzz::KernelEscaped(m.source) + " " + fuzz::KernelEscaped(m.mountPoint) + " " + m.type +
                 " rw,relatime 0 0\n";
        df += DfPrinted(m.source) + "     " + m.type + "  " + m.size + "  " + m.used + "   " + m.available + " " +
              m.percent + " " + DfPrinted(m.mountPoint) + "\n";
    }

    // The mount table gives each file system back as it was mounted.
    const std::vector<std::string> tableLines = fuzz::Lines(table);
    for (size_t i = 0; i < mounts.size(); ++i) {
        MountTableEntry entry;
        FUZZ_CHECK(ParseMountLine(tableLines[i + 1], entry), "mount line " + fuzz::Printable(tableLines[i + 1]));
        FUZZ_CHECK(entry.device == mounts[i].source && entry.mountPoint == mounts[i].mountPoint &&
                       entry.fsType == mounts[i].type,
                   "the mount table gives " + fuzz::Printable(entry.device) + " on " +
                       fuzz::Printable(entry.mountPoint) + " for " + fuzz::Printable(mounts[i].source));
    }

    const std::set<std::string> mountPoints = DfMountPoints(tableLines);
    std::vector<DfRow> rows;
    for (const std::string& line : fuzz::Lines(df)) {
        DfRow row;
        if (ParseCheckedDfLine(line, mountPoints, row) == DfLineKind::kRow) rows.push_back(row);
    }
    FUZZ_CHECK(rows.size() == mounts.size(),
               std::to_string(rows.size()) + " df rows of " + std::to_string(mounts.size()) + " file systems in " +
                   fuzz::Printable(df) + " with the mount table " + fuzz::Printable(table));
    fuzz::MemFile file;
    for (size_t i = 0; i < rows.size(); ++i) {
        const DfRow& r = rows[i];
        const Mount& m = mounts[i];
        FUZZ_CHECK(r.fileSystem == SingleBlanks(DfPrinted(m.source)) && r.type == m.type && r.size == m.size &&
                       r.used == m.used && r.available == m.available && r.usePercent == m.percent &&
                       r.mountPoint == SingleBlanks(DfPrinted(m.mountPoint)),
                   "the row of " + fuzz::Printable(m.source) + " on " + fuzz::Printable(m.mountPoint) + " reads " +
                       fuzz::Printable(r.fileSystem) + " | " + r.type + " | " + r.size + " | " + r.usePercent + " | " +
                       fuzz::Printable(r.mountPoint));
        WriteAisDuInfo(file.get(), r, kStamp);
    }
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    fuzz::ExpectElements(elements, "AISDUINFO", rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        fuzz::ExpectValue(elements[i], "AISDU_1", rows[i].fileSystem);
        fuzz::ExpectValue(elements[i], "AISDU_5", rows[i].usePercent);
        fuzz::ExpectValue(elements[i], "AISDU_6", rows[i].mountPoint);
    }
    return 0;
}
