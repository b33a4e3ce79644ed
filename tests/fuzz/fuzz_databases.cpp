// Database probes: the SQL Server error log's findings and their
// AISMSSQLINFO element (with an error log path in a data folder from the
// machine), and the Oracle script's sections as the JSON of
// LINUX_ORACLE_DB_DATA.
#include <json/json.h>

#include "collectors/databases.h"
#include "fuzz_support.h"

namespace {

const char kStamp[] = "2026-12-27 18:00:00.123";

// Whatever FindMsSqlFacts makes of the lines, even nothing, exactly one element must come out. Its
// values are compared with the findings themselves, so the check is about text surviving the
// writing and reading back, not about which facts were found.
void CheckMsSql(const std::vector<std::string>& lines) {
    const MsSqlFindings findings = FindMsSqlFacts(lines);
    // The first line stands in for the data folder the unit file names.
    const std::string dataDir = lines.empty() ? kMsSqlDefaultDataDir : lines[0];
    // The same string is written and later expected, so odd bytes from the first input line must
    // come through the attribute unchanged.
    const std::string errorlog = MsSqlErrorlogPath(dataDir);
    fuzz::MemFile file;
    WriteAisMsSqlInfo(file.get(), findings, kMsSqlDefaultBinary, errorlog, kStamp);
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    fuzz::ExpectElements(elements, "AISMSSQLINFO", 1);
    fuzz::ExpectAttributes(elements[0], {"product", "edition", "license_info", "bin", "errorlog", "timestamp"});
    fuzz::ExpectValue(elements[0], "product", findings.product);
    fuzz::ExpectValue(elements[0], "edition", findings.edition);
    fuzz::ExpectValue(elements[0], "license_info", findings.licenseInfo);
    fuzz::ExpectValue(elements[0], "errorlog", errorlog);
}

void CheckOracle(const std::vector<std::string>& lines) {
    std::vector<std::string> warnings;
    const std::vector<OracleDbRecord> records = ParseOracleOutput(lines, warnings);
    fuzz::MemFile file;
    WriteOracleDbData(file.get(), records, kStamp);
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    // No databases means no element at all, not one with an empty array. The return also keeps
    // elements[0] below from being read when the list is empty.
    if (records.empty()) {
        FUZZ_CHECK(elements.empty(), "an Oracle element without databases");
        return;
    }
    fuzz::ExpectElements(elements, "LINUX_ORACLE_DB_DATA", 1);
    fuzz::ExpectAttributes(elements[0], {"timestamp", "data_per_db"});
    Json::Value array;
    Json::CharReaderBuilder builder;
    std::string errors;
    // The ExpectAttributes call above comes first because this line dereferences the result of the
    // lookup without testing it.
    const std::string& json = *fuzz::FindAttribute(elements[0], "data_per_db");
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    FUZZ_CHECK(reader->parse(json.data(), json.data() + json.size(), &array, &errors),
               "data_per_db is no JSON: " + errors);
    // Equal sizes are what make records[i] valid for every index of the loop below, which pairs
    // the entries by position.
    FUZZ_CHECK(array.isArray() && array.size() == records.size(), "data_per_db holds another number of databases");
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        const OracleDbRecord& r = records[i];
        const Json::Value& db = array[i];
        // Three of the six values are compared below. A missing key would read as an empty string
        // there, so the count helps to catch a key that was dropped while its value was empty.
        FUZZ_CHECK(db.isObject() && db.size() == 6, "a database object with other keys");
        // JSON is Unicode text, so bytes that are not valid UTF-8 cannot be expected to read back
        // the same. A sid of "ORCL" must match exactly, while one holding the single byte 0xFF is
        // not compared. The array and its key count are still checked for such a record, and the
        // same condition guards the other two fields.
        if (fuzz::IsValidUtf8(r.sid)) FUZZ_CHECK(db["sid"].asString() == r.sid, "sid " + fuzz::Printable(r.sid));
        if (fuzz::IsValidUtf8(r.oracleHome)) {
            FUZZ_CHECK(db["oracleHome"].asString() == r.oracleHome, "oracleHome " + fuzz::Printable(r.oracleHome));
        }
        if (fuzz::IsValidUtf8(r.awrReport)) {
            FUZZ_CHECK(db["awrReport"].asString() == r.awrReport, "awrReport does not read back");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines = fuzz::Lines(fuzz::Bytes(data, size));
    CheckMsSql(lines);
    CheckOracle(lines);
    return 0;
}
