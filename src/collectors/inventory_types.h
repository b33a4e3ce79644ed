// Records of the inventory collectors that the collector object holds.
#pragma once

#include <string>

struct OsInfo {
    std::string id;
    std::string prettyName;
    std::string versionId;
    std::string kernel;
};

struct CpuInfoRecord {
    std::string modelName;
};

struct ConnectionInfo {
    std::string protocol;
};
