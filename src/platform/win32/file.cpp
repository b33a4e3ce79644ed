// Win32 files through the C runtime: text mode and the deny-write sharing
// mode are the runtime's own.
#include "platform/file.h"

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

namespace platform {

const char kPathSeparator = '\\';

std::string ErrorNumberText(int error) {
    char buf[256] = "";
    if (strerror_s(buf, sizeof buf, error) != 0) return "Unknown error " + std::to_string(error);
    return buf;
}

namespace {
// The runtime keeps the system's own error of a failed open in _doserrno.
bool SharingRefused() {
    // Must be read straight after the failed open, before another runtime call can overwrite it.
    const unsigned long error = _doserrno;
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}
}  // namespace

FILE* OpenTextShared(const std::string& path, const char* mode, bool* busy) {
    // Cleared first, so that an open which fails without setting a system error cannot be taken
    // for a sharing refusal left by an earlier call.
    _doserrno = 0;
    // While the stream is open others may open the file for reading but not for writing.
    FILE* file = _fsopen(path.c_str(), mode, _SH_DENYWR);
    if (busy != nullptr) *busy = file == nullptr && SharingRefused();
    return file;
}

bool AppendTextWhole(const std::string& path, const std::string& text, bool* busy) {
    _doserrno = 0;
    FILE* file = _fsopen(path.c_str(), "a", _SH_DENYWR);
    *busy = file == nullptr && SharingRefused();
    if (file == nullptr) return false;
    // The length to return to if the write fails. Deny-write sharing keeps other writers out
    // meanwhile, so cutting back removes only our own bytes: a 100-byte file that took 20 of 50
    // new bytes goes back to 100.
    const __int64 before = _filelengthi64(_fileno(file));
    bool written = std::fputs(text.c_str(), file) >= 0;
    // fputs may only fill the buffer, so a full disk can first show here. The flush stands before
    // "&& written" so that it runs even after a failed fputs.
    written = std::fflush(file) == 0 && written;
    // _filelengthi64 gives -1 on failure; without a known length nothing is cut.
    if (!written && before >= 0) _chsize_s(_fileno(file), before);
    written = std::fclose(file) == 0 && written;
    return written;
}

FILE* CreateTextExclusive(const std::string& path) {
    // _O_CREAT with _O_EXCL tests and creates in one step, so of two callers racing for one path
    // just one gets the file.
    const int fd = _sopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* file = _fdopen(fd, "w");
    // The stream owns fd only once _fdopen has succeeded; until then it must be closed here.
    if (file == nullptr) _close(fd);
    return file;
}

bool ReadBinaryFile(const std::string& path, std::string* content) {
    content->clear();
    // Deny-none sharing lets a file be read while another program has it open for writing.
    FILE* file = _fsopen(path.c_str(), "rb", _SH_DENYNO);
    if (file == nullptr) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart. After an error
    // content keeps the part read so far.
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

bool PathExists(const std::string& path) {
    struct _stat64 st;
    return _stat64(path.c_str(), &st) == 0;
}

bool GetFileSizeBytes(const std::string& path, int64_t* size) {
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0) return false;
    *size = static_cast<int64_t>(st.st_size);
    return true;
}

// Creates the last folder of the path only, and gives false when it already exists.
bool MakeDirectory(const std::string& path) { return _mkdir(path.c_str()) == 0; }

bool RemoveFile(const std::string& path, int* error) {
    if (remove(path.c_str()) == 0) return true;
    if (error != nullptr) *error = errno;
    return false;
}

// The Windows runtime does not replace an existing target: the call then fails.
bool RenameFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool SyncFile(const std::string& path) {
    // FlushFileBuffers wants a handle that may write; others keep theirs.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
}

bool SyncFolder(const std::string& folder) {
    // NTFS journals a folder's entries with the file's metadata; flushing the
    // folder's handle (which needs write access to it) commits them now.
    std::string bare = folder.empty() ? std::string(".") : folder;
    while (bare.size() > 1 && (bare.back() == '\\' || bare.back() == '/') && bare[bare.size() - 2] != ':') {
        bare.pop_back();
    }
    HANDLE dir =
        CreateFileA(bare.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(dir) != 0;
    CloseHandle(dir);
    return flushed;
}

bool ListFileNames(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    // No match at all counts as an empty listing; another error, such as a missing folder, is a
    // failure.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names->push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return true;
}

// Wildcards work in the last part of the path only, and a matching folder counts too.
bool AnyFileMatches(const std::string& patternPath) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(patternPath.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

}  // namespace platform
