/* The C interface of the agentless Linux collector library.
 * One collector per Linux machine: create it, initialise it once, call
 * LinuxAgentlessCollect again and again after the number of seconds it
 * returned, and dispose of it. All strings are NUL-terminated narrow strings
 * copied by the library; a null string counts as an empty one.
 *
 * Threads: collectors are independent objects and may each be driven from a
 * thread of its own. On one collector, LinuxAgentlessInitialization and
 * LinuxAgentlessCollect must not overlap (the host makes one such call at a
 * time); LinuxAgentlessSetStopFlag and LinuxAgentlessSetParamIfChanged may
 * come from any thread at any time, also while one of those two runs, and
 * are serialised on the collector's own lock. DisposeLinuxAgentless must be
 * the last call on its handle, made when no other call on it runs.
 *
 * What the collectors of one process share: the log file (each creation
 * with a log folder, even one then refused, sets the log path of the whole
 * process, so the last one names the folder every collector logs to), the
 * temporary folder (set for the whole process by each creation that is
 * accepted; the temporary files carry the system key in their names) and
 * the process's current folder (the library never changes it: the SSH
 * client runs in the SSH client's folder, the archiver in the data folder;
 * give the folders as full paths). */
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

/* Makes a collector, creating its log, DNS data and data archive folders.
 * Every parameter is required. Returns null when one is empty or invalid
 * (the reason is logged, or printed when the log folder itself is missing)
 * or the collector cannot be made. May be called from any thread; see above for the log path and
 * temporary folder it sets for the whole process. */
LINUXAGENTLESS_API LinuxAgentlessHandle CreateLinuxAgentless(
    const char* agentVersion, const char* customerKey, const char* systemKey, const char* pathToLogs,
    const char* pathToData, const char* pathToDnsData, const char* pathToCompressedDataFiles,
    const char* pathToCompressedLogFiles, const char* pathToBsdtar, const char* pathToTarvenholtPlink,
    const char* pathToTemp, const char* ipAddress, const char* userName, const char* password, const char* uuid);
/* Frees the collector; a null handle does nothing. */
LINUXAGENTLESS_API void DisposeLinuxAgentless(LinuxAgentlessHandle handle);
/* The first contact with the machine (its host key is recorded), the event
 * table, the OS, the tool paths, the CPU and the first system and process
 * samples. Returns 1 when it ran through; 0 for a null handle, for an
 * exception, or when the collector's tables cannot be allocated or its
 * periods do not fit its record array. A machine that cannot be reached
 * still gives 1. When the first sample's CPU or memory figures cannot be
 * read, the collector sets its own stop flag (logged as a change of
 * stopFlag): nothing is measured until the host clears it. */
LINUXAGENTLESS_API int32_t LinuxAgentlessInitialization(LinuxAgentlessHandle handle);
/* One cycle: every step that is due runs and writes to the cycle's data
 * file; the archive step, when due, packs the data files written so far. Returns the number of seconds until
 * the next step is due: the time to wait before the next call. Returns 300
 * when the stop flag is set (a due archive step still runs first, nothing
 * else), when an exception ended the cycle, or when no step is due later;
 * 10000 for a null handle. As after the initialisation, a sample whose CPU
 * or memory figures cannot be read sets the stop flag, so every call then
 * returns 300 until the host clears the flag. */
LINUXAGENTLESS_API int64_t LinuxAgentlessCollect(LinuxAgentlessHandle handle);
/* Sets (stop != 0) or clears the stop flag; any thread. It takes the
 * collector's lock and returns within about a second, except while a
 * LinuxAgentlessSetParamIfChanged that changes the host address records the
 * new machine's host key, which it does under that lock: the stop call then
 * returns when that SSH client run ends (when the client hangs, a few
 * seconds after the library's 500-second bound for a client run). A stop
 * set while a command runs ends it within about a second, and the running
 * call returns at its next stop point. The flag stays as set until the host
 * changes it; a null handle does nothing. */
LINUXAGENTLESS_API void LinuxAgentlessSetStopFlag(LinuxAgentlessHandle handle, uint8_t stop);
/* Takes whichever of the host address, user name, password and system key
 * differ from the collector's; any thread. A new host address has its host
 * key recorded before the call returns (one SSH client run, bounded at 500
 * seconds), under the collector's lock. An invalid value (a bad address,
 * a line break or NUL in a user name or password, an empty or invalid system
 * key) is logged and the old value kept; the password itself is never
 * logged. A null handle does nothing. */
LINUXAGENTLESS_API void LinuxAgentlessSetParamIfChanged(LinuxAgentlessHandle handle, const char* host,
                                                        const char* userName, const char* password,
                                                        const char* systemKey);
/* Does nothing: a host calls it to check that the library loads. */
LINUXAGENTLESS_API void LinuxAgentlessTest(void);

/* Function pointer types for hosts that load the library at run time. */
typedef LinuxAgentlessHandle (*CreateLinuxAgentlessFn)(const char*, const char*, const char*, const char*, const char*,
                                                       const char*, const char*, const char*, const char*, const char*,
                                                       const char*, const char*, const char*, const char*, const char*);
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
