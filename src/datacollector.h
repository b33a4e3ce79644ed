// The collector of one Linux machine: owner of all its state, and the
// member functions that initialise it, run its cycles and collect its data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collector_options.h"
#include "collectors/disks_mounts.h"
#include "collectors/inventory_types.h"
#include "collectors/process_metrics.h"
#include "collectors/system_metrics.h"
#include "dataretrieval.h"
#include "platform/sync.h"
#include "qv_hash.h"

// Process-wide values shared by all collectors.
extern const std::string defaultOracleOwner;
extern const std::vector<std::string> binDirs;
extern const int defaultCmdTimeoutSec;

// Number of interval records kept between two saves.
const int kSysInfoSlots = 11;

struct ScheduleEntry {
    int64_t next = 0;
    int64_t period = 0;
    // The time the event was last scheduled at: later than a cycle's time
    // only when the wall clock went back since.
    int64_t scheduledAt = 0;
    void Schedule(int64_t now) {
        next = now + period;
        scheduledAt = now;
    }
};

// The events of the event table, in the order in which it is built. The
// table keys them by their names (EventName), which the log also prints.
enum class Event {
    PerfMetricCollection,
    ConnectionCollection,
    SysConfigCollection,
    PerfMetricSave,
    DiskOccupancyCollection,
    NfsActivityCollection,
    PidInfoCollection,
    CompressFiles,
    ThirdPartyStatus,
    ScanConnections,
    DockerPidCollection,
    Count  // not an event: how many there are
};
const char* EventName(Event event);

int64_t ComputeNextEventTimes(const std::map<std::string, ScheduleEntry>& events);

// Makes due at now every event that was scheduled after now, i.e. before the
// wall clock went back; gives their number, and in *backSeconds how far at
// least the clock went back.
int DueAgainAfterClockStep(std::map<std::string, ScheduleEntry>& events, int64_t now, int64_t* backSeconds);

class DataCollector {
public:
    // What the host's exported functions call (linuxagentlessinterface.cpp,
    // folders.cpp), and what the cycle's step table, free functions of
    // scheduler.cpp, calls.
    explicit DataCollector(const CollectorOptions& options = CollectorOptions());
    ~DataCollector();
    DataCollector(const DataCollector&) = delete;
    DataCollector& operator=(const DataCollector&) = delete;

    // --- creation (datacollector.cpp)
    bool SetParameters(std::string agentVersion, std::string customerKey, std::string systemKey, std::string pathToLogs,
                       std::string pathToData, std::string pathToDnsData, std::string pathToCompressedDataFiles,
                       std::string pathToCompressedLogFiles, std::string pathToBsdtar,
                       std::string pathToTarvenholtPlink, std::string pathToTemp, std::string ipAddress,
                       std::string userName, std::string password, std::string uuid);
    static void CreateDirectories(std::string path);

    // --- initialization and cycle (scheduler.cpp)
    bool Initialization();
    int64_t CollectAndSaveData();
    // How many runs so far did not end on their own; a step with such a
    // run stays due, unless one of its own runs hung to the local bound.
    unsigned CutRuns() const { return runner.CutRuns(); }
    // How many of them hung until the local bound ended them.
    unsigned BoundRuns() const { return runner.BoundRuns(); }
    // Whether the rest of this call starts no run.
    bool CallAborted() const { return runner.CallAborted(); }

    // --- stop flag and parameter changes (stopflag.cpp)
    void SetStopFlag(bool value);
    bool CheckStopFlag();
    void SetParamIfChanged(const std::string& host, const std::string& newUserName, const std::string& newPassword,
                           const std::string& newSystemKey);

    // --- data file (datafile.cpp)
    bool IsElementEnabled(const std::string& elementName, bool openFile);
    void CloseDataFile();

    // --- archives (compress.cpp)
    void CompressDataFiles();

    // --- system metrics (collectors/system_metrics*.cpp)
    // False when the two samples lie on two sides of a restart of the
    // machine: no record is made and none is counted.
    bool MakeFinalSystemMetrics();
    void SaveSystemMetrics(std::string stepTimestamp, bool hourly);

    // --- process metrics (collectors/process_metrics*.cpp)
    void CollectProcessStep();

    // --- disks and NFS (collectors/disks_mounts*.cpp, nfs*.cpp)
    void GetAndSaveDiskOccupancyData(std::string stepTimestamp);
    void GetAndSaveNfsInfo(std::string stepTimestamp);

    // --- connections (collectors/connections*.cpp)
    void SaveConnectionDataToFile(std::string timestamp);

    // --- inventory (collectors/cpu_cloud*.cpp, system_config*.cpp)
    void GetAndSaveCpuInfo(std::string stepTimestamp);
    void GetAndSaveSystemConfigData(std::string stepTimestamp);

