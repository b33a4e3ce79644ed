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
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;

struct EventDefinition {
    const char* name;
    int64_t period;
};

// In the order in which the table is built.
const EventDefinition kEvents[] = {
    {"perf_metric_collection", 60},  {"connection_collection", 300},      {"sys_config_collection", 43200},
    {"perf_metric_save", 300},       {"disk_occupancy_collection", 3600}, {"nfs_activity_collection", 300},
    {"pid_info_collection", 3600},   {"compress_files", 300},             {"third_party_status", 300},
    {"scan_connections", 1800},      {"docker_pid_collection", 300},
};

const int64_t kStoppedDelay = 300;
}  // namespace

int64_t ComputeNextEventTimes(const std::map<std::string, ScheduleEntry>& events) {
    int64_t earliest = GetCurrentTimeSec() + 1000000;
    for (const auto& event : events) {
        if (event.second.next < earliest) earliest = event.second.next;
    }
    return earliest;
}

void DataCollector::BuildEventTable() {
    for (const EventDefinition& event : kEvents) {
        ScheduleEntry entry;
        entry.period = event.period;
        entry.next = GetCurrentTimeSec() + event.period;
        eventMap[event.name] = entry;
    }
    // Long past, so that all but compress_files are due at the first cycle.
    for (const char* name : {"perf_metric_collection", "connection_collection", "sys_config_collection",
                             "disk_occupancy_collection", "nfs_activity_collection", "pid_info_collection",
                             "third_party_status", "scan_connections", "docker_pid_collection"}) {
        eventMap[name].next = 0;
    }
    eventMap["perf_metric_save"].next = 120;
}

bool DataCollector::Initialization() {
    try {
        dataRetrieval.BeginCall();
        runner.AcceptHostKey();
        std::srand(static_cast<unsigned>(GetCurrentTimeSec()));
        LOG_MSG("== Initialization.", uuid);
        connectionState.connectionTimedOut = false;
        toolPaths.useAlternateDf = false;

        BuildEventTable();

        DetectOs(inventory.osInfo);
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

        runner.AcceptHostKey();
        GetSystemMetrics(*systemMetrics.currentSample);
        SetFullCmdPaths();
        GetCpuInfo();

        processMetrics.newPidTable = processMetrics.pidTableA;
        processMetrics.oldPidTable = processMetrics.pidTableB;
        GetProcessMetrics();

        startTime = GetTimeString(2);

        const double quotient = static_cast<double>(eventMap["perf_metric_save"].period) /
                                static_cast<double>(eventMap["perf_metric_collection"].period);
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
bool IsDue(const std::map<std::string, ScheduleEntry>& events, const char* name, int64_t now) {
    const auto event = events.find(name);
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
    c.TakeSystemSample();
    // A sample without CPU or memory figures sets the stop flag itself, so
    // that no interval record is made of it.
    if (StopPolled(c)) return false;
    c.MakeFinalSystemMetrics();
    // The count is also the slot of the next record. With all eleven slots
    // taken the record maker stores nothing, and this increment takes the
    // count past the last slot back to 0: the waiting records and the new
    // one are dropped together (only when saves are missed).
    c.CountIntervalRecord();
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
    const char* event;
    const char* logLine;  // nullptr: the step logs nothing
    unsigned polls;       // StopPoll bits
    StepWork work;        // nullptr: the step only reschedules its event
};

// Due when reached: each is checked just before it runs.
const CycleStep kLeadingSteps[] = {
    {"compress_files", "Time to compress data files.", kNoPoll, CompressStep},
    {"perf_metric_collection", "Time to collect system metrics.", kPollBeforeWork, SystemSampleStep},
};

// Due as decided all at one point, after the leading steps. third_party_status,
// scan_connections and docker_pid_collection keep their places in the
// event table and their periods, but no collector is attached to them: they
// only move on (docker_pid_collection with a stop poll).
const CycleStep kSteps[] = {
    {"perf_metric_save", "Time to save system metrics.", kPollAfterWork, SaveSystemMetricsStep},
    {"sys_config_collection", "Time to collect system config.", kPollAfterWork, SystemConfigStep},
    {"disk_occupancy_collection", "Time to collect disk occupancy.", kPollBeforeReschedule | kPollAfterWork,
     DiskOccupancyStep},
    {"nfs_activity_collection", "Time to collect nfs activity.", kPollBeforeReschedule | kPollAfterWork, NfsStep},
    {"scan_connections", nullptr, kNoPoll, nullptr},
    {"third_party_status", nullptr, kNoPoll, nullptr},
    {"pid_info_collection", "Time to collect process metrics.", kPollBeforeWork, ProcessStep},
    {"connection_collection", "Time to collect connections.", kPollBeforeWork | kPollAfterWork, ConnectionStep},
    {"docker_pid_collection", nullptr, kPollAfterWork, nullptr},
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
bool RunStep(DataCollector& c, const CycleStep& step, const Cycle& cycle) {
    if (step.logLine != nullptr) CycleLog(c, step.logLine, __LINE__);
    if ((step.polls & kPollBeforeReschedule) != 0 && StopPolled(c)) return false;
    c.RescheduleEvent(step.event, cycle.now);
    if ((step.polls & kPollBeforeWork) != 0 && StopPolled(c)) return false;
    if (step.work != nullptr && !step.work(c, cycle)) return false;
    return (step.polls & kPollAfterWork) == 0 || !StopPolled(c);
}

}  // namespace

int64_t DataCollector::CollectAndSaveData() {
    dataFile = nullptr;
    dataRetrieval.BeginCall();
    Cycle cycle{GetCurrentTimeSec(), std::string()};
    try {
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
        LOG_MSG("First next event time is less than zero. It is " + std::to_string(delay) + ".", uuid);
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
