// The creation behind CreateLinuxAgentless, for a collector made with
// options of the caller's choosing; the export passes the defaults.
#pragma once

#include "collector_options.h"
#include "linuxagentless.h"

LinuxAgentlessHandle CreateLinuxAgentlessWith(
    const CollectorOptions& options, const char* agentVersion, const char* customerKey, const char* systemKey,
    const char* pathToLogs, const char* pathToData, const char* pathToDnsData, const char* pathToCompressedDataFiles,
    const char* pathToCompressedLogFiles, const char* pathToBsdtar, const char* pathToTarvenholtPlink,
    const char* pathToTemp, const char* ipAddress, const char* userName, const char* password, const char* uuid);
