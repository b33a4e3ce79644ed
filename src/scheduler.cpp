// Initialization of a collector and the collection cycle that runs the due
// events of its event table.
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "random_source.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;

// The first due time of an event that is not simply one period on.
constexpr int64_t kOnePeriodOn = -1;
constexpr int64_t kLongPast = 0;

struct EventDefinition {
    Event event;
    const char* name;
    int64_t period;
    int64_t firstNext;  // kOnePeriodOn, kLongPast (due at the first cycle) or a time
};

// One line an event, in the order of the enum, in which the table is built.
constexpr EventDefinition kEvents[] = {
    {Event::PerfMetricCollection, "perf_metric_collection", 60, kLongPast},
    {Event::ConnectionCollection, "connection_collection", 300, kLongPast},
    {Event::SysConfigCollection, "sys_config_collection", 43200, kLongPast},
    {Event::PerfMetricSave, "perf_metric_save", 300, 120},
    {Event::DiskOccupancyCollection, "disk_occupancy_collection", 3600, kLongPast},
    {Event::NfsActivityCollection, "nfs_activity_collection", 300, kLongPast},
    {Event::PidInfoCollection, "pid_info_collection", 3600, kLongPast},
    {Event::CompressFiles, "compress_files", 300, kOnePeriodOn},
    {Event::ThirdPartyStatus, "third_party_status", 300, kLongPast},
    {Event::ScanConnections, "scan_connections", 1800, kLongPast},
    {Event::DockerPidCollection, "docker_pid_collection", 300, kLongPast},
};

constexpr bool EveryEventInItsPlace() {
    size_t i = 0;
    for (const EventDefinition& definition : kEvents) {
        if (static_cast<size_t>(definition.event) != i++) return false;
    }
    return i == static_cast<size_t>(Event::Count);
}
static_assert(EveryEventInItsPlace(), "kEvents holds every event once, in the order of the enum");

const int64_t kStoppedDelay = 300;
}  // namespace

int64_t ComputeNextEventTimes(const std::map<std::string, ScheduleEntry>& events) {
    int64_t earliest = GetCurrentTimeSec() + 1000000;
    for (const auto& event : events) {
        if (event.second.next < earliest) earliest = event.second.next;
    }
    return earliest;
}

int DueAgainAfterClockStep(std::map<std::string, ScheduleEntry>& events, int64_t now, int64_t* backSeconds) {
    // A schedule never reaches more than one period ahead of the clock it was
    // made with. Made before the clock went back, it would wait out the whole
    // step; the event's last run is then of unknown age, so it runs now.
    int count = 0;
    *backSeconds = 0;
    for (auto& event : events) {
        ScheduleEntry& entry = event.second;
        if (entry.scheduledAt <= now) continue;
        if (entry.scheduledAt - now > *backSeconds) *backSeconds = entry.scheduledAt - now;
        entry.next = now;
        entry.scheduledAt = now;
        ++count;
    }
    return count;
}

const char* EventName(Event event) { return kEvents[static_cast<size_t>(event)].name; }

void DataCollector::BuildEventTable() {
    for (const EventDefinition& event : kEvents) {
        ScheduleEntry entry;
        entry.period = event.period;
        entry.Schedule(GetCurrentTimeSec());
        eventMap[event.name] = entry;
    }
    // Long past, so that all but compress_files (and perf_metric_save, at
    // 120) are due at the first cycle.
    for (const EventDefinition& event : kEvents) {
        if (event.firstNext != kOnePeriodOn) eventMap[event.name].next = event.firstNext;
    }
}

