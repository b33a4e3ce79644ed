// The tests' one door into a collector: what the cycle keeps to itself but a
// test reads to judge it (the samples, the tables, the connection state, the
// runner), and the event table keyed by the events' names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "datacollector.h"

struct DataCollectorTestAccess {
    using ToolPaths = DataCollector::ToolPaths;

    static const std::vector<std::string>& SudoPrefix(const DataCollector& c) { return c.SudoPrefix(); }
    static const std::string& PathToBsdtar(const DataCollector& c) { return c.PathToBsdtar(); }
    static DataRetrieval& Retrieval(DataCollector& c) { return c.Retrieval(); }
    static const std::string& DataFilePath(const DataCollector& c) { return c.DataFilePath(); }
    static const std::string& StartTime(const DataCollector& c) { return c.StartTime(); }
    static void RescheduleEvent(DataCollector& c, const std::string& name, int64_t now) {
        c.RescheduleEvent(name, now);
    }
    static void SetNextEventTime(DataCollector& c, const std::string& name, int64_t next) {
        c.SetNextEventTime(name, next);
    }
    static bool StopFlagIsSet(DataCollector& c) { return c.StopFlagIsSet(); }
    static const ToolPaths& Tools(const DataCollector& c) { return c.Tools(); }

    // Connection state.
    static const std::map<std::string, ConnectionInfo>& CurrentConnections(const DataCollector& c) {
        return c.CurrentConnections();
    }
    static uint32_t SsConnectionCount(const DataCollector& c) { return c.SsConnectionCount(); }
    static uint32_t NetstatConnectionCount(const DataCollector& c) { return c.NetstatConnectionCount(); }
    static bool ConnectionsTimedOut(const DataCollector& c) { return c.ConnectionsTimedOut(); }

    // Inventory.
    static const OsInfo& DetectedOs(const DataCollector& c) { return c.DetectedOs(); }
    static const CpuInfoRecord& CpuInfo(const DataCollector& c) { return c.CpuInfo(); }

    // Process metrics state.
    static PidHashTable* NewPidTable(const DataCollector& c) { return c.NewPidTable(); }
    static PidHashTable* OldPidTable(const DataCollector& c) { return c.OldPidTable(); }
    static PidHashTable* FinalPidTable(const DataCollector& c) { return c.FinalPidTable(); }
    static int64_t HostNetNamespace(const DataCollector& c) { return c.HostNetNamespace(); }

    // System metrics state.
    static SysInfo& CurrentSample(DataCollector& c) { return c.CurrentSample(); }
    static SysInfo& PreviousSample(DataCollector& c) { return c.PreviousSample(); }
    static uint32_t IntervalRecordCount(const DataCollector& c) { return c.IntervalRecordCount(); }
    static const SysInfo& IntervalRecord(const DataCollector& c, uint32_t slot) { return c.IntervalRecord(slot); }
    static const char* LastSystemSaveTime(const DataCollector& c) { return c.LastSystemSaveTime(); }
    static int64_t LastHourlySave(const DataCollector& c) { return c.LastHourlySave(); }
};
