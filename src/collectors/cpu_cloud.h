// Processor description, host facts, processor topology and cloud instance
// data: the records, the parsers of what /proc/cpuinfo and the cloud
// metadata script print, and the writers of AISCPUINFO, AISCPUPROC and
// AISCLOUDINFO. None of them runs a command; the collector's members
// (GetCpuInfo, GetAndSaveCpuInfo) do that and log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

const size_t kCpuModelNameSize = 128;
const size_t kCpuCacheSizeSize = 32;
const size_t kCpuFlagsSize = 512;
const size_t kCpuVendorIdSize = 128;

// Fixed-size description of the processor listed last in /proc/cpuinfo.
struct CpuInfoRecord {
    int32_t model = 0;
    char modelName[kCpuModelNameSize] = {};
    float cpuMhz = 0;
    char cacheSize[kCpuCacheSizeSize] = {};
    char flags[kCpuFlagsSize] = {};
    float bogomips = 0;
    char vendorId[kCpuVendorIdSize] = {};
    int32_t cpuFamily = 0;
};

// Clears the record, then fills it from the lines of /proc/cpuinfo; every
// line overwrites what an earlier processor's line set.
void ParseCpuInfo(const std::vector<std::string>& lines, CpuInfoRecord& record);

// One logical processor of the topology listing; -1 for a key not seen.
struct CpuTopology {
    int32_t processor = -1;
    int32_t physicalId = -1;
    int32_t siblings = -1;
    int32_t coreId = -1;
    int32_t cpuCores = -1;
};

// Blocks of the filtered /proc/cpuinfo, one per "processor" line (lines
// before the first one are dropped). problemLine is the last line without a
// value, as "No. of elements < 2. Line = ...", or empty.
std::vector<CpuTopology> ParseCpuTopology(const std::vector<std::string>& lines, std::string& problemLine);
void WriteCpuProc(FILE* file, const CpuTopology& cpu, const std::string& startTime, const std::string& ts);

// The host facts of AISCPUINFO, each the output of one command.
enum class CpuHostQuery {
    KernelName,
    NodeName,
    KernelRelease,
    KernelVersion,
    Machine,
    Issue,
    Uptime,
    JavaHome,
    HostName
};

struct CpuInfoSources {
    // Output lines of one host command.
    std::function<std::vector<std::string>(CpuHostQuery)> run;
    // Asked at the three stop points; true ends the element there.
    std::function<bool()> stopRequested;
    // Asked after each command, when set: true when its run did not end on
    // its own (not started, or ended by a stop or at the local bound). The
    // element then ends after the attribute written last, as at a stop point.
    std::function<bool()> lastRunCut;
    std::function<void(const std::string&)> log;
};

// Writes AISCPUINFO attribute by attribute while the commands run. Returns
// false when a stop point or a cut run ended the element early; the element
// is closed in every case, also when a source throws (the exception passes
// on).
bool WriteCpuInfoElement(FILE* file, const CpuInfoRecord& cpu, const std::string& startTime,
                         const std::string& agentVersion, const std::string& ts, const CpuInfoSources& sources);

// The script that asks the instance-metadata service of AWS, Google Cloud
// and Azure, ready for RunCmd (double quotes doubled, layout TABs removed).
std::string GetCloudMetadataScript();
// The attribute text of AISCLOUDINFO from the script's output; empty when
// nothing usable came.
std::string ParseCloudInfoAttributes(const std::vector<std::string>& lines);
void WriteCloudInfo(FILE* file, const std::string& ts, const std::string& attributes);