    // --- what the cycle's steps and the exported functions read
    const std::string& Uuid() const { return uuid; }
    // The data file open in this cycle (null when none).
    FILE* DataFile() const { return dataFile; }
    // The event table.
    const std::map<std::string, ScheduleEntry>& EventTable() const { return eventMap; }
    // Moves an event on by its period from now, as the cycle does once it
    // runs the event's step.
    void RescheduleEvent(Event event, int64_t now) { RescheduleEvent(EventName(event), now); }
    // Sets only the event's next time, keeping its period and when it was
    // scheduled (a step whose runs were cut goes back to its due time).
    void SetNextEventTime(Event event, int64_t next) { SetNextEventTime(EventName(event), next); }

    // --- the cycle's connection step
    // One sample of the connection step: ss, then netstat when ss listed
    // nothing. False when neither listed a connection; the last good sample
    // is then kept as the current one.
    bool SampleConnections();

    // --- the cycle's system metrics step
    // The cycle's sampling step: the last sample becomes the previous one,
    // and a new one is read into the other store. False, with the samples
    // as they were, when the new one was cut (see GetSystemMetrics).
    bool TakeSystemSample();
    // Counts the record made of this sample; see the cycle for the wrap.
    void CountIntervalRecord();
    // True once an hour has passed since the last hourly save, which then
    // starts now.
    bool HourlySaveDue(int64_t now);

private:
    // The one door of the tests to what follows (tests/unit/collector_test_access.h).
    friend struct DataCollectorTestAccess;

    // --- creation (datacollector.cpp)
    void AllocateDataBuffers();

    // --- initialization (scheduler.cpp)
    // Steps 5 and 6 of the initialisation: the eleven events, ten of them due.
    void BuildEventTable();

    // --- parameter changes (stopflag.cpp)
    // Copies of the changeable parameters, safe against a concurrent change.
    std::string GetIpAddress();
    std::string GetSystemKey();
    std::string GetUserName();

    // --- command output logging (datacollector.cpp)
    void RecordMessage(int type, std::vector<std::string> lines, int maxLines);

    // --- data file (datafile.cpp)
    bool StartNewDataFile();

    // --- tool paths (toolpaths.cpp)
    void SetFullCmdPaths();
    std::string GetFullCmdPath(std::string cmd, std::vector<std::string> dirs);

    // --- system metrics (collectors/system_metrics*.cpp)
    // False when one of its reads was not started or was ended by a stop:
    // the sample is then not the machine's.
    bool GetSystemMetrics(SysInfo& sample);

    // --- process metrics (collectors/process_metrics*.cpp)
    // False when the sample's run was not started or was ended by a stop:
    // no record of it is kept.
    bool GetProcessMetrics();
    void CheckPidDataAndProcessIt(uint32_t pid, const PidSections& sections, uint32_t now);
    ProcessRecord* ProcessAllPIDMetrics(uint32_t pid, const PidSections& sections, uint32_t now);
    void EndOfProcessProc(ProcessRecord* ended);
    void MakeFinalProcessMetrics(ProcessRecord* latest, ProcessRecord* previous, bool isNew);
    void SaveProcessMetrics();

    // --- network namespaces (collectors/namespaces_collect.cpp)
    void GetHostNetNamespace();
    std::vector<NetNamespaceEntry> GetNetNamespaces();

    // --- disks and databases (collectors/disks_mounts*.cpp, databases*.cpp)
    std::vector<MountRecord> GetMountedFileSystems();
    void GetMsSqlInfo(std::string ts);
    void GetOracleData(std::string ts);

    // --- connections (collectors/connections*.cpp)
    void GetSsInfo();
    void GetNetstatInfo();
    void GetExePathAndPkgName(std::map<std::string, ConnectionInfo>& connections, int64_t& exeNameMs, int32_t& exeHits,
                              int32_t& resolvedCount, int32_t& exeFailures);

    // --- inventory (collectors/os_identification*.cpp, cpu_cloud*.cpp)
    // Both false, leaving the record as it was, when a read of theirs did
    // not end on its own.
    bool DetectOs(OsInfo& info);
    bool GetCpuInfo();

    // --- what, outside the class, only the tests read
    const std::vector<std::string>& SudoPrefix() const { return sudoPrefix; }
    const std::string& PathToBsdtar() const { return pathToBsdtar; }
    // The collector's own runner: its settings, and runs of commands with them.
    DataRetrieval& Retrieval() { return dataRetrieval; }
    // The path of the data file opened last, and the end of the initialisation.
    const std::string& DataFilePath() const { return dataFilePath; }
    const std::string& StartTime() const { return startTime; }
    // The event table keyed by the events' names.
    void RescheduleEvent(const std::string& name, int64_t now) { eventMap[name].Schedule(now); }
    void SetNextEventTime(const std::string& name, int64_t next) { eventMap[name].next = next; }
    // The stop flag read without closing the data file, so that an element
    // still open can be ended first.
    bool StopFlagIsSet();