bool DataCollector::Initialization() {
    try {
        runner.BeginCall();
        missingFacts = InitialFacts();
        const bool hostKeyCut = !Answered([this] { runner.AcceptHostKey(); });
        SeedRandom(static_cast<uint32_t>(GetCurrentTimeSec()));
        LOG_MSG("== Initialization.", uuid);
        TidyAtStart();
        connectionState.connectionTimedOut = false;
        toolPaths.useAlternateDf = false;

        BuildEventTable();

        missingFacts.os = !DetectOs(inventory.osInfo);
        LOG_MSG("Detected OS name: " + inventory.osInfo.id + " name_long: " + inventory.osInfo.prettyName, uuid);

        LOG_MSG("Allocating memory for hash tables.", uuid);
        // A second initialisation keeps the tables it already has.
        for (PidHashTable** table :
             {&processMetrics.pidTableA, &processMetrics.pidTableB, &processMetrics.finalPidTable}) {
            if (*table == nullptr && !createHashTableV2(table)) return false;
        }
        LOG_MSG("Allocating memory for hash tables is done.", uuid);

        for (char* buffer : {systemMetrics.sys_info_last_update_time, systemMetrics.sysdisk_info_last_update_time,
                             systemMetrics.sys_networking_info_last_update_time}) {
            CopyCString(buffer, "0001-01-01 00:00:00.000000", 30);
        }
        systemMetrics.currentSample = &systemMetrics.sampleStoreA;
        systemMetrics.previousSample = &systemMetrics.sampleStoreB;

        // Either run records the key.
        missingFacts.hostKey = !Answered([this] { runner.AcceptHostKey(); }) && hostKeyCut;
        // A stop meets the sample at one of its polls: it was not read whole.
        missingFacts.firstSample = !GetSystemMetrics(*systemMetrics.currentSample) || StopFlagIsSet();
        missingFacts.toolPaths = !Answered([this] { SetFullCmdPaths(); });
        missingFacts.cpuInfo = !GetCpuInfo();

        processMetrics.newPidTable = processMetrics.pidTableA;
        processMetrics.oldPidTable = processMetrics.pidTableB;
        missingFacts.processTable = !GetProcessMetrics();

        startTime = GetTimeString(2);

        const double quotient = static_cast<double>(eventMap[EventName(Event::PerfMetricSave)].period) /
                                static_cast<double>(eventMap[EventName(Event::PerfMetricCollection)].period);
        if (quotient > 11.0) {
            LOG_MSG("Perf metric array is not large enough.", uuid);
            return false;
        }
        systemMetrics.lastHourlySaveTime = 0;
        LOG_MSG("== Initialization is done.", uuid);
        return true;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
        return false;
    }
}

void DataCollector::FindMissingInitialFacts() {
    InitialFacts& missing = missingFacts;
    const struct {
        bool missing;
        const char* name;
    } facts[] = {
        {missing.hostKey, "the host key"},
        {missing.firstSample, "the first system sample"},
        {missing.os, "the OS"},
        {missing.toolPaths, "the tool paths"},
        {missing.cpuInfo, "the CPU description"},
        {missing.processTable, "the first process table"},
    };
    std::string names;
    for (const auto& fact : facts) {
        if (fact.missing) names += (names.empty() ? "" : ", ") + std::string(fact.name);
    }
    // A stopped collector runs nothing; the first call after the stop looks.
    if (names.empty() || StopFlagIsSet()) return;
    LOG_MSG("Looking again for what the initialization could not find: " + names + ".", uuid);
    // The host key first, as in the initialisation; then the sample: a
    // machine that still refuses it stops the collector, as at any sample.
    // The tool paths come before the process table, whose script and
    // namespaces depend on them.
    if (missing.hostKey) missing.hostKey = !Answered([this] { runner.AcceptHostKey(); });
    if (missing.firstSample) {
        missing.firstSample = !GetSystemMetrics(*systemMetrics.currentSample) || StopFlagIsSet();
    }
    if (missing.os) {
        missing.os = !DetectOs(inventory.osInfo);
        if (!missing.os) {
            LOG_MSG("Detected OS name: " + inventory.osInfo.id + " name_long: " + inventory.osInfo.prettyName, uuid);
        }
    }
    if (missing.toolPaths) missing.toolPaths = !Answered([this] { SetFullCmdPaths(); });
    if (missing.cpuInfo) missing.cpuInfo = !GetCpuInfo();
    if (missing.processTable) missing.processTable = !GetProcessMetrics();
}

