// Disks, mounts and NFS: df -PTh lines, mount table entries measured with a
// stat line, lsblk and mountstats lines, and the NFS statistics, each with
// its elements (AISDUINFO, AISLSBLK_INFO, AISMOUNTSINFO, AISNFSDINFO and
// AISNFSINFO).
#include "collectors/disks_mounts.h"
#include "collectors/nfs.h"
#include "fuzz_support.h"

namespace {

// Passed to the writers as the time of sampling. It is fixed, so equal input gives equal text, and
// CheckLineCopies can compare the second attribute with it.
const char kStamp[] = "2026-12-27 18:00:00.123";

// One element per line, the line as its first attribute.
void CheckLineCopies(void (*write)(FILE*, const std::vector<std::string>&, const std::string&), const char* name,
                     const char* first, const char* second, const std::vector<std::string>& lines) {
    fuzz::MemFile file;
    write(file.get(), lines, kStamp);
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    // Blank lines count too: "a", "" and "b" need three elements. The count is checked first
    // because the loop below indexes the elements by line number.
    fuzz::ExpectElements(elements, name, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        fuzz::ExpectAttributes(elements[i], {first, second});
        fuzz::ExpectValue(elements[i], first, lines[i]);
        fuzz::ExpectValue(elements[i], second, kStamp);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines = fuzz::Lines(fuzz::Bytes(data, size));

    std::vector<DfRow> rows;
    std::vector<MountRecord> records;
    // Every line is offered to both parsers, so one line may add a row and a record, just one of
    // them, or neither.
    for (const std::string& line : lines) {
        DfRow row;
        if (ParseDfLine(line, row)) rows.push_back(row);
        MountTableEntry entry;
        if (ParseMountLine(line, entry)) {
            // The answer is dropped. The call is here to run the function on arbitrary entries,
            // and the record is made whatever it returns.
            IsMeasuredFileSystem(entry);
            // The line itself stands in for stat's answer.
            records.push_back(MakeMountRecord(entry, line));
        }
    }
    fuzz::MemFile file;
    // All rows are written before the first record, and the checks below depend on that order:
    // with 2 rows and 3 records, the records are elements 2 to 4.
    for (const DfRow& row : rows) WriteAisDuInfo(file.get(), row, kStamp);
    for (const MountRecord& record : records) WriteAisDuInfo(file.get(), record, kStamp);
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    fuzz::ExpectElements(elements, "AISDUINFO", rows.size() + records.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const fuzz::Element& e = elements[i];
        fuzz::ExpectAttributes(
            e, {"AISDU_1", "AISDU_2", "AISDU_3", "AISDU_4", "AISDU_5", "AISDU_6", "AISDU_8", "AISDU_7"});
        fuzz::ExpectValue(e, "AISDU_1", rows[i].fileSystem);
        fuzz::ExpectValue(e, "AISDU_5", rows[i].usePercent);
        fuzz::ExpectValue(e, "AISDU_6", rows[i].mountPoint);
        fuzz::ExpectValue(e, "AISDU_8", rows[i].type);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const fuzz::Element& e = elements[rows.size() + i];
        const MountRecord& r = records[i];
        // A total of zero or less must leave AISDU_5 out, so seven attributes are expected instead
        // of eight.
        if (r.totalKb > 0) {
            fuzz::ExpectAttributes(
                e, {"AISDU_1", "AISDU_2", "AISDU_3", "AISDU_4", "AISDU_5", "AISDU_6", "AISDU_8", "AISDU_7"});
        } else {
            fuzz::ExpectAttributes(e, {"AISDU_1", "AISDU_2", "AISDU_3", "AISDU_4", "AISDU_6", "AISDU_8", "AISDU_7"});
        }
        fuzz::ExpectValue(e, "AISDU_1", r.device);
        // The size is expected as a plain number with a "k" behind it: 2048 gives "2048k", and a
        // total of 0 still gives "0k".
        fuzz::ExpectValue(e, "AISDU_2", std::to_string(r.totalKb) + "k");
        fuzz::ExpectValue(e, "AISDU_6", r.mountPoint);
        fuzz::ExpectValue(e, "AISDU_8", r.fsType);
    }

    // The four writers get the same lines, each with a file of its own inside CheckLineCopies.
    CheckLineCopies(WriteLsblkLines, "AISLSBLK_INFO", "AISLSBLK_1", "AISLSBLK_2", lines);
    CheckLineCopies(WriteMountStatsLines, "AISMOUNTSINFO", "AISMOUNTS_1", "AISMOUNTS_2", lines);
    CheckLineCopies(WriteNfsdLines, "AISNFSDINFO", "AISNFSD_1", "AISNFSD_2", lines);
    CheckLineCopies(WriteNfsLines, "AISNFSINFO", "AISNFS_1", "AISNFS_2", lines);
    return 0;
}
