// Packing the finished data files of the collector's system into a .tgz
// archive with bsdtar, and deleting the files that went into it.
#include <exception>
#include <stdexcept>

#include "archive_check.h"
#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "platform/file.h"
#include "platform/process.h"
#include "util.h"

namespace {
constexpr const char* kLogSourceFile = log_source::kDataCollector;
const char kDataFileInfix[] = "_qv-statinfo-";
// Room for the entry names of a listing; a longer one counts as a mismatch.
const size_t kMaxListingBytes = 4 * 1024 * 1024;

// Only this collector's own data files: another collector's key may begin
// with this one's followed by "_" (K and K_2 sharing a folder).
bool MatchesDataFile(const std::string& name, const std::string& key) {
    const std::string prefix = key + kDataFileInfix;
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
        const std::string pattern = key + kDataFileInfix + "*.xml";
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

        // No data file is deleted unless bsdtar ended well and the archive
        // holds every file listed above; otherwise all of them stay.
        auto keepAll = [&](const std::string& why) {
            LOG_MSG(why + " Every data file is kept.", uuid);
            if (FileExists(temporaryPath)) platform::RemoveFile(temporaryPath, nullptr);
        };
        const std::string line = "\" \"" + bsdtarProgram + "\" czf \"" + temporaryPath + "\" " + pattern + " \"";
        platform::ShellRun run;
        if (!platform::RunShellLine(line, pathToData, dataRetrieval.ChildWaitBound(), 0, &run)) {
            throw std::runtime_error("popen failed!");
        }
        if (run.timedOut) {
            keepAll(std::string("bsdtar is running for more than ") + kChildWaitSecondsText + " sec and is ended.");
            return;
        }
        if (!FileExists(temporaryPath)) {
            LOG_MSG("Data file compression failed.", uuid);
            return;
        }
        if (!run.haveExitCode || run.exitCode != 0) {
            keepAll("Data file compression failed: bsdtar ended with exit code " +
                    (run.haveExitCode ? std::to_string(run.exitCode) : std::string("unknown")) + ".");
            return;
        }
        const std::string listLine = "\" \"" + bsdtarProgram + "\" tf \"" + temporaryPath + "\" \"";
        platform::ShellRun listing;
        if (!platform::RunShellLine(listLine, pathToData, dataRetrieval.ChildWaitBound(), kMaxListingBytes, &listing) ||
            listing.timedOut || !listing.haveExitCode || listing.exitCode != 0) {
            keepAll("Data file compression failed: the archive cannot be listed.");
            return;
        }
        const std::vector<std::string> missing = MissingFromArchive(handed, ListingEntries(listing.output));
        if (!missing.empty()) {
            keepAll("Data file compression failed: the archive lacks " + std::to_string(missing.size()) + " of " +
                    std::to_string(handed.size()) + " data files.");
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
