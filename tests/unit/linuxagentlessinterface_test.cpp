// The library as a host loads it: exactly the seven exports, the null-handle
// answers, the creation failures with their console and log lines, and the
// life of a collector.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "linuxagentless.h"
#include "test_support.h"

namespace {

// The library is loaded once for the whole suite, and the handle is static so that each test looks
// up its exports in the same loaded copy.
class ExportsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOW resolves every symbol during the load, so an unresolved one fails here and not
        // in the middle of a test. RTLD_LOCAL keeps the library's symbols from serving other
        // lookups in the process.
        library_ = dlopen(LA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    // Fn has to match the export's real signature, because the cast is unchecked. A name that is
    // not exported comes back as a null pointer, and calling that would crash the test.
    template <typename Fn>
    static Fn Get(const char* name) {
        return reinterpret_cast<Fn>(dlsym(library_, name));
    }
    static void* library_;
};
void* ExportsTest::library_ = nullptr;

TEST_F(ExportsTest, ExactlyTheSevenNamesAreExported) {
    // nm lists the defined dynamic symbols as address, type and name, and awk keeps the name, the
    // third column. One symbol too many fails the comparison as surely as a missing one.
    const std::string command = std::string("nm -D --defined-only ") + LA_LIBRARY_PATH + " | awk '{print $3}'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // fgets leaves the line end in the buffer, and it has to go before the name can equal an
        // expected one.
        std::string name = line;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    pclose(pipe);
    // Sorting makes the result independent of the order nm prints in; the expected list is
    // alphabetical for the same reason.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CreateLinuxAgentless", "DisposeLinuxAgentless", "LinuxAgentlessCollect",
                                               "LinuxAgentlessInitialization", "LinuxAgentlessSetParamIfChanged",
                                               "LinuxAgentlessSetStopFlag", "LinuxAgentlessTest"}));
}

// Collect answers a null handle with 10000 and Initialization with 0. The calls without a checked
// result pass by returning without a crash.
TEST_F(ExportsTest, NullHandlesAreAnsweredWithoutEffect) {
    Get<LinuxAgentlessTestFn>("LinuxAgentlessTest")();
    EXPECT_EQ(Get<LinuxAgentlessCollectFn>("LinuxAgentlessCollect")(nullptr), 10000);
    EXPECT_EQ(Get<LinuxAgentlessInitializationFn>("LinuxAgentlessInitialization")(nullptr), 0);
    Get<DisposeLinuxAgentlessFn>("DisposeLinuxAgentless")(nullptr);
    Get<LinuxAgentlessSetStopFlagFn>("LinuxAgentlessSetStopFlag")(nullptr, 1);
    Get<LinuxAgentlessSetParamIfChangedFn>("LinuxAgentlessSetParamIfChanged")(nullptr, "h", "u", "p", "k");
}

// With no log folder given there is no log file to write to, so the failure is reported on
// standard output. The null host prints as an empty string, hence "for ." and "Host = " with
// nothing after it.
TEST_F(ExportsTest, AllNullStringsFailOnTheConsole) {
    auto create = Get<CreateLinuxAgentlessFn>("CreateLinuxAgentless");
    testing::internal::CaptureStdout();
    LinuxAgentlessHandle handle = create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(out, "Making linuxAgentlessInterface for .\nParameter pathToLogs is empty. Host = \n");
}

// Creates through the export with the strings of p.
LinuxAgentlessHandle CreateWith(CreateLinuxAgentlessFn create, const CollectorParams& p) {
    // All fifteen arguments have the same type, so the compiler cannot notice two of them swapped;
    // the order must follow the export's parameter list. The pointers stay valid until the call
    // returns, even where p yields a temporary string.
    return create(p["agentVersion"].c_str(), p["customerKey"].c_str(), p["systemKey"].c_str(), p["pathToLogs"].c_str(),
                  p["pathToData"].c_str(), p["pathToDnsData"].c_str(), p["pathToCompressedDataFiles"].c_str(),
                  p["pathToCompressedLogFiles"].c_str(), p["pathToBsdtar"].c_str(), p["pathToTarvenholtPlink"].c_str(),
                  p["pathToTemp"].c_str(), p["ipAddress"].c_str(), p["userName"].c_str(), p["password"].c_str(),
                  p["uuid"].c_str());
}

