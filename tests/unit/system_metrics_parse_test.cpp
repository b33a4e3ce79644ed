// The /proc parsers of the system sample, fed with files of real kernels and
// with hand-made edge cases.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "collectors/system_metrics.h"
#include "system_metrics_test_util.h"

namespace {

using sysmetrics_test::Lines;
using sysmetrics_test::NewSample;
using sysmetrics_test::ProcLines;
using sysmetrics_test::SampleOf;

// Feeds the lines of /proc/stat, meminfo, diskstats and net/dev to their parsers and checks the
// fields left in a SysInfo. Whole kernel fixtures go through SampleOf, single edge cases through
// the synthetic-edges files or literal lines. The parsers write into the sample they are given, so
// several tests first plant a value such as 42, 77 or 555 and then see whether it was overwritten
// or kept. kTwoPow53 is the limit up to which a double holds every integer exactly, which matters
// because counters are read as doubles.
const uint64_t kTwoPow53 = 9007199254740992ULL;

// The number ends at the first character strtod cannot use, so "12abc" gives 12, and a fraction is
// dropped. The double is then brought into range, since converting one outside the range of
// uint64_t is undefined: negative values and nan give 0, and anything from 2^64 up gives
// UINT64_MAX. UINT64_MAX itself takes that path, because as a double it rounds up to 2^64.
TEST(ParseCounterTest, FollowsStrtodAndNeverOverflows) {
    struct Case {
        const char* token;
        uint64_t value;
    } cases[] = {
        {"0", 0},
        {"4294967296", 4294967296ULL},
        {"12abc", 12},
        {"n/a", 0},
        {"", 0},
        {"9007199254740992", kTwoPow53},
        // Above 2^53 a double loses the lowest bits: 2^53 + 1 reads as 2^53.
        {"9007199254740993", kTwoPow53},
        {"18446744073709549568", 18446744073709549568ULL},  // largest double below 2^64
        {"18446744073709551615", UINT64_MAX},
        {"99999999999999999999999", UINT64_MAX},
        {"inf", UINT64_MAX},
        {"-5", 0},
        {"nan", 0},
        {"1e3", 1000},
        {"7.9", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCounter(c.token), c.value) << c.token;
}

// One row per kernel generation; the column counts of diskstats and the
// optional steal/guest and MemAvailable fields differ between them.
struct KernelCase {
    const char* machine;
    // In the order of the file: user, nice, system, idle, iowait, irq, softirq, steal, guest.
    // Columns an older kernel does not write are expected as 0.
    uint64_t cpu[9];
    // Expected twice, in the sample itself and in its memory section.
    uint64_t memTotal;
    // The parser leaves the field alone when the key is missing, so the expected 0 relies on
    // SampleOf starting from a zeroed sample.
    uint64_t memAvailable;  // 0: the file has none
    // In file order, and only the devices that take an entry; ram, loop and zram devices are left
    // out.
    std::vector<std::string> disks;
    // One number for each name in disks, read by the same index: 1 for a full line, 2 for the
    // short partition line of old kernels. Both lists must have the same length.
    std::vector<int> formats;
    // In file order without lo, which never takes an entry.
    std::vector<std::string> interfaces;
};

// Keeps the test names readable in ctest's listing.
void PrintTo(const KernelCase& k, std::ostream* os) { *os << k.machine; }

// Has no state of its own; each KernelCase row becomes a separate test, so one kernel can fail
// without hiding the others.
class KernelFixtureTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelFixtureTest, ParsesEverySection) {
    const KernelCase& k = GetParam();
    std::unique_ptr<SysInfo> s = SampleOf(k.machine);
    // Lined up in the same order as the expected row, so one loop compares all nine and a failure
    // names the column, counted from 1.
    const uint64_t cpu[9] = {s->cpuUser, s->cpuNice,    s->cpuSystem, s->cpuIdle, s->cpuIowait,
                             s->cpuIrq,  s->cpuSoftirq, s->cpuSteal,  s->cpuGuest};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cpu[i], k.cpu[i]) << "cpu counter " << i + 1;
    EXPECT_EQ(s->memTotal, k.memTotal);
    EXPECT_EQ(s->memory.memTotal, k.memTotal);
    EXPECT_EQ(s->memory.memAvailable, k.memAvailable);