namespace {

// The values one cycle shares among its steps.
struct Cycle {
    int64_t now;                // the clock, read once: every due check and rescheduling uses it
    std::string stepTimestamp;  // taken once, for every saver but the connection saver
};

// Every log line of the cycle names CollectAndSaveData, whichever helper writes it.
void CycleLog(const DataCollector& c, const std::string& message, int line) {
    Log(message, "CollectAndSaveData", kLogSourceFile, line, c.Uuid());
}

// A stop poll: true when the stop flag is set, and the cycle then ends at
// once. CheckStopFlag closes the data file itself when it finds the flag.
bool StopPolled(DataCollector& c) {
    if (!c.CheckStopFlag()) return false;
    CycleLog(c, "The function is stopped.", __LINE__);
    return true;
}

// An event missing from the table (no initialisation yet) is never due.
bool IsDue(const std::map<std::string, ScheduleEntry>& events, Event name, int64_t now) {
    const auto event = events.find(EventName(name));
    return event != events.end() && now >= event->second.next;
}

// The work of a step; false when a stop poll inside it found the flag set.
using StepWork = bool (*)(DataCollector&, const Cycle&);

bool CompressStep(DataCollector& c, const Cycle&) {
    c.CompressDataFiles();
    return true;
}

bool SystemSampleStep(DataCollector& c, const Cycle&) {
    // The last sample becomes the previous one; the new one is read into
    // the store the previous one leaves, so that the interval record is
    // made of the two.
    const bool taken = c.TakeSystemSample();
    // A sample without CPU or memory figures sets the stop flag itself, so
    // that no interval record is made of it.
    if (StopPolled(c)) return false;
    // Nor of a cut one; the step stays due.
    if (!taken) return true;
    // The count is also the slot of the next record. With all eleven slots
    // taken the record maker stores nothing, and this increment takes the
    // count past the last slot back to 0: the waiting records and the new
    // one are dropped together (only when saves are missed). Samples on two
    // sides of a restart make no record, and nothing is counted.
    if (c.MakeFinalSystemMetrics()) c.CountIntervalRecord();
    return true;
}

bool SaveSystemMetricsStep(DataCollector& c, const Cycle& cycle) {
    // An hour since the last hourly save makes this one hourly too.
    const bool hourly = c.HourlySaveDue(cycle.now);
    c.SaveSystemMetrics(cycle.stepTimestamp, hourly);
    return true;
}

bool SystemConfigStep(DataCollector& c, const Cycle& cycle) {
    // An exception out of the inventory ends this step only; the cycle goes on.
    try {
        c.GetAndSaveCpuInfo(cycle.stepTimestamp);
        if (StopPolled(c)) return false;
        c.GetAndSaveSystemConfigData(cycle.stepTimestamp);
        if (StopPolled(c)) return false;
    } catch (const std::exception& e) {
        CycleLog(c, std::string("Exception = ") + e.what(), __LINE__);
    }
    return true;
}

bool DiskOccupancyStep(DataCollector& c, const Cycle& cycle) {
    c.GetAndSaveDiskOccupancyData(cycle.stepTimestamp);
    return true;
}

bool NfsStep(DataCollector& c, const Cycle& cycle) {
    c.GetAndSaveNfsInfo(cycle.stepTimestamp);
    return true;
}

bool ProcessStep(DataCollector& c, const Cycle&) {
    if (!c.IsElementEnabled("AIPINFO", false)) return true;
    c.CollectProcessStep();
    return !StopPolled(c);
}

bool ConnectionStep(DataCollector& c, const Cycle&) {
    // A sample reads ss, then netstat when ss listed nothing, and keeps the
    // connections it had when neither listed any.
    if (!c.SampleConnections()) {
        // Our own SSH session is a connection of every good sample: none at
        // all means the runs failed. Ending every known connection now would
        // make the next sample report them all as new; it compares with the
        // last good one instead, and this sample writes no connection
        // element at all.
        CycleLog(c, "No connection list was read. The connection state is kept and no connection is written.",
                 __LINE__);
        return true;
    }
    // Its own time stamp, later than the step timestamp: the sample ends
    // after the step began.
    c.SaveConnectionDataToFile(GetTimeString(2));
    return true;
}

// Where a step polls the stop flag.
enum StopPoll : unsigned {
    kNoPoll = 0,
    kPollBeforeReschedule = 1,  // a stop found there leaves the event due
    kPollBeforeWork = 2,
    kPollAfterWork = 4,
};

struct CycleStep {
    Event event;
    const char* logLine;  // nullptr: the step logs nothing
    unsigned polls;       // StopPoll bits
    StepWork work;        // nullptr: the step only reschedules its event
};

// Due when reached: each is checked just before it runs.
const CycleStep kLeadingSteps[] = {
    {Event::CompressFiles, "Time to compress data files.", kNoPoll, CompressStep},
    {Event::PerfMetricCollection, "Time to collect system metrics.", kPollBeforeWork, SystemSampleStep},
};

// Due as decided all at one point, after the leading steps. third_party_status,
// scan_connections and docker_pid_collection keep their places in the
// event table and their periods, but no collector is attached to them: they
// only move on (docker_pid_collection with a stop poll).
const CycleStep kSteps[] = {
    {Event::PerfMetricSave, "Time to save system metrics.", kPollAfterWork, SaveSystemMetricsStep},
    {Event::SysConfigCollection, "Time to collect system config.", kPollAfterWork, SystemConfigStep},
    {Event::DiskOccupancyCollection, "Time to collect disk occupancy.", kPollBeforeReschedule | kPollAfterWork,
     DiskOccupancyStep},
    {Event::NfsActivityCollection, "Time to collect nfs activity.", kPollBeforeReschedule | kPollAfterWork, NfsStep},
    {Event::ScanConnections, nullptr, kNoPoll, nullptr},
    {Event::ThirdPartyStatus, nullptr, kNoPoll, nullptr},
    {Event::PidInfoCollection, "Time to collect process metrics.", kPollBeforeWork, ProcessStep},
    {Event::ConnectionCollection, "Time to collect connections.", kPollBeforeWork | kPollAfterWork, ConnectionStep},
    {Event::DockerPidCollection, nullptr, kPollAfterWork, nullptr},
};
constexpr size_t kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

// The end of a cycle that an exception cut short: the data file gets its
// closing tag, and the next call comes in 300 seconds.
int64_t EndCycleAfterException(DataCollector& c) {
    if (c.DataFile() != nullptr) c.CloseDataFile();
    CycleLog(c, "The function is stopped by an exception.", __LINE__);
    return kStoppedDelay;
}

// Runs a due step; false when one of its stop polls found the flag set.
// A step with a run that did not end on its own (the rest of the call was
// cut) stays due: what it did not read is read at the next call. A step
// whose own run hung until the local bound ended it has had its turn and
// waits its period: run first again, it would hang again and cut every
// later step of every call.
bool RunStep(DataCollector& c, const CycleStep& step, const Cycle& cycle) {
    if (step.logLine != nullptr) CycleLog(c, step.logLine, __LINE__);
    if ((step.polls & kPollBeforeReschedule) != 0 && StopPolled(c)) return false;
    const int64_t dueAt = c.EventTable().at(EventName(step.event)).next;
    c.RescheduleEvent(step.event, cycle.now);
    if ((step.polls & kPollBeforeWork) != 0 && StopPolled(c)) return false;
    const unsigned cutBefore = c.CutRuns();
    const unsigned boundBefore = c.BoundRuns();
    const bool abortedBefore = c.CallAborted();
    const bool goOn = step.work == nullptr || step.work(c, cycle);
    // A run of its own that lost the connection cuts the step too, even as
    // its last run.
    const bool cut = c.CutRuns() != cutBefore || (!abortedBefore && c.CallAborted());
    // Only the due time: the work may have changed the period.
    if (cut && c.BoundRuns() == boundBefore) c.SetNextEventTime(step.event, dueAt);
    if (!goOn) return false;
    return (step.polls & kPollAfterWork) == 0 || !StopPolled(c);
}

}  // namespace

