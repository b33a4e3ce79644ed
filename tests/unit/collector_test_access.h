// The tests' one door into a collector: what the cycle keeps to itself but a
// test reads to judge it (the samples, the tables, the connection state, the
// runner), the event table keyed by the events' names, and the members a
// test runs on their own (one family's read, the table, a tool lookup).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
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
    static void BuildEventTable(DataCollector& c) { c.BuildEventTable(); }
    static std::string GetIpAddress(DataCollector& c) { return c.GetIpAddress(); }
    static std::string GetSystemKey(DataCollector& c) { return c.GetSystemKey(); }
    static std::string GetUserName(DataCollector& c) { return c.GetUserName(); }
    static void RecordMessage(DataCollector& c, int type, std::vector<std::string> lines, int maxLines) {
        c.RecordMessage(type, std::move(lines), maxLines);
    }
    static bool StartNewDataFile(DataCollector& c) { return c.StartNewDataFile(); }

    // Tool paths.
    static void SetFullCmdPaths(DataCollector& c) { c.SetFullCmdPaths(); }
    static std::string GetFullCmdPath(DataCollector& c, std::string cmd, std::vector<std::string> dirs) {
        return c.GetFullCmdPath(std::move(cmd), std::move(dirs));
    }
    static const ToolPaths& Tools(const DataCollector& c) { return c.Tools(); }

    // Connection state.
    static const std::map<std::string, ConnectionInfo>& CurrentConnections(const DataCollector& c) {
        return c.CurrentConnections();
    }
    static uint32_t SsConnectionCount(const DataCollector& c) { return c.SsConnectionCount(); }
    static uint32_t NetstatConnectionCount(const DataCollector& c) { return c.NetstatConnectionCount(); }
    static bool ConnectionsTimedOut(const DataCollector& c) { return c.ConnectionsTimedOut(); }
    static void GetSsInfo(DataCollector& c) { c.GetSsInfo(); }
    static void GetNetstatInfo(DataCollector& c) { c.GetNetstatInfo(); }

    // Network namespaces.
    static void GetHostNetNamespace(DataCollector& c) { c.GetHostNetNamespace(); }
    static std::vector<NetNamespaceEntry> GetNetNamespaces(DataCollector& c) { return c.GetNetNamespaces(); }

    // Databases.
    static void GetMsSqlInfo(DataCollector& c, std::string ts) { c.GetMsSqlInfo(std::move(ts)); }
    static void GetOracleData(DataCollector& c, std::string ts) { c.GetOracleData(std::move(ts)); }

    // Inventory.
    static const OsInfo& DetectedOs(const DataCollector& c) { return c.DetectedOs(); }
    static const CpuInfoRecord& CpuInfo(const DataCollector& c) { return c.CpuInfo(); }
    static bool DetectOs(DataCollector& c, OsInfo& info) { return c.DetectOs(info); }
    static bool GetCpuInfo(DataCollector& c) { return c.GetCpuInfo(); }

    // Process metrics state.
    static PidHashTable* NewPidTable(const DataCollector& c) { return c.NewPidTable(); }
    static PidHashTable* OldPidTable(const DataCollector& c) { return c.OldPidTable(); }
    static PidHashTable* FinalPidTable(const DataCollector& c) { return c.FinalPidTable(); }
    static int64_t HostNetNamespace(const DataCollector& c) { return c.HostNetNamespace(); }
    static bool GetProcessMetrics(DataCollector& c) { return c.GetProcessMetrics(); }
    static void CheckPidDataAndProcessIt(DataCollector& c, uint32_t pid, const PidSections& sections, uint32_t now) {
        c.CheckPidDataAndProcessIt(pid, sections, now);
    }
    static ProcessRecord* ProcessAllPIDMetrics(DataCollector& c, uint32_t pid, const PidSections& sections,
                                               uint32_t now) {
        return c.ProcessAllPIDMetrics(pid, sections, now);
    }
    static void EndOfProcessProc(DataCollector& c, ProcessRecord* ended) { c.EndOfProcessProc(ended); }
    static void MakeFinalProcessMetrics(DataCollector& c, ProcessRecord* latest, ProcessRecord* previous, bool isNew) {
        c.MakeFinalProcessMetrics(latest, previous, isNew);
    }
    static void SaveProcessMetrics(DataCollector& c) { c.SaveProcessMetrics(); }

    // System metrics state.
    static SysInfo& CurrentSample(DataCollector& c) { return c.CurrentSample(); }
    static SysInfo& PreviousSample(DataCollector& c) { return c.PreviousSample(); }
    static uint32_t IntervalRecordCount(const DataCollector& c) { return c.IntervalRecordCount(); }
    static const SysInfo& IntervalRecord(const DataCollector& c, uint32_t slot) { return c.IntervalRecord(slot); }
    static const char* LastSystemSaveTime(const DataCollector& c) { return c.LastSystemSaveTime(); }
    static int64_t LastHourlySave(const DataCollector& c) { return c.LastHourlySave(); }
    static bool GetSystemMetrics(DataCollector& c, SysInfo& sample) { return c.GetSystemMetrics(sample); }
};
