// The NFS statistics step: the DataCollector member that reads the kernel's
// two files and hands their lines to the writers of nfs.h.
#include <exception>

#include "collectors/nfs.h"
#include "collectors/system_config.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
}  // namespace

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
