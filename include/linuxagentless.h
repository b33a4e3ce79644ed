/* The C interface of the agentless Linux collector library.
 * One collector per Linux machine: create it, initialise it once, call
 * LinuxAgentlessCollect again and again after the number of seconds it
 * returned, and dispose of it. All strings are NUL-terminated narrow strings
 * copied by the library. */
#ifndef LINUXAGENTLESS_H
#define LINUXAGENTLESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define LINUXAGENTLESS_API
#else
#define LINUXAGENTLESS_API __attribute__((visibility("default")))
#endif

typedef void* LinuxAgentlessHandle;

LINUXAGENTLESS_API LinuxAgentlessHandle CreateLinuxAgentless(
    const char* agentVersion, const char* customerKey, const char* systemKey, const char* pathToLogs,
    const char* pathToData, const char* pathToDnsData, const char* pathToCompressedDataFiles,
    const char* pathToCompressedLogFiles, const char* pathToBsdtar, const char* pathToTarvenholtPlink,
    const char* pathToTemp, const char* ipAddress, const char* userName, const char* password, const char* uuid);
LINUXAGENTLESS_API void DisposeLinuxAgentless(LinuxAgentlessHandle handle);
LINUXAGENTLESS_API int32_t LinuxAgentlessInitialization(LinuxAgentlessHandle handle);
LINUXAGENTLESS_API int64_t LinuxAgentlessCollect(LinuxAgentlessHandle handle);
LINUXAGENTLESS_API void LinuxAgentlessSetStopFlag(LinuxAgentlessHandle handle, uint8_t stop);
LINUXAGENTLESS_API void LinuxAgentlessSetParamIfChanged(LinuxAgentlessHandle handle, const char* host,
                                                        const char* userName, const char* password,
                                                        const char* systemKey);
LINUXAGENTLESS_API void LinuxAgentlessTest(void);

/* Function pointer types for hosts that load the library at run time. */
typedef LinuxAgentlessHandle (*CreateLinuxAgentlessFn)(const char*, const char*, const char*, const char*,
                                                       const char*, const char*, const char*, const char*,
                                                       const char*, const char*, const char*, const char*,
                                                       const char*, const char*, const char*);
typedef void (*DisposeLinuxAgentlessFn)(LinuxAgentlessHandle);
typedef int32_t (*LinuxAgentlessInitializationFn)(LinuxAgentlessHandle);
typedef int64_t (*LinuxAgentlessCollectFn)(LinuxAgentlessHandle);
typedef void (*LinuxAgentlessSetStopFlagFn)(LinuxAgentlessHandle, uint8_t);
typedef void (*LinuxAgentlessSetParamIfChangedFn)(LinuxAgentlessHandle, const char*, const char*, const char*,
                                                  const char*);
typedef void (*LinuxAgentlessTestFn)(void);

#ifdef __cplusplus
}
#endif

#endif
