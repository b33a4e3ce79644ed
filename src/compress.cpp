// Packing the finished data files of the collector's system into a .tgz
// archive with bsdtar, and deleting the files that went into it.
#include <exception>
#include <stdexcept>

#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "platform/file.h"
#include "platform/process.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;

bool MatchesDataFile(const std::string& name, const std::string& key) {
    const std::string prefix = key + "_";
    const std::string suffix = ".xml";
    return name.size() >= prefix.size() + suffix.size() && StartsWith(name, prefix) &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

void DataCollector::CompressDataFiles() {
    try {
        if (dataFile != nullptr) {
            throw std::runtime_error("Attempting to compress data files when file might still be open for writing");
        }
        const std::string key = GetSystemKey();
        const std::string bsdtarProgram = pathToBsdtar + "bsdtar.exe";
        const std::string pattern = key + "_*.xml";
        const std::string archiveName = key + "_kr-statinfo-" + GetTimeString(3) + ".tgz";
        const std::string archivePath = pathToCompressedDataFiles + archiveName;
        const std::string temporaryPath = archivePath + "_not_done";

        if (!platform::AnyFileMatches(pathToData + platform::kPathSeparator + pattern)) {
            LOG_MSG("No data file exists yet.", uuid);
            return;
        }
        // Only the files present now are deleted afterwards: one written
        // while bsdtar runs stays for the next run.
        std::vector<std::string> names;
        std::vector<std::string> handed;
        platform::ListFileNames(pathToData, &names);
        for (const std::string& name : names) {
            if (MatchesDataFile(name, key)) handed.push_back(name);
        }

        const std::string line = "\" \"" + bsdtarProgram + "\" czf \"" + temporaryPath + "\" " + pattern + " \"";
        if (!platform::RunShellLineAndDrain(line, pathToData)) throw std::runtime_error("popen failed!");

        if (!FileExists(temporaryPath)) {
            LOG_MSG("Data file compression failed.", uuid);
            return;
        }
        if (platform::RenameFile(temporaryPath, archivePath)) {
            LOG_MSG("Data is successfully compressed. File = " + archiveName + ".", uuid);
        } else {
            platform::RemoveFile(archivePath, nullptr);
            if (!platform::RenameFile(temporaryPath, archivePath)) {
                platform::RemoveFile(temporaryPath, nullptr);
                return;
            }
        }
        for (const std::string& name : handed) {
            platform::RemoveFile(pathToData + platform::kPathSeparator + name, nullptr);
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}
