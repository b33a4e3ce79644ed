// Processor and cloud: /proc/cpuinfo into the processor record and the
// topology, the host facts, the cloud script's answer, and the AISCPUINFO,
// AISCPUPROC and AISCLOUDINFO elements. The input's lines serve as every
// command's output: line k is host query k's only line when it exists, the
// last line the agent version.
#include <set>

#include "collectors/cpu_cloud.h"
#include "fuzz_support.h"

namespace {

const char kStamp[] = "2026-12-27 18:00:00.123";
const char kStart[] = "2026-12-27 17:00:00.000";

// The enum's numeric value is the line index. With three lines, queries 0, 1 and 2 each get one
// line and every later query gets an empty result, as if its command had printed nothing.
// CheckCpuInfo depends on this mapping when it works out which attributes must be there.
std::vector<std::string> QueryLines(const std::vector<std::string>& lines, CpuHostQuery query) {
    const size_t k = static_cast<size_t>(query);
    if (k < lines.size()) return {lines[k]};
    return {};
}

void CheckCpuInfo(const std::vector<std::string>& lines) {
    CpuInfoRecord cpu;
    ParseCpuInfo(lines, cpu);
    // back() on an empty vector is undefined, so empty input takes a fixed version. Otherwise the
    // last line may serve twice: as the version and as the answer to the query with its index.
    const std::string agentVersion = lines.empty() ? "1.0.0" : lines.back();
    CpuInfoSources sources;
    sources.run = [&](CpuHostQuery query) { return QueryLines(lines, query); };
    // Because no stop is ever requested here, a false return from WriteCpuInfoElement counts as a
    // failure.
    sources.stopRequested = [] { return false; };
    sources.log = [](const std::string&) {};
    fuzz::MemFile file;
    FUZZ_CHECK(WriteCpuInfoElement(file.get(), cpu, kStart, agentVersion, kStamp, sources), "stopped early");
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    fuzz::ExpectElements(elements, "AISCPUINFO", 1);
    std::vector<std::string> names = {"AISCPU_1", "AISCPU_2",   "AISCPU_3",   "AISCPU_4",  "AISCPU_5",
                                      "AISCPU_6", "CPU_VENDOR", "CPU_FAMILY", "AISCPU_7",  "AISCPU_8",
                                      "AISCPU_9", "AISCPU_10",  "AISCPU_11",  "AISCPU_12", "AISCPU_13"};
    // A query has an answer only when the line count is greater than its value: with exactly Issue
    // lines, the last index is Issue - 1 and QueryLines returns nothing, so AISCPU_14 must be
    // absent. The count decides, not the text, so an empty line still makes the attribute
    // expected. AISCPU_19 follows the same rule with HostName.
    if (lines.size() > static_cast<size_t>(CpuHostQuery::Issue)) names.push_back("AISCPU_14");
    names.insert(names.end(), {"AISCPU_15", "AISCPU_16", "AISCPU_17"});
    if (lines.size() > static_cast<size_t>(CpuHostQuery::HostName)) names.push_back("AISCPU_19");
    const fuzz::Element& e = elements[0];
    fuzz::ExpectAttributes(e, names);
    fuzz::ExpectValue(e, "AISCPU_2", cpu.modelName);
    fuzz::ExpectValue(e, "AISCPU_5", cpu.flags);
    fuzz::ExpectValue(e, "CPU_VENDOR", cpu.vendorId);
    fuzz::ExpectValue(e, "AISCPU_13", agentVersion);
    if (!lines.empty()) fuzz::ExpectValue(e, "AISCPU_7", lines[0]);
}

// All processors go into one file, and element i is compared with cpus[i], so a lost, repeated or
// reordered element fails. Input without processors must give no elements. The text in problem is
// not checked.
void CheckTopology(const std::vector<std::string>& lines) {
    std::string problem;
    const std::vector<CpuTopology> cpus = ParseCpuTopology(lines, problem);
    fuzz::MemFile file;
    for (const CpuTopology& cpu : cpus) WriteCpuProc(file.get(), cpu, kStart, kStamp);
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    fuzz::ExpectElements(elements, "AISCPUPROC", cpus.size());
    for (size_t i = 0; i < cpus.size(); ++i) {
        fuzz::ExpectAttributes(
            elements[i], {"AISCPUP_1", "AISCPUP_2", "AISCPUP_3", "AISCPUP_4", "AISCPUP_5", "AISCPUP_6", "AISCPUP_7"});
        fuzz::ExpectValue(elements[i], "AISCPUP_1", std::to_string(cpus[i].processor));
    }
}

void CheckCloud(const std::vector<std::string>& lines) {
    const std::string attributes = ParseCloudInfoAttributes(lines);
    // No attributes means there is nothing to write, so the element checks apply only to a
    // non-empty result.
    if (attributes.empty()) return;
    fuzz::MemFile file;
    WriteCloudInfo(file.get(), kStamp, attributes);
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    fuzz::ExpectElements(elements, "AISCLOUDINFO", 1);
    static const std::set<std::string> kKnown = {"AISCLOUD_1", "AISCLOUD_2", "AISCLOUD_3", "AISCLOUD_4",
                                                 "AISCLOUD_5", "AISCLOUD_6", "AISCLOUD_7"};
    // Unlike the processor elements, this one may carry any subset of the known names, since an
    // answer need not fill them all. Only an unknown name fails here; AISCLOUD_5 is then required
    // to hold the time stamp.
    for (const auto& attribute : elements[0].attributes) {
        FUZZ_CHECK(kKnown.count(attribute.first) == 1, "AISCLOUDINFO has " + attribute.first);
    }
    fuzz::ExpectValue(elements[0], "AISCLOUD_5", kStamp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines = fuzz::Lines(fuzz::Bytes(data, size));
    CheckCpuInfo(lines);
    CheckTopology(lines);
    CheckCloud(lines);
    return 0;
}
