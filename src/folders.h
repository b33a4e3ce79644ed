// Folders the system writes into that may vanish while it runs (a host
// clearing its temporary folder, a data folder removed by hand).
#pragma once

#include <string>

// Makes folder again, with every missing parent, when it does not exist;
// true when it was missing and exists now (the caller logs that). A folder
// that cannot be made shows at the open that follows.
bool RemakeMissingFolder(const std::string& folder);

// The text the collector logs when RemakeMissingFolder made folder again.
std::string FolderRemadeLine(const std::string& folder);
