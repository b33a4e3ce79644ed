// Writers of the database probes' elements. Pure: they write to an open
// data file and never run a command or log.
#include <json/json.h>

#include "collectors/databases.h"
#include "util.h"

void WriteAisMsSqlInfo(FILE* file, const MsSqlFindings& findings, const std::string& bin,
                       const std::string& errorlogPath, const std::string& timestamp) {
    std::fprintf(file, "\n\t<AISMSSQLINFO product = \"%s\"", EscapeXml(findings.product, true, false).c_str());
    std::fprintf(file, " edition = \"%s\"", EscapeXml(findings.edition, true, false).c_str());
    std::fprintf(file, " license_info = \"%s\"", EscapeXml(findings.licenseInfo, true, false).c_str());
    std::fprintf(file, " bin = \"%s\"", EscapeXml(bin, true, false).c_str());
    std::fprintf(file, " errorlog = \"%s\"", EscapeXml(errorlogPath, true, false).c_str());
    std::fprintf(file, " timestamp = \"%s\"", timestamp.c_str());
    std::fputs("></AISMSSQLINFO>", file);
}

std::string OracleRecordsToJson(const std::vector<OracleDbRecord>& records) {
    Json::Value array(Json::arrayValue);
    for (const OracleDbRecord& record : records) {
        Json::Value object(Json::objectValue);
        object["sid"] = record.sid;
        object["dbName"] = record.dbName;
        object["oracleHome"] = record.oracleHome;
        object["oracleVersion"] = record.oracleVersion;
        object["awrReport"] = record.awrReport;
        object["statspackReport"] = record.statspackReport;
        array.append(object);
    }
    // The stored format is the compact writer's: no blanks, sorted keys and
    // a line feed at the end. Its replacement writes differently.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    Json::FastWriter writer;
    return writer.write(array);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

void WriteOracleDbData(FILE* file, const std::vector<OracleDbRecord>& records, const std::string& timestamp) {
    if (records.empty()) return;
    // The attribute stands between apostrophes: the JSON's double quotes
    // stay, apostrophes, ampersands and angle brackets become entities.
    const std::string data = EscapeXml(OracleRecordsToJson(records), false, false);
    std::fprintf(file, "\n\t<LINUX_ORACLE_DB_DATA timestamp=\"%s\" data_per_db='%s'></LINUX_ORACLE_DB_DATA>",
                 timestamp.c_str(), data.c_str());
}
