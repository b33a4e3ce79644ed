// The collector object: construction, creation parameters, buffers, and the
// logging of command output.
#include "datacollector.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

#include "log_source.h"
#include "multiplefileaccess.h"
#include "parameter_checks.h"
#include "platform/cmdline.h"
#include "platform/file.h"
#include "sudo_words.h"
#include "util.h"

namespace {
// Builds and ends a collector, takes over its creation parameters and writes command output to the
// log. After construction, SetParameters makes the log folder first so that refusals can be
// logged, checks the other values, and only then stores them, passes the connection settings to
// dataRetrieval and calls AllocateDataBuffers. The destructor frees those buffers and the process
// tables. FoldersToCreate works on the path's text alone, and CreateDirectories makes the folders
// it names.
constexpr const char* kLogSourceFile = log_source::kDataCollector;
const size_t kTimestampBufferSize = 30;
}  // namespace

const std::string defaultOracleOwner = "oracle";
const std::vector<std::string> binDirs = {"/sbin",     "/bin",           "/usr/bin",
                                          "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"};
const int defaultCmdTimeoutSec = 20;

DataCollector* NewDataCollector(const CollectorOptions& options) { return new DataCollector(options); }

// delete does nothing on a null pointer, so null may be passed.
void DeleteDataCollector(DataCollector* collector) { delete collector; }

DataCollector::DataCollector(const CollectorOptions& options)
    : dataRetrieval(options.childWaitBoundMs),
      runner(options.runner != nullptr ? *options.runner : dataRetrieval),
      clock_(options.clock),
      processSampleMaxLines_(options.processSampleMaxLines),
      removeFile_(options.removeFile != nullptr ? options.removeFile : platform::RemoveFile) {
    InstallLibraryClock(clock_);
}

DataCollector::~DataCollector() {
    RemoveLibraryClock(clock_);
    // These fields start as null and free accepts null, so a collector whose SetParameters never
    // ran or failed half way is ended the same way.
    std::free(systemMetrics.sys_info_last_update_time);
    std::free(systemMetrics.sysdisk_info_last_update_time);
    std::free(systemMetrics.sys_networking_info_last_update_time);
    std::free(systemMetrics.sys_info_array);
    releaseHashTable(processMetrics.pidTableA);
    // Two fields may point at the same table; the comparisons make sure that it is released once.
    if (processMetrics.pidTableB != processMetrics.pidTableA) releaseHashTable(processMetrics.pidTableB);
    if (processMetrics.finalPidTable != processMetrics.pidTableA &&
        processMetrics.finalPidTable != processMetrics.pidTableB)
        releaseHashTable(processMetrics.finalPidTable);
}

