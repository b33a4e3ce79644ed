// Writers of the system metric elements. Pure: they take records or lines
// and an open data file, and never run a command or log.
#include "collectors/system_metrics.h"
#include "util.h"
#include "xmlelement.h"

namespace {

using ull = unsigned long long;

// DAISM_22 and DAISM_25 have no memory value behind them; the receiving
// side expects an unsigned decimal there, so they carry 0.
const ull kUnusedMemoryValue = 0;

}  // namespace

// The CPU values of an interval record are differences, so they cover the time from lastUpdate to
// the record's own stamp. The memory total is a parameter because MakeIntervalRecord leaves
// record.memTotal untouched; SaveSystemMetrics takes it from the current sample, so the records of
// one save share one figure.
void WriteDaisInfo(FILE* file, const SysInfo& record, uint64_t memTotal, const char* lastUpdate) {
    XmlElement e(file, "DAISINFO");
    // The cast makes the argument match %llu where uint64_t is unsigned long. A counter that fell
    // is printed as its wrapped difference: from 100 down to 40 gives 18446744073709551556.
    e.Format("DAIS_1", "%llu", static_cast<ull>(record.cpuUser));
    e.Format("DAIS_2", "%llu", static_cast<ull>(record.cpuNice));
    e.Format("DAIS_3", "%llu", static_cast<ull>(record.cpuSystem));
    e.Format("DAIS_4", "%llu", static_cast<ull>(record.cpuIdle));
    e.Format("DAIS_5", "%llu", static_cast<ull>(record.cpuIowait));
    e.Format("DAIS_6", "%llu", static_cast<ull>(record.cpuIrq));
    e.Format("DAIS_7", "%llu", static_cast<ull>(record.cpuSoftirq));
    e.Format("DAIS_8", "%llu", static_cast<ull>(record.cpuSteal));
    e.Format("DAIS_9", "%llu", static_cast<ull>(record.cpuGuest));
    e.Format("DAIS_10", "%llu", static_cast<ull>(memTotal));
    e.Text("DAIS_11", lastUpdate);
    e.Text("DAIS_12", record.timestamp);
}

// Memory values are levels in kB copied from the current sample, not differences, so they describe
// the moment of m.timestamp rather than the interval before it.
void WriteDaisMInfo(FILE* file, const SysMemInfo& m, const char* lastUpdate) {
    XmlElement e(file, "DAISMINFO");
    // This total belongs to the record's own sample, while DAIS_10 carries the one total handed in
    // for the whole save.
    e.Format("DAISM_1", "%llu", static_cast<ull>(m.memTotal));
    e.Format("DAISM_2", "%llu", static_cast<ull>(m.memFree));
    e.Format("DAISM_3", "%llu", static_cast<ull>(m.buffers));
    e.Format("DAISM_4", "%llu", static_cast<ull>(m.cached));
    e.Format("DAISM_5", "%llu", static_cast<ull>(m.swapCached));
    e.Format("DAISM_6", "%llu", static_cast<ull>(m.active));
    e.Format("DAISM_7", "%llu", static_cast<ull>(m.inactive));
    e.Format("DAISM_8", "%llu", static_cast<ull>(m.activeAnon));
    e.Format("DAISM_9", "%llu", static_cast<ull>(m.inactiveAnon));
    e.Format("DAISM_10", "%llu", static_cast<ull>(m.activeFile));
    e.Format("DAISM_11", "%llu", static_cast<ull>(m.inactiveFile));
    e.Format("DAISM_12", "%llu", static_cast<ull>(m.unevictable));
    e.Format("DAISM_13", "%llu", static_cast<ull>(m.mlocked));
    e.Format("DAISM_14", "%llu", static_cast<ull>(m.swapTotal));
    e.Format("DAISM_15", "%llu", static_cast<ull>(m.swapFree));
    e.Format("DAISM_16", "%llu", static_cast<ull>(m.dirty));
    e.Format("DAISM_17", "%llu", static_cast<ull>(m.writeback));
    e.Format("DAISM_18", "%llu", static_cast<ull>(m.anonPages));
    e.Format("DAISM_19", "%llu", static_cast<ull>(m.mapped));
    e.Format("DAISM_20", "%llu", static_cast<ull>(m.shmem));
    e.Format("DAISM_21", "%llu", static_cast<ull>(m.slab));
    e.Format("DAISM_22", "%llu", kUnusedMemoryValue);
    e.Format("DAISM_23", "%llu", static_cast<ull>(m.kernelStack));
    e.Format("DAISM_24", "%llu", static_cast<ull>(m.pageTables));
    e.Format("DAISM_25", "%llu", kUnusedMemoryValue);
    e.Format("DAISM_26", "%llu", static_cast<ull>(m.bounce));
    e.Format("DAISM_27", "%llu", static_cast<ull>(m.writebackTmp));
    e.Format("DAISM_28", "%llu", static_cast<ull>(m.commitLimit));
    e.Format("DAISM_29", "%llu", static_cast<ull>(m.committedAs));
    e.Format("DAISM_30", "%llu", static_cast<ull>(m.vmallocTotal));
    e.Format("DAISM_31", "%llu", static_cast<ull>(m.vmallocUsed));
    e.Format("DAISM_32", "%llu", static_cast<ull>(m.vmallocChunk));
    e.Format("DAISM_33", "%llu", static_cast<ull>(m.directMap4k));
    e.Format("DAISM_34", "%llu", static_cast<ull>(m.directMap2M));
    e.Text("DAISM_35", lastUpdate);
    e.Text("DAISM_36", m.timestamp);
    // The parser overwrites only the keys it meets, so on a kernel that prints no MemAvailable
    // line this stays at what the sample held before, 0 by default.
    e.Format("DAISM_37", "%llu", static_cast<ull>(m.memAvailable));
}

