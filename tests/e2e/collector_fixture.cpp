// Helpers of the end-to-end collector fixture.
#include "collector_fixture.h"

#include <algorithm>
#include <sys/stat.h>

#include "platform/file.h"

std::unique_ptr<TestTarget> TargetSuite::target_;

std::vector<std::string> TargetCollector::Files(const std::string& folder) {
    std::vector<std::string> names;
    platform::ListFileNames(folder, &names);
    std::sort(names.begin(), names.end());
    return names;
}

std::string TargetCollector::OnlyDataFile() const {
    const std::vector<std::string> names = Files(DataDir());
    return names.size() == 1 ? ReadFile(DataDir() + "/" + names[0]) : std::string();
}

void TargetCollector::MakeFolder(const std::string& path) { ::mkdir(path.c_str(), 0755); }
