// Interval records made from two samples: differences, copies, pairing of
// devices by name and the record maker of the collector.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "collectors/system_metrics.h"
#include "datacollector.h"
#include "scripted_collector.h"
#include "system_metrics_test_util.h"
#include "test_support.h"

namespace {

using sysmetrics_test::CountOf;
using sysmetrics_test::NewSample;
using sysmetrics_test::SampleOf;

void SetInterface(SysInfo& s, uint32_t n, const char* name, uint64_t rx, uint64_t tx) {
    std::strcpy(s.interfaces[n].name, name);
    s.interfaces[n].rxBytes = rx;
    s.interfaces[n].rxPackets = rx / 10;
    s.interfaces[n].txBytes = tx;
    s.interfaces[n].txPackets = tx / 10;
}

void SetDisk(SysDiskInfo& d, const char* name, uint64_t base) {
    std::strcpy(d.name, name);
    d.format = 1;
    d.readsCompleted = base + 1;
    d.sectorsRead = base + 2;
    d.sectorsWritten = base + 3;
    d.weightedMsDoingIo = base + 4;
}

TEST(MakeIntervalRecordTest, DifferencesOfTwoRealSamples) {
    std::unique_ptr<SysInfo> before = SampleOf("debian10-4.19");
    std::unique_ptr<SysInfo> after = SampleOf("debian10-4.19-60s-later");
    std::unique_ptr<SysInfo> r = NewSample();
    r->memTotal = 31;  // not part of a record: the save takes the latest sample's
    std::vector<std::string> warnings;
    MakeIntervalRecord(*after, *before, "2024-03-01 10:01:00.5", *r, warnings);

    EXPECT_TRUE(warnings.empty());
    const uint64_t cpu[9] = {r->cpuUser, r->cpuNice,    r->cpuSystem, r->cpuIdle, r->cpuIowait,
                             r->cpuIrq,  r->cpuSoftirq, r->cpuSteal,  r->cpuGuest};
    const uint64_t expected[9] = {350, 0, 130, 5640, 5, 0, 2, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(cpu[i], expected[i]) << "cpu counter " << i + 1;
    EXPECT_EQ(r->memTotal, 31u);
    EXPECT_STREQ(r->timestamp, "2024-03-01 10:01:00.5");

    // Memory figures are levels, copied as read.
    EXPECT_EQ(r->memory.memFree, 150012u);
    EXPECT_EQ(r->memory.dirty, 112u);
    EXPECT_EQ(r->memory.memTotal, 2041040u);
    EXPECT_STREQ(r->memory.timestamp, "2024-03-01 10:01:00.5");

    ASSERT_EQ(r->diskCount, 5u);
    const SysDiskInfo& vda = r->disks[0];
    EXPECT_STREQ(vda.name, "vda");
    EXPECT_EQ(vda.format, 1);
    EXPECT_EQ(vda.readsCompleted, 0u);
    EXPECT_EQ(vda.writesCompleted, 66u);
    EXPECT_EQ(vda.writesMerged, 24u);
    EXPECT_EQ(vda.sectorsWritten, 800u);
    EXPECT_EQ(vda.msWriting, 113u);
    EXPECT_EQ(vda.msDoingIo, 52u);
    EXPECT_EQ(vda.weightedMsDoingIo, 2797125u);  // as last read, not a difference
    EXPECT_STREQ(vda.timestamp, "2024-03-01 10:01:00.5");
    EXPECT_EQ(r->disks[4].sectorsRead, 0u);

    ASSERT_EQ(r->interfaceCount, 1u);
    const SysNetInfo& ens3 = r->interfaces[0];
    EXPECT_STREQ(ens3.name, "ens3");
    EXPECT_EQ(ens3.rxBytes, 30000u);
    EXPECT_EQ(ens3.rxPackets, 100u);
    EXPECT_EQ(ens3.txBytes, 10000u);
    EXPECT_EQ(ens3.txPackets, 70u);
    EXPECT_STREQ(ens3.timestamp, "2024-03-01 10:01:00.5");
}

TEST(MakeIntervalRecordTest, CountersThatWentDownWrap) {
    std::unique_ptr<SysInfo> before = NewSample();
    std::unique_ptr<SysInfo> after = NewSample();
    before->cpuIdle = 1000;
    after->cpuIdle = 10;  // a reboot between the samples
    before->diskCount = after->diskCount = 1;
    SetDisk(before->disks[0], "sda", 100);
    SetDisk(after->disks[0], "sda", 0);
    before->interfaceCount = after->interfaceCount = 1;
    SetInterface(*before, 0, "eth0", UINT64_MAX, 5);
    SetInterface(*after, 0, "eth0", 4, 5);
    std::unique_ptr<SysInfo> r = NewSample();
    std::vector<std::string> warnings;
    MakeIntervalRecord(*after, *before, "t", *r, warnings);
    EXPECT_EQ(r->cpuIdle, UINT64_MAX - 989);
    EXPECT_EQ(r->disks[0].sectorsRead, UINT64_MAX - 99);
    EXPECT_EQ(r->interfaces[0].rxBytes, 5u);  // UINT64_MAX -> 4 is five steps
    EXPECT_EQ(r->interfaces[0].txBytes, 0u);
}

TEST(MakeIntervalRecordTest, InterfacesArePairedByNameAndIndexMismatchesWarn) {
    std::unique_ptr<SysInfo> before = NewSample();
    std::unique_ptr<SysInfo> after = NewSample();
    before->interfaceCount = 2;
    SetInterface(*before, 0, "eth0", 1000, 2000);
    SetInterface(*before, 1, "eth1", 500, 600);
    after->interfaceCount = 2;
    SetInterface(*after, 0, "eth1", 800, 700);
    SetInterface(*after, 1, "eth2", 30, 40);
    std::unique_ptr<SysInfo> r = NewSample();
    std::vector<std::string> warnings;
    MakeIntervalRecord(*after, *before, "t", *r, warnings);

    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Warning: Network mistmatch eth1 != eth0");
    EXPECT_EQ(warnings[1], "Warning: Network mistmatch eth2 != eth1");
    EXPECT_EQ(warnings[2], "Warning: 1 interface(s) without counters in the previous sample left out of this record.");
    // eth1 against its own previous counters, not against eth0's.
    EXPECT_STREQ(r->interfaces[0].name, "eth1");
    EXPECT_EQ(r->interfaces[0].rxBytes, 300u);
    EXPECT_EQ(r->interfaces[0].rxPackets, 30u);
    EXPECT_EQ(r->interfaces[0].txBytes, 100u);
    // eth2 is new: no counters to take its interval from, so it waits for
    // the next record.
    EXPECT_EQ(r->interfaceCount, 1u);
}

TEST(MakeIntervalRecordTest, DisksArePairedByNameOnlyAmongValidEntries) {
    std::unique_ptr<SysInfo> before = NewSample();
    std::unique_ptr<SysInfo> after = NewSample();
    before->diskCount = 1;
    SetDisk(before->disks[0], "sda", 100);
    SetDisk(before->disks[1], "sdb", 50);  // left over from an older read
    after->diskCount = 2;
    SetDisk(after->disks[0], "sdb", 70);  // sdb appeared before sda
    SetDisk(after->disks[1], "sda", 110);
    std::unique_ptr<SysInfo> r = NewSample();
    std::vector<std::string> warnings;
    MakeIntervalRecord(*after, *before, "t", *r, warnings);

    // sdb was no valid entry of the previous read: left out, not reported
    // with its counters since boot.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Warning: 1 disk(s) without counters in the previous sample left out of this record."});
    ASSERT_EQ(r->diskCount, 1u);
    EXPECT_STREQ(r->disks[0].name, "sda");
    EXPECT_EQ(r->disks[0].readsCompleted, 10u);
    EXPECT_EQ(r->disks[0].sectorsWritten, 10u);
    EXPECT_EQ(r->disks[0].weightedMsDoingIo, 114u);
}

// One lost read of diskstats and net/dev: the sample after it has every
// device again, and none may carry its counters since boot as an interval.
TEST(MakeIntervalRecordTest, AfterAnEmptyReadNoDeviceReportsItsCountersSinceBoot) {
    std::unique_ptr<SysInfo> t0 = SampleOf("debian10-4.19");
    std::unique_ptr<SysInfo> lost = SampleOf("debian10-4.19");
    lost->diskCount = 0;
    lost->interfaceCount = 0;
    std::unique_ptr<SysInfo> t2 = SampleOf("debian10-4.19-60s-later");
    ASSERT_GT(t2->diskCount, 0u);
    ASSERT_GT(t2->interfaceCount, 0u);
    std::unique_ptr<SysInfo> r = NewSample();
    std::vector<std::string> warnings;
    MakeIntervalRecord(*lost, *t0, "t1", *r, warnings);
    EXPECT_EQ(r->diskCount, 0u);
    EXPECT_EQ(r->interfaceCount, 0u);
    warnings.clear();
    MakeIntervalRecord(*t2, *lost, "t2", *r, warnings);
    EXPECT_EQ(r->diskCount, 0u);
    EXPECT_EQ(r->interfaceCount, 0u);
    EXPECT_EQ(warnings.back(), "Warning: " + std::to_string(t2->interfaceCount) +
                                   " interface(s) without counters in the previous sample left out of this record.");
    // The record after that is a one-minute interval again.
    MakeIntervalRecord(*t2, *t2, "t3", *r, warnings);
    EXPECT_EQ(r->diskCount, t2->diskCount);
    EXPECT_EQ(r->interfaceCount, t2->interfaceCount);
}

TEST(MakeIntervalRecordTest, LongTimestampsAreCutAndUnwrittenEntriesKept) {
    std::unique_ptr<SysInfo> before = NewSample();
    std::unique_ptr<SysInfo> after = NewSample();
    before->diskCount = 1;
    SetDisk(before->disks[0], "sda", 0);
    after->diskCount = 1;
    SetDisk(after->disks[0], "sda", 0);
    std::unique_ptr<SysInfo> r = NewSample();
    std::strcpy(r->disks[1].name, "old");
    std::vector<std::string> warnings;
    MakeIntervalRecord(*after, *before, "2024-03-01 10:01:00.123456789012", *r, warnings);
    EXPECT_STREQ(r->timestamp, "2024-03-01 10:01:00.123456789");
    EXPECT_EQ(std::strlen(r->disks[0].timestamp), 29u);
    EXPECT_STREQ(r->disks[1].name, "old");
}

TEST(SameBootTest, OnlyABootTimeMovedPastItsJitterIsARestart) {
    struct Case {
        uint64_t previous, current;
        bool same;
    } cases[] = {
        {1616164820, 1616164820, true},  {1616164820, 1616164821, true},  {1616164820, 1616164818, true},
        {1616164820, 1616164823, false}, {1616164820, 1616251220, false}, {1616251220, 1616164820, false},
        {0, 1616164820, true},           {1616164820, 0, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SysInfo> previous = NewSample();
        std::unique_ptr<SysInfo> current = NewSample();
        previous->bootTime = c.previous;
        current->bootTime = c.current;
        EXPECT_EQ(SameBoot(*current, *previous), c.same) << c.previous << " -> " << c.current;
    }
}

// The collector's record maker: slots, the time stamp, the log. The
// records before come from cycles on a fixture machine's answers.
class MakeFinalSystemMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        c.AnswerSystemFiles("debian10-4.19");
        c.Initialize();
        c.AnswerSystemFiles("debian10-4.19-60s-later");
    }
    // Records of cycles a minute apart, each with its own time stamp.
    void TakeRecords(int count) {
        for (int i = 0; i < count; ++i) {
            c.clock.Set(60 * (i + 1));
            c.TakeIntervalRecord();
        }
    }
    ScriptedCollector c;
    CollectorParams params{c.dir};
    DataCollector* collector = c.collector.get();
};

TEST_F(MakeFinalSystemMetricsTest, WritesTheSlotOfTheCountAndLogsMismatches) {
    TakeRecords(3);
    ASSERT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 3u);
    SysInfo& previous = DataCollectorTestAccess::PreviousSample(*collector);
    SysInfo& current = DataCollectorTestAccess::CurrentSample(*collector);
    previous = *NewSample();
    current = *NewSample();
    previous.interfaceCount = current.interfaceCount = 1;
    SetInterface(previous, 0, "eth0", 10, 10);
    SetInterface(current, 0, "eth1", 25, 10);
    current.cpuUser = 7;
    c.clock.Set(0);
    collector->MakeFinalSystemMetrics();