void WriteDaisDInfo(FILE* file, const SysDiskInfo& d, const char* lastUpdate) {
    XmlElement e(file, "DAISDINFO");
    // With format 2 the source line gave only completed reads and writes and the two sector
    // counts; the parser did not fill the other counters from it.
    e.Format("DAISD_1", "%d", static_cast<int>(d.format));
    e.Format("DAISD_2", "%llu", static_cast<ull>(d.readsCompleted));
    e.Format("DAISD_3", "%llu", static_cast<ull>(d.readsMerged));
    e.Format("DAISD_4", "%llu", static_cast<ull>(d.sectorsRead));
    e.Format("DAISD_5", "%llu", static_cast<ull>(d.msReading));
    e.Format("DAISD_6", "%llu", static_cast<ull>(d.writesCompleted));
    e.Format("DAISD_7", "%llu", static_cast<ull>(d.writesMerged));
    e.Format("DAISD_8", "%llu", static_cast<ull>(d.sectorsWritten));
    e.Format("DAISD_9", "%llu", static_cast<ull>(d.msWriting));
    e.Format("DAISD_10", "%llu", static_cast<ull>(d.iosInProgress));
    e.Format("DAISD_11", "%llu", static_cast<ull>(d.msDoingIo));
    // The one counter here that is not a difference: MakeIntervalRecord copies it as read.
    e.Format("DAISD_12", "%llu", static_cast<ull>(d.weightedMsDoingIo));
    e.Text("DAISD_13", lastUpdate);
    e.Text("DAISD_14", d.timestamp);
    e.Text("DAISD_15", d.name);
}

// Takes interval differences, with the name already cut to 31 characters by ParseProcNetDev.
void WriteAisNetDiff(FILE* file, const SysNetInfo& n, const char* lastUpdate) {
    XmlElement e(file, "AISNETDIFF");
    e.Text("AISNET_1", n.name);
    e.Format("AISNET_2", "%llu", static_cast<ull>(n.rxBytes));
    e.Format("AISNET_3", "%llu", static_cast<ull>(n.rxPackets));
    e.Format("AISNET_4", "%llu", static_cast<ull>(n.txBytes));
    e.Format("AISNET_5", "%llu", static_cast<ull>(n.txPackets));
    e.Text("AISNET_6", lastUpdate);
    e.Text("AISNET_7", n.timestamp);
}

