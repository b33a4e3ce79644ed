// NFS statistics: the writers of the two line-copy elements. Pure: they
// write to an open data file and never run a command or log.
#include "collectors/nfs.h"
#include "collectors/system_config.h"
#include "util.h"

void WriteNfsdLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    WriteLineCopyElements(file, {"AISNFSDINFO", "AISNFSD"}, lines, stepTimestamp);
}

void WriteNfsLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    WriteLineCopyElements(file, {"AISNFSINFO", "AISNFS"}, lines, stepTimestamp);
}
