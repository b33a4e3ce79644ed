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

        // The lines of one host command; false when its run was cut, and
        // the element then ends here: a fallback value is for a command
        // that answered with nothing, never for one that was not heard.
        std::vector<std::string> lines;
        const auto answered = [&sources, &lines](CpuHostQuery query) {
            lines = sources.run(query);
            return !(sources.lastRunCut && sources.lastRunCut());
        };
        const auto endEarly = [file] {
            std::fputs(kCpuInfoEnd, file);
            return false;
        };

        if (!answered(CpuHostQuery::KernelName)) return endEarly();
        FirstLine(file, "AISCPU_7", lines, "Linux");
        if (!answered(CpuHostQuery::NodeName)) return endEarly();
        FirstLine(file, "AISCPU_8", lines, "unknown");
        if (!answered(CpuHostQuery::KernelRelease)) return endEarly();
        FirstLine(file, "AISCPU_9", lines, "unknown");
        if (sources.stopRequested()) return endEarly();

        if (!answered(CpuHostQuery::KernelVersion)) return endEarly();
        FirstLine(file, "AISCPU_10", lines, "unknown");
        if (!answered(CpuHostQuery::Machine)) return endEarly();
        FirstLine(file, "AISCPU_11", lines, "unknown");
        Attribute(file, "AISCPU_12", startTime);
        EscapedAttribute(file, "AISCPU_13", agentVersion);
        if (!answered(CpuHostQuery::Issue)) return endEarly();
        FirstLine(file, "AISCPU_14", lines, nullptr);
        if (!answered(CpuHostQuery::Uptime)) return endEarly();
        if (!FirstLine(file, "AISCPU_15", lines, "No Data")) {
            sources.log("uptime failed.");
        }
        if (sources.stopRequested()) return endEarly();

        if (!answered(CpuHostQuery::JavaHome)) return endEarly();
        FirstLine(file, "AISCPU_16", lines, "No Data");
        Attribute(file, "AISCPU_17", ts);
        // There is no attribute numbered 18.
        if (!answered(CpuHostQuery::HostName)) return endEarly();
        FirstLine(file, "AISCPU_19", lines, nullptr);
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
