// Interval records of the process collector: what one process did between
// two samples. Pure: the callers supply the clock readings.
#include <cstring>
#include <string>

#include "collectors/process_metrics.h"
#include "util.h"

namespace {

// The counters reported per interval; every other field is copied.
uint64_t ProcessRecord::*const kIntervalCounters[] = {&ProcessRecord::minflt,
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

// N is deduced from the destination array, so the bound cannot disagree with the field's size. A
// plain pointer as destination does not compile.
template <size_t N>
void CopyField(char (&destination)[N], const char* source) {
    CopyCString(destination, source, N);
}

}  // namespace

// Fills interval from latest and, if given, previous, and changes neither of them. Identity and
// gauges are copied as they stand now, while the fields in kIntervalCounters become totals or
// differences.
void MakeProcessIntervalRecord(const ProcessRecord& latest, const ProcessRecord* previous, int32_t recordTime,
                               const std::string& timestamp, ProcessRecord& interval) {
    // Clears what is not set below: childEnded, package and saved. The 0 in saved is what lets
    // WriteUnsavedProcessRecords pick the record up.
    std::memset(&interval, 0, sizeof interval);
    interval.pid = latest.pid;
    interval.ppid = latest.ppid;
    CopyField(interval.comm, latest.comm);
    CopyField(interval.state, latest.state);
    interval.sampleTimeMs = latest.sampleTimeMs;
    CopyField(interval.cmdline, latest.cmdline);
    // From here to rsslim the values are levels, not running counts, so a difference would have no
    // meaning: a process that stays at 4 threads reports 4, not 0.
    interval.num_threads = latest.num_threads;
    interval.vsize = latest.vsize;
    interval.rss = latest.rss;
    interval.rsslim = latest.rsslim;
    interval.exit_signal = latest.exit_signal;
    CopyField(interval.exe, latest.exe);
    interval.netNamespace = latest.netNamespace;
    interval.otherNetNamespace = latest.otherNetNamespace;
    CopyField(interval.cgroup, latest.cgroup);

    // With read_bytes at 5000 in the previous sample and 8192 now, the interval gets 3192. Without
    // a previous record it gets 8192.
    for (uint64_t ProcessRecord::*counter : kIntervalCounters) {
        const uint64_t now = latest.*counter;
        if (previous == nullptr) {
            interval.*counter = now;  // new since the last sample: its totals so far
        } else {
            // Unsigned: a counter that went down wraps to near 2^64.
            interval.*counter = now == 0 ? 0 : now - previous->*counter;
        }
    }
    // A parent's child times are not reported for an interval in which one
    // of its children ended.
    if (previous != nullptr && previous->childEnded != 0) {
        // Replaces the differences the loop has just stored, so this must come after it. The
        // kernel adds the whole lifetime of a child that was waited for to these two counters,
        // which would show as a jump: a child that used 500 ticks over an hour would add all 500
        // to this one interval.
        interval.cutime = 0;
        interval.cstime = 0;
    }

    // The time the interval record was made, as supplied by the caller, not the recordTime of the
    // raw sample.
    interval.recordTime = recordTime;
    CopyCString(interval.timestamp, timestamp.c_str(), kProcTimestampSize);
}

// Overwrites both fields of latest, even where previous holds an empty text. Repeated at each
// step, this carries the first recorded path forward from sample to sample.
void HandOverExe(ProcessRecord& latest, const ProcessRecord& previous) {
    CopyField(latest.package, previous.package);
    CopyField(latest.exe, previous.exe);
}

// The flag goes on the parent's record in the previous sample because MakeProcessIntervalRecord
// reads it from there. A parent that is not in that table, such as ppid 0, is skipped. Marking a
// parent that has ended too has no effect, since it gets no interval record.
void MarkParentOfEnded(PidHashTable* previousTable, const ProcessRecord& ended) {
    ProcessRecord* parent = findValueInHashTable(previousTable, static_cast<uint32_t>(ended.ppid));
    if (parent != nullptr) parent->childEnded = 1;
}
