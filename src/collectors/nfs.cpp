// NFS statistics: the writers of the two line-copy elements and the
// DataCollector member that reads the kernel's files.
#include "collectors/nfs.h"

#include <exception>

#include "collectors/system_config.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
}  // namespace

void WriteNfsdLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    WriteLineCopyElements(file, {"AISNFSDINFO", "AISNFSD"}, lines, stepTimestamp);
}

void WriteNfsLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    WriteLineCopyElements(file, {"AISNFSINFO", "AISNFS"}, lines, stepTimestamp);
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
