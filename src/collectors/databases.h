// Database probes: Microsoft SQL Server for Linux (the head of its error
// log) and the Oracle databases reported by the local Oracle script.
//
// The functions here build the command words, parse the lines a command
// returned and write the elements; none runs a command or logs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// --- SQL Server

// Where the server keeps its data unless its unit file names another folder.
extern const char kMsSqlDefaultDataDir[];
extern const char kMsSqlDefaultBinary[];

std::vector<std::string> MsSqlExecStartWords(const std::vector<std::string>& sudoPrefix);
std::vector<std::string> MsSqlBinaryCheckWords();
// head of dataDir + "/log/errorlog" with the carriage returns deleted; the
// folder (which may come from the unit file) is one quoted word.
std::vector<std::string> MsSqlErrorlogWords(const std::vector<std::string>& sudoPrefix, const std::string& dataDir);
std::vector<std::string> MsSqlWorkingDirWords(const std::vector<std::string>& sudoPrefix);
std::string MsSqlErrorlogPath(const std::string& dataDir);

// What the error log says of the installation; empty when no line told.
struct MsSqlFindings {
    std::string product;
    std::string edition;
    std::string licenseInfo;
};
// The last line holding each marker wins; one line may feed several.
MsSqlFindings FindMsSqlFacts(const std::vector<std::string>& errorlogLines);

void WriteAisMsSqlInfo(FILE* file, const MsSqlFindings& findings, const std::string& bin,
                       const std::string& errorlogPath, const std::string& timestamp);

// --- Oracle

// One database section of the Oracle script's output.
struct OracleDbRecord {
    std::string dbName = "Unknown";
    std::string sid = "Unknown";
    std::string oracleHome = "Unknown";
    std::string oracleVersion = "Unknown";
    std::string awrReport;
    std::string statspackReport;
};

// The records of the sections ended by "=== DONE", in that order. A section
// start without a SID adds a warning line (to be logged) to warnings.
std::vector<OracleDbRecord> ParseOracleOutput(const std::vector<std::string>& lines,
                                              std::vector<std::string>& warnings);
// The records as a compact JSON array (keys sorted, one line feed at the end).
std::string OracleRecordsToJson(const std::vector<OracleDbRecord>& records);
// The LINUX_ORACLE_DB_DATA element of the records; nothing when there are none.
void WriteOracleDbData(FILE* file, const std::vector<OracleDbRecord>& records, const std::string& timestamp);
