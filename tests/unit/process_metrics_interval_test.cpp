// Process interval records: differences, totals of new processes, the
// ended-child rule and the executable hand-over, and the collector members
// that move the records between the pid tables.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "collectors/process_metrics.h"
#include "datacollector.h"
#include "process_metrics_test_util.h"
#include "scripted_collector.h"
#include "test_support.h"

namespace {

using proctest::OwnedRecord;
using proctest::RecordPtr;

// Checks how two samples of one process become an interval record and how the collector moves such
// records between its pid tables. The first tests call MakeProcessIntervalRecord on records of
// their own and walk this list of members, which are the ones written as differences. The
// fixture's tests put records into the old and new tables of a scripted collector and look up the
// result in the final table. A counter that is not in this list is passed over by the loops, so a
// new one has to be added here as well.
uint64_t ProcessRecord::*const kCounters[] = {&ProcessRecord::minflt,
                                              &ProcessRecord::cminflt,
                                              &ProcessRecord::majflt,
                                              &ProcessRecord::cmajflt,
                                              &ProcessRecord::utime,
                                              &ProcessRecord::stime,
                                              &ProcessRecord::cutime,
                                              &ProcessRecord::cstime,
                                              &ProcessRecord::delayacct_blkio_ticks,
                                              &ProcessRecord::guest_time,
                                              &ProcessRecord::rchar,
                                              &ProcessRecord::wchar,
                                              &ProcessRecord::syscr,
                                              &ProcessRecord::syscw,
                                              &ProcessRecord::read_bytes,
                                              &ProcessRecord::write_bytes,
                                              &ProcessRecord::cancelled_write_bytes};

// One counter at a time gets a value, so a result written to the wrong member shows up. The
// subtraction is unsigned: 100 - 160 gives 2^64 - 60, which is 18446744073709551556. A present
// value of 0 is the exception and gives 0 instead of wrapping.
TEST(ProcessIntervalTest, EachCounterIsADifferenceOrATotal) {
    struct Case {
        const char* name;
        bool isNew;
        uint64_t before;
        uint64_t now;
        uint64_t written;
    } cases[] = {
        {"difference", false, 100, 160, 60}, {"unchanged", false, 160, 160, 0},
        {"now zero", false, 160, 0, 0},      {"went down: wraps", false, 160, 100, 18446744073709551556ULL},
        {"from zero", false, 0, 5, 5},       {"new process: totals", true, 100, 160, 160},
    };
    for (const Case& c : cases) {
        for (uint64_t ProcessRecord::*counter : kCounters) {
            RecordPtr o = OwnedRecord();
            RecordPtr n = OwnedRecord();
            RecordPtr f = OwnedRecord();
            o.get()->*counter = c.before;
            n.get()->*counter = c.now;
            // A null baseline is what marks a process as new. The old record still holds 100 in
            // that case, so a result of 160 and not 60 proves that it was not used.
            MakeProcessIntervalRecord(*n, c.isNew ? nullptr : o.get(), 1700000000, "2024-03-01 10:00:00.5", *f);
            EXPECT_EQ(f.get()->*counter, c.written) << c.name;
            // No other counter picks the value up.
            for (uint64_t ProcessRecord::*other : kCounters) {
                if (other != counter) {
                    EXPECT_EQ(f.get()->*other, 0u) << c.name;
                }
            }
        }
    }
}

// The kernel adds the times of a child that was waited for to its parent's cutime and cstime, so
// the difference would contain the child's whole life. With the flag set on the old record both
// become 0, while the other counters, cminflt and cmajflt included, still give 25 - 10 = 15.
TEST(ProcessIntervalTest, AnEndedChildZeroesOnlyTheChildTimes) {
    RecordPtr o = OwnedRecord();
    RecordPtr n = OwnedRecord();
    RecordPtr f = OwnedRecord();
    for (uint64_t ProcessRecord::*counter : kCounters) {
        o.get()->*counter = 10;
        n.get()->*counter = 25;
    }
    o->childEnded = 1;
    MakeProcessIntervalRecord(*n, o.get(), 0, "", *f);
    for (uint64_t ProcessRecord::*counter : kCounters) {
        const bool childTime = counter == &ProcessRecord::cutime || counter == &ProcessRecord::cstime;
        EXPECT_EQ(f.get()->*counter, childTime ? 0u : 15u);
    }
    // The mark belongs to the old sample and is not handed on to the interval record.
    EXPECT_EQ(f->childEnded, 0u);
}

TEST(ProcessIntervalTest, IdentityAndGaugesAreCopiedAndTheRestIsFresh) {
    RecordPtr o = OwnedRecord();
    RecordPtr n = OwnedRecord();
    // Set on the new sample to show that the flag is not copied along with the identity fields.
    n->childEnded = 1;
    n->pid = 4242;
    n->ppid = 1;
    std::strcpy(n->comm, "(bash)");
    std::strcpy(n->state, "S");
    n->sampleTimeMs = 1700000000123ULL;
    n->num_threads = 3;
    n->vsize = 1000;
    n->rss = 200;
    n->rsslim = 9223372036854775808ULL;
    n->exit_signal = 17;
    std::strcpy(n->cmdline, "bash -l");
    std::strcpy(n->exe, "/usr/bin/bash");
    std::strcpy(n->package, "bash");
    n->recordTime = 5;
    std::strcpy(n->timestamp, "old");
    n->saved = 1;
    n->netNamespace = 4026532174ULL;
    n->otherNetNamespace = 1;
    std::strcpy(n->cgroup, "/docker/abc");
    // The gauges are never differences, even against a baseline.
    o->vsize = 5000;
    o->num_threads = 9;

    RecordPtr f = OwnedRecord();
    // With this filling, numbers are non-zero and texts have no terminator, so a checked field
    // that the function failed to write cannot pass by luck.
    std::memset(f.get(), 0x5a, sizeof(ProcessRecord));  // whatever the memory held before
    MakeProcessIntervalRecord(*n, o.get(), 1700000999, "2024-03-01 10:00:00.654321", *f);
    EXPECT_EQ(f->childEnded, 0u);
    EXPECT_EQ(f->pid, 4242u);
    EXPECT_EQ(f->ppid, 1);
    EXPECT_STREQ(f->comm, "(bash)");
    EXPECT_STREQ(f->state, "S");
    EXPECT_EQ(f->sampleTimeMs, 1700000000123ULL);
    EXPECT_EQ(f->num_threads, 3u);
    // Taken from the new sample as it is; a difference against the old 5000 would have wrapped.
    EXPECT_EQ(f->vsize, 1000u);
    EXPECT_EQ(f->rss, 200u);
    EXPECT_EQ(f->rsslim, 9223372036854775808ULL);
    EXPECT_EQ(f->exit_signal, 17);
    EXPECT_STREQ(f->cmdline, "bash -l");
    EXPECT_STREQ(f->exe, "/usr/bin/bash");
    // Unlike exe, the package is not copied from the sample but starts empty.
    EXPECT_STREQ(f->package, "");
    // The record time and the time stamp come from the arguments and not from the sample, which
    // holds 5 and "old".
    EXPECT_EQ(f->recordTime, 1700000999);
    EXPECT_STREQ(f->timestamp, "2024-03-01 10:00:00.654321");
    EXPECT_EQ(f->saved, 0u);
    EXPECT_EQ(f->netNamespace, 4026532174ULL);
    EXPECT_EQ(f->otherNetNamespace, 1u);
    EXPECT_STREQ(f->cgroup, "/docker/abc");
}

// The collector members over real tables, as the process step uses them.
class ProcessStepMembersTest : public ::testing::Test {
protected:
    // The raw pointer is only a shortcut to the collector that scripted holds, and it is null
    // until this has run.
    void SetUp() override {
        scripted.Initialize();
        collector = scripted.collector.get();
    }
    ScriptedCollector scripted;
    // Members are initialised in the order of declaration, so this has to stay below scripted,
    // whose dir it reads.
    CollectorParams params{scripted.dir};
    DataCollector* collector = nullptr;

