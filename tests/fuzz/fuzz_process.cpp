// Process sampling: the script's output cut into pid sections, each filled
// into a record, made into an interval record (new, and against itself),
// kept in a pid table and written as the AIP block of AIPINFO elements.
#include <cstdlib>
#include <cstring>
#include <map>

#include "collectors/process_metrics.h"
#include "fuzz_support.h"
#include "qv_hash.h"

namespace {

const char kStamp[] = "2026-12-27 18:00:00.123";
// The same instant as kStamp, taken as UTC, in whole seconds. The millisecond value given to
// FillProcessRecord below is this number times 1000 plus 123, so change the three together.
const uint32_t kNow = 1798394400;

// Ties the pid table to a scope, so that it is released on the early return for an empty result as
// well as at the end.
struct TableOwner {
    PidHashTable* table = nullptr;
    TableOwner() { FUZZ_CHECK(createHashTableV2(&table), "no pid table"); }
    ~TableOwner() { releaseHashTable(table); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines = fuzz::Lines(fuzz::Bytes(data, size));
    TableOwner table;
    std::map<uint32_t, ProcessRecord> written;  // the interval record last stored per pid

    // The first callback runs for each pid section and does the checks on single records; the
    // table it fills is written and read back after parsing. The second callback ignores the text
    // it gets.
    ParseProcessSections(
        lines,
        [&](uint32_t pid, PidSections& sections) {
            ProcessRecord latest;
            std::memset(&latest, 0, sizeof latest);
            FillProcessRecord(latest, pid, sections, kNow, 1798394400123ULL, 4026531840LL);
            FUZZ_CHECK(latest.pid == pid,
                       "the record of pid " + std::to_string(pid) + " holds pid " + std::to_string(latest.pid));

            ProcessRecord same;
            std::memset(&same, 0, sizeof same);
            // With the record as its own predecessor, each counter is subtracted from itself: a
            // utime of 500 must give 0.
            MakeProcessIntervalRecord(latest, &latest, static_cast<int32_t>(kNow), kStamp, same);
            FUZZ_CHECK(
                same.utime == 0 && same.stime == 0 && same.minflt == 0 && same.rchar == 0 && same.write_bytes == 0,
                "a record differs from itself");

            // On the heap because the table is read after this callback has returned. The pointer
            // is handed to the table below and is not freed here.
            auto* interval = static_cast<ProcessRecord*>(std::calloc(1, sizeof(ProcessRecord)));
            FUZZ_CHECK(interval != nullptr, "calloc");
            // Without a predecessor there is nothing to subtract, so a utime of 500 must stay 500.
            MakeProcessIntervalRecord(latest, nullptr, static_cast<int32_t>(kNow), kStamp, *interval);
            FUZZ_CHECK(interval->utime == latest.utime && interval->rchar == latest.rchar,
                       "a new process's counters are not its totals");
            // A copy by value, independent of the table's record. A repeated pid overwrites its
            // entry, so two sections of pid 7 count as one record, the later one, and the table
            // must agree.
            written[pid] = *interval;
            addNodeToHashTable(table.table, pid, interval);
        },
        [](const std::string&) {});

    fuzz::MemFile file;
    const int32_t count = WriteUnsavedProcessRecords(file.get(), table.table);
    // A negative count also fails here, as the cast turns it into a huge number.
    FUZZ_CHECK(static_cast<size_t>(count) == written.size(),
               std::to_string(count) + " records written of " + std::to_string(written.size()));
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    // No records must mean no AIP block, and returning here keeps elements[0] below from being
    // read on an empty list.
    if (written.empty()) {
        FUZZ_CHECK(elements.empty(), "an AIP block without records");
        return 0;
    }
    fuzz::ExpectElements(elements, "AIP", 1);
    fuzz::ExpectElements(elements[0].children, "AIPINFO", written.size());
    std::vector<std::string> names;
    // Builds the 34 names AIP_0 to AIP_33.
    for (int i = 0; i <= 33; ++i) names.push_back("AIP_" + std::to_string(i));
    std::map<uint32_t, int> seen;
    for (const fuzz::Element& info : elements[0].children) {
        fuzz::ExpectAttributes(info, names);
        // Elements are matched by the pid they carry, so the table may write them in any order.
        const uint32_t pid =
            static_cast<uint32_t>(std::strtoul(fuzz::FindAttribute(info, "AIP_0")->c_str(), nullptr, 10));
        const auto record = written.find(pid);
        // Rejects an unknown pid and a second element for the same pid. With the equal counts
        // checked above, each stored pid appears exactly once.
        FUZZ_CHECK(record != written.end() && ++seen[pid] == 1, "AIPINFO of pid " + std::to_string(pid));
        const ProcessRecord& r = record->second;
        fuzz::ExpectValue(info, "AIP_2", std::to_string(r.ppid));
        fuzz::ExpectValue(info, "AIP_3", r.comm);
        fuzz::ExpectValue(info, "AIP_4", r.state);
        fuzz::ExpectValue(info, "AIP_9", std::to_string(r.utime));
        fuzz::ExpectValue(info, "AIP_27", r.cmdline);
        fuzz::ExpectValue(info, "AIP_29", r.timestamp);
        fuzz::ExpectValue(info, "AIP_30", r.exe);
        fuzz::ExpectValue(info, "AIP_32", r.cgroup);
    }
    return 0;
}