    // --- tool paths
    // The full paths SetFullCmdPaths found; a bare name when not found.
    struct ToolPaths {
        std::string ifconfigPath, ssPath, dmidecodePath, pvsPath, lvsPath, multipathPath, mountPath, blkidPath,
            dmsetupPath, ipPath, dfPath, lsnsPath, nsenterPath;
        bool useAlternateDf = false;
        bool cgroupAvailable = false;
    };
    const ToolPaths& Tools() const { return toolPaths; }

    // --- connection state
    // The connections of the last sample, by key.
    const std::map<std::string, ConnectionInfo>& CurrentConnections() const {
        return connectionState.currentConnections;
    }
    // How many connections ss and netstat listed in the last sample.
    uint32_t SsConnectionCount() const { return connectionState.ssConnCount; }
    uint32_t NetstatConnectionCount() const { return connectionState.netstatConnCount; }
    // True once a connection command timed out: the step then runs hourly.
    bool ConnectionsTimedOut() const { return connectionState.connectionTimedOut; }

    // --- inventory
    const OsInfo& DetectedOs() const { return inventory.osInfo; }
    const CpuInfoRecord& CpuInfo() const { return inventory.cpuInfo; }

    // --- process metrics state
    // This cycle's samples, the last cycle's, and the records made of them.
    PidHashTable* NewPidTable() const { return processMetrics.newPidTable; }
    PidHashTable* OldPidTable() const { return processMetrics.oldPidTable; }
    PidHashTable* FinalPidTable() const { return processMetrics.finalPidTable; }
    // The network namespace of pid 1: 0 before it is read, -1 when unreadable.
    int64_t HostNetNamespace() const { return processMetrics.hostNetNamespace; }

    // --- system metrics state
    // This cycle's sample and the last cycle's.
    SysInfo& CurrentSample() { return *systemMetrics.currentSample; }
    SysInfo& PreviousSample() { return *systemMetrics.previousSample; }
    // The interval records waiting for the next save, oldest first.
    uint32_t IntervalRecordCount() const { return systemMetrics.sysInfoCount; }
    const SysInfo& IntervalRecord(uint32_t slot) const { return systemMetrics.sys_info_array[slot]; }
    // The time stamp of the last system record saved.
    const char* LastSystemSaveTime() const { return systemMetrics.sys_info_last_update_time; }
    int64_t LastHourlySave() const { return systemMetrics.lastHourlySaveTime; }

private:
    friend class CollectorLock;

    std::vector<std::string> sudoPrefix;
    bool stopFlag = false;
    platform::CriticalSection collectorSection;
    bool lockBusy = false;
    std::string pathToData;
    std::string pathToBsdtar;
    std::string uuid;
    DataRetrieval dataRetrieval;
    FILE* dataFile = nullptr;
    std::string dataFilePath;
    std::string startTime;
    std::map<std::string, ScheduleEntry> eventMap;

private:
    // --- what the initialisation finds once (scheduler.cpp)
    // Each is set when the rest-of-call rule cut its commands (or a stop
    // cut the first sample); the next call looks it up again.
    struct InitialFacts {
        bool hostKey = false;
        bool os = false;
        bool firstSample = false;
        bool toolPaths = false;
        bool cpuInfo = false;
        bool processTable = false;
    } missingFacts;
    void FindMissingInitialFacts();
    // Whether the runs of work were all answered by the machine.
    template <typename Work>
    bool Answered(Work work) {
        const unsigned cutBefore = runner.CutRuns();
        work();
        return runner.CutRuns() == cutBefore;
    }
    // Whether the last run ended on its own and kept its connection.
    bool LastRunAnswered() const {
        return runner.LastRunEnd() == CommandRunner::RunEnd::Finished && !runner.CallAborted();
    }

    // --- connections
    // 180 seconds instead of 60 once a connection command timed out.
    int ConnectionWatchdogSec() const;
    // Logs the time-out and moves the connection step to hourly.
    void SwitchToInfrequentConnections(const std::string& message, const char* function, int line);