    // Has to stop the test on a mismatch, because the loop below goes by the expected names and
    // would otherwise compare entries this read never filled.
    ASSERT_EQ(s->diskCount, k.disks.size());
    for (size_t d = 0; d < k.disks.size(); ++d) {
        EXPECT_STREQ(s->disks[d].name, k.disks[d].c_str());
        EXPECT_EQ(s->disks[d].format, k.formats[d]) << k.disks[d];
    }
    ASSERT_EQ(s->interfaceCount, k.interfaces.size());
    for (size_t n = 0; n < k.interfaces.size(); ++n) EXPECT_STREQ(s->interfaces[n].name, k.interfaces[n].c_str());
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelFixtureTest,
                         ::testing::Values(
                             // 2.6.18: eight CPU numbers (no guest), no MemAvailable, 7-column
                             // partitions, ram and loop devices, no blank after "eth0:".
                             KernelCase{"rhel5-2.6.18",
                                        {2255, 34, 2290, 22625563, 6290, 127, 456, 0, 0},
                                        4046788,
                                        0,
                                        {"sda", "sda1", "sda2", "dm-0", "dm-1", "fd0"},
                                        {1, 2, 2, 1, 1, 1},
                                        {"eth0", "sit0"}},
                             // 3.10: 14 columns; lo in the middle of the list.
                             KernelCase{"centos7-3.10",
                                        {1393280, 32966, 572056, 13343292, 6130, 0, 17875, 0, 0},
                                        7994496,
                                        5478644,
                                        {"sda", "sda1", "sda2", "sr0", "dm-0", "dm-1"},
                                        {1, 1, 1, 1, 1, 1},
                                        {"virbr0-nic", "eth0", "virbr0"}},
                             // 4.19: 18 columns (discards).
                             KernelCase{"debian10-4.19",
                                        {10132153, 290696, 3084719, 46828483, 16683, 0, 25195, 0, 0},
                                        2041040,
                                        1530164,
                                        {"vda", "vda1", "vda2", "vda5", "sr0"},
                                        {1, 1, 1, 1, 1},
                                        {"ens3"}},
                             // 5.15: 20 columns (flushes), loop and zram devices, nvme names.
                             KernelCase{"ubuntu22.04-5.15",
                                        {2542370, 1841, 692512, 98254613, 20375, 0, 33179, 0, 0},
                                        32617612,
                                        27046876,
                                        {"nvme0n1", "nvme0n1p1", "nvme0n1p2", "dm-0"},
                                        {1, 1, 1, 1},
                                        {"enp0s31f6", "wlp2s0", "docker0", "veth3f1c2a9"}}),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "debian10-4.19" becomes "debian10_4_19". Machine names that differ
                             // only in punctuation would collide.
                             std::string name = info.param.machine;
                             for (char& c : name) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(ParseProcStatTest, AggregateLineOnlyAndCountersPastAFullDouble) {
    std::unique_ptr<SysInfo> s = NewSample();
    ASSERT_TRUE(ParseProcStat(ProcLines("synthetic-edges", "stat"), *s));
    // The cpu0 line before the aggregate one is not taken.
    EXPECT_EQ(s->cpuUser, kTwoPow53);
    EXPECT_EQ(s->cpuNice, UINT64_MAX);
    EXPECT_EQ(s->cpuSystem, 12u);
    EXPECT_EQ(s->cpuIdle, 0u);
    // The largest double below 2^64 is still in range and must come through as it is, not as
    // UINT64_MAX.
    EXPECT_EQ(s->cpuIowait, 18446744073709549568ULL);
    EXPECT_EQ(s->cpuIrq, 0u);
    EXPECT_EQ(s->cpuSoftirq, 16u);  // strtod reads hexadecimal
    EXPECT_EQ(s->cpuSteal, 7u);
    EXPECT_EQ(s->cpuGuest, 8u);
}

TEST(ParseProcStatTest, MissingColumnsBecomeZeroAndNoAggregateLineFails) {
    std::unique_ptr<SysInfo> s = NewSample();
    // Planted so that the zeros below prove a write. The line has seven numbers, which fill user
    // to softirq, and the two missing columns are set to 0, where a short diskstats line leaves
    // its missing fields alone.
    s->cpuSteal = 99;
    s->cpuGuest = 99;
    ASSERT_TRUE(ParseProcStat({"cpu  1 2 3 4 5 6 7"}, *s));
    EXPECT_EQ(s->cpuSoftirq, 7u);
    EXPECT_EQ(s->cpuSteal, 0u);
    EXPECT_EQ(s->cpuGuest, 0u);

    struct Case {
        const char* name;
        // Only a line whose first token is exactly "cpu" counts, so "cpu0" and a "cpu" further
        // along the line must both be refused.
        Lines lines;
    } failures[] = {
        {"per-CPU lines only", {"cpu0 1 2 3 4 5 6 7 8 9", "cpu1 1 2 3 4 5 6 7 8 9", "intr 5"}},
        {"cpu is not the first token", {"  x cpu 1 2 3"}},
        {"an error text", {"cat: /proc/stat: Permission denied"}},
        {"nothing read", {}},
    };
    for (const Case& c : failures) {
        std::unique_ptr<SysInfo> t = NewSample();
        t->cpuUser = 42;
        EXPECT_FALSE(ParseProcStat(c.lines, *t)) << c.name;
        EXPECT_EQ(t->cpuUser, 42u) << c.name;  // the sample keeps what it had
    }
}

// The boot time comes with the counters it belongs to, from anywhere in the
// file; a sample without a cpu line keeps its own.
TEST(ParseProcStatTest, BootTimeOfTheSameRead) {
    struct Case {
        const char* name;
        Lines lines;
        bool parsed;
        // Expected after the call on a sample that started with 77. A parsed file without a usable
        // btime gives 0, which SameBoot takes as unknown, and only a failed parse leaves 77.
        uint64_t bootTime;
    } cases[] = {
        {"a real kernel", ProcLines("debian10-4.19", "stat"), true, 1616164820},
        {"btime before the cpu line", {"btime 1700000000", "cpu  1 2 3 4 5 6 7 8 9"}, true, 1700000000},
        {"the first btime counts", {"cpu  1 2 3 4", "btime 5", "btime 6"}, true, 5},
        {"no btime line", {"cpu  1 2 3 4 5 6 7 8 9", "ctxt 3"}, true, 0},
        {"a btime without a number", {"cpu  1 2 3 4", "btime"}, true, 0},
        {"btime but no cpu line", {"cpu0 1 2 3", "btime 1700000000"}, false, 77},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SysInfo> s = NewSample();
        // Neither 0 nor a boot time from the rows, so a field left alone can be told from one that
        // was reset.
        s->bootTime = 77;
        EXPECT_EQ(ParseProcStat(c.lines, *s), c.parsed) << c.name;
        EXPECT_EQ(s->bootTime, c.bootTime) << c.name;
    }
}

TEST(ParseProcMeminfoTest, EveryKeyReachesItsOwnField) {
    std::unique_ptr<SysInfo> s = NewSample();
    ASSERT_TRUE(ParseProcMeminfo(ProcLines("centos7-3.10", "meminfo"), *s));
    const SysMemInfo& m = s->memory;
    // The rows copy the values out of the sample, so the table has to come after the parse. The
    // key is only a label for failures. Names that contain one another have different figures in
    // this fixture, such as Active with 4276960 and Active(anon) with 1204756, so a loose match on
    // the key would show.
    struct Field {
        const char* key;
        uint64_t value;
        uint64_t expected;
    } fields[] = {
        {"MemTotal", m.memTotal, 7994496},
        {"MemFree", m.memFree, 252948},
        {"MemAvailable", m.memAvailable, 5478644},
        {"Buffers", m.buffers, 2116},
        {"Cached", m.cached, 5380724},
        {"SwapCached", m.swapCached, 336},
        {"Active", m.active, 4276960},
        {"Inactive", m.inactive, 2807700},
        {"Active(anon)", m.activeAnon, 1204756},
        {"Inactive(anon)", m.inactiveAnon, 518252},
        {"Active(file)", m.activeFile, 3072204},
        {"Inactive(file)", m.inactiveFile, 2289448},
        {"Unevictable", m.unevictable, 0},
        {"Mlocked", m.mlocked, 0},
        {"SwapTotal", m.swapTotal, 8257532},
        {"SwapFree", m.swapFree, 8255444},
        {"Dirty", m.dirty, 120},
        {"Writeback", m.writeback, 0},
        {"AnonPages", m.anonPages, 1701876},
        {"Mapped", m.mapped, 157684},
        {"Shmem", m.shmem, 21188},
        {"Slab", m.slab, 409516},
        {"KernelStack", m.kernelStack, 10640},
        {"PageTables", m.pageTables, 34852},
        {"Bounce", m.bounce, 0},
        {"WritebackTmp", m.writebackTmp, 0},
        {"CommitLimit", m.commitLimit, 12254780},
        {"Committed_AS", m.committedAs, 5017724},
        {"VmallocTotal", m.vmallocTotal, 34359738367ULL},
        {"VmallocUsed", m.vmallocUsed, 190952},
        {"VmallocChunk", m.vmallocChunk, 34359310332ULL},
        {"DirectMap4k", m.directMap4k, 253888},
        {"DirectMap2M", m.directMap2M, 8124416},
    };
    for (const Field& f : fields) EXPECT_EQ(f.value, f.expected) << f.key;
}

TEST(ParseProcMeminfoTest, MissingMemAvailableKeepsTheBufferValue) {
    std::unique_ptr<SysInfo> s = NewSample();
    s->memory.memAvailable = 777;  // what the buffer held from an older sample
    // A missing MemAvailable is no failure; old kernels do not write it, and the other figures are
    // still good.
    EXPECT_TRUE(ParseProcMeminfo(ProcLines("rhel5-2.6.18", "meminfo"), *s));
    EXPECT_EQ(s->memory.memAvailable, 777u);
    EXPECT_EQ(s->memory.cached, 3077720u);
    EXPECT_EQ(s->memory.swapCached, 0u);
}

TEST(ParseProcMeminfoTest, FailsWithoutBuffersCachedAndWriteback) {
    struct Case {
        const char* name;
        Lines lines;
        // True when at least one of Buffers, Cached and Writeback came with a number. The number
        // may be 0, but "Writeback:" with nothing behind it does not count, and SwapCached does
        // not pass for Cached.
        bool ok;
    } cases[] = {
        {"other keys only", {"MemTotal: 1000 kB", "MemFree: 10 kB", "SwapCached: 5 kB", "Writeback:"}, false},
        {"nothing read", {}, false},
        {"an error text", {"sudo: a password is required"}, false},
        {"Writeback alone suffices", {"Writeback: 0 kB"}, true},
        {"Cached alone suffices", {"Cached: 3 kB"}, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SysInfo> s = NewSample();
        EXPECT_EQ(ParseProcMeminfo(c.lines, *s), c.ok) << c.name;
    }
    // The figures of a failed read are still taken.
    std::unique_ptr<SysInfo> s = NewSample();
    // The result is ignored here, as the loop has already shown that this input fails; what
    // matters is which fields it filled.
    ParseProcMeminfo(cases[0].lines, *s);
    EXPECT_EQ(s->memTotal, 1000u);
    EXPECT_EQ(s->memory.swapCached, 5u);
    // The 5 of the SwapCached line must not land here.
    EXPECT_EQ(s->memory.cached, 0u);
}

TEST(ParseProcDiskstatsTest, ColumnsOfFullAndShortLines) {
    // 2.6.18: a 14-column disk and a 7-column partition.
    std::unique_ptr<SysInfo> old = SampleOf("rhel5-2.6.18");
    // In a 14-column line the eleven numbers after the device name fill the fields in the order
    // checked here.
    const SysDiskInfo& sda = old->disks[0];
    EXPECT_EQ(sda.readsCompleted, 87326u);
    EXPECT_EQ(sda.readsMerged, 10591u);
    EXPECT_EQ(sda.sectorsRead, 2983274u);
    EXPECT_EQ(sda.msReading, 486390u);
    EXPECT_EQ(sda.writesCompleted, 149806u);
    EXPECT_EQ(sda.writesMerged, 446826u);
    EXPECT_EQ(sda.sectorsWritten, 4772498u);
    EXPECT_EQ(sda.msWriting, 3461072u);
    EXPECT_EQ(sda.iosInProgress, 0u);
    EXPECT_EQ(sda.msDoingIo, 402570u);
    EXPECT_EQ(sda.weightedMsDoingIo, 3947469u);
    // A 7-column line has just four numbers: reads, sectors read, writes and sectors written. Its
    // second number, 508, is therefore sectorsRead, where a full line has readsMerged.
    const SysDiskInfo& sda1 = old->disks[1];
    EXPECT_EQ(sda1.readsCompleted, 254u);
    EXPECT_EQ(sda1.sectorsRead, 508u);
    EXPECT_EQ(sda1.writesCompleted, 34u);
    EXPECT_EQ(sda1.sectorsWritten, 68u);

    // 5.15: 20 columns, of which only 4 to 14 are read.
    std::unique_ptr<SysInfo> recent = SampleOf("ubuntu22.04-5.15");
    const SysDiskInfo& nvme = recent->disks[0];
    EXPECT_EQ(nvme.readsCompleted, 513471u);
    EXPECT_EQ(nvme.sectorsWritten, 52934498u);
    EXPECT_EQ(nvme.msDoingIo, 676844u);
    // Column 14, though the line goes on to column 20; counting back from the end of the line
    // would give a wrong figure on newer kernels.
    EXPECT_EQ(nvme.weightedMsDoingIo, 1317463u);
}

TEST(ParseProcDiskstatsTest, OddDevicesNamesAndNumbers) {
    std::unique_ptr<SysInfo> s = NewSample();
    // Fields a short line does not supply keep what the buffer held.
    for (SysDiskInfo& d : s->disks) {
        d.readsMerged = 555;
        d.msReading = 555;
        // An old name in every entry shows that a parsed name replaces it completely, even a
        // shorter one such as "sdz".
        std::strcpy(d.name, "stale");
    }
    ParseProcDiskstats(ProcLines("synthetic-edges", "diskstats"), *s);
    ASSERT_EQ(s->diskCount, 5u);  // zram0, ram0 and loop0 take no entry

    EXPECT_STREQ(s->disks[0].name, "sdz");
    EXPECT_EQ(s->disks[0].readsCompleted, kTwoPow53);
    EXPECT_EQ(s->disks[0].sectorsRead, UINT64_MAX);

    EXPECT_STREQ(s->disks[1].name, "vd&\"x'<y>");  // stored raw, escaped on writing
    EXPECT_EQ(s->disks[1].weightedMsDoingIo, 11u);
    EXPECT_STREQ(s->disks[2].name, "abcdefghijklmnopqrstuvwxyz01234");  // cut to 31

    const SysDiskInfo& hda1 = s->disks[3];
    // Counts as a short line, so it has no columns for merged reads and read time, and both keep
    // the planted 555.
    EXPECT_EQ(hda1.format, 2);
    EXPECT_EQ(hda1.readsCompleted, 12u);  // "12abc"
    EXPECT_EQ(hda1.sectorsRead, 0u);      // "n/a"
    EXPECT_EQ(hda1.writesCompleted, 5u);
    EXPECT_EQ(hda1.sectorsWritten, 6u);
    EXPECT_EQ(hda1.readsMerged, 555u);
    EXPECT_EQ(hda1.msReading, 555u);

    EXPECT_STREQ(s->disks[4].name, "sdb");  // a line of three columns
    // A device without any numbers still takes an entry and is treated as a short line.
    EXPECT_EQ(s->disks[4].format, 2);
}

TEST(ParseProcDiskstatsTest, LimitsAndEmptyReads) {
    Lines many;
    // Two more than the 128 entries a sample holds. The first 128 are kept in file order and the
    // rest dropped, so the last entry is sd127.
    for (int i = 0; i < 130; ++i)
        many.push_back("   8 " + std::to_string(i) + " sd" + std::to_string(i) + " 1 2 3 4 5 6 7 8 9 10 11");
    std::unique_ptr<SysInfo> s = NewSample();
    ParseProcDiskstats(many, *s);
    EXPECT_EQ(s->diskCount, 128u);
    EXPECT_STREQ(s->disks[127].name, "sd127");

    // A blank line names no device and takes no entry.
    ParseProcDiskstats({"", "   8 0 sda 1 2 3 4 5 6 7 8 9 10 11", "   "}, *s);
    // Each read starts again at entry 0 and sets the count anew, so it falls from 128 to 1 and
    // does not grow.
    EXPECT_EQ(s->diskCount, 1u);
    EXPECT_STREQ(s->disks[0].name, "sda");

    ParseProcDiskstats({}, *s);
    // An empty read is not an error here; the count of 0 is what marks the entries as no longer
    // valid.
    EXPECT_EQ(s->diskCount, 0u);
}

TEST(ParseProcNetDevTest, NamesCountersAndSkippedLines) {
    std::unique_ptr<SysInfo> s = NewSample();
    ParseProcNetDev(ProcLines("synthetic-edges", "net/dev"), *s);
    // The header lines and the line of nine numbers take no entry.
    ASSERT_EQ(s->interfaceCount, 5u);
    // Points into the sample, so it is good only as long as s lives.
    const SysNetInfo* n = s->interfaces;
    EXPECT_STREQ(n[0].name, "eth0");
    // Of the numbers after the colon, the first two are received bytes and packets, the ninth and
    // tenth the sent ones.
    EXPECT_EQ(n[0].rxBytes, kTwoPow53);
    EXPECT_EQ(n[0].rxPackets, 12u);
    EXPECT_EQ(n[0].txBytes, UINT64_MAX);
    EXPECT_EQ(n[0].txPackets, 34u);
    // Cut at the last colon: the alias keeps its name and its numbers.
    EXPECT_STREQ(n[1].name, "eth0:1");
    // Cutting at the first colon would give the name "eth0" and take the alias number 1 for the
    // received bytes.
    EXPECT_EQ(n[1].rxBytes, 100u);
    EXPECT_EQ(n[1].txPackets, 3u);
    EXPECT_STREQ(n[2].name, "a&b\"c'd<e>");
    EXPECT_STREQ(n[3].name, "abcdefghijklmnopqrstuvwxyz01234");
    EXPECT_STREQ(n[4].name, "tun0");
    EXPECT_EQ(n[4].rxBytes, 12u);
    EXPECT_EQ(n[4].rxPackets, 0u);
    EXPECT_EQ(n[4].txBytes, 0u);
    EXPECT_EQ(n[4].txPackets, 0u);

    // 2.6.18 wrote wide counters right after the colon.
    std::unique_ptr<SysInfo> old = SampleOf("rhel5-2.6.18");
    // With no blank after the colon, splitting on blanks alone would leave the name and this
    // number in one token.
    EXPECT_EQ(old->interfaces[0].rxBytes, 2641497313u);
    EXPECT_EQ(old->interfaces[0].rxPackets, 4294121u);
    EXPECT_EQ(old->interfaces[0].txBytes, 325845123u);
    EXPECT_EQ(old->interfaces[0].txPackets, 2123118u);
}

TEST(ParseNetDevLineTest, KeepsTheWholeName) {
    sysmetrics_test::Lines lines = ProcLines("synthetic-edges", "net/dev");
    NetDevLine line;
    // Index 5 is the place of the long name in the fixture, so a line added above it there has to
    // be matched here.
    ASSERT_TRUE(ParseNetDevLine(lines[5], line));
    // All 40 characters are kept in NetDevLine; the cut to 31 comes only when ParseProcNetDev
    // stores the name in a sample.
    EXPECT_EQ(line.name, "abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    EXPECT_EQ(line.txBytes, 8u);

    struct Case {
        const char* name;
        // Ten numbers are the least a line needs, since sent packets are the tenth. The line
        // without a name has exactly ten, so it is refused for the name alone.
        const char* text;
    } skipped[] = {
        {"loopback", "    lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
        {"first header", "Inter-|   Receive                                                |  Transmit"},
        {"nine numbers", "  eth0: 1 2 3 4 5 6 7 8 9"},
        {"nothing after the colon", "  eth0:"},
        {"no name", ":1 2 3 4 5 6 7 8 9 10"},
        {"empty", ""},
    };
    for (const Case& c : skipped) EXPECT_FALSE(ParseNetDevLine(c.text, line)) << c.name;
}

TEST(ParseProcNetDevTest, LimitAndEmptyRead) {
    // Starts with two header lines, which have no colon and must not use up any of the 128
    // entries.
    Lines many = {"Inter-|", " face |"};
    for (int i = 0; i < 130; ++i)
        many.push_back("veth" + std::to_string(i) + ": 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    std::unique_ptr<SysInfo> s = NewSample();
    ParseProcNetDev(many, *s);
    EXPECT_EQ(s->interfaceCount, 128u);
    // The last entry is veth127, so the headers took no place and veth128 and veth129 were
    // dropped.
    EXPECT_STREQ(s->interfaces[127].name, "veth127");
    ParseProcNetDev({}, *s);
    // As with the disks, an empty read sets the count back to 0, so interfaces of the read before
    // are not taken for current ones.
    EXPECT_EQ(s->interfaceCount, 0u);
}

}  // namespace
