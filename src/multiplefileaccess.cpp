// The logger and the shared text file writers.
#include "multiplefileaccess.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "random_source.h"
#include "util.h"

const std::string logFileName = "log.txt";
ProcessWideString logFilePath(std::string("/usr/local/tarvenholt/logs/") + logFileName);

namespace {

const int kMaxAttempts = 30;
const int32_t kLogSizeLimit = 2000000;
const int32_t kAppendSizeLimit = 5000000;

// The base name of a source path: the last non-empty piece after cutting at
// backslashes, else at slashes; nothing when there are fewer than two pieces.
std::string BaseName(const std::string& file) {
    for (char separator : {'\\', '/'}) {
        std::vector<std::string> pieces;
        size_t start = 0;
        while (start <= file.size()) {
            size_t end = file.find(separator, start);
            if (end == std::string::npos) end = file.size();
            if (end > start) pieces.push_back(file.substr(start, end - start));
            start = end + 1;
        }
        if (pieces.size() >= 2) return pieces.back();
    }
    return std::string();
}

void PauseBeforeRetry() { platform::SleepMs(RandomWord() % 2000 + 1); }

// Up to 30 attempts of one write, with random pauses between them, while
// another writer holds the file. Any other failure (a missing, read-only or
// full folder) would fail the same way every time: that text is given up at
// once, so a broken log folder cannot stall every collector of the process.
template <typename Attempt>
void WriteWithRetries(const std::string& path, const std::string& text, const char* function, Attempt attempt) {
    try {
        for (int tries = 1;; ++tries) {
            bool busy = false;
            if (attempt(path, text, &busy)) return;
            if (!busy) {
                LogDirect("Failed to write the file. File = " + path + ".", function, "src/multiplefileaccess.cpp",
                          __LINE__);
                return;
            }
            if (tries >= kMaxAttempts) break;
            PauseBeforeRetry();
        }
        LogDirect("Max trials " + std::to_string(kMaxAttempts) + " were reached. File = " + path + ".", function,
                  "src/multiplefileaccess.cpp", __LINE__);
    } catch (const std::exception& e) {
        LogDirect(e.what(), function, "src/multiplefileaccess.cpp", __LINE__);
    }
}

}  // namespace

std::string FormatLogLine(const std::string& message, const std::string& function, const std::string& file, int line,
                          const std::string& uuid) {
    std::string text = GetTimeString(0) + " ";
    if (!function.empty()) text += function + "()";
    const std::string base = BaseName(file);
    if (!base.empty()) text += ", " + base;
    if (line != 0) text += ", " + std::to_string(line);
    if (!function.empty() || !file.empty() || line != 0) text += ": ";
    if (!uuid.empty()) text += uuid + ". ";
    text += message;
    // Messages carry text from the Linux machine: one call, one line, so
    // no line can start with a time stamp the machine chose.
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

void Log(const std::string& message, const std::string& function, const std::string& file, int line,
         const std::string& uuid) {
    try {
        if (message.empty()) return;
        const std::string text = FormatLogLine(message, function, file, line, uuid);
        const std::string path = logFilePath;
        if (FileExists(path) && GetFileSize(path) > kLogSizeLimit) WriteAllText(path, "");
        AppendText(path, text);
    } catch (...) {
    }
}

void LogDirect(const std::string& message, const std::string& function, const std::string& file, int line) {
    try {
        if (message.empty()) return;
        AppendLine(logFilePath, FormatLogLine(message, function, file, line, ""));
    } catch (...) {
    }
}

void AppendText(const std::string& path, const std::string& text) {
    try {
        if (FileExists(path)) {
            const int32_t size = GetFileSize(path);
            if (size > kAppendSizeLimit) {
                LogDirect("File size " + std::to_string(size / 1024) + " KB exceeds threshold " +
                              std::to_string(kAppendSizeLimit / 1024) + " KB. File = " + path +
                              ". Make file size zero.",
                          "AppendText", "src/multiplefileaccess.cpp", __LINE__);
                WriteText(path, "");
            }
        }
    } catch (const std::exception& e) {
        LogDirect(e.what(), "AppendText", "src/multiplefileaccess.cpp", __LINE__);
        return;
    }
    WriteWithRetries(path, text, "AppendText", AppendLine);
}

void WriteAllText(const std::string& path, const std::string& text) {
    WriteWithRetries(path, text, "WriteAllText", WriteText);
}

// The line and its line end go out in one write that is cut back off when
// it fails part-way: a full folder never leaves half a line for the next
// one to be glued to.
bool AppendLine(const std::string& path, const std::string& text, bool* busy) {
    bool refused = false;
    // "%s" ends the text at its first NUL byte, as the formatted write did.
    const bool written = platform::AppendTextWhole(path, text.substr(0, text.find('\0')) + "\n", &refused);
    if (busy != nullptr) *busy = refused;
    return written;
}

bool WriteText(const std::string& path, const std::string& text, bool* busy) {
    FILE* file = platform::OpenTextShared(path, "w", busy);
    if (file == nullptr) return false;
    std::fprintf(file, "%s", text.c_str());
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    return std::fclose(file) == 0 && flushed;
}

bool FileExists(const std::string& path) {
    try {
        return platform::PathExists(path);
    } catch (...) {
        return false;
    }
}

int32_t GetFileSize(const std::string& path) {
    int64_t size = 0;
    if (!platform::GetFileSizeBytes(path, &size) || size > 2147483647) return -1;
    return static_cast<int32_t>(size);
}