// These are the absolute counters of a fresh read, not differences, so the element has one time
// stamp and no last-update value. The name is the full one from the line.
void WriteAisNuInfo(FILE* file, const NetDevLine& n, const std::string& stepTimestamp) {
    XmlElement e(file, "AISNUINFO");
    e.Text("AISNU_1", n.name);
    e.Format("AISNU_2", "%llu", static_cast<ull>(n.rxBytes));
    e.Format("AISNU_3", "%llu", static_cast<ull>(n.rxPackets));
    e.Format("AISNU_4", "%llu", static_cast<ull>(n.txBytes));
    e.Format("AISNU_5", "%llu", static_cast<ull>(n.txPackets));
    e.Raw("AISNU_6", stepTimestamp);
}

// Each element carries the stamp of the record before it as its start. With the buffer at 10:00
// and records stamped 10:05 and 10:10, the elements span 10:00 to 10:05 and 10:05 to 10:10. The
// chain holds only if the slots are in time order, and the three buffers must not be null, which
// SaveSystemMetrics checks first.
void WriteSystemRecords(FILE* file, const SysInfo* records, uint32_t count, uint64_t memTotal, bool hourly,
                        const SystemSaveGates& gates, const SystemLastUpdate& lastUpdate) {
    // A null file does not end the function early: SaveSystemMetrics drops the records afterwards
    // either way, so the stamps have to move past them.
    const bool haveFile = file != nullptr;
    for (uint32_t s = 0; s < count; ++s) {
        const SysInfo& record = records[s];
        // The CPU and memory elements of one record both carry the time
        // stamp of the record before it, so the buffer moves after both.
        if (gates.cpu && haveFile) WriteDaisInfo(file, record, memTotal, lastUpdate.sysInfo);
        if (gates.memory && haveFile) WriteDaisMInfo(file, record.memory, lastUpdate.sysInfo);
        // Runs whatever the CPU and memory gates say, so a later element does not claim the time
        // of a record that was passed over.
        CopyCString(lastUpdate.sysInfo, record.timestamp, kSysTimestampSize);

        if (gates.disks) {
            // Keeps the index inside the table whatever count the record holds. With no disks the
            // loop does not run and the disk stamp stays where it was.
            const uint32_t disks = record.diskCount < kMaxSysDisks ? record.diskCount : kMaxSysDisks;
            for (uint32_t d = 0; d < disks; ++d) {
                const SysDiskInfo& disk = record.disks[d];
                // Traffic is judged by the sector counts alone.
                if (haveFile && (hourly || disk.sectorsRead != 0 || disk.sectorsWritten != 0)) {
                    WriteDaisDInfo(file, disk, lastUpdate.disks);
                }
                // Moves only after the last disk, so the disks of one record share one start;
                // moving it earlier would give the next disk equal start and end stamps. It does
                // not depend on the disk being written: one idle at 10:05 and busy at 10:10 is
                // reported from 10:05.
                if (d + 1 == disks) CopyCString(lastUpdate.disks, disk.timestamp, kSysTimestampSize);
            }
        }

        if (gates.interfaces) {
            const uint32_t nets = record.interfaceCount < kMaxSysInterfaces ? record.interfaceCount : kMaxSysInterfaces;
            for (uint32_t n = 0; n < nets; ++n) {
                const SysNetInfo& net = record.interfaces[n];
                // Traffic is judged by the byte counts alone.
                if (haveFile && (hourly || net.rxBytes != 0 || net.txBytes != 0)) {
                    WriteAisNetDiff(file, net, lastUpdate.interfaces);
                }
                // As with the disks, the stamp moves once per record, after the last interface,
                // written or idle.
                if (n + 1 == nets) CopyCString(lastUpdate.interfaces, net.timestamp, kSysTimestampSize);
            }
        }
    }
}

// Applies neither the 128-entry limit nor the traffic test of the interval records, so an idle
// interface is written too.
void WriteNetUsage(FILE* file, const std::vector<std::string>& netDevLines, const std::string& stepTimestamp) {
    // There are no last-update buffers to move here, so without a file nothing remains to be done.
    if (file == nullptr) return;
    // One object can serve the whole loop: ParseNetDevLine sets all its fields when it returns
    // true, so nothing of an earlier line reaches the element.
    NetDevLine parsed;
    for (const std::string& line : netDevLines) {
        if (ParseNetDevLine(line, parsed)) WriteAisNuInfo(file, parsed, stepTimestamp);
    }
}
