// The data file of a cycle: opened by the first element that is written,
// closed at the end of the cycle or when the collector stops.
#include <cstring>
#include <exception>

#include "archive_check.h"
#include "datacollector.h"
#include "folders.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "platform/file.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
// Names tried after the first one when a data file of that second exists.
const int kMaxNameAttempts = 100;
}  // namespace

bool DataCollector::IsElementEnabled(const std::string& elementName, bool openFile) {
    (void)elementName;  // every element is enabled
    if (openFile && dataFile == nullptr) return StartNewDataFile();
    return true;
}

void DataCollector::RemakeFolderIfMissing(const std::string& folder) {
    if (RemakeMissingFolder(folder)) LOG_MSG(FolderRemadeLine(folder), uuid);
}

bool DataCollector::StartNewDataFile() {
    try {
        RemakeFolderIfMissing(pathToData);
        const std::string stem = GetSystemKey() + kDataFileInfix + GetTimeString(1);
        // An existing file is never truncated: the next free name that still
        // matches the archive pattern (system key, "_", ..., ".xml") is taken.
        dataFilePath = pathToData + platform::kPathSeparator + stem + ".xml";
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            const std::string fileName = stem + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + ".xml";
            const std::string path = pathToData + platform::kPathSeparator + fileName;
            const std::string writingPath = path + kWritingSuffix;
            if (FileExists(path) || FileExists(writingPath)) continue;
            dataFilePath = path;
            LOG_MSG("Creating new file " + fileName + ".", uuid);
            dataFile = platform::CreateTextExclusive(writingPath);
            if (dataFile == nullptr) {
                if (FileExists(writingPath)) continue;  // taken between the test and the open
                break;
            }
            // dataFilePath is where the file is: its writing name until it
            // is closed whole.
            dataFilePath = writingPath;
            std::fprintf(dataFile, "<RAZuzid agentVersion=\"%s\" osType=\"Linux\" customerKey=\"%s\" systemKey=\"%s\">",
                         EscapeXml(agentVersion, true, false).c_str(), EscapeXml(customerKey, true, false).c_str(),
                         EscapeXml(GetSystemKey(), true, false).c_str());
            return true;
        }
        LOG_MSG("Can't open file " + dataFilePath, uuid);
        return false;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
        return false;
    }
}

// Only a file closed whole takes its final name, the one the archive pattern
// matches. A write that failed anywhere in the file (a full data folder)
// leaves the stream's error indicator set even when the final flush and
// close succeed; such a file stops somewhere inside an element and stays
// under its writing name, set aside, as does a file whose host was killed.
void DataCollector::CloseDataFile() {
    std::fputs("\n</RAZuzid>", dataFile);
    const bool flushed = std::fflush(dataFile) == 0;
    const bool clean = std::ferror(dataFile) == 0;
    const bool closed = std::fclose(dataFile) == 0;
    dataFile = nullptr;
    const std::string writingPath = dataFilePath;
    const size_t suffixSize = std::strlen(kWritingSuffix);
    if (writingPath.size() <= suffixSize) return;
    const std::string finalPath = writingPath.substr(0, writingPath.size() - suffixSize);
    if (!(flushed && clean && closed)) {
        LOG_MSG(
            "Failed to write the data file " + finalPath + ". It is kept out of the archives as " + writingPath + ".",
            uuid);
        return;
    }
    // The final name says the file is whole: after a power cut it must not
    // name bytes that were still in the system's cache.
    if (!platform::SyncFile(writingPath)) {
        LOG_MSG("Failed to force the data file " + finalPath + " to disk. It is kept out of the archives as " +
                    writingPath + ".",
                uuid);
        return;
    }
    if (platform::RenameFile(writingPath, finalPath)) {
        dataFilePath = finalPath;
        // A rename still in the cache would come back after a power cut as a
        // whole file under its writing name, set aside for good.
        if (!platform::SyncFolder(pathToData)) {
            LOG_MSG("The final name of the data file " + finalPath + " cannot be forced to disk.", uuid);
        }
        return;
    }
    // Whole, but the folder refuses the rename now: the archive step tries
    // again, and never removes it as set aside.
    archiveState.unnamed[writingPath] = finalPath;
    LOG_MSG("The data file " + finalPath + " cannot take its final name now. It waits as " + writingPath + ".", uuid);
}