    // The table keeps the pointer itself, so a test can go on reading the returned record to see
    // what the collector changed in it. cutime gets the same value as utime, which makes the
    // ended-child rule visible as two different results from equal input.
    ProcessRecord* Add(PidHashTable* table, uint32_t pid, int32_t ppid, uint64_t utime, const char* exe) {
        ProcessRecord* r = proctest::NewRecord();
        r->pid = pid;
        r->ppid = ppid;
        r->utime = utime;
        r->cutime = utime;
        std::strcpy(r->exe, exe);
        addNodeToHashTable(table, pid, r);
        return r;
    }
};

TEST_F(ProcessStepMembersTest, EndedProcessMarksItsParentInThePreviousSample) {
    PidHashTable* old = DataCollectorTestAccess::OldPidTable(*collector);
    ProcessRecord* parent = Add(old, 10, 1, 0, "");
    ProcessRecord* other = Add(old, 11, 1, 0, "");
    ProcessRecord* child = Add(old, 12, 10, 0, "");
    ProcessRecord* orphan = Add(old, 13, 999, 0, "");
    DataCollectorTestAccess::EndOfProcessProc(*collector, child);
    DataCollectorTestAccess::EndOfProcessProc(*collector, orphan);  // a parent not in the sample is left alone
    EXPECT_EQ(parent->childEnded, 1u);
    EXPECT_EQ(other->childEnded, 0u);
    EXPECT_EQ(child->childEnded, 0u);
}

TEST_F(ProcessStepMembersTest, IntervalRecordsGoToTheFinalTableAndTheFirstPathStays) {
    ProcessRecord* o =
        Add(DataCollectorTestAccess::OldPidTable(*collector), 20, 1, 100, "");  // its path was unreadable then
    o->childEnded = 1;
    std::strcpy(o->package, "pkg");
    ProcessRecord* n = Add(DataCollectorTestAccess::NewPidTable(*collector), 20, 1, 160, "/usr/bin/now");
    ProcessRecord* fresh = Add(DataCollectorTestAccess::NewPidTable(*collector), 21, 1, 160, "/usr/bin/fresh");

    const int64_t before = GetCurrentTimeSec();
    DataCollectorTestAccess::MakeFinalProcessMetrics(*collector, n, o, false);
    DataCollectorTestAccess::MakeFinalProcessMetrics(*collector, fresh, nullptr, true);

    ProcessRecord* f = findValueInHashTable(DataCollectorTestAccess::FinalPidTable(*collector), 20);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->utime, 60u);
    EXPECT_EQ(f->cutime, 0u);
    EXPECT_STREQ(f->exe, "/usr/bin/now");
    EXPECT_STREQ(f->package, "");
    EXPECT_GE(f->recordTime, before);
    EXPECT_LE(f->recordTime, GetCurrentTimeSec());
    EXPECT_TRUE(std::regex_match(f->timestamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,6})")))
        << f->timestamp;
    // The raw record takes the previous sample's path and package.
    EXPECT_STREQ(n->exe, "");
    EXPECT_STREQ(n->package, "pkg");

    ProcessRecord* g = findValueInHashTable(DataCollectorTestAccess::FinalPidTable(*collector), 21);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->utime, 160u);
    EXPECT_EQ(g->cutime, 160u);
    EXPECT_STREQ(fresh->exe, "/usr/bin/fresh");
}

}  // namespace
