// NFS server and client statistics: the kernel's two files are copied line
// by line into the data file, unparsed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One AISNFSDINFO per line of /proc/net/rpc/nfsd, empty lines included.
void WriteNfsdLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp);
// One AISNFSINFO per line of /proc/net/rpc/nfs, empty lines included.
void WriteNfsLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp);
