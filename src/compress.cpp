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
#include "temp_files.h"
#include "util.h"

namespace {
// Packs the data files of one system key into a .tgz and deletes a packed file only after the
// archive was found to hold it whole. CompressDataFiles first lets TidyDataFolder retry what
// earlier runs left, then has bsdtar write under a temporary name, checks the result with
// CheckArchive, renames it and deletes last. Both methods share archiveState.archivedNotDeleted:
// packing adds the files whose delete failed, tidying tries them again and takes them off. The
// same set keeps a file from ending up in two archives.
constexpr const char* kLogSourceFile = log_source::kDataCollector;
const char kArchiveInfix[] = "_kr-statinfo-";
// Comes after ".tgz", so an unfinished archive never has the ending of a finished one, and
// TidyDataFolder can tell the two apart.
const char kTemporarySuffix[] = "_not_done";
// Set-aside files kept per system key; older ones are removed.
const size_t kSetAsideKept = 3;

// The size test has to come first: for a text shorter than end the subtraction would wrap round to
// a huge position.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string ErrorText(int error) { return error != 0 ? platform::ErrorNumberText(error) : "unknown error"; }

bool IsArchiveName(const std::string& name, const std::string& key) {
    return StartsWith(name, key + kArchiveInfix) && EndsWith(name, ".tgz");
}

// The folder itself, as the platform opens it: without a trailing separator.
std::string BareFolder(const std::string& folder) {
    std::string bare = folder;
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
    return bare;
}

// The "%Y-%m-%d-%H-%M-%S" that both data file and archive names carry
// after their prefix, so that they compare by time.
const size_t kSecondsTextSize = 19;

// The names in folder that matches accepts for key, sorted. Names that differ only in their time
// therefore come oldest first, which the set-aside clean-up relies on.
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
        DeleteFilesArchivedBefore(key);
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
        // The archive's bytes, and then its final name, are on the disk before
        // any file it holds is deleted: a power cut must not leave the files
        // deleted and the archive empty.
        if (!platform::SyncFile(temporaryPath)) {
            keepAll("Data file compression failed: the archive cannot be forced to disk.");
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
        if (!platform::SyncFolder(BareFolder(pathToCompressedDataFiles))) {
            // The next run finds the files in this archive and deletes them.
            LOG_MSG("The archive " + archiveName + " cannot be forced to disk. Every data file is kept.", uuid);
            return;
        }
        for (const std::string& name : handed) {
            if (contents.complete.count(name) == 0) {
                LOG_MSG("The data file " + name + " is not whole in the archive and is kept.", uuid);
            }
        }
        for (const std::string& name : contents.complete) {
            std::string why;
            if (!DeleteArchivedFile(dataFolder + name, &why)) {
                archiveState.archivedNotDeleted.insert(name);
                LOG_MSG("The archived data file " + name + " cannot be deleted: " + why + ".", uuid);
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
        std::string why;
        if (!FileExists(dataFolder + *it)) {
            it = archiveState.archivedNotDeleted.erase(it);  // deleted by someone else
        } else if (DeleteArchivedFile(dataFolder + *it, &why)) {
            LOG_MSG("The archived data file " + *it + " is deleted.", uuid);
            it = archiveState.archivedNotDeleted.erase(it);
        } else {
            LOG_MSG("The archived data file " + *it + " cannot be deleted: " + why + ".", uuid);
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

bool DataCollector::DeleteArchivedFile(const std::string& path, std::string* why) {
    int error = 0;
    const bool reported = removeFile_(path, &error);
    // A delete is done when the file is gone: Wine's C runtime reports
    // success on a read-only folder while the file stays.
    if (reported && !FileExists(path)) return true;
    *why = reported ? "the delete reported success but the file is still there" : ErrorText(error);
    return false;
}

// An earlier run may have made an archive and not deleted what it holds: a
// host killed between the rename and the deletes, a delete that failed in a
// process that has ended since. Such a file is deleted here, never packed
// into a second archive. Only the archives of this key made since the
// oldest waiting data file was named can hold it, so the normal run, whose
// files are all newer than the last archive, reads none.
void DataCollector::DeleteFilesArchivedBefore(const std::string& key) {
    const std::string dataPrefix = key + kDataFileInfix;
    std::vector<std::string> waiting;
    for (const std::string& name : NamesIn(pathToData, IsDataFileName, key)) {
        if (archiveState.archivedNotDeleted.count(name) == 0) waiting.push_back(name);
    }
    if (waiting.empty()) return;
    // Sorted by name, so by time.
    const std::string since = waiting.front().substr(dataPrefix.size(), kSecondsTextSize);
    const std::string archivePrefix = key + kArchiveInfix;
    const std::string dataFolder = pathToData + platform::kPathSeparator;
    bool synced = false;
    for (const std::string& archive : NamesIn(pathToCompressedDataFiles, IsArchiveName, key)) {
        if (archive.compare(archivePrefix.size(), kSecondsTextSize, since) < 0) continue;
        const std::string archivePath = pathToCompressedDataFiles + archive;
        const ArchiveContents contents = CheckArchive(archivePath, pathToData, waiting);
        if (!contents.readToEnd || contents.complete.empty()) continue;
        // An archive a killed host made may not be on the disk yet: its bytes
        // are forced before anything it holds is deleted, its folder entry
        // too where the system can.
        if (!platform::SyncFile(archivePath)) continue;
        if (!synced) synced = platform::SyncFolder(BareFolder(pathToCompressedDataFiles));
        for (const std::string& name : contents.complete) {
            LOG_MSG("The data file " + name + " is in the archive " + archive +
                        " already: it is deleted, not packed again.",
                    uuid);
            std::string why;
            if (!DeleteArchivedFile(dataFolder + name, &why)) {
                archiveState.archivedNotDeleted.insert(name);
                LOG_MSG("The archived data file " + name + " cannot be deleted: " + why + ".", uuid);
            }
        }
        std::vector<std::string> rest;
        for (const std::string& name : waiting) {
            if (contents.complete.count(name) == 0) rest.push_back(name);
        }
        waiting.swap(rest);
        if (waiting.empty()) return;
    }
}

// A host that crashes before its first archive step (300 s after the
// initialisation) must not pile up set-aside files and temporary archives,
// nor the output files of the run it was killed in. Only the output files
// of processes that have ended are removed: another live host process of
// this key may be using its own right now.
void DataCollector::TidyAtStart() {
    const std::string key = GetSystemKey();
    TidyDataFolder(key);
    const std::string tempFolder = pathToTemp;
    std::vector<std::string> names;
    platform::ListFileNames(BareFolder(tempFolder), &names);
    const uint32_t self = platform::CurrentProcessId();
    for (const std::string& name : names) {
        uint32_t owner = 0;
        if (!ParseTempFileName(name, key, &owner) || owner == self || platform::ProcessAlive(owner)) continue;
        int error = 0;
        if (platform::RemoveFile(tempFolder + name, &error)) {
            LOG_MSG("The temporary file " + name + " of an ended process is removed.", uuid);
        } else {
            LOG_MSG("The temporary file " + name + " of an ended process cannot be removed: " + ErrorText(error) + ".",
                    uuid);
        }
    }
}
