// The system configuration inventory: the writers of its elements and the
// word lists of its less obvious commands. Most elements copy one output
// line each, with the step timestamp; the writers here never run a command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "collectors/os_identification.h"

// An element that holds one output line (NAME P_1) and the timestamp (P_2).
struct LineCopyElement {
    const char* name;
    const char* prefix;
};

// One element per line, empty lines included.
void WriteLineCopyElements(FILE* file, const LineCopyElement& element, const std::vector<std::string>& lines,
                           const std::string& ts);
// One AISIFCONFIG per non-empty line, angle brackets turned into blanks.
void WriteIfconfigElements(FILE* file, const std::vector<std::string>& lines, const std::string& ts);
// The one AISIPADDR holding all lines, also when there is none.
void WriteIpAddrElement(FILE* file, const std::vector<std::string>& lines, const std::string& ts);
void WriteOsVersionElement(FILE* file, const std::string& procVersion, const std::string& ts, const OsInfo& os);

// rpm --querytags filtered to the nine tags of the query format, counted.
std::vector<std::string> RpmTagCountWords();
// The count (first line), -1 when there is no line or no digit.
int64_t ParseRpmTagCount(const std::vector<std::string>& lines);
// The package listing: the query format when rpm knows all nine tags, else -qia.
std::vector<std::string> RpmPackageWords(int64_t tagCount);
std::vector<std::string> DiskListingWords();
// The mount listing (mountWords: [sudo] mount -l) with each line feed of a
// mount source turned into a blank. mount prints a source as it was given,
// line feeds included, while the mount table at mountInfoPath writes each as
// \012: the listing's lines are joined by that count, entry by entry, so
// that every mount stays one line.
std::vector<std::string> MountListingWords(std::vector<std::string> mountWords, const std::string& mountInfoPath);
extern const char kOracleAsmListing[];
