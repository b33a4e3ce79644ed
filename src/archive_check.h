// What an archive made by bsdtar holds, read in-process with libarchive:
// which data files it holds whole, so that only those are deleted.
#pragma once

#include <set>
#include <string>
#include <vector>

// The collector's data files are "<key>_qv-statinfo-<time>.xml"; each is
// written as that name + kWritingSuffix, which no archive pattern matches,
// and takes its final name only when it is closed whole. A file that stays
// under the writing name (a failed write, a host killed while writing) is
// set aside for good.
extern const char kDataFileInfix[];
extern const char kWritingSuffix[];
// Only this collector's own files: another collector's key may begin with
// this one's followed by "_" (K and K_2 sharing a folder).
bool IsDataFileName(const std::string& name, const std::string& key);
bool IsSetAsideName(const std::string& name, const std::string& key);

struct ArchiveContents {
    // The archive was read to its end: gzip stream, tar headers and every
    // entry's data. A cut or unreadable archive holds nothing safely.
    bool readToEnd = false;
    std::string error;  // libarchive's reason when it was not
    // The regular-file entries, by name.
    std::set<std::string> entries;
    // The names among those asked for whose entry holds the file's exact
    // bytes as they are in the folder now.
    std::set<std::string> complete;
};

// Reads the gzip-compressed tar archive at archivePath and compares each
// entry named like one of names with that file of folder.
ArchiveContents CheckArchive(const std::string& archivePath, const std::string& folder,
                             const std::vector<std::string>& names);

// Writes a gzip-compressed tar archive to `to` holding every entry of `from`
// except those named in leaveOut, headers and bytes as they are. False with
// *error when `from` cannot be read to its end or `to` cannot be written.
bool CopyArchiveWithout(const std::string& from, const std::string& to, const std::set<std::string>& leaveOut,
                        std::string* error);
