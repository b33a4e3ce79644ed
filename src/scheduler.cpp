// Initialization of a collector and the collection cycle that runs the due
// events of its event table.
#include <cstdlib>
#include <exception>

#include "datacollector.h"
#include "multiplefileaccess.h"
#include "util.h"

namespace {
const char kLogSourceFile[] = "src/datacollector.cpp";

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
        dataRetrieval.AcceptHostKey();
        std::srand(static_cast<unsigned>(GetCurrentTimeSec()));
        LOG_MSG("== Initialization.", uuid);
        connectionTimedOut = false;
        useAlternateDf = false;

        BuildEventTable();

        DetectOs(osInfo);
        LOG_MSG("Detected OS name: " + osInfo.id + " name_long: " + osInfo.prettyName, uuid);

        LOG_MSG("Allocating memory for hash tables.", uuid);
        // A second initialisation keeps the tables it already has.
        for (PidHashTable** table : {&pidTableA, &pidTableB, &finalPidTable}) {
            if (*table == nullptr && !createHashTableV2(table)) return false;
        }
        LOG_MSG("Allocating memory for hash tables is done.", uuid);

        for (char* buffer : {sys_info_last_update_time, sysdisk_info_last_update_time,
                             sys_networking_info_last_update_time}) {
            CopyCString(buffer, "0001-01-01 00:00:00.000000", 30);
        }
        currentSample = &sampleStoreA;
        previousSample = &sampleStoreB;

        dataRetrieval.AcceptHostKey();
        GetSystemMetrics(*currentSample);
        SetFullCmdPaths();
        GetCpuInfo();

        newPidTable = pidTableA;
        oldPidTable = pidTableB;
        GetProcessMetrics();

        startTime = GetTimeString(2);

        const double quotient = static_cast<double>(eventMap["perf_metric_save"].period) /
                                static_cast<double>(eventMap["perf_metric_collection"].period);
        if (quotient > 11.0) {
            LOG_MSG("Perf metric array is not large enough.", uuid);
            return false;
        }
        lastHourlySaveTime = 0;
        LOG_MSG("== Initialization is done.", uuid);
        return true;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
        return false;
    }
}

int64_t DataCollector::CollectAndSaveData() {
    dataFile = nullptr;
    dataRetrieval.BeginCall();
    const int64_t now = GetCurrentTimeSec();
    // An event missing from the table (no initialisation yet) is never due.
    auto due = [&](const char* name) {
        const auto event = eventMap.find(name);
        return event != eventMap.end() && now >= event->second.next;
    };
    auto reschedule = [&](const char* name) { eventMap[name].Schedule(now); };
    try {
// A stop poll: the data file is closed by CheckStopFlag itself.
#define STOP_POLL()                                      \
    do {                                                 \
        if (CheckStopFlag()) {                           \
            LOG_MSG("The function is stopped.", uuid);   \
            return kStoppedDelay;                        \
        }                                                \
    } while (0)

        if (due("compress_files")) {
            LOG_MSG("Time to compress data files.", uuid);
            reschedule("compress_files");
            CompressDataFiles();
        }

        if (due("perf_metric_collection")) {
            LOG_MSG("Time to collect system metrics.", uuid);
            reschedule("perf_metric_collection");
            STOP_POLL();
            sampleSwap = previousSample;
            previousSample = currentSample;
            currentSample = sampleSwap;
            GetSystemMetrics(*currentSample);
            STOP_POLL();
            MakeFinalSystemMetrics();
            if (++sysInfoCount > static_cast<uint32_t>(kSysInfoSlots)) sysInfoCount = 0;
        }
        STOP_POLL();

        const bool saveDue = due("perf_metric_save");
        const bool configDue = due("sys_config_collection");
        const bool diskDue = due("disk_occupancy_collection");
        const bool nfsDue = due("nfs_activity_collection");
        const bool pidDue = due("pid_info_collection");
        const bool connectionDue = due("connection_collection");
        const bool thirdPartyDue = due("third_party_status");
        const bool scanDue = due("scan_connections");
        const bool dockerDue = due("docker_pid_collection");
        STOP_POLL();

        const std::string stepTimestamp = GetTimeString(2);

        if (saveDue) {
            LOG_MSG("Time to save system metrics.", uuid);
            reschedule("perf_metric_save");
            const bool hourly = now - lastHourlySaveTime >= 3600;
            if (hourly) lastHourlySaveTime = now;
            SaveSystemMetrics(stepTimestamp, hourly);
            STOP_POLL();
        }

        if (configDue) {
            LOG_MSG("Time to collect system config.", uuid);
            reschedule("sys_config_collection");
            try {
                GetAndSaveCpuInfo(stepTimestamp);
                STOP_POLL();
                GetAndSaveSystemConfigData(stepTimestamp);
                STOP_POLL();
            } catch (const std::exception& e) {
                LOG_MSG(std::string("Exception = ") + e.what(), uuid);
            }
            STOP_POLL();
        }

        if (diskDue) {
            LOG_MSG("Time to collect disk occupancy.", uuid);
            STOP_POLL();
            reschedule("disk_occupancy_collection");
            GetAndSaveDiskOccupancyData(stepTimestamp);
            STOP_POLL();
        }

        if (nfsDue) {
            LOG_MSG("Time to collect nfs activity.", uuid);
            STOP_POLL();
            reschedule("nfs_activity_collection");
            GetAndSaveNfsInfo(stepTimestamp);
            STOP_POLL();
        }

        if (scanDue) reschedule("scan_connections");
        if (thirdPartyDue) reschedule("third_party_status");

        if (pidDue) {
            LOG_MSG("Time to collect process metrics.", uuid);
            reschedule("pid_info_collection");
            STOP_POLL();
            if (IsElementEnabled("AIPINFO", false)) {
                CollectProcessStep();
                STOP_POLL();
            }
        }

        if (connectionDue) {
            LOG_MSG("Time to collect connections.", uuid);
            reschedule("connection_collection");
            STOP_POLL();
            previousConnections = currentConnections;
            GetSsInfo();
            if (ssConnCount == 0) GetNetstatInfo();
            if (ssConnCount == 0 && netstatConnCount == 0) {
                // Our own SSH session is a connection of every good sample:
                // none at all means the runs failed. Ending every known
                // connection now would make the next sample report them all
                // as new; it compares with the last good one instead.
                LOG_MSG("No connection list was read. The connection state is kept and no connection is written.",
                        uuid);
                currentConnections = previousConnections;
            } else {
                SaveConnectionDataToFile(GetTimeString(2));
            }
            STOP_POLL();
        }

        if (dockerDue) {
            reschedule("docker_pid_collection");
            STOP_POLL();
        }
#undef STOP_POLL

        if (dataFile != nullptr) CloseDataFile();

        const int64_t delay = ComputeNextEventTimes(eventMap) - now;
        if (delay > 0) return delay;
        LOG_MSG("First next event time is less than zero. It is " + std::to_string(delay) + ".", uuid);
        return kStoppedDelay;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
        if (dataFile != nullptr) CloseDataFile();
        LOG_MSG("The function is stopped by an exception.", uuid);
        return kStoppedDelay;
    }
}