    // --- inventory
    std::vector<std::string> RunCpuHostQuery(CpuHostQuery query);
    void SaveCloudInfo(const std::string& ts);
    void SaveCpuTopology(const std::string& ts);
    // sudoPrefix followed by words.
    std::vector<std::string> WithSudo(const std::vector<std::string>& words) const;
    // One line-copy group: the gate, the command, one element per line.
    void SaveLineCopyGroup(const LineCopyElement& element, const std::vector<std::string>& words, int timeoutSec,
                           const std::string& ts, int maxLines = 40000);

    // --- each family's state in a struct of its own
    ToolPaths toolPaths;

    struct ConnectionState {
        bool connectionTimedOut = false;
        std::map<std::string, ConnectionInfo> currentConnections;
        std::map<std::string, ConnectionInfo> previousConnections;
        uint32_t netstatConnCount = 0;
        uint32_t ssConnCount = 0;
        // The namespace list of lsns's last answer: a run that gave none
        // samples these again.
        std::vector<NetNamespaceEntry> netNamespaces;
    } connectionState;

    struct Inventory {
        OsInfo osInfo;
        CpuInfoRecord cpuInfo;
    } inventory;

    struct SystemMetrics {
        // Buffers of AllocateDataBuffers, freed by the destructor.
        char* sys_info_last_update_time = nullptr;
        char* sysdisk_info_last_update_time = nullptr;
        char* sys_networking_info_last_update_time = nullptr;
        SysInfo* sys_info_array = nullptr;
        uint32_t sysInfoCount = 0;
        // Initialization points the two samples at the stores; each cycle
        // swaps them through sampleSwap.
        SysInfo* previousSample = nullptr;
        SysInfo* currentSample = nullptr;
        SysInfo* sampleSwap = nullptr;
        SysInfo sampleStoreA;
        SysInfo sampleStoreB;
        int64_t lastHourlySaveTime = 0;
    } systemMetrics;

    struct ProcessMetrics {
        PidHashTable* pidTableA = nullptr;
        PidHashTable* pidTableB = nullptr;
        PidHashTable* finalPidTable = nullptr;
        PidHashTable* oldPidTable = nullptr;
        PidHashTable* newPidTable = nullptr;
        int64_t hostNetNamespace = 0;
    } processMetrics;

    // --- data files and archives (datafile.cpp, compress.cpp)
    // Makes the folder again, with a log line, when it has gone missing.
    void RemakeFolderIfMissing(const std::string& folder);
    // The archive step's clearing up of what earlier runs left.
    void TidyDataFolder(const std::string& key);
    // What the initialisation clears up: the archive step's tidying, and the
    // temporary output files of host processes that have ended.
    void TidyAtStart();
    // Deletes the waiting data files that a whole archive of the archive
    // folder already holds, whichever process made it.
    void DeleteFilesArchivedBefore(const std::string& key);
    // Deletes an archived data file; false with *why when it is still there,
    // whatever the delete reported.
    bool DeleteArchivedFile(const std::string& path, std::string* why);
    struct ArchiveState {
        // Data files that an archive holds but that could not be deleted:
        // never packed again, deleted again at each archive step.
        std::set<std::string> archivedNotDeleted;
        // Whole data files left under their writing name because the
        // final name could not be given: writing path -> final path.
        std::map<std::string, std::string> unnamed;
    } archiveState;

    // --- fields only the members use
    std::string agentVersion;
    std::string customerKey;
    std::string systemKey;
    std::string userName;
    std::string pathToLogs;
    std::string pathToDnsData;
    std::string pathToCompressedDataFiles;
    std::string pathToCompressedLogFiles;
    std::string ipAddress;
    // Where the collector's commands run: dataRetrieval, or the runner of
    // its options.
    CommandRunner& runner;
    const Clock* const clock_;
    const int processSampleMaxLines_;
    bool (*const removeFile_)(const std::string& path, int* error);
    // Guards the strings that SetParamIfChanged replaces while a cycle reads
    // them; a leaf lock held only for a copy or an assignment.
    platform::CriticalSection paramSection_;
};

// The folders that CreateDirectories makes for path on a system whose
// separator is separator, outermost first. The root is never made: a drive
// ("C:"), a network share (\\server\share) or, on POSIX, "/".
std::vector<std::string> FoldersToCreate(const std::string& path, char separator);

// Make and end one collector.
DataCollector* NewDataCollector(const CollectorOptions& options = CollectorOptions());
void DeleteDataCollector(DataCollector* collector);

// Takes and releases the collector's lock (critical section + busy byte).
class CollectorLock {
public:
    explicit CollectorLock(DataCollector& collector);
    ~CollectorLock();
    CollectorLock(const CollectorLock&) = delete;
    CollectorLock& operator=(const CollectorLock&) = delete;

private:
    DataCollector& collector_;
    platform::SectionGuard section_;  // left after the destructor has cleared the busy byte
};
