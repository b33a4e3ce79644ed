// POSIX files. Text mode is emulated with a FILE cookie that turns every
// "\n" into CR LF, and the deny-write sharing mode with an exclusive flock
// held for as long as the handle is open, so that the files on disk are
// byte for byte those of the Windows build.
#include "platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Gives access to local files through POSIX descriptors. A text file is opened first and then
// locked without waiting by WrapLocked, which hands the descriptor to a FILE whose output runs
// through TextWrite and whose fclose ends in TextClose, giving up the lock. AppendTextWhole locks
// and converts on the bare descriptor instead, so that it can cut a partial write back off. flock
// is advisory: it holds off only those who ask for the lock too, and the reading, listing and
// renaming functions here do not.
const char kPathSeparator = '/';

namespace {
// strerror_r is the GNU form (returning the text, maybe not in buf) or the
// XSI form (returning 0 when buf holds it), depending on the C library.
[[maybe_unused]] const char* StrerrorText(char* text, const char*) { return text; }
[[maybe_unused]] const char* StrerrorText(int result, const char* buf) { return result == 0 ? buf : nullptr; }
}  // namespace

std::string ErrorNumberText(int error) {
    char buf[256] = "";
    const char* text = StrerrorText(strerror_r(error, buf, sizeof buf), buf);
    return text != nullptr ? std::string(text) : "Unknown error " + std::to_string(error);
}

namespace {

struct TextFile {
    int fd;
};

// Goes on after short writes until all bytes are out. On false, part of the data may already be in
// the file.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the stretches between line feeds as they are and CR LF for each line feed: "a\nb" goes
// out as a, CR LF, b. A CR already in the data is kept, so CR LF would become CR CR LF.
ssize_t TextWrite(void* cookie, const char* data, size_t size) {
    const int fd = static_cast<TextFile*>(cookie)->fd;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') continue;
        if (!WriteAll(fd, data + start, i - start) || !WriteAll(fd, "\r\n", 2)) return -1;
        start = i + 1;
    }
    if (!WriteAll(fd, data + start, size - start)) return -1;
    // stdio expects the count of bytes it handed over, so the added CRs are left out: 3 for
    // "a\nb", though 4 were written.
    return static_cast<ssize_t>(size);
}

int TextClose(void* cookie) {
    TextFile* file = static_cast<TextFile*>(cookie);
    const int result = ::close(file->fd);  // releases the lock too
    delete file;
    return result;
}

// Takes over fd: each failure path closes it, and on success fclose does. The lock belongs to this
// one open of the file, so a second open in the same process is turned away as well.
FILE* WrapLocked(int fd, bool* busy = nullptr) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno has to be read before close can change it.
        if (busy != nullptr) *busy = errno == EWOULDBLOCK;
        ::close(fd);
        return nullptr;
    }
    cookie_io_functions_t functions{};
    functions.write = TextWrite;
    functions.close = TextClose;
    TextFile* cookie = new TextFile{fd};
    FILE* file = fopencookie(cookie, "w", functions);
    // Without a FILE, TextClose will never run, so descriptor and cookie are released here.
    if (file == nullptr) {
        ::close(fd);
        delete cookie;
    }
    return file;
}

}  // namespace

FILE* OpenTextShared(const std::string& path, const char* mode, bool* busy) {
    if (busy != nullptr) *busy = false;
    // Only the first letter of mode counts; anything but 'a' truncates.
    const bool append = mode[0] == 'a';
    // Truncation waits until the lock is held, so a busy file keeps its text.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0644);
    if (fd < 0) return nullptr;
    FILE* file = WrapLocked(fd, busy);
    if (file != nullptr && !append && ftruncate(fd, 0) != 0) {
        // The FILE owns fd by now, so fclose is what closes it and drops the lock.
        fclose(file);
        return nullptr;
    }
    return file;
}

// busy is written without a test, so it must not be null here, unlike in OpenTextShared.
bool AppendTextWhole(const std::string& path, const std::string& text, bool* busy) {
    *busy = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND, 0644);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *busy = errno == EWOULDBLOCK;
        ::close(fd);
        return false;
    }
    // The size is taken under the lock, so no other writer that honours the lock can move the end
    // before a cut back to it.
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        ::close(fd);
        return false;
    }
    std::string bytes;
    // The 16 spare bytes are room for added CRs; with more line feeds the string just grows.
    bytes.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    bool written = WriteAll(fd, bytes.data(), bytes.size());
    // The result stays false even when the cut succeeds.
    if (!written && ftruncate(fd, before.st_size) != 0) written = false;  // nothing more to try
    ::close(fd);                                                          // releases the lock too
    return written;
}

FILE* CreateTextExclusive(const std::string& path) {
    // O_EXCL makes the existence test and the creation one step, so of two callers only one gets
    // the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return WrapLocked(fd);
}

// When a read fails part-way, content keeps what had been read so far.
bool ReadBinaryFile(const std::string& path, std::string* content) {
    content->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// True for folders too; stat follows links, so a dangling link counts as missing.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool GetFileSizeBytes(const std::string& path, int64_t* size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *size = static_cast<int64_t>(st.st_size);
    return true;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

// remove also deletes an empty folder. error is written only on failure.
bool RemoveFile(const std::string& path, int* error) {
    if (::remove(path.c_str()) == 0) return true;
    if (error != nullptr) *error = errno;
    return false;
}

bool RenameFile(const std::string& from, const std::string& to) {
    // Windows' rename refuses an existing target; keep that rule here.
    if (PathExists(to)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

namespace {
bool SyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}
}  // namespace

// fsync reaches the file's pages whichever descriptor wrote them.
bool SyncFile(const std::string& path) { return SyncPath(path, O_RDONLY); }

bool SyncFolder(const std::string& folder) { return SyncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY); }

bool ListFileNames(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // stat follows links, so a link to a plain file is listed as well.
        if (::stat((folder + kPathSeparator + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            names->push_back(name);
        }
    }
    ::closedir(dir);
    return true;
}

bool AnyFileMatches(const std::string& patternPath) {
    // "/logs/a*.txt" splits into /logs and a*.txt. For "/a*" the folder comes out empty and the
    // root is opened instead; without a separator the current folder is searched.
    const size_t cut = patternPath.rfind(kPathSeparator);
    const std::string folder = cut == std::string::npos ? "." : patternPath.substr(0, cut);
    const std::string pattern = cut == std::string::npos ? patternPath : patternPath.substr(cut + 1);
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        // FNM_PERIOD keeps a leading wildcard from matching names that start with a dot, "." and
        // ".." among them.
        if (fnmatch(pattern.c_str(), entry->d_name, FNM_PERIOD) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace platform