    const SysInfo& record = DataCollectorTestAccess::IntervalRecord(*collector, 3);
    EXPECT_EQ(record.cpuUser, 7u);
    EXPECT_EQ(record.interfaceCount, 0u);  // eth1 is new: left out
    // "%Y-%m-%d %H:%M:%S." and unpadded microseconds.
    const std::string stamp = record.timestamp;
    ASSERT_GE(stamp.size(), 21u);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], ' ');
    EXPECT_EQ(stamp[19], '.');
    EXPECT_STREQ(record.memory.timestamp, record.timestamp);
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 3u);  // the cycle counts, not the maker
    EXPECT_TRUE(LogHas(params["pathToLogs"] + "log.txt", "Warning: Network mistmatch eth1 != eth0"));
}

TEST_F(MakeFinalSystemMetricsTest, StoresNothingWhenAllElevenSlotsAreTaken) {
    TakeRecords(kSysInfoSlots);
    ASSERT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), static_cast<uint32_t>(kSysInfoSlots));
    std::vector<std::string> stamps;
    for (int i = 0; i < kSysInfoSlots; ++i)
        stamps.push_back(DataCollectorTestAccess::IntervalRecord(*collector, i).timestamp);
    DataCollectorTestAccess::CurrentSample(*collector).cpuUser = 5;
    c.clock.Set(0);
    collector->MakeFinalSystemMetrics();
    for (int i = 0; i < kSysInfoSlots; ++i) {
        EXPECT_EQ(DataCollectorTestAccess::IntervalRecord(*collector, i).timestamp, stamps[i]) << i;
        EXPECT_NE(stamps[i], i + 1 < kSysInfoSlots ? stamps[i + 1] : std::string()) << i;
    }
}

