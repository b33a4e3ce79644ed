// Writers of AISCPUINFO, AISCPUPROC and AISCLOUDINFO. Pure: they write to an
// open data file and never run a command themselves.
#include <cstdio>
#include <string>
#include <vector>

#include "collectors/cpu_cloud.h"
#include "util.h"

namespace {

const char kCpuInfoEnd[] = "></AISCPUINFO>";

void Attribute(FILE* file, const char* name, const std::string& value) {
    std::fprintf(file, "%s = \"%s\" ", name, value.c_str());
}

void EscapedAttribute(FILE* file, const char* name, const std::string& value) {
    Attribute(file, name, EscapeXml(value, true, false));
}

// The first output line of a host command, escaped; fallback when the
// command gave nothing, or no attribute at all when fallback is null.
bool FirstLine(FILE* file, const char* name, const std::vector<std::string>& lines, const char* fallback) {
    if (!lines.empty()) {
        EscapedAttribute(file, name, lines.front());
        return true;
    }
    if (fallback != nullptr) Attribute(file, name, fallback);
    return false;
}

}  // namespace

bool WriteCpuInfoElement(FILE* file, const CpuInfoRecord& cpu, const std::string& startTime,
                         const std::string& agentVersion, const std::string& ts, const CpuInfoSources& sources) {
    std::fputs("\n\t<AISCPUINFO ", file);
    try {
        std::fprintf(file, "AISCPU_1 = \"%d\" ", static_cast<int>(cpu.model));
        EscapedAttribute(file, "AISCPU_2", cpu.modelName);
        std::fprintf(file, "AISCPU_3 = \"%f\" ", static_cast<double>(cpu.cpuMhz));
        EscapedAttribute(file, "AISCPU_4", cpu.cacheSize);
        EscapedAttribute(file, "AISCPU_5", cpu.flags);
        std::fprintf(file, "AISCPU_6 = \"%f\" ", static_cast<double>(cpu.bogomips));
        EscapedAttribute(file, "CPU_VENDOR", cpu.vendorId);
        std::fprintf(file, "CPU_FAMILY = \"%d\" ", static_cast<int>(cpu.cpuFamily));
        // Each stop point closes the element first, so that the data file
        // the stop then closes stays well-formed.
        if (sources.stopRequested()) {
            std::fputs(kCpuInfoEnd, file);
            return false;
        }

        FirstLine(file, "AISCPU_7", sources.run(CpuHostQuery::KernelName), "Linux");
        FirstLine(file, "AISCPU_8", sources.run(CpuHostQuery::NodeName), "unknown");
        FirstLine(file, "AISCPU_9", sources.run(CpuHostQuery::KernelRelease), "unknown");
        if (sources.stopRequested()) {
            std::fputs(kCpuInfoEnd, file);
            return false;
        }

        FirstLine(file, "AISCPU_10", sources.run(CpuHostQuery::KernelVersion), "unknown");
        FirstLine(file, "AISCPU_11", sources.run(CpuHostQuery::Machine), "unknown");
        Attribute(file, "AISCPU_12", startTime);
        EscapedAttribute(file, "AISCPU_13", agentVersion);
        FirstLine(file, "AISCPU_14", sources.run(CpuHostQuery::Issue), nullptr);
        if (!FirstLine(file, "AISCPU_15", sources.run(CpuHostQuery::Uptime), "No Data")) {
            sources.log("uptime failed.");
        }
        if (sources.stopRequested()) {
            std::fputs(kCpuInfoEnd, file);
            return false;
        }

        FirstLine(file, "AISCPU_16", sources.run(CpuHostQuery::JavaHome), "No Data");
        Attribute(file, "AISCPU_17", ts);
        // There is no attribute numbered 18.
        FirstLine(file, "AISCPU_19", sources.run(CpuHostQuery::HostName), nullptr);
    } catch (...) {
        // Half an element would break the whole file: close it, then let
        // the caller log what went wrong.
        std::fputs(kCpuInfoEnd, file);
        throw;
    }
    std::fputs(kCpuInfoEnd, file);
    return true;
}

void WriteCpuProc(FILE* file, const CpuTopology& cpu, const std::string& startTime, const std::string& ts) {
    std::fprintf(file, "\n\t<AISCPUPROC AISCPUP_1 = \"%d\" ", static_cast<int>(cpu.processor));
    std::fprintf(file, "AISCPUP_2 = \"%d\" ", static_cast<int>(cpu.physicalId));
    std::fprintf(file, "AISCPUP_3 = \"%d\" ", static_cast<int>(cpu.siblings));
    std::fprintf(file, "AISCPUP_4 = \"%d\" ", static_cast<int>(cpu.coreId));
    std::fprintf(file, "AISCPUP_5 = \"%d\" ", static_cast<int>(cpu.cpuCores));
    // Two blanks before AISCPUP_7: the receiving side reads this exact text.
    std::fprintf(file, "AISCPUP_6 = \"%s\"  AISCPUP_7 = \"%s\" ></AISCPUPROC>", startTime.c_str(), ts.c_str());
}

void WriteCloudInfo(FILE* file, const std::string& ts, const std::string& attributes) {
    std::fprintf(file, "\n\t<AISCLOUDINFO AISCLOUD_5 = \"%s\" %s></AISCLOUDINFO>", ts.c_str(), attributes.c_str());
}
