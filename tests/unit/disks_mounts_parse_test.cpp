// Disk occupancy: df lines, the mount table, stat figures and the exact
// text of the AISDUINFO, AISLSBLK_INFO and AISMOUNTSINFO elements.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "collectors/disks_mounts.h"
#include "test_support.h"
#include "util.h"

namespace {

using Lines = std::vector<std::string>;

// A fixed time stamp, so that whole elements can be compared as exact text; it comes back as
// AISDU_7, AISLSBLK_2 or AISMOUNTS_2.
const char kTs[] = "2024-03-05 10:00:00.123456";

Lines Fixture(const std::string& relative) { return ReadAllLines(FixturePath(relative), 40000); }

// Counts matches that do not overlap, as the search goes on behind the last match: "aa" is found
// once in "aaa". The needle must not be empty, or the position would never advance and the loop
// would not end.
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// Joins the seven fields so that one comparison covers the whole row and a failure prints all of
// it. An empty field still shows: a row without a mount point ends in "|".
std::string DfText(const DfRow& r) {
    return r.fileSystem + "|" + r.type + "|" + r.size + "|" + r.used + "|" + r.available + "|" + r.usePercent + "|" +
           r.mountPoint;
}

// The percentage is what places the columns, since names and mount points may hold blanks. In
// "//srv/my share cifs 2.0T 1.0T 1.0T 50% /mnt/x" the four fields before 50% are type, size, used
// and available, what precedes them is the name and what follows 50% is the mount point. Runs of
// blanks inside either come out as one blank.
TEST(DfLine, SplitsNameColumnsAndMountPoint) {
    struct Case {
        const char* line;
        const char* expected;  // "" when the line is skipped
    } cases[] = {
        {"/dev/sda1 ext4 20G 5.0G 14G 27% /", "/dev/sda1|ext4|20G|5.0G|14G|27%|/"},
        {"/dev/sdb1      ext4    98G   61G   33G  66% /mnt/my disk", "/dev/sdb1|ext4|98G|61G|33G|66%|/mnt/my disk"},
        {"//srv/my share cifs 2.0T 1.0T 1.0T 50% /mnt/x", "//srv/my share|cifs|2.0T|1.0T|1.0T|50%|/mnt/x"},
        {"//srv/a   b   c cifs 1T 1T 0 100% /mnt/a  b", "//srv/a b c|cifs|1T|1T|0|100%|/mnt/a b"},
        // Eight fields without a percentage: the last five are the columns
        // after the type, and no mount point is left.
        {"a b ext4 1G 1G 0 - /m", "a b|1G|1G|0|-|/m|"},
        {"Filesystem     Type   Size  Used Avail Use% Mounted on", ""},
        {"Filesystem Type Size Used Avail Capacity /", ""},
        {"/dev/sda1 ext4 20G 5.0G 14G 27%", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        DfRow row;
        const bool parsed = ParseDfLine(c.line, row);
        EXPECT_EQ(parsed, c.expected[0] != '\0') << c.line;
        // For a skipped line the test asks nothing of the row, so its fields are compared after a
        // successful parse alone.
        if (parsed) {
            EXPECT_EQ(DfText(row), c.expected) << c.line;
        }
    }
}

// A line is a row only when its columns parse as df prints them and its
// mount point is in the mount table; a file system name may look like a
// whole row (FUSE's fsname= lets any user choose it).
TEST(CheckedDfLine, OnlyRowsOfMountedFileSystems) {
    const std::set<std::string> mounts = DfMountPoints(
        {"/dev/sda1 / ext4 rw 0 0", "/dev/sdb1 /mnt/my\\040\\040disk ext4 rw 0 0",
         "//srv/my\\040share /mnt/x cifs rw 0 0",
         "fake\\040ext4\\040100G\\04050G\\04050G\\04050%\\040/ /home/u/m fuse.x rw 0 0",
         "/dev/sdz9 /data\\011tab ext4 rw 0 0", "/dev/sdy1 /mnt/line\\012feed\\040b ext4 rw 0 0", "short"});
    struct Case {
        const char* line;
        DfLineKind kind;
        const char* expected;  // the row when kind is kRow
    } cases[] = {
        {"/dev/sda1 ext4 20G 5.0G 14G 27% /", DfLineKind::kRow, "/dev/sda1|ext4|20G|5.0G|14G|27%|/"},
        {"/dev/sdb1      ext4    98G   61G   33G  66% /mnt/my  disk", DfLineKind::kRow,
         "/dev/sdb1|ext4|98G|61G|33G|66%|/mnt/my disk"},
        {"//srv/my share cifs 2.0T 1.0T 1.0T 50% /mnt/x", DfLineKind::kRow,
         "//srv/my share|cifs|2.0T|1.0T|1.0T|50%|/mnt/x"},
        {"/dev/sdz9 ext4 1,5G 0 1,5G 0% /data\ttab", DfLineKind::kRow, "/dev/sdz9|ext4|1,5G|0|1,5G|0%|/data\ttab"},
        // df prints a control character of a mount point as '?'.
        {"/dev/sdz9 ext4 1,5G 0 1,5G 0% /data?tab", DfLineKind::kRow, "/dev/sdz9|ext4|1,5G|0|1,5G|0%|/data?tab"},
        {"/dev/sdy1 ext4 1G 0 1G 0% /mnt/line?feed  b", DfLineKind::kRow, "/dev/sdy1|ext4|1G|0|1G|0%|/mnt/line?feed b"},
        {"/dev/sdy1 ext4 1G 0 1G 0% /mnt/line?feedb", DfLineKind::kRejected, ""},
        {"/dev/sdz9 ext4 1G 0 1G 0% /data?ta", DfLineKind::kRejected, ""},
        // The forged columns lead nowhere the mount table knows; the real
        // ones after them do.
        {"fake ext4 100G 50G 50G 50% / fuse.x 1.0K 512 512 50% /home/u/m", DfLineKind::kRow,
         "fake ext4 100G 50G 50G 50% /|fuse.x|1.0K|512|512|50%|/home/u/m"},
        {"/dev/sdz9 ext4 900G 899G 1G 100% / fuse.x 1.0K 512 512 50% /home/u/m", DfLineKind::kRow,
         "/dev/sdz9 ext4 900G 899G 1G 100% /|fuse.x|1.0K|512|512|50%|/home/u/m"},
        {"/dev/sdz9 ext4 900G 899G 1G 100% /nowhere", DfLineKind::kRejected, ""},
        {"Filesystem     Type   Size  Used Avail Use% Mounted on", DfLineKind::kHeader, ""},
        {"Dateisystem    Typ    Größe Benutzt Verf. Verw% Eingehängt auf", DfLineKind::kRejected, ""},
        {"Sys. de fichiers Type Taille Utilisé Dispo Uti% Monté sur", DfLineKind::kRejected, ""},
        {"Welcome to the build host", DfLineKind::kRejected, ""},
        {"/dev/sda1 ext4 20G 5.0G 14G 27x /", DfLineKind::kRejected, ""},
        {"/dev/sda1 ext4 20Q5 5.0G 14G 27% /", DfLineKind::kRejected, ""},
        {"/dev/sda1 ext4 20G 5.G 14G 27% /", DfLineKind::kRejected, ""},
        {"a b ext4 1G 1G 0 - /", DfLineKind::kRejected, ""},
        {"", DfLineKind::kRejected, ""},
    };
    for (const Case& c : cases) {
        DfRow row;
        EXPECT_EQ(ParseCheckedDfLine(c.line, mounts, row), c.kind) << c.line;
        if (c.kind == DfLineKind::kRow) {
            EXPECT_EQ(DfText(row), c.expected) << c.line;
        }
    }
}

// Rows of an ordinary machine come out exactly as before.
TEST(CheckedDfLine, OrdinaryRowsAreTheUncheckedOnes) {
    const std::set<std::string> mounts = DfMountPoints(Fixture("ubuntu22.04-5.15/proc/mounts"));
    const Lines lines = Fixture("ubuntu22.04-5.15/df/df-PTh.txt");
    int rows = 0;
    for (const std::string& line : lines) {
        DfRow checked;
        DfRow plain;
        const bool parsed = ParseDfLine(line, plain);
        const DfLineKind kind = ParseCheckedDfLine(line, mounts, checked);
        // The one line of this listing that the unchecked parser refuses is its heading, so the
        // checked parser must call it that and not merely reject it.
        if (!parsed) {
            EXPECT_EQ(kind, DfLineKind::kHeader) << line;
            continue;
        }
        // Two rows of the fixture name mount points its mount table lacks.
        if (kind != DfLineKind::kRow) {
            // These two rows parse without the check and fail with it. Any other row lost to the
            // check fails the test here.
            EXPECT_TRUE(plain.mountPoint == "/mnt/\"q\"" || plain.mountPoint == "/run/user/1000") << line;
            continue;
        }
        ++rows;
        EXPECT_EQ(DfText(checked), DfText(plain)) << line;
    }
    // The listing has eight rows and two are excused above, which leaves six. Without this count
    // an empty listing, or a check that refused too much, could pass unnoticed.
    EXPECT_EQ(rows, 6);
}

// The same DfRow serves all lines, so a field left over from the row before would show up in the
// exact text. The heading does not parse and writes no element.
TEST(DfLine, FixtureOutputGivesExactElements) {
    MemFile out;
    DfRow row;
    for (const std::string& line : Fixture("ubuntu22.04-5.15/df/df-PTh.txt")) {
        if (ParseDfLine(line, row)) WriteAisDuInfo(out.get(), row, kTs);
    }
    const std::string ts = kTs;
    // Builds the expected element. The type is the last parameter but is written as AISDU_8 ahead
    // of the time stamp in AISDU_7. Values are inserted as given, so callers pass them already
    // escaped, such as "&amp;" for "&".
    auto element = [&ts](const char* fs, const char* size, const char* used, const char* avail, const char* pct,
                         const char* mp, const char* type) {
        return std::string("\n\t<AISDUINFO AISDU_1 = \"") + fs + "\" AISDU_2 = \"" + size + "\" AISDU_3 = \"" + used +
               "\" AISDU_4 = \"" + avail + "\" AISDU_5 = \"" + pct + "\" AISDU_6 = \"" + mp + "\" AISDU_8 = \"" + type +
               "\" AISDU_7 = \"" + ts + "\" ></AISDUINFO>";
    };
    EXPECT_EQ(out.Text(), element("tmpfs", "392M", "1.6M", "390M", "1%", "/run", "tmpfs") +
                              element("/dev/sda1", "20G", "5.0G", "14G", "27%", "/", "ext4") +
                              element("tmpfs", "2.0G", "0", "2.0G", "0%", "/dev/shm", "tmpfs") +
                              element("/dev/sda15", "105M", "6.1M", "99M", "6%", "/boot/efi", "vfat") +
                              element("/dev/sdb1", "98G", "61G", "33G", "66%", "/mnt/my disk", "ext4") +
                              element("//srv/my share", "2.0T", "1.0T", "1.0T", "50%", "/mnt/x", "cifs") +
                              element("//srv/a b &amp; c", "1.0T", "1.0T", "0", "100%", "/mnt/&quot;q&quot;", "cifs") +
                              element("tmpfs", "392M", "76K", "392M", "1%", "/run/user/1000", "tmpfs"));
}

TEST(MountTable, MeasuresOnlyBlockDeviceFileSystemsDecodingEscapes) {
    std::vector<std::string> measured;
    MountTableEntry entry;
    for (const std::string& line : Fixture("ubuntu22.04-5.15/proc/mounts")) {
        // The next line reads the entry, so a line that does not parse ends the test rather than
        // letting it judge what an earlier line left there.
        ASSERT_TRUE(ParseMountLine(line, entry)) << line;
        if (IsMeasuredFileSystem(entry)) measured.push_back(entry.device + " " + entry.mountPoint + " " + entry.fsType);
    }
    // tmpfs, proc, cgroup2 (no /dev/ device), nfs4 and fuse.lxcfs stay out;
    // a file system mounted twice is measured twice.
    EXPECT_EQ(measured,
              (std::vector<std::string>{"/dev/sda1 / ext4", "/dev/sda15 /boot/efi vfat", "/dev/sdb1 /mnt/my disk ext4",
                                        "/dev/sda1 /var/lib/docker ext4", "/dev/loop0 /snap/core20/1891 squashfs"}));
}

// A mount line needs at least device, mount point and type. The device below is /dev/x throughout,
// so the type alone decides whether a file system is measured.
TEST(MountTable, ListedTypesAndShortLines) {
    MountTableEntry entry;
    EXPECT_FALSE(ParseMountLine("/dev/sda1 /", entry));
    EXPECT_FALSE(ParseMountLine("", entry));
    for (const char* type :
         {"autofs",   "proc",   "subfs",      "debugfs", "devpts",     "fusectl", "mqueue", "rpc_pipefs",
          "sysfs",    "devfs",  "kernfs",     "ignore",  "nfs",        "smbfs",   "cifs",   "tmpfs",
          "devtmpfs", "cgroup", "securityfs", "lxcfs",   "fuse.lxcfs", "vboxsf",  "pstore"}) {
        ASSERT_TRUE(ParseMountLine(std::string("/dev/x /m ") + type + " rw 0 0", entry));
        EXPECT_FALSE(IsMeasuredFileSystem(entry)) << type;
    }
    // These types are not on the list, and the comparison minds upper and lower case, so TMPFS is
    // measured. The nfs4 and cgroup2 mounts of the fixture stay out because of their device, not
    // their type.
    for (const char* type : {"nfs4", "cgroup2", "xfs", "TMPFS"}) {
        ASSERT_TRUE(ParseMountLine(std::string("/dev/x /m ") + type + " rw 0 0", entry));
        EXPECT_TRUE(IsMeasuredFileSystem(entry)) << type;
    }
    // Only complete octal escapes are decoded.
    ASSERT_TRUE(ParseMountLine("/dev/x /a\\134b\\011c\\04 ext4", entry));
    // \134 is 1*64 + 3*8 + 4 = 92, the backslash, and \011 is 9, the tab. The decoded backslash is
    // not read again together with the "b" after it, and \04 has two digits, so it stays as
    // written.
    EXPECT_EQ(entry.mountPoint, "/a\\b\tc\\04");
}

// Kilobytes are blocks times block size over 1024: 5127839 * 4096 / 1024 = 20511356 in total and
// 3622208 * 4096 / 1024 = 14488832 available. Used is the difference, 6022524, and 29.36 percent
// is cut to 29. The available figure comes from freeBlocks; freeTotalBlocks has no part in it.
TEST(MountRecordFromStat, SizesUsedAndElement) {
    struct Case {
        const char* statLine;
        // A missing block size acts like -1: 5127839 * -1 / 1024 is -5007.6, cut towards zero to
        // -5007. A value that is no number does not stick, so the later totalBlocks=100 counts and
        // gives 100 * 4096 / 1024 = 400.
        int64_t total, avail, used;
        const char* element;  // the text from AISDU_2 to AISDU_6
    } cases[] = {
        {"totalBlocks=5127839 freeTotalBlocks=3884351 freeBlocks=3622208 blockSize=4096", 20511356, 14488832, 6022524,
         "AISDU_2 = \"20511356k\" AISDU_3 = \"6022524k\" AISDU_4 = \"14488832k\" AISDU_5 = \"29%\" "},
        // Without the block size the figures turn negative: no percentage.
        {"totalBlocks=5127839 freeTotalBlocks=3884351 freeBlocks=3622208", -5007, -3537, -1470,
         "AISDU_2 = \"-5007k\" AISDU_3 = \"-1470k\" AISDU_4 = \"-3537k\" "},
        {"", 0, 0, 0, "AISDU_2 = \"0k\" AISDU_3 = \"0k\" AISDU_4 = \"0k\" "},
        {"totalBlocks=abc freeBlocks=0 blockSize=4096 totalBlocks=100", 400, 0, 400,
         "AISDU_2 = \"400k\" AISDU_3 = \"400k\" AISDU_4 = \"0k\" AISDU_5 = \"100%\" "},
        {"totalBlocks=3 freeBlocks==1 blockSize=1024", 3, 1, 2,
         "AISDU_2 = \"3k\" AISDU_3 = \"2k\" AISDU_4 = \"1k\" AISDU_5 = \"66%\" "},
    };
    const MountTableEntry entry{"/dev/sdb1", "/mnt/\"my\" disk", "ext4"};
    for (const Case& c : cases) {
        const MountRecord record = MakeMountRecord(entry, c.statLine);
        EXPECT_EQ(record.totalKb, c.total) << c.statLine;
        EXPECT_EQ(record.availKb, c.avail) << c.statLine;
        EXPECT_EQ(record.usedKb, c.used) << c.statLine;
        MemFile out;
        // This overload writes the sizes with a "k" and leaves AISDU_5 out altogether when the
        // total is zero or negative, which also avoids a division by zero.
        WriteAisDuInfo(out.get(), record, kTs);
        EXPECT_EQ(out.Text(), std::string("\n\t<AISDUINFO AISDU_1 = \"/dev/sdb1\" ") + c.element +
                                  "AISDU_6 = \"/mnt/&quot;my&quot; disk\" AISDU_8 = \"ext4\" AISDU_7 = \"" + kTs +
                                  "\" ></AISDUINFO>")
            << c.statLine;
    }
}

TEST(MountRecordFromStat, AbsurdFiguresStayWellFormed) {
    const MountTableEntry entry{"/dev/x", "/", "ext4"};
    // The total is 1 and the available figure -9000000000000000, so used is 9000000000000001 and
    // the percentage about 9 * 10^17, far beyond an int. The product of blocks and block size,
    // about -9.2 * 10^18, still just fits into 64 bits.
    const MountRecord record = MakeMountRecord(entry, "totalBlocks=1 freeBlocks=-9000000000000000 blockSize=1024");
    MemFile out;
    WriteAisDuInfo(out.get(), record, kTs);
    // The percentage is held at the int range rather than cut undefinedly.
    EXPECT_NE(out.Text().find("AISDU_5 = \"2147483647%\" "), std::string::npos) << out.Text();
}

TEST(LineCopyElements, LsblkAndMountstatsKeepEveryLine) {
    // One plain line, one empty line and one with UTF-8 tree characters and markup: the empty line
    // must still give an element, the tree characters pass through unchanged, and quotes,
    // ampersands and angle brackets are escaped.
    const Lines lsblk = {"NAME MAJ:MIN", "", "└─sdb1 8:17 /mnt/\"x\" & <y>"};
    MemFile lsblkOut;
    WriteLsblkLines(lsblkOut.get(), lsblk, kTs);
    const std::string ts = kTs;
    EXPECT_EQ(lsblkOut.Text(),
              "\n\t<AISLSBLK_INFO AISLSBLK_1 = \"NAME MAJ:MIN\" AISLSBLK_2 = \"" + ts + "\" ></AISLSBLK_INFO>" +
                  "\n\t<AISLSBLK_INFO AISLSBLK_1 = \"\" AISLSBLK_2 = \"" + ts + "\" ></AISLSBLK_INFO>" +
                  "\n\t<AISLSBLK_INFO AISLSBLK_1 = \"└─sdb1 8:17 /mnt/&quot;x&quot; &amp; &lt;y&gt;\" AISLSBLK_2 = \"" +
                  ts + "\" ></AISLSBLK_INFO>");

    const Lines listing = Fixture("ubuntu22.04-5.15/lsblk/lsblk.txt");
    // Pins the size of the fixture first, so that the count of elements below is measured against
    // a known number of lines.
    ASSERT_EQ(listing.size(), 8u);
    MemFile listingOut;
    WriteLsblkLines(listingOut.get(), listing, kTs);
    // Counts opening tags: the closing tag starts with "</" and does not match.
    EXPECT_EQ(CountOf(listingOut.Text(), "<AISLSBLK_INFO "), 8);
    // Trailing blanks of a disk without mount point stay in the value.
    EXPECT_NE(listingOut.Text().find("AISLSBLK_1 = \"sda       8:0    0   20G  0 disk \" "), std::string::npos);
    EXPECT_NE(listingOut.Text().find("AISLSBLK_1 = \"└─sdb1    8:17   0  100G  0 part /mnt/my disk\" "),
              std::string::npos);

    const Lines stats = Fixture("ubuntu22.04-5.15/proc/1/mountstats");
    ASSERT_EQ(stats.size(), 16u);
    MemFile statsOut;
    WriteMountStatsLines(statsOut.get(), stats, kTs);
    const std::string text = statsOut.Text();
    // The expected start runs on into the second element, which shows that nothing is written
    // between two elements.
    EXPECT_TRUE(StartsWith(text,
                           "\n\t<AISMOUNTSINFO AISMOUNTS_1 = \"device sysfs mounted on /sys with fstype sysfs\" "
                           "AISMOUNTS_2 = \"" +
                               ts + "\" ></AISMOUNTSINFO>\n\t<AISMOUNTSINFO "))
        << text;
    // Tabs of the NFS lines stay as they are.
    EXPECT_NE(text.find("AISMOUNTS_1 = \"\tage:\t86412\" "), std::string::npos);
    // The empty line after the NFS statistics is an element of its own.
    EXPECT_NE(text.find("\n\t<AISMOUNTSINFO AISMOUNTS_1 = \"\" AISMOUNTS_2 = \"" + ts + "\" ></AISMOUNTSINFO>"),
              std::string::npos);
    EXPECT_EQ(CountOf(text, "<AISMOUNTSINFO "), static_cast<int>(stats.size()));

    // Without lines nothing at all is written, unlike an empty line, which gives an element with
    // an empty value.
    MemFile none;
    WriteLsblkLines(none.get(), {}, kTs);
    EXPECT_EQ(none.Text(), "");
}

}  // namespace
