// Database probes: the SQL Server command words and error-log findings, the
// sections of the Oracle script's output and the exact element texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "collectors/databases.h"
#include "test_support.h"
#include "util.h"

namespace {

using Lines = std::vector<std::string>;

// Follows both database probes from raw text to the element written. For SQL Server, the command
// words are checked as joined text, then error-log lines go through FindMsSqlFacts and the
// findings into WriteAisMsSqlInfo. For Oracle, a fixture script is run by bash, ParseOracleOutput
// turns its lines into records and warnings, and WriteOracleDbData writes the records as JSON
// inside one attribute. Small inline inputs then pin the parsing rules that the fixtures don't
// reach.
const char kTs[] = "2024-03-05 12:00:00.42";
const char kMsSqlFixture[] = "mssql2019-ubuntu22.04";

// A blank follows the last word too, which is why the expected command texts end in one.
std::string Joined(const Lines& words) {
    std::string text;
    for (const std::string& word : words) text += word + " ";
    return text;
}

// What the error-log read returns: the first 20 lines, carriage returns deleted.
Lines ErrorlogAsRead(const std::string& path) {
    Lines lines;
    std::string line;
    for (char c : ReadFile(path)) {
        // Deletes carriage returns wherever they stand, like the tr in the real command, so a file
        // with CRLF line ends gives the same lines as one with LF.
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last line that has no newline; without this it would be lost.
    if (!line.empty()) lines.push_back(line);
    if (lines.size() > 20) lines.resize(20);
    return lines;
}

// The lines the Oracle script prints, run here by bash as the machine would.
Lines ScriptOutput(const std::string& script) {
    Lines lines;
    FILE* pipe = popen(("bash '" + script + "'").c_str(), "r");
    // A failed start looks like a script that printed nothing; the caller's check of the line
    // count catches it.
    if (pipe == nullptr) return lines;
    char buffer[4096];
    // Reads at most 4095 characters at a time, so a longer line in the fixture's output would
    // arrive as two entries.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

// Only the command that reads the file gets the sudo words; the sed or tr behind the pipe runs
// without them. In the last case the apostrophe in the folder becomes '\'': the quoting closes, an
// escaped apostrophe follows and the quoting reopens. The semicolon and the # after it therefore
// remain part of the path.
TEST(MsSqlCommands, SudoOnlyBeforeTheFirstCommandAndTheFolderQuoted) {
    const Lines sudo = {"sudo"};
    EXPECT_EQ(Joined(MsSqlExecStartWords(sudo)),
              "sudo grep ExecStart /lib/systemd/system/mssql-server.service 2>/dev/null | sed 's/ExecStart=//' ");
    EXPECT_EQ(Joined(MsSqlWorkingDirWords({})),
              "grep WorkingDirectory /lib/systemd/system/mssql-server.service 2>/dev/null | sed "
              "'s/WorkingDirectory=//' ");
    EXPECT_EQ(Joined(MsSqlBinaryCheckWords()), "ls /opt/mssql/bin/sqlservr 2>/dev/null ");
    EXPECT_EQ(Joined(MsSqlErrorlogWords({}, "/var/opt/mssql")),
              "head -n 20 '/var/opt/mssql/log/errorlog' 2>/dev/null | tr -d '\\r' ");
    // A folder read from the unit file stays one word whatever it holds.
    EXPECT_EQ(Joined(MsSqlErrorlogWords(sudo, "/d/x'; rm -rf / #")),
              "sudo head -n 20 '/d/x'\\''; rm -rf / #/log/errorlog' 2>/dev/null | tr -d '\\r' ");
}

TEST(MsSqlFacts, FixtureErrorlogGivesProductEditionAndLicensing) {
    const Lines log = ErrorlogAsRead(FixturePath(std::string(kMsSqlFixture) + "/var/opt/mssql data/log/errorlog"));
    // Stops here if the fixture has fewer than 20 lines, since the findings below depend on what
    // that window holds.
    ASSERT_EQ(log.size(), 20u);
    const MsSqlFindings f = FindMsSqlFacts(log);
    // A finding is the whole log line, not a value cut out of it: the log's own time, a trailing
    // blank and the edition's leading tab all stay.
    EXPECT_EQ(
        f.product,
        "2023-05-10 09:12:01.11 Server      Microsoft SQL Server 2019 (RTM-CU20) (KB5024276) - 15.0.4312.2 (X64) ");
    EXPECT_EQ(f.edition, "\tDeveloper Edition (64-bit) on Linux (Ubuntu 22.04.2 LTS) <X64>");
    EXPECT_EQ(f.licenseInfo,
              "2023-05-10 09:12:01.13 Server      SQL Server detected 1 sockets with 2 cores per socket and 4 logical "
              "processors per socket, 4 total logical processors; using 4 logical processors based on SQL Server "
              "licensing. This is an informational message; no user action is required.");

    MemFile out;
    // The findings are escaped only on writing, so <X64> is plain in the struct and &lt;X64&gt; in
    // the element. The folder with a blank in its name shows that the path is written as it is,
    // without shell quotes.
    WriteAisMsSqlInfo(out.get(), f, "/opt/mssql/bin/sqlservr", MsSqlErrorlogPath("/var/opt/mssql data"), kTs);
    EXPECT_EQ(out.Text(), "\n\t<AISMSSQLINFO product = \"" + f.product +
                              "\" edition = \"\tDeveloper Edition (64-bit) on Linux (Ubuntu 22.04.2 LTS) &lt;X64&gt;\""
                              " license_info = \"" +
                              f.licenseInfo +
                              "\" bin = \"/opt/mssql/bin/sqlservr\" errorlog = \"/var/opt/mssql data/log/errorlog\""
                              " timestamp = \"2024-03-05 12:00:00.42\"></AISMSSQLINFO>");
}

// The second line names both product and edition, so it fills both and replaces the earlier
// Standard Edition. Matching is case-sensitive: the lowercase lines in the second list find
// nothing, and Edition 2 wins over Edition 1.
TEST(MsSqlFacts, LaterLinesWinAndOneLineMayTellSeveral) {
    const MsSqlFindings a = FindMsSqlFacts({"Standard Edition", "Microsoft SQL Server Express Edition", "x"});
    EXPECT_EQ(a.product, "Microsoft SQL Server Express Edition");
    EXPECT_EQ(a.edition, "Microsoft SQL Server Express Edition");
    EXPECT_EQ(a.licenseInfo, "");
    const MsSqlFindings b = FindMsSqlFacts({"microsoft sql server", "edition", "Edition 1", "Edition 2"});
    EXPECT_EQ(b.product, "");
    EXPECT_EQ(b.edition, "Edition 2");

    MemFile out;
    // Empty findings still give an element with its full set of attributes, unlike the Oracle
    // writer, which writes nothing without records.
    WriteAisMsSqlInfo(out.get(), MsSqlFindings(), "", "/var/opt/mssql/log/errorlog", kTs);
    EXPECT_EQ(out.Text(),
              "\n\t<AISMSSQLINFO product = \"\" edition = \"\" license_info = \"\" bin = \"\""
              " errorlog = \"/var/opt/mssql/log/errorlog\" timestamp = \"2024-03-05 12:00:00.42\"></AISMSSQLINFO>");
}

// Folds a record into one string, so that a failed comparison prints the fields side by side.
std::string RecordText(const OracleDbRecord& r) {
    return "sid=" + r.sid + "|db=" + r.dbName + "|home=" + r.oracleHome + "|ver=" + r.oracleVersion +
           "|awr=" + r.awrReport + "|sp=" + r.statspackReport;
}

TEST(OracleOutput, FixtureSectionsBecomeRecordsAndExactElement) {
    const Lines lines = ScriptOutput(FixturePath("oracle19-two-databases/get_oracle_info.sh"));
    // Fails early when bash could not run the script or the fixture changed, before the record
    // checks give a less clear message.
    ASSERT_EQ(lines.size(), 22u);
    Lines warnings;
    const std::vector<OracleDbRecord> records = ParseOracleOutput(lines, warnings);
    // The third section has no SID and never ends: a warning, no record.
    EXPECT_EQ(warnings, Lines{"[WARN] Could not get database SID"});
    ASSERT_EQ(records.size(), 2u);

    MemFile out;
    // The attribute is delimited by apostrophes, so the JSON keeps its double quotes while an
    // apostrophe in a report becomes &apos;. Line ends inside reports are JSON escapes, and the
    // one real newline comes after the closing bracket. The blank in front of the first SID is
    // kept as the script printed it.
    WriteOracleDbData(out.get(), records, kTs);
    EXPECT_EQ(out.Text(),
              "\n\t<LINUX_ORACLE_DB_DATA timestamp=\"2024-03-05 12:00:00.42\" data_per_db='"
              "[{\"awrReport\":\"WORKLOAD REPOSITORY report for\\n"
              "DB Name         DB Id    Instance     Inst Num Startup Time\\n"
              "ORCL          1234567890 ORCL                1 01-Jan-24 10:00\\n"
              "Top SQL: select * from emp where name = &apos;O&apos;&apos;Brien&apos; &amp; dept &lt; 10\\n\","
              "\"dbName\":\"ORCL\",\"oracleHome\":\"/u01/app/oracle/product/19.0.0/dbhome_1\","
              "\"oracleVersion\":\"19.0.0.0.0\",\"sid\":\" ORCL\",\"statspackReport\":\"\"},"
              "{\"awrReport\":\"\",\"dbName\":\"DEVX\",\"oracleHome\":\"/u01/app/oracle/product/19.0.0/dbhome_2\","
              "\"oracleVersion\":\"Unknown\",\"sid\":\"DEV19\","
              "\"statspackReport\":\"STATSPACK report for\\nDB_NAME=DEVX\\n\\t\\\"quoted\\\" \\\\ back\\n\"}]\n"
              "'></LINUX_ORACLE_DB_DATA>");
}

// A record is made at === DONE, which also resets the values; a new section header replaces the
// SID alone. In the second section case, A's name and home thus end up in B's record. The SID
// stops at the next colon (S:extra gives S) and a value at the next equals sign (/a=b gives /a).
// The warning comes from a header without a SID: the second DONE in that case adds a record of
// Unknown values but no second warning.
TEST(OracleOutput, SectionRules) {
    struct Case {
        const char* name;
        Lines lines;
        std::vector<std::string> records;
        size_t warnings;
    } cases[] = {
        {"no output", {}, {}, 0},
        {"section without DONE writes nothing", {"=== Running script for:A", "DB_NAME=A"}, {}, 0},
        {"values flow into the next section, only the SID is replaced",
         {"=== Running script for:A", "DB_NAME=A", "ORACLE_HOME=/h", "=== Running script for:B", "=== DONE"},
         {"sid=B|db=A|home=/h|ver=Unknown|awr=|sp="},
         0},
        {"empty value and value holding '='",
         {"=== Running script for:S:extra", "DB_NAME=", "ORACLE_HOME=/a=b", "ORACLE_VERSION=19", "=== DONE"},
         {"sid=S|db=Unknown|home=/a|ver=19|awr=|sp="},
         0},
        {"missing SID and reset after DONE",
         {"=== Running script for:", "DB_NAME=X", "=== DONE", "=== DONE"},
         {"sid=Unknown|db=X|home=Unknown|ver=Unknown|awr=|sp=",
          "sid=Unknown|db=Unknown|home=Unknown|ver=Unknown|awr=|sp="},
         1},
        {"reports switch modes; Getting DB Name ends a report uncollected",
         {"=== Running AWR_SQL", "a1", "=== Running STATS SQL", "s1", "=== Running AWR_SQL", "a2",
          "=== Getting DB Name", "dropped", "DB_NAME=D", "=== DONE", "after"},
         {"sid=Unknown|db=D|home=Unknown|ver=Unknown|awr=a1\na2\n|sp=s1\n"},
         0},
        {"markers must match exactly",
         {"=== Running AWR_SQL", "=== DONE ", " === DONE", "x", "=== DONE"},
         {"sid=Unknown|db=Unknown|home=Unknown|ver=Unknown|awr==== DONE \n === DONE\nx\n|sp="},
         0},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that one case's warnings can't add to the count of the next.
        Lines warnings;
        std::vector<std::string> got;
        for (const OracleDbRecord& r : ParseOracleOutput(c.lines, warnings)) got.push_back(RecordText(r));
        EXPECT_EQ(got, c.records) << c.name;
        EXPECT_EQ(warnings.size(), c.warnings) << c.name;
    }
}

// With no records the writer must leave the file untouched, without even an empty element.
TEST(OracleOutput, NoRecordNoElement) {
    MemFile out;
    WriteOracleDbData(out.get(), {}, kTs);
    EXPECT_EQ(out.Text(), "");
}

}  // namespace
