// Packing the finished data files of the collector's system into a .tgz
// archive with bsdtar, and deleting the files that went into it.
#include <algorithm>
#include <cerrno>
#include <cstring>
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
const char kArchiveInfix[] = "_kr-statinfo-";
const char kTemporarySuffix[] = "_not_done";
// Set-aside files kept per system key; older ones are removed.
const size_t kSetAsideKept = 3;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string ErrorText(int error) { return error != 0 ? platform::ErrorNumberText(error) : "unknown error"; }

std::vector<std::string> NamesIn(const std::string& folder, bool (*matches)(const std::string&, const std::string&),
                                 const std::string& key) {
    std::vector<std::string> names;
    std::vector<std::string> own;
    platform::ListFileNames(folder, &names);
    for (const std::string& name : names) {
        if (matches(name, key)) own.push_back(name);
    }
    std::sort(own.begin(), own.end());
    return own;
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
        const std::string archiveName = key + kArchiveInfix + GetTimeString(3) + ".tgz";
        const std::string archivePath = pathToCompressedDataFiles + archiveName;
        const std::string temporaryPath = archivePath + kTemporarySuffix;
        const std::string dataFolder = pathToData + platform::kPathSeparator;

        TidyDataFolder(key);

        if (!platform::AnyFileMatches(dataFolder + pattern)) {
            LOG_MSG("No data file exists yet.", uuid);
            return;
        }
        // What bsdtar is handed; a file already in an archive is not packed
        // again, and one written while bsdtar runs waits for the next run.
        std::vector<std::string> handed;
        for (const std::string& name : NamesIn(pathToData, IsDataFileName, key)) {
            if (archiveState.archivedNotDeleted.count(name) == 0) handed.push_back(name);
        }
        if (handed.empty()) {
            LOG_MSG("Every data file is in an archive already; none is packed again.", uuid);
            return;
        }
        RemakeFolderIfMissing(pathToCompressedDataFiles);

        // Nothing is deleted unless the archive holds it whole.
        auto keepAll = [&](const std::string& why) {
            Log(why + " Every data file is kept.", "CompressDataFiles", kLogSourceFile, __LINE__, uuid);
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
        // A warning (a file held open by another program) ends bsdtar with
        // 1 after a complete archive: the archive itself is what counts.
        if (!run.haveExitCode || run.exitCode != 0) {
            LOG_MSG("bsdtar ended with exit code " +
                        (run.haveExitCode ? std::to_string(run.exitCode) : std::string("unknown")) +
                        ". The archive is checked file by file.",
                    uuid);
        }
        // bsdtar expands the pattern itself, so a file archived before whose
        // delete failed is in the new archive too: it is taken out again.
        std::vector<std::string> candidates;
        for (const std::string& name : NamesIn(pathToData, IsDataFileName, key)) {
            if (archiveState.archivedNotDeleted.count(name) == 0) candidates.push_back(name);
        }
        ArchiveContents contents = CheckArchive(temporaryPath, pathToData, candidates);
        std::set<std::string> again;
        for (const std::string& name : archiveState.archivedNotDeleted) {
            if (contents.entries.count(name) != 0) again.insert(name);
        }
        if (contents.readToEnd && !again.empty()) {
            const std::string copyPath = archivePath + "_copy" + kTemporarySuffix;
            std::string error;
            const bool copied = CopyArchiveWithout(temporaryPath, copyPath, again, &error);
            platform::RemoveFile(temporaryPath, nullptr);
            if (!copied || !platform::RenameFile(copyPath, temporaryPath)) {
                if (FileExists(copyPath)) platform::RemoveFile(copyPath, nullptr);
                keepAll("Data file compression failed: the files archived before cannot be left out of the archive (" +
                        (copied ? std::string("rename failed") : error) + ").");
                return;
            }
            contents = CheckArchive(temporaryPath, pathToData, candidates);
        }
        if (!contents.readToEnd) {
            keepAll("Data file compression failed: the archive " + contents.error + ".");
            return;
        }
        if (contents.complete.empty()) {
            keepAll("Data file compression failed: the archive holds no complete data file.");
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
            if (contents.complete.count(name) == 0) {
                LOG_MSG("The data file " + name + " is not whole in the archive and is kept.", uuid);
            }
        }
        for (const std::string& name : contents.complete) {
            int error = 0;
            if (!platform::RemoveFile(dataFolder + name, &error)) {
                archiveState.archivedNotDeleted.insert(name);
                LOG_MSG("The archived data file " + name + " cannot be deleted: " + ErrorText(error) + ".", uuid);
            }
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}

// What earlier runs left: temporary archives of a host killed during bsdtar,
// whole data files still under their writing name, archived files whose
// delete failed, and more set-aside files than are worth keeping.
void DataCollector::TidyDataFolder(const std::string& key) {
    std::vector<std::string> names;
    platform::ListFileNames(pathToCompressedDataFiles, &names);
    for (const std::string& name : names) {
        if (!StartsWith(name, key + kArchiveInfix) || !EndsWith(name, kTemporarySuffix)) continue;
        int error = 0;
        if (platform::RemoveFile(pathToCompressedDataFiles + name, &error)) {
            LOG_MSG("The temporary archive " + name + " of an earlier run is removed.", uuid);
        } else {
            LOG_MSG("The temporary archive " + name + " of an earlier run cannot be removed: " + ErrorText(error) + ".",
                    uuid);
        }
    }
    for (auto it = archiveState.unnamed.begin(); it != archiveState.unnamed.end();) {
        if (!FileExists(it->first)) {
            it = archiveState.unnamed.erase(it);
        } else if (platform::RenameFile(it->first, it->second)) {
            LOG_MSG("The data file " + it->second + " takes its final name.", uuid);
            it = archiveState.unnamed.erase(it);
        } else {
            ++it;
        }
    }
    const std::string dataFolder = pathToData + platform::kPathSeparator;
    for (auto it = archiveState.archivedNotDeleted.begin(); it != archiveState.archivedNotDeleted.end();) {
        int error = 0;
        if (platform::RemoveFile(dataFolder + *it, &error)) {
            LOG_MSG("The archived data file " + *it + " is deleted.", uuid);
            it = archiveState.archivedNotDeleted.erase(it);
        } else if (!FileExists(dataFolder + *it)) {
            it = archiveState.archivedNotDeleted.erase(it);  // deleted by someone else
        } else {
            LOG_MSG("The archived data file " + *it + " cannot be deleted: " + ErrorText(error) + ".", uuid);
            ++it;
        }
    }
    // The names hold their creation time, so the last ones are the newest.
    std::vector<std::string> setAside;
    for (const std::string& name : NamesIn(pathToData, IsSetAsideName, key)) {
        if (archiveState.unnamed.count(dataFolder + name) == 0) setAside.push_back(name);
    }
    for (size_t i = 0; i + kSetAsideKept < setAside.size(); ++i) {
        int error = 0;
        if (platform::RemoveFile(dataFolder + setAside[i], &error)) {
            LOG_MSG("The set-aside data file " + setAside[i] + " is removed: the newest " +
                        std::to_string(kSetAsideKept) + " are kept.",
                    uuid);
        } else {
            LOG_MSG("The set-aside data file " + setAside[i] + " cannot be removed: " + ErrorText(error) + ".", uuid);
        }
    }
}