int64_t DataCollector::CollectAndSaveData() {
    dataFile = nullptr;
    runner.BeginCall();
    const unsigned cutAtStart = CutRuns();
    Cycle cycle{GetCurrentTimeSec(), std::string()};
    try {
        int64_t back = 0;
        const int dueAgain = DueAgainAfterClockStep(eventMap, cycle.now, &back);
        if (dueAgain > 0) {
            LOG_MSG("The clock went back by at least " + std::to_string(back) +
                        " seconds: " + std::to_string(dueAgain) + " events scheduled before are due now.",
                    uuid);
        }
        FindMissingInitialFacts();
        for (const CycleStep& step : kLeadingSteps) {
            if (IsDue(eventMap, step.event, cycle.now) && !RunStep(*this, step, cycle)) return kStoppedDelay;
        }
        if (StopPolled(*this)) return kStoppedDelay;
        bool due[kStepCount];
        for (size_t i = 0; i < kStepCount; ++i) due[i] = IsDue(eventMap, kSteps[i].event, cycle.now);
        if (StopPolled(*this)) return kStoppedDelay;
        cycle.stepTimestamp = GetTimeString(2);
        for (size_t i = 0; i < kStepCount; ++i) {
            if (due[i] && !RunStep(*this, kSteps[i], cycle)) return kStoppedDelay;
        }

        if (dataFile != nullptr) CloseDataFile();

        const int64_t delay = ComputeNextEventTimes(eventMap) - cycle.now;
        if (delay > 0) return delay;
        // A cut call leaves its steps due on purpose.
        if (CutRuns() == cutAtStart) {
            LOG_MSG("First next event time is less than zero. It is " + std::to_string(delay) + ".", uuid);
        }
        return kStoppedDelay;
    } catch (const std::exception& e) {
        CycleLog(*this, std::string("Exception = ") + e.what(), __LINE__);
        return EndCycleAfterException(*this);
    } catch (...) {
        // Not a standard exception: it must not cross the C interface into
        // the host, nor leave the data file open.
        CycleLog(*this, "Exception = unknown exception.", __LINE__);
        return EndCycleAfterException(*this);
    }
}
