// Parsing of /proc/<pid>/stat for the POSIX process snapshot; a pure helper
// kept apart so that tests can feed it awkward process names.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The parent process id from the text of /proc/<pid>/stat. The command name
// stands in parentheses and may itself hold blanks and ')', so the fields are
// read after the last ')': state, then ppid. False when they are missing.
bool ParseProcStatParent(const std::string& statText, uint32_t* parentPid);

}  // namespace platform
