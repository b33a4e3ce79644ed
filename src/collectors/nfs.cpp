// NFS statistics: the writers of the two line-copy elements and the
// DataCollector member that reads the kernel's files.
#include "collectors/nfs.h"

#include <exception>

#include "datacollector.h"
#include "multiplefileaccess.h"
#include "util.h"
#include "log_source.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
}  // namespace

void WriteNfsdLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    for (const std::string& line : lines) {
        std::fprintf(file, "\n\t<AISNFSDINFO AISNFSD_1 = \"%s\" ", EscapeXml(line, true, false).c_str());
        std::fprintf(file, "AISNFSD_2 = \"%s\" ></AISNFSDINFO>", stepTimestamp.c_str());
    }
}

void WriteNfsLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    for (const std::string& line : lines) {
        std::fprintf(file, "\n\t<AISNFSINFO AISNFS_1 = \"%s\" ", EscapeXml(line, true, false).c_str());
        std::fprintf(file, "AISNFS_2 = \"%s\" ></AISNFSINFO>", stepTimestamp.c_str());
    }
}

void DataCollector::GetAndSaveNfsInfo(std::string stepTimestamp) {
    try {
        // A machine without an NFS server or client has no such file: the
        // read gives no line and nothing is written.
        if (IsElementEnabled("AISNFSDINFO", true)) {
            WriteNfsdLines(dataFile, runner.ReadAllText("/proc/net/rpc/nfsd"), stepTimestamp);
        }
        if (IsElementEnabled("AISNFSINFO", true)) {
            WriteNfsLines(dataFile, runner.ReadAllText("/proc/net/rpc/nfs"), stepTimestamp);
        }
        // A stop asked for meanwhile closes the data file now.
        CheckStopFlag();
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}
