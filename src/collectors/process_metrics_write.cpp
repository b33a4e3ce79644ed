// The AIPINFO elements of the process collector and their AIP block.
#include <cstdio>
#include <cstring>
#include <string>

#include "collectors/process_metrics.h"
#include "util.h"

namespace {

// This element departs from the common layout: single blanks between the
// attributes, two before AIP_28, none before the end tag. Stored files
// carry exactly this text.
const char kAipInfoFormat[] =
    "\t<AIPINFO AIP_0 = \"%d\" AIP_1 = \"%llu\" AIP_2 = \"%d\" AIP_3 = \"%s\" AIP_4 = \"%s\" AIP_5 = \"%llu\" "
    "AIP_6 = \"%llu\" AIP_7 = \"%llu\" AIP_8 = \"%llu\" AIP_9 = \"%llu\" AIP_10 = \"%llu\" AIP_11 = \"%llu\" "
    "AIP_12 = \"%llu\" AIP_13 = \"%ld\" AIP_14 = \"%llu\" AIP_15 = \"%llu\" AIP_16 = \"%llu\" AIP_17 = \"%d\" "
    "AIP_18 = \"%llu\" AIP_19 = \"%llu\" AIP_20 = \"%llu\" AIP_21 = \"%llu\" AIP_22 = \"%llu\" AIP_23 = \"%llu\" "
    "AIP_24 = \"%llu\" AIP_25 = \"%llu\" AIP_26 = \"%llu\" AIP_27 = \"%s\"  AIP_28 = \"%lu\" AIP_29 = \"%s\" "
    "AIP_30 = \"%s\" AIP_31 = \"%llu\" AIP_32 = \"%s\" AIP_33 = \"%u\"></AIPINFO>";

std::string Escaped(const char* text) { return EscapeXml(text, true, false); }

unsigned long long U64(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

void WriteAipInfo(FILE* file, const ProcessRecord& r) {
    const std::string comm = Escaped(r.comm);
    const std::string state = Escaped(r.state);
    const std::string cmdline = Escaped(r.cmdline);
    const std::string exe = Escaped(r.exe);
    const std::string cgroup = Escaped(r.cgroup);
    std::fputs("\n", file);
    // %ld and %lu take 32-bit values on the product's platform; the casts
    // through the 32-bit types give the same text on both builds.
    std::fprintf(
        file, kAipInfoFormat, static_cast<int>(r.pid), U64(r.sampleTimeMs), static_cast<int>(r.ppid), comm.c_str(),
        state.c_str(), U64(r.minflt), U64(r.cminflt), U64(r.majflt), U64(r.cmajflt), U64(r.utime), U64(r.stime),
        U64(r.cutime), U64(r.cstime), static_cast<long>(static_cast<int32_t>(r.num_threads)), U64(r.vsize), U64(r.rss),
        U64(r.rsslim), static_cast<int>(r.exit_signal), U64(r.delayacct_blkio_ticks), U64(r.guest_time), U64(r.rchar),
        U64(r.wchar), U64(r.syscr), U64(r.syscw), U64(r.read_bytes), U64(r.write_bytes), U64(r.cancelled_write_bytes),
        cmdline.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(r.recordTime)), r.timestamp, exe.c_str(),
        U64(r.netNamespace), cgroup.c_str(), static_cast<unsigned>(r.otherNetNamespace));
}

int32_t WriteUnsavedProcessRecords(FILE* file, PidHashTable* table) {
    int32_t count = 0;
    for (int slot = 0; slot < kPidHashSlots; ++slot) {
        for (PidHashNode* node = table->slots[slot]; node != nullptr; node = node->next) {
            ProcessRecord* record = node->value;
            if (record == nullptr || record->saved != 0) continue;
            if (count == 0) std::fputs("\n\n\t<AIP>", file);
            ++count;
            record->saved = 1;
            WriteAipInfo(file, *record);
        }
    }
    if (count > 0) std::fputs("\n\t</AIP>\n", file);
    return count;
}
