// System metrics: /proc/stat, /proc/meminfo, /proc/diskstats and
// /proc/net/dev parsed from the same text, the interval records made from
// it, and the DAISINFO, DAISMINFO, DAISDINFO, AISNETDIFF and AISNUINFO
// elements written from them. The text is also read back from a file the
// way command output is, which must give the same lines.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "collectors/system_metrics.h"
#include "fuzz_support.h"
#include "util.h"

namespace {

// Checks rules that must hold for whatever bytes come in, not fixed results. The input is split
// once into lines, the four parsers fill one SysInfo from those lines, and MakeIntervalRecord
// turns that sample into records that the writer prints to memory. The printed text is parsed
// again and compared with the record, entry by entry. A broken rule ends the process through
// FUZZ_CHECK. Parsing must come before the interval step, and the counts are checked before they
// serve as array bounds. Between inputs, just the output file object lives on.
const char kStamp[] = "2026-12-27 18:00:00.123";
const char kLastUpdate[] = "2026-12-27 17:59:00.000";

// Both ends are included: Names("DAIS_", 1, 3) gives DAIS_1, DAIS_2, DAIS_3. The order matters,
// because ExpectAttributes compares the names in sequence.
std::vector<std::string> Names(const char* prefix, int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

void CheckCounts(const SysInfo& sample) {
    FUZZ_CHECK(sample.diskCount <= kMaxSysDisks, "disk count " + std::to_string(sample.diskCount));
    FUZZ_CHECK(sample.interfaceCount <= kMaxSysInterfaces, "interface count " + std::to_string(sample.interfaceCount));
    for (uint32_t d = 0; d < sample.diskCount; ++d) {
        // memchr looks at kSysNameSize bytes and no further, where strlen would run on past a name
        // without its NUL. The later checks turn these names into strings and rely on this.
        FUZZ_CHECK(memchr(sample.disks[d].name, 0, kSysNameSize) != nullptr, "disk name not terminated");
    }
    for (uint32_t n = 0; n < sample.interfaceCount; ++n) {
        FUZZ_CHECK(memchr(sample.interfaces[n].name, 0, kSysNameSize) != nullptr, "interface name not terminated");
    }
}

// The output file of a command, one per process, removed at its exit.
struct OutputFile {
    std::string path = "/tmp/la-fuzz-output-" + std::to_string(getpid()) + ".txt";
    OutputFile() {
        // The hook is needed beside the destructor because Fail aborts, and an abort does not
        // destroy static objects. It captures a copy of the path, so it does not depend on this
        // object.
        const std::string copy = path;
        fuzz::CleanUpOnFailure([copy] { std::remove(copy.c_str()); });
    }
    ~OutputFile() { std::remove(path.c_str()); }
};

void CheckFileReading(const std::string& text, const std::vector<std::string>& lines) {
    // Static, so the hook is registered once and one file is reused for every input of the
    // process.
    static OutputFile file;
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before ReadAllLines opens it. Binary mode keeps CR and LF as they came.
    std::ofstream(file.path, std::ios::binary | std::ios::trunc) << text;
    // A limit from the text itself, so that both ends of it are tried.
    const int limit = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 64;
    // The limit lies between 1 and 64: a text starting with 'A' (65) gives 1 + 65 % 64 = 2. The
    // cast to unsigned char keeps a byte above 127 from pulling it below 1.
    const std::vector<std::string> read = ReadAllLines(file.path, limit);
    const std::vector<std::string> expected(lines.begin(), lines.begin() + std::min<size_t>(lines.size(), limit));
    FUZZ_CHECK(read == expected, "ReadAllLines gives " + std::to_string(read.size()) + " other lines than " +
                                     std::to_string(expected.size()) + " in text mode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Bytes(data, size);
    const std::vector<std::string> lines = fuzz::Lines(text);
    CheckFileReading(text, lines);

    auto current = std::make_unique<SysInfo>();
    // Each parser gets all the lines, so it has to cope with those meant for the other three.
    ParseProcStat(lines, *current);
    ParseProcMeminfo(lines, *current);
    ParseProcDiskstats(lines, *current);
    ParseProcNetDev(lines, *current);
    CheckCounts(*current);
    std::strcpy(current->timestamp, kStamp);

    // Against itself every CPU difference is 0 and every entry has its
    // namesake; against an empty sample no entry has counters to subtract.
    auto record = std::make_unique<SysInfo>();
    std::vector<std::string> warnings;
    MakeIntervalRecord(*current, *current, kStamp, *record, warnings);
    FUZZ_CHECK(record->cpuUser == 0 && record->cpuNice == 0 && record->cpuSystem == 0 && record->cpuIdle == 0 &&
                   record->cpuIowait == 0 && record->cpuIrq == 0 && record->cpuSoftirq == 0 && record->cpuSteal == 0 &&
                   record->cpuGuest == 0,
               "a sample differs from itself");
    // warnings[0] is read just when the check fails, which means the list has an entry: FUZZ_CHECK
    // evaluates its text inside the if.
    FUZZ_CHECK(warnings.empty(), "a sample names other interfaces than itself: " + fuzz::Printable(warnings[0]));
    CheckCounts(*record);
    FUZZ_CHECK(record->diskCount == current->diskCount && record->interfaceCount == current->interfaceCount,
               "the interval record against the sample itself lost entries");

    auto empty = std::make_unique<SysInfo>();
    auto fromNothing = std::make_unique<SysInfo>();
    MakeIntervalRecord(*current, *empty, kStamp, *fromNothing, warnings);
    CheckCounts(*fromNothing);

    char sysLast[kSysTimestampSize], diskLast[kSysTimestampSize], netLast[kSysTimestampSize];
    std::strcpy(sysLast, kLastUpdate);
    std::strcpy(diskLast, kLastUpdate);
    std::strcpy(netLast, kLastUpdate);
    SystemSaveGates gates;
    gates.cpu = gates.memory = gates.disks = gates.interfaces = true;
    fuzz::MemFile file;
    WriteSystemRecords(file.get(), record.get(), 1, record->memTotal, true, gates,
                       SystemLastUpdate{sysLast, diskLast, netLast});
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    // With the four gates open the element count is predictable: 3 disks and 2 interfaces give 2 +
    // 3 + 2 = 7. This check also makes the indexing below valid.
    FUZZ_CHECK(elements.size() == 2 + record->diskCount + record->interfaceCount,
               std::to_string(elements.size()) + " system elements");
    FUZZ_CHECK(elements[0].name == "DAISINFO" && elements[1].name == "DAISMINFO", "CPU and memory elements first");
    fuzz::ExpectAttributes(elements[0], Names("DAIS_", 1, 12));
    fuzz::ExpectValue(elements[0], "DAIS_1", std::to_string(record->cpuUser));
    fuzz::ExpectAttributes(elements[1], Names("DAISM_", 1, 37));
    fuzz::ExpectValue(elements[1], "DAISM_1", std::to_string(record->memory.memTotal));
    for (uint32_t d = 0; d < record->diskCount; ++d) {
        const fuzz::Element& disk = elements[2 + d];
        FUZZ_CHECK(disk.name == "DAISDINFO", "element " + disk.name + " instead of DAISDINFO");
        fuzz::ExpectAttributes(disk, Names("DAISD_", 1, 15));
        fuzz::ExpectValue(disk, "DAISD_15", record->disks[d].name);
        fuzz::ExpectValue(disk, "DAISD_4", std::to_string(record->disks[d].sectorsRead));
    }
    for (uint32_t n = 0; n < record->interfaceCount; ++n) {
        // Interfaces follow the disks: with 3 disks the first interface is element 5.
        const fuzz::Element& net = elements[2 + record->diskCount + n];
        FUZZ_CHECK(net.name == "AISNETDIFF", "element " + net.name + " instead of AISNETDIFF");
        fuzz::ExpectAttributes(net, Names("AISNET_", 1, 7));
        fuzz::ExpectValue(net, "AISNET_1", record->interfaces[n].name);
        fuzz::ExpectValue(net, "AISNET_2", std::to_string(record->interfaces[n].rxBytes));
    }

    // AISNUINFO: one per interface line, the name not cut.
    fuzz::MemFile usage;
    WriteNetUsage(usage.get(), lines, kStamp);
    std::vector<NetDevLine> parsed;
    for (const std::string& line : lines) {
        NetDevLine net;
        // ParseNetDevLine decides which lines count; WriteNetUsage must pick the same ones in the
        // same order, or the pairing by index below fails.
        if (ParseNetDevLine(line, net)) parsed.push_back(net);
    }
    const std::vector<fuzz::Element> nu = fuzz::ReadDataElements(usage.Text());
    fuzz::ExpectElements(nu, "AISNUINFO", parsed.size());
    for (size_t i = 0; i < nu.size(); ++i) {
        fuzz::ExpectAttributes(nu[i], Names("AISNU_", 1, 6));
        fuzz::ExpectValue(nu[i], "AISNU_1", parsed[i].name);
        fuzz::ExpectValue(nu[i], "AISNU_5", std::to_string(parsed[i].txPackets));
    }
    return 0;
}
