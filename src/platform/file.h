// Local files and folders. Text written through the returned FILE handles
// is in text mode on both builds: each "\n" becomes CR LF on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The separator the system inserts into paths it builds.
extern const char kPathSeparator;

// The C runtime's text for an errno value, as strerror gives it, without
// strerror's buffer that every thread shares.
std::string ErrorNumberText(int error);

// Opens path in text mode ("a" appends, "w" truncates) denying other writers
// while it is open; null when the open fails (busy, missing folder, denied).
// *busy (when given) tells whether the open failed only because another
// writer holds the file (the one failure worth a retry).
FILE* OpenTextShared(const std::string& path, const char* mode, bool* busy);

// Appends text in text mode with other writers denied, whole or not at all:
// a write that fails part-way (a full disk) is cut back off the file. False
// when nothing was appended; *busy as for OpenTextShared.
bool AppendTextWhole(const std::string& path, const std::string& text, bool* busy);

// Creates path as a new file for writing in text mode, denying other
// writers; null when it exists already or cannot be created.
FILE* CreateTextExclusive(const std::string& path);

// The whole file as bytes; false when it cannot be opened or read.
bool ReadBinaryFile(const std::string& path, std::string* content);

bool PathExists(const std::string& path);
bool GetFileSizeBytes(const std::string& path, int64_t* size);
// Single-level directory creation.
bool MakeDirectory(const std::string& path);
// False with *error (errno-style number) when the file could not be removed.
bool RemoveFile(const std::string& path, int* error);
bool RenameFile(const std::string& from, const std::string& to);

// Forces what was written to the file, or the entries of the folder (a
// rename, a new file), onto the disk, past the system's cache: fsync, or
// FlushFileBuffers. False when the system refuses.
bool SyncFile(const std::string& path);
bool SyncFolder(const std::string& folder);

// Names of the plain files in folder; false when it cannot be listed.
bool ListFileNames(const std::string& folder, std::vector<std::string>* names);
// Whether any file matches the wildcard pattern path (folder + separator +
// pattern with * and ?), as FindFirstFileA answers it.
bool AnyFileMatches(const std::string& patternPath);

}  // namespace platform
