// NFS statistics: the writers of the two line-copy elements. Pure: they
// write to an open data file and never run a command or log.
#include "collectors/nfs.h"

#include "util.h"

void WriteNfsdLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    for (const std::string& line : lines) {
        std::fprintf(file, "\n\t<AISNFSDINFO AISNFSD_1 = \"%s\" ", EscapeXml(line, true, false).c_str());
        std::fprintf(file, "AISNFSD_2 = \"%s\" ></AISNFSDINFO>", stepTimestamp.c_str());
    }
}

void WriteNfsLines(FILE* file, const std::vector<std::string>& lines, const std::string& stepTimestamp) {
    for (const std::string& line : lines) {
        std::fprintf(file, "\n\t<AISNFSINFO AISNFS_1 = \"%s\" ", EscapeXml(line, true, false).c_str());
        std::fprintf(file, "AISNFS_2 = \"%s\" ></AISNFSINFO>", stepTimestamp.c_str());
    }
}
