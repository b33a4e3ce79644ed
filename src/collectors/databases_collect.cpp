// The DataCollector members of the database probes. The inventory step
// calls them last; an exception ends that step, so neither catches one.
#include <string>
#include <vector>

#include "collectors/databases.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
// Fewer lines than this are no error log of a started server.
const size_t kMinErrorlogLines = 5;
const int kOracleScriptMaxLines = 40000;
}  // namespace

void DataCollector::GetMsSqlInfo(std::string ts) {
    if (!IsElementEnabled("AISMSSQLINFO", true)) return;

    std::string bin;
    const std::vector<std::string> execStart =
        runner.RunWords(MsSqlExecStartWords(sudoPrefix), defaultCmdTimeoutSec).lines;
    if (!execStart.empty()) bin = execStart.front();
    if (bin.empty() && !runner.RunWords(MsSqlBinaryCheckWords(), defaultCmdTimeoutSec).lines.empty()) {
        bin = kMsSqlDefaultBinary;
    }

    std::string dataDir = kMsSqlDefaultDataDir;
    std::vector<std::string> errorlog =
        runner.RunWords(MsSqlErrorlogWords(sudoPrefix, dataDir), defaultCmdTimeoutSec).lines;
    if (errorlog.size() < kMinErrorlogLines) {
        // The server may keep its data elsewhere: its unit file says where.
        const std::vector<std::string> workingDir =
            runner.RunWords(MsSqlWorkingDirWords(sudoPrefix), defaultCmdTimeoutSec).lines;
        if (!workingDir.empty()) {
            dataDir = workingDir.front();
            errorlog = runner.RunWords(MsSqlErrorlogWords(sudoPrefix, dataDir), defaultCmdTimeoutSec).lines;
        }
    }
    if (errorlog.size() < kMinErrorlogLines) return;

    WriteAisMsSqlInfo(dataFile, FindMsSqlFacts(errorlog), bin, MsSqlErrorlogPath(dataDir), ts);
}

void DataCollector::GetOracleData(std::string ts) {
    LOG_MSG("Collecting Oracle info...", uuid);
    if (!IsElementEnabled("LINUX_ORACLE_DB_DATA", true)) return;

    const std::vector<std::string> lines = runner.RunRemoteCmdFromFile(kOracleScriptMaxLines);
    LOG_MSG("Got " + std::to_string(lines.size()) + " lines from oracle script", uuid);
    // A section the watchdog cut has no "=== DONE": it is not written.
    if (runner.LastRunTimedOut()) LOG_MSG("The Oracle script was ended by its watchdog.", uuid);

    std::vector<std::string> warnings;
    const std::vector<OracleDbRecord> records = ParseOracleOutput(lines, warnings);
    for (const std::string& warning : warnings) LOG_MSG(warning, uuid);
    WriteOracleDbData(dataFile, records, ts);
}
