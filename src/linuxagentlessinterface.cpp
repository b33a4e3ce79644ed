// The seven exported functions: thin shells that check the handle, log and
// hand the work to the collector.
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "datacollector.h"
#include "interface_create.h"
#include "linuxagentless.h"
#include "log_source.h"
#include "multiplefileaccess.h"

namespace {
// Exposes the collector to its host as C functions working on an opaque handle. Creation builds a
// DataCollector, gives it the host's settings and returns the object itself as the handle; the
// later calls cast that handle back and forward to one collector method. A handle stays usable
// until DisposeLinuxAgentless deletes the object behind it. Null handles are answered here, so the
// collector's methods are not reached through one.
constexpr const char* kLogSourceFile = log_source::kInterface;

// Building a std::string from a null pointer is undefined, so null text from the host becomes ""
// here. The collector therefore cannot tell a null argument from an empty one.
std::string OrEmpty(const char* text) { return text == nullptr ? std::string() : std::string(text); }
}  // namespace

LinuxAgentlessHandle CreateLinuxAgentlessWith(
    const CollectorOptions& options, const char* agentVersion, const char* customerKey, const char* systemKey,
    const char* pathToLogs, const char* pathToData, const char* pathToDnsData, const char* pathToCompressedDataFiles,
    const char* pathToCompressedLogFiles, const char* pathToBsdtar, const char* pathToTarvenholtPlink,
    const char* pathToTemp, const char* ipAddress, const char* userName, const char* password, const char* uuid) {
    try {
        const std::string address = OrEmpty(ipAddress);
        std::cout << "Making linuxAgentlessInterface for " << address << "." << std::endl;
        DataCollector* collector = NewDataCollector(options);
        if (collector == nullptr) return nullptr;
        const std::string id = OrEmpty(uuid);
        // When the settings are refused, the host gets null and has no handle to dispose of, so
        // the collector must be deleted here.
        if (!collector->SetParameters(OrEmpty(agentVersion), OrEmpty(customerKey), OrEmpty(systemKey),
                                      OrEmpty(pathToLogs), OrEmpty(pathToData), OrEmpty(pathToDnsData),
                                      OrEmpty(pathToCompressedDataFiles), OrEmpty(pathToCompressedLogFiles),
                                      OrEmpty(pathToBsdtar), OrEmpty(pathToTarvenholtPlink), OrEmpty(pathToTemp),
                                      address, OrEmpty(userName), OrEmpty(password), id)) {
            DeleteDataCollector(collector);
            return nullptr;
        }
        // The host's own call names the line, whoever asked for the options.
        Log("New Linux agentless interface is created.", "CreateLinuxAgentless", kLogSourceFile, __LINE__, id);
        std::cout << "New Linux agentless interface is created." << std::endl;
        // From here the host owns the collector and gives it back through DisposeLinuxAgentless.
        return collector;
    } catch (...) {
        // A constructor that cannot allocate its members: the host gets null.
        return nullptr;
    }
}

extern "C" {

LinuxAgentlessHandle CreateLinuxAgentless(const char* agentVersion, const char* customerKey, const char* systemKey,
                                          const char* pathToLogs, const char* pathToData, const char* pathToDnsData,
                                          const char* pathToCompressedDataFiles, const char* pathToCompressedLogFiles,
                                          const char* pathToBsdtar, const char* pathToTarvenholtPlink,
                                          const char* pathToTemp, const char* ipAddress, const char* userName,
                                          const char* password, const char* uuid) {
    // The text parameters all have the same type, so the compiler would not notice two of them
    // swapped; keep this order in step with CreateLinuxAgentlessWith.
    return CreateLinuxAgentlessWith(CollectorOptions(), agentVersion, customerKey, systemKey, pathToLogs, pathToData,
                                    pathToDnsData, pathToCompressedDataFiles, pathToCompressedLogFiles, pathToBsdtar,
                                    pathToTarvenholtPlink, pathToTemp, ipAddress, userName, password, uuid);
}

void DisposeLinuxAgentless(LinuxAgentlessHandle handle) {
    if (handle == nullptr) return;
    DataCollector* collector = static_cast<DataCollector*>(handle);
    // The id is copied before the delete because the log line below is written when the collector
    // no longer exists.
    const std::string id = collector->Uuid();
    DeleteDataCollector(collector);
    LOG_MSG("Linux agentless interface is disposed.", id);
}

int32_t LinuxAgentlessInitialization(LinuxAgentlessHandle handle) {
    if (handle == nullptr) return 0;
    // An exception must not leave a function with C linkage and reach a host that may not be C++;
    // it is reported as 0, the same answer as a failed initialization or a null handle.
    try {
        DataCollector* collector = static_cast<DataCollector*>(handle);
        LOG_MSG("Initializing Linux agentless.", collector->Uuid());
        const bool ok = collector->Initialization();
        LOG_MSG("Done with initializing Linux agentless.", collector->Uuid());
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int64_t LinuxAgentlessCollect(LinuxAgentlessHandle handle) {
    // A null handle yields the fixed value 10000, unlike the 0 of LinuxAgentlessInitialization;
    // otherwise the collector's own result goes to the host unchanged.
    if (handle == nullptr) return 10000;
    return static_cast<DataCollector*>(handle)->CollectAndSaveData();
}

void LinuxAgentlessSetStopFlag(LinuxAgentlessHandle handle, uint8_t stop) {
    if (handle == nullptr) return;
    // Every non-zero byte counts as a stop request, so 1 and 255 both pass true, and 0 passes
    // false.
    static_cast<DataCollector*>(handle)->SetStopFlag(stop != 0);
}

void LinuxAgentlessSetParamIfChanged(LinuxAgentlessHandle handle, const char* host, const char* userName,
                                     const char* password, const char* systemKey) {
    if (handle == nullptr) return;
    // A null argument arrives as an empty string, as it does at creation.
    static_cast<DataCollector*>(handle)->SetParamIfChanged(OrEmpty(host), OrEmpty(userName), OrEmpty(password),
                                                           OrEmpty(systemKey));
}

void LinuxAgentlessTest(void) {}

}  // extern "C"
