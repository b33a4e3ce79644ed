// Names of the temporary files that receive a remote command's output:
// <pathToTemp><systemKey>_<pid>_<runner>_stdout.txt (and _stderr.txt). The
// process id keeps two host processes on one folder and key apart, the
// runner's number two collectors of one process.
#pragma once

#include <cstdint>
#include <string>

// "<pid>_<runner>", digits and the one underscore only.
std::string MakeTempFileTag(uint32_t pid, unsigned long runner);

// Whether name is a temporary output file of key; *pid is then the process
// that made it. Another key that begins with this one followed by "_" has
// a third number before the suffix and is not taken.
bool ParseTempFileName(const std::string& name, const std::string& key, uint32_t* pid);