// A sample after a restart (counters from zero, a new btime) makes no record
// of differences against the sample before it: nothing is stored or counted,
// one line says why, and the next sample of the new boot makes a record
// again. A counter that wrapped within one boot still gives its unsigned
// difference.
TEST_F(MakeFinalSystemMetricsTest, NoRecordAcrossARestart) {
    const std::string log = params["pathToLogs"] + "log.txt";
    TakeRecords(2);
    ASSERT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 2u);
    const std::string oldRecord = DataCollectorTestAccess::IntervalRecord(*collector, 2).timestamp;
    DataCollectorTestAccess::PreviousSample(*collector) = *SampleOf("debian10-4.19");
    DataCollectorTestAccess::CurrentSample(*collector) = *SampleOf("debian10-4.19-rebooted");
    c.clock.Set(600);
    EXPECT_FALSE(collector->MakeFinalSystemMetrics());
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecord(*collector, 2).timestamp, oldRecord) << "the slot is not written";
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 2u);
    EXPECT_TRUE(LogHas(log,
                       "The boot time changed from 1616164820 to 1616251220: the machine was restarted between "
                       "the two samples, and no interval record is made of them."));

    DataCollectorTestAccess::PreviousSample(*collector) = DataCollectorTestAccess::CurrentSample(*collector);
    DataCollectorTestAccess::CurrentSample(*collector).cpuUser += 150;
    DataCollectorTestAccess::CurrentSample(*collector).cpuIdle += 5000;
    EXPECT_TRUE(collector->MakeFinalSystemMetrics());
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecord(*collector, 2).cpuUser, 150u);
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecord(*collector, 2).cpuIdle, 5000u);

    // One boot, the user counter past its top: the difference wraps, as it
    // always did.
    DataCollectorTestAccess::PreviousSample(*collector).cpuUser = UINT64_MAX - 9;
    DataCollectorTestAccess::CurrentSample(*collector).cpuUser = 20;
    EXPECT_TRUE(collector->MakeFinalSystemMetrics());
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecord(*collector, 2).cpuUser, 30u);
    EXPECT_EQ(CountOf(ReadFile(log), "The boot time changed"), 1);
}

}  // namespace
