// Writers of the disk occupancy elements. Pure: they take records or lines
// and an open data file, and never run a command or log.
#include <climits>

#include "collectors/disks_mounts.h"
#include "collectors/system_config.h"
#include "util.h"
#include "xmlelement.h"

namespace {
// Writes the disk occupancy, block device and mount statistics elements to a file the caller has
// opened. The two WriteAisDuInfo overloads give the same AISDUINFO element from different sources:
// one copies the texts df printed, the other formats measured kilobytes with a "k" suffix and
// works out the percentage itself. Both escape the names and texts that came from the machine, but
// write the timestamp as given.
std::string KbText(int64_t kb) { return std::to_string(static_cast<long long>(kb)) + "k"; }
}  // namespace

// The first call opens the element and the last closes it, so nothing else may write to the file
// in between. AISDU_8, the type, stands before AISDU_7, the timestamp.
void WriteAisDuInfo(FILE* file, const DfRow& row, const std::string& stepTimestamp) {
    std::fprintf(file, "\n\t<AISDUINFO AISDU_1 = \"%s\" ", EscapeXml(row.fileSystem, true, false).c_str());
    std::fprintf(file, "AISDU_2 = \"%s\" ", EscapeXml(row.size, true, false).c_str());
    std::fprintf(file, "AISDU_3 = \"%s\" ", EscapeXml(row.used, true, false).c_str());
    std::fprintf(file, "AISDU_4 = \"%s\" ", EscapeXml(row.available, true, false).c_str());
    std::fprintf(file, "AISDU_5 = \"%s\" ", EscapeXml(row.usePercent, true, false).c_str());
    std::fprintf(file, "AISDU_6 = \"%s\" ", EscapeXml(row.mountPoint, true, false).c_str());
    std::fprintf(file, "AISDU_8 = \"%s\" ", EscapeXml(row.type, true, false).c_str());
    std::fprintf(file, "AISDU_7 = \"%s\" ></AISDUINFO>", stepTimestamp.c_str());
}

void WriteAisDuInfo(FILE* file, const MountRecord& record, const std::string& stepTimestamp) {
    std::fprintf(file, "\n\t<AISDUINFO AISDU_1 = \"%s\" ", EscapeXml(record.device, true, false).c_str());
    std::fprintf(file, "AISDU_2 = \"%s\" ", KbText(record.totalKb).c_str());
    std::fprintf(file, "AISDU_3 = \"%s\" ", KbText(record.usedKb).c_str());
    std::fprintf(file, "AISDU_4 = \"%s\" ", KbText(record.availKb).c_str());
    // With a total of zero or less there is no meaningful share and AISDU_5 is left out, so a
    // reader of this element cannot count on that attribute.
    if (record.totalKb > 0) {
        // Computed in double, so that used times 100 cannot overflow 64 bits. The fraction is cut,
        // not rounded: 275 of 1000 KB gives 27.5 and is written as "27%".
        const double percent = static_cast<double>(record.usedKb) * 100.0 / static_cast<double>(record.totalKb);
        // Held in the int range so that no figure makes the cut undefined.
        const int cut = percent >= static_cast<double>(INT_MAX)   ? INT_MAX
                        : percent <= static_cast<double>(INT_MIN) ? INT_MIN
                                                                  : static_cast<int>(percent);
        std::fprintf(file, "AISDU_5 = \"%s\" ", (std::to_string(cut) + "%").c_str());
    }
    std::fprintf(file, "AISDU_6 = \"%s\" ", EscapeXml(record.mountPoint, true, false).c_str());
    std::fprintf(file, "AISDU_8 = \"%s\" ", EscapeXml(record.fsType, true, false).c_str());
    std::fprintf(file, "AISDU_7 = \"%s\" ></AISDUINFO>", stepTimestamp.c_str());
}

void WriteLsblkLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    WriteLineCopyElements(file, {"AISLSBLK_INFO", "AISLSBLK"}, lines, stepTimestamp);
}

void WriteMountStatsLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    WriteLineCopyElements(file, {"AISMOUNTSINFO", "AISMOUNTS"}, lines, stepTimestamp);
}