bool DataCollector::SetParameters(std::string agentVersionArg, std::string customerKeyArg, std::string systemKeyArg,
                                  std::string pathToLogsArg, std::string pathToDataArg, std::string pathToDnsDataArg,
                                  std::string pathToCompressedDataFilesArg, std::string pathToCompressedLogFilesArg,
                                  std::string pathToBsdtarArg, std::string pathToTarvenholtPlinkArg,
                                  std::string pathToTempArg, std::string ipAddressArg, std::string userNameArg,
                                  std::string passwordArg, std::string uuidArg) {
    try {
        if (pathToLogsArg.empty()) {
            std::cout << "Parameter pathToLogs is empty. Host = " << ipAddressArg << std::endl;
            return false;
        }
        pathToLogs = pathToLogsArg;
        CreateDirectories(pathToLogs);
        logFilePath = pathToLogs + logFileName;

        const struct {
            const std::string& value;
            const char* message;
        } required[] = {
            {agentVersionArg, "Parameter agentVersion is empty."},
            {customerKeyArg, "Parameter customerKey is empty."},
            {systemKeyArg, "Parameter systemKey is empty."},
            {pathToDataArg, "Parameter pathToData is empty."},
            {pathToDnsDataArg, "Parameter pathToDnsData is empty."},
            {pathToCompressedDataFilesArg, "Parameter pathToCompressedDataFiles is empty."},
            {pathToCompressedLogFilesArg, "Parameter pathToCompressedLogFiles is empty."},
            {pathToBsdtarArg, "Parameter pathToBsdtar is empty."},
            {pathToTarvenholtPlinkArg, "Parameter pathToTarvenholtPlink is empty."},
            {pathToTempArg, "Parameter pathToTemp is empty."},
            {ipAddressArg, "Parameter ipAddress is empty."},
            {userNameArg, "Parameter userName is empty."},
            {passwordArg, "Parameter password is empty."},
            {uuidArg, "Parameter uuid is empty."},
        };
        for (const auto& entry : required) {
            if (entry.value.empty()) {
                LOG_MSG(entry.message, uuidArg);
                return false;
            }
        }
        // The address and the system key reach cmd.exe lines and file names.
        if (!IsValidHostAddress(ipAddressArg)) {
            LOG_MSG("Parameter ipAddress is invalid.", uuidArg);
            return false;
        }
        if (!IsValidSystemKey(systemKeyArg)) {
            LOG_MSG("Parameter systemKey is invalid.", uuidArg);
            return false;
        }
        // No quoting carries a line break to the SSH client unchanged.
        if (!platform::CanCarryOnCommandLine(userNameArg)) {
            LOG_MSG("Parameter userName holds a line break or a NUL byte.", uuidArg);
            return false;
        }
        if (!platform::CanCarryOnCommandLine(passwordArg)) {
            LOG_MSG("Parameter password holds a line break or a NUL byte.", uuidArg);
            return false;
        }

        agentVersion = agentVersionArg;
        customerKey = customerKeyArg;
        systemKey = systemKeyArg;
        pathToData = pathToDataArg;
        pathToDnsData = pathToDnsDataArg;
        CreateDirectories(pathToDnsData);
        pathToCompressedDataFiles = pathToCompressedDataFilesArg;
        CreateDirectories(pathToCompressedDataFiles);
        pathToCompressedLogFiles = pathToCompressedLogFilesArg;
        pathToBsdtar = pathToBsdtarArg;
        pathToTemp = pathToTempArg;
        ipAddress = ipAddressArg;
        userName = userNameArg;
        uuid = uuidArg;

        sudoPrefix.clear();
        if (!IsRootUser(userName)) sudoPrefix.push_back("sudo");

        dataRetrieval.SetIpAddress(ipAddress);
        dataRetrieval.SetUuid(uuid);
        dataRetrieval.SetUserName(userName);
        dataRetrieval.SetPassword(passwordArg);
        dataRetrieval.SetSystemKey(systemKey);
        dataRetrieval.SetPathToTarvenholtPlink(pathToTarvenholtPlinkArg);

        // The folders are used as given (the data folder gets its separator
        // where it is used): one without a trailing separator still works,
        // but puts its files beside it under joined names, so it is named.
        const std::string unjoined = FoldersWithoutSeparator({{"pathToLogs", pathToLogs},
                                                              {"pathToCompressedDataFiles", pathToCompressedDataFiles},
                                                              {"pathToBsdtar", pathToBsdtar},
                                                              {"pathToTarvenholtPlink", pathToTarvenholtPlinkArg},
                                                              {"pathToTemp", pathToTemp}});
        if (!unjoined.empty()) {
            LOG_MSG(
                "Folders without a trailing path separator; their file names are joined to the last folder "
                "name: " +
                    unjoined + ".",
                uuid);
        }

        systemMetrics.sysInfoCount = 0;
        startTime = "";
        connectionState.netstatConnCount = 0;
        connectionState.ssConnCount = 0;
        AllocateDataBuffers();
        return true;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
        return false;
    }
}

