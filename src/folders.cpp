// Making a vanished folder again.
#include "folders.h"

#include "datacollector.h"
#include "platform/file.h"

bool RemakeMissingFolder(const std::string& folder) {
    // The C runtime's stat refuses a folder named with a trailing separator.
    std::string bare = folder;
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\') && bare[bare.size() - 2] != ':') {
        bare.pop_back();
    }
    if (bare.empty() || platform::PathExists(bare)) return false;
    DataCollector::CreateDirectories(folder);
    return platform::PathExists(bare);
}

std::string FolderRemadeLine(const std::string& folder) {
    return "The folder " + folder + " was missing and is made again.";
}
