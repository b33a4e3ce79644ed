// The data file of a cycle: opened by the first element that is written,
// closed at the end of the cycle or when the collector stops.
#include <exception>

#include "datacollector.h"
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

bool DataCollector::StartNewDataFile() {
    try {
        const std::string stem = GetSystemKey() + "_qv-statinfo-" + GetTimeString(1);
        // An existing file is never truncated: the next free name that still
        // matches the archive pattern (system key, "_", ..., ".xml") is taken.
        dataFilePath = pathToData + platform::kPathSeparator + stem + ".xml";
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            const std::string fileName = stem + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + ".xml";
            const std::string path = pathToData + platform::kPathSeparator + fileName;
            if (FileExists(path)) continue;
            dataFilePath = path;
            LOG_MSG("Creating new file " + fileName + ".", uuid);
            dataFile = platform::CreateTextExclusive(path);
            if (dataFile == nullptr) {
                if (FileExists(path)) continue;  // taken between the test and the open
                break;
            }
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

void DataCollector::CloseDataFile() {
    std::fputs("\n</RAZuzid>", dataFile);
    std::fclose(dataFile);
    dataFile = nullptr;
}