// Each field is set as soon as its malloc returns, so after a throw the destructor still frees the
// buffers made before it.
void DataCollector::AllocateDataBuffers() {
    const struct {
        char** field;
        const char* name;
    } buffers[] = {
        {&systemMetrics.sys_info_last_update_time, "sys_info_last_update_time"},
        {&systemMetrics.sysdisk_info_last_update_time, "sysdisk_info_last_update_time"},
        {&systemMetrics.sys_networking_info_last_update_time, "sys_networking_info_last_update_time"},
    };
    for (const auto& buffer : buffers) {
        *buffer.field = static_cast<char*>(std::malloc(kTimestampBufferSize));
        if (*buffer.field == nullptr) {
            LOG_MSG("Not enough memory.", uuid);
            throw std::runtime_error(std::string("out of memory when making ") + buffer.name);
        }
    }
    // malloc runs no constructor, so SysInfo has to remain a type that works without one; a string
    // or vector member would break the slots.
    systemMetrics.sys_info_array = static_cast<SysInfo*>(std::malloc(sizeof(SysInfo) * kSysInfoSlots));
    if (systemMetrics.sys_info_array == nullptr) {
        LOG_MSG("Not enough memory.", uuid);
        throw std::runtime_error("out of memory when making sys_info_array");
    }
}

// Splits path at both kinds of separator, drops empty pieces, and joins the rest again with
// separator. Doubled and trailing separators therefore add no folder, and "C:/data\x" gives
// "C:\data" and "C:\data\x" when separator is a backslash.
std::vector<std::string> FoldersToCreate(const std::string& path, char separator) {
    // Windows paths split at a backslash; the POSIX build's paths at "/" as well.
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    std::vector<std::string> folders;
    // An empty path, or one of separators only, names no folder.
    if (pieces.empty()) return folders;
    const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    // An absolute POSIX path has no drive piece: its first piece is a folder.
    const bool rooted = separator == '/' && path[0] == '/';
    // A network path's root is the share, two pieces after the two
    // separators (\\server\share): neither is a folder to make.
    const bool unc = separator == '\\' && path.size() > 1 && isSeparator(path[0]) && isSeparator(path[1]);
    // A server without a share has no folder below it, and the next line needs pieces[1].
    if (unc && pieces.size() < 2) return folders;
    // The prefix starts as the root and the loop at the first piece below it. "\\srv\share\a\b"
    // starts with "\\srv\share" at piece 2 and gives "\\srv\share\a" and "\\srv\share\a\b";
    // "/var/log" starts empty at piece 0 and gives "/var" and "/var/log".
    std::string prefix = rooted ? "" : unc ? std::string(2, separator) + pieces[0] + separator + pieces[1] : pieces[0];
    for (size_t i = rooted ? 0 : unc ? 2 : 1; i < pieces.size(); ++i) {
        prefix += separator + pieces[i];
        folders.push_back(prefix);
    }
    return folders;
}

void DataCollector::CreateDirectories(std::string path) {
    // The list runs outermost first, so a parent is made before the folders inside it.
    for (const std::string& folder : FoldersToCreate(path, platform::kPathSeparator)) platform::MakeDirectory(folder);
}

// Logs lines as output for type 1 and as error text for type 2, one entry per line. An empty list
// also gets an entry, so the log shows that the command was silent.
void DataCollector::RecordMessage(int type, std::vector<std::string> lines, int maxLines) {
    try {
        if (lines.empty()) {
            if (type == 1)
                LOG_MSG("No output message.", uuid);
            else if (type == 2)
                LOG_MSG("No error message.", uuid);
            else
                LOG_MSG("Unknown type. type = " + std::to_string(type) + ".", uuid);
            return;
        }
        // An unknown type is settled before the loop: it gives one entry instead of one per line,
        // and prefix is never null below.
        const char* prefix = type == 1 ? "Output message = " : type == 2 ? "Error message = " : nullptr;
        if (prefix == nullptr) {
            LOG_MSG("Unknown type. type = " + std::to_string(type) + ".", uuid);
            return;
        }
        int written = 0;
        for (const std::string& line : lines) {
            // A maxLines of 0 or less means no limit; with 2 and five lines, the first two are
            // logged and the rest are dropped without a note.
            if (maxLines > 0 && written >= maxLines) break;
            LOG_MSG(prefix + line, uuid);
            ++written;
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}
