// Small helpers shared by the unit tests: a temporary folder, file reading,
// a clock the test moves, collectors made as the host makes them, and the
// runner with a stand-in SSH client.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "library_clock.h"
#include "platform/clock.h"
#include "platform/file.h"

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/la-unit-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        const std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Opens path for appending as the library's writers do (text mode, other
// writers denied) and keeps it so until the caller closes it.
inline FILE* HoldShared(const std::string& path) { return platform::OpenTextShared(path, "a", nullptr); }

// A file of tests/fixtures.
inline std::string FixturePath(const std::string& relative) { return std::string(LA_FIXTURES_DIR) + "/" + relative; }

// An in-memory FILE* for the element writers.
class MemFile {
public:
    MemFile() : file_(open_memstream(&buffer_, &size_)) {}
    ~MemFile() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(buffer_);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    FILE* get() const { return file_; }
    std::string Text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// The system clock moved by an offset the test sets; a collector made with
// it in its options runs on it.
class TestClock : public Clock {
public:
    explicit TestClock(int64_t offsetSeconds = 0) : offsetSeconds_(offsetSeconds) {}
    uint64_t Now() const override {
        return platform::SystemTimeAsFileTime() + static_cast<uint64_t>(offsetSeconds_.load() * 10000000LL);
    }
    void Set(int64_t seconds) { offsetSeconds_ = seconds; }
    int64_t Offset() const { return offsetSeconds_; }

private:
    std::atomic<int64_t> offsetSeconds_;
};

#include <map>

#include "collector_test_access.h"
#include "datacollector.h"
#include "dataretrieval.h"
#include "multiplefileaccess.h"
#include "util.h"

// The fifteen creation strings of a collector whose folders live in dir.
struct CollectorParams {
    std::map<std::string, std::string> values;
    explicit CollectorParams(const TempDir& dir) {
        values = {{"agentVersion", "7.1"},
                  {"customerKey", "cust"},
                  {"systemKey", "sys1"},
                  {"pathToLogs", dir.path + "/logs/"},
                  {"pathToData", dir.path + "/data"},
                  {"pathToDnsData", dir.path + "/dns/"},
                  {"pathToCompressedDataFiles", dir.path + "/archives/"},
                  {"pathToCompressedLogFiles", dir.path + "/logarchives/"},
                  {"pathToBsdtar", dir.path + "/bsdtar/"},
                  {"pathToTarvenholtPlink", dir.path + "/plink/"},
                  {"pathToTemp", dir.path + "/tmp/"},
                  {"ipAddress", "127.0.0.1"},
                  {"userName", "root"},
                  {"password", "secret"},
                  {"uuid", "4711"}};
    }
    const std::string& operator[](const std::string& name) const { return values.at(name); }
};

// Options whose clock and runner are these (null keeps the default).
inline CollectorOptions OptionsWith(const Clock* clock, CommandRunner* runner = nullptr) {
    CollectorOptions options;
    options.clock = clock;
    options.runner = runner;
    return options;
}

// A collector made as the exported creation makes it, with the options
// given; null when refused.
inline DataCollector* MakeCollector(const CollectorParams& p, const CollectorOptions& options = CollectorOptions()) {
    DataCollector* collector = NewDataCollector(options);
    if (!collector->SetParameters(p["agentVersion"], p["customerKey"], p["systemKey"], p["pathToLogs"], p["pathToData"],
                                  p["pathToDnsData"], p["pathToCompressedDataFiles"], p["pathToCompressedLogFiles"],
                                  p["pathToBsdtar"], p["pathToTarvenholtPlink"], p["pathToTemp"], p["ipAddress"],
                                  p["userName"], p["password"], p["uuid"])) {
        DeleteDataCollector(collector);
        return nullptr;
    }
    return collector;
}

// Puts an event's next run at next, keeping its period.
inline void ScheduleAt(DataCollector& c, const std::string& name, int64_t next) {
    DataCollectorTestAccess::SetNextEventTime(c, name, next);
}
// Every event far ahead but those named, which are due at once.
inline void OnlyDue(DataCollector& c, std::initializer_list<const char*> names, int64_t ahead) {
    for (const auto& event : std::map<std::string, ScheduleEntry>(c.EventTable())) ScheduleAt(c, event.first, ahead);
    for (const char* name : names) ScheduleAt(c, name, 0);
}

struct CollectorDeleter {
    void operator()(DataCollector* collector) const { DeleteDataCollector(collector); }
};
using CollectorPtr = std::unique_ptr<DataCollector, CollectorDeleter>;

// The lines of the log file, without the time stamp (first 24 bytes).
inline std::vector<std::string> LogMessages(const std::string& logFile) {
    std::vector<std::string> lines;
    std::stringstream in(ReadFile(logFile));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return lines;
}

// Whether some log line ends with text.
inline bool LogHas(const std::string& logFile, const std::string& text) {
    for (const std::string& line : LogMessages(logFile)) {
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    }
    return false;
}

// A runner seen through its interface, whose default arguments short calls use.
inline CommandRunner& AsRunner(DataRetrieval& runner) { return runner; }

// The runner with a stand-in SSH client: TarvenholtPlink.exe in the test's
// client folder is a small script (Client writes it) that the real process
// layer runs. The log and the temporary files go to the test's own folder.
class StandInClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedLog_ = logFilePath;
        logFilePath = dir_.path + "/log.txt";
        savedTemp_ = pathToTemp;
        pathToTemp = dir_.path + "/tmp/";
        ::mkdir((dir_.path + "/tmp").c_str(), 0755);
        ::mkdir((dir_.path + "/plink").c_str(), 0755);
        Configure(retrieval_, "KEY");
    }
    void TearDown() override {
        logFilePath = savedLog_;
        pathToTemp = savedTemp_;
    }
    // The client folder, address, system key (naming the output files) and
    // uuid of every stand-in run; the user and the password are the test's.
    void Configure(DataRetrieval& runner, const std::string& systemKey) const {
        runner.SetUuid("u1");
        runner.SetPathToTarvenholtPlink(dir_.path + "/plink");
        runner.SetIpAddress("10.0.0.5");
        runner.SetSystemKey(systemKey);
    }
    // Shell text for a client script: prints the start mark of the wrapped
    // command in its last argument on both streams, as the wrapper does.
    static constexpr const char* kEchoStartMarks =
        "m=$(for a; do :; done; printf '%s' \"$a\" | sed -n 's/.*echo \\(@la+[0-9A-Za-z]*\\)>\\&2;.*/\\1/p')\n"
        "[ -n \"$m\" ] && echo \"$m\" >&2 && echo \"$m\"\n";
    // The whole client script, from its "#!" line; it runs in the client folder.
    void Client(const std::string& script) const {
        const std::string path = dir_.Write("plink/TarvenholtPlink.exe", script);
        ::chmod(path.c_str(), 0755);
    }
    // The runner through its interface, whose default arguments short calls use.
    CommandRunner& Runner() { return retrieval_; }

    TempDir dir_;
    // The runs' wait bound, which a test may shorten.
    std::atomic<uint32_t> childWaitBoundMs_{kChildWaitBoundMs};
    DataRetrieval retrieval_{&childWaitBoundMs_};

private:
    std::string savedLog_, savedTemp_;
};

// Every form in which the library may write a secret: as it is, escaped for
// XML (the data file; with and without line ends escaped), quoted for the
// SSH client's cmd.exe line, and quoted as a word for the remote shell.
inline std::vector<std::string> SecretForms(const std::string& secret) {
    std::vector<std::string> forms = {secret,
                                      EscapeXml(secret, true, false),
                                      EscapeXml(secret, true, true),
                                      EscapeXml(secret, false, false),
                                      QuoteClientArgument(secret),
                                      QuoteShellWord(secret),
                                      EscapeXml(QuoteClientArgument(secret), true, false)};
    std::string shellWord = "'";
    for (char c : secret) shellWord += c == '\'' ? std::string("'\\''") : std::string(1, c);
    forms.push_back(shellWord + "'");
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}