// pathToLogs is missing from the list because its failure goes to the console, as the test above
// shows.
TEST_F(ExportsTest, EveryEmptyParameterGivesNullAndItsLogLine) {
    auto create = Get<CreateLinuxAgentlessFn>("CreateLinuxAgentless");
    TempDir dir;
    for (const char* name : {"agentVersion", "customerKey", "systemKey", "pathToData", "pathToDnsData",
                             "pathToCompressedDataFiles", "pathToCompressedLogFiles", "pathToBsdtar",
                             "pathToTarvenholtPlink", "pathToTemp", "ipAddress", "userName", "password", "uuid"}) {
        // Fresh parameters in each pass keep exactly one of them empty at a time, while the folder
        // and its log file are shared by all passes.
        CollectorParams p(dir);
        p.values[name] = "";
        testing::internal::CaptureStdout();
        EXPECT_EQ(CreateWith(create, p), nullptr) << name;
        // The expected host is read from p after the change, so the ipAddress pass expects "for
        // .".
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Making linuxAgentlessInterface for " + p["ipAddress"] + ".\n");
        // Log lines carry the uuid as a prefix, which is absent in the one pass where the uuid
        // itself is empty.
        const std::string uuidPart = std::string(name) == "uuid" ? "" : "4711\\. ";
        // The log grows by the failures of earlier passes, so only its last line belongs to this
        // one. The source line number is matched as any digits, so that edits to datacollector.cpp
        // do not break the test.
        EXPECT_TRUE(std::regex_match(LogMessages(dir.path + "/logs/log.txt").back(),
                                     std::regex("SetParameters\\(\\), datacollector\\.cpp, \\d+: " + uuidPart +
                                                "Parameter " + name + " is empty\\.")))
            << name;
    }
}

// The steps write to one log file, and its lines are compared in order at the end. Adding,
// removing or moving a call here means changing the expected list as well.
TEST_F(ExportsTest, ACollectorsLifeIsLoggedAndPrinted) {
    TempDir dir;
    CollectorParams p(dir);
    auto create = Get<CreateLinuxAgentlessFn>("CreateLinuxAgentless");
    // A missing uuid fails with a log line and no console line of its own.
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        create(p["agentVersion"].c_str(), p["customerKey"].c_str(), p["systemKey"].c_str(), p["pathToLogs"].c_str(),
               p["pathToData"].c_str(), p["pathToDnsData"].c_str(), p["pathToCompressedDataFiles"].c_str(),
               p["pathToCompressedLogFiles"].c_str(), p["pathToBsdtar"].c_str(), p["pathToTarvenholtPlink"].c_str(),
               p["pathToTemp"].c_str(), p["ipAddress"].c_str(), p["userName"].c_str(), p["password"].c_str(), ""),
        nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Making linuxAgentlessInterface for 127.0.0.1.\n");
    const std::string logFile = dir.path + "/logs/log.txt";
    EXPECT_TRUE(
        std::regex_match(LogMessages(logFile).back(),
                         std::regex("SetParameters\\(\\), datacollector\\.cpp, \\d+: Parameter uuid is empty\\.")));

    testing::internal::CaptureStdout();
    LinuxAgentlessHandle handle =
        create(p["agentVersion"].c_str(), p["customerKey"].c_str(), p["systemKey"].c_str(), p["pathToLogs"].c_str(),
               p["pathToData"].c_str(), p["pathToDnsData"].c_str(), p["pathToCompressedDataFiles"].c_str(),
               p["pathToCompressedLogFiles"].c_str(), p["pathToBsdtar"].c_str(), p["pathToTarvenholtPlink"].c_str(),
               p["pathToTemp"].c_str(), p["ipAddress"].c_str(), p["userName"].c_str(), p["password"].c_str(),
               p["uuid"].c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Making linuxAgentlessInterface for 127.0.0.1.\nNew Linux agentless interface is created.\n");
    ASSERT_NE(handle, nullptr);
    // The flag is set before collecting, so Collect returns 300 and logs that it is stopped.
    Get<LinuxAgentlessSetStopFlagFn>("LinuxAgentlessSetStopFlag")(handle, 1);
    EXPECT_EQ(Get<LinuxAgentlessCollectFn>("LinuxAgentlessCollect")(handle), 300);
    // Only a password line is expected in the log, so the host, user and key passed here have to
    // count as unchanged.
    Get<LinuxAgentlessSetParamIfChangedFn>("LinuxAgentlessSetParamIfChanged")(handle, "127.0.0.1", "root", "other",
                                                                              "sys1");
    Get<DisposeLinuxAgentlessFn>("DisposeLinuxAgentless")(handle);

    // The log is read after the handle is disposed, because disposal writes the last expected
    // line.
    const std::vector<std::string> lines = LogMessages(logFile);
    const std::vector<std::string> expected = {
        "CreateLinuxAgentless\\(\\), linuxagentlessinterface\\.cpp, \\d+: 4711\\. New Linux agentless interface is "
        "created\\.",
        "SetStopFlag\\(\\), datacollector\\.cpp, \\d+: 4711\\. Changing stopFlag from 0 to 1\\.",
        "CollectAndSaveData\\(\\), datacollector\\.cpp, \\d+: 4711\\. The function is stopped\\.",
        "SetPasswordIfChanged\\(\\), dataretrieval\\.cpp, \\d+: 4711\\. Password is changed\\.",
        "DisposeLinuxAgentless\\(\\), linuxagentlessinterface\\.cpp, \\d+: 4711\\. Linux agentless interface is "
        "disposed\\.",
    };
    // The extra line is the uuid failure from the start of the test. It sits at index 0, which is
    // why the loop compares lines[i + 1]; the assertion also keeps that index within range.
    ASSERT_EQ(lines.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex(expected[i]))) << lines[i + 1];
    }
}

}  // namespace
