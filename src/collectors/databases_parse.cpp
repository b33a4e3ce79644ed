// Command words of the database probes and parsers of what they return.
// Pure: they never run a command or log.
#include "collectors/databases.h"
#include "dataretrieval.h"
#include "sudo_words.h"
#include "util.h"

// Builds the word lists of the shell commands that probe a SQL Server installation, and turns the
// lines returned by those commands and by an Oracle script into records. The word lists hold
// redirections and pipes as words of their own, so they only work once a shell reads the joined
// line. Oracle output is read in one pass, in which marker lines decide where the lines after them
// go. No state outlives a call.
const char kMsSqlDefaultDataDir[] = "/var/opt/mssql";
const char kMsSqlDefaultBinary[] = "/opt/mssql/bin/sqlservr";

namespace {

const char kMsSqlUnitFile[] = "/lib/systemd/system/mssql-server.service";

bool Contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// The value of "KEY=value": the second "="-piece, or "Unknown" without one.
std::string ValueAfterEquals(const std::string& line) {
    const std::vector<std::string> pieces = Split(line, '=');
    return pieces.size() >= 2 ? pieces[1] : "Unknown";
}

// Which report of the current record takes the lines that follow; under None they are dropped.
enum class ReportMode { None, Awr, Statspack };

}  // namespace

// The sed stage strips the key, so "ExecStart=/opt/mssql/bin/sqlservr" comes back as
// "/opt/mssql/bin/sqlservr". With grep's errors discarded, a missing unit file gives no lines
// rather than an error text that could be taken for a path.
std::vector<std::string> MsSqlExecStartWords(const std::vector<std::string>& sudoPrefix) {
    return PrefixedWords(sudoPrefix,
                         {"grep", "ExecStart", kMsSqlUnitFile, "2>/dev/null", "|", "sed", "'s/ExecStart=//'"});
}

// ls prints the path back when the file exists and nothing on standard output when it does not, so
// the presence of a line is the answer.
std::vector<std::string> MsSqlBinaryCheckWords() { return {"ls", kMsSqlDefaultBinary, "2>/dev/null"}; }

std::string MsSqlErrorlogPath(const std::string& dataDir) { return dataDir + "/log/errorlog"; }

std::vector<std::string> MsSqlErrorlogWords(const std::vector<std::string>& sudoPrefix, const std::string& dataDir) {
    std::vector<std::string> words = PrefixedWords(sudoPrefix, {"head", "-n", "20"});
    // Only the path is quoted, since the data directory comes from the caller; the redirection and
    // the pipe must stay bare for the shell to act on them.
    words.push_back(QuoteShellWord(MsSqlErrorlogPath(dataDir)));
    // tr reads the escape itself: a raw carriage return would not survive
    // the command line of cmd.exe, which ends a command at a line break.
    for (const char* word : {"2>/dev/null", "|", "tr", "-d", "'\\r'"}) words.emplace_back(word);
    return words;
}

std::vector<std::string> MsSqlWorkingDirWords(const std::vector<std::string>& sudoPrefix) {
    return PrefixedWords(
        sudoPrefix, {"grep", "WorkingDirectory", kMsSqlUnitFile, "2>/dev/null", "|", "sed", "'s/WorkingDirectory=//'"});
}

// Keeps whole lines, not the matched part. The three tests are independent, so "Microsoft SQL
// Server Developer Edition" sets both product and edition, and a later match replaces an earlier
// one.
MsSqlFindings FindMsSqlFacts(const std::vector<std::string>& errorlogLines) {
    MsSqlFindings findings;
    for (const std::string& line : errorlogLines) {
        if (Contains(line, "Microsoft SQL Server")) findings.product = line;
        if (Contains(line, "Edition")) findings.edition = line;
        if (Contains(line, "logical processors based on SQL Server licensing")) findings.licenseInfo = line;
    }
    return findings;
}

// A record is stored only at its "=== DONE" line; output that breaks off before it loses the
// database being read, while those already finished are kept.
std::vector<OracleDbRecord> ParseOracleOutput(const std::vector<std::string>& lines,
                                              std::vector<std::string>& warnings) {
    std::vector<OracleDbRecord> records;
    OracleDbRecord current;
    ReportMode mode = ReportMode::None;
    for (const std::string& line : lines) {
        if (StartsWith(line, "=== Running script for:")) {
            const std::vector<std::string> pieces = Split(line, ':');
            if (pieces.size() >= 2) {
                current.sid = pieces[1];
            } else {
                warnings.push_back("[WARN] Could not get database SID");
                current.sid = "Unknown";
            }
            continue;
        }
        // These may stand inside a report too: they set the value and are
        // collected with the report.
        if (StartsWith(line, "DB_NAME=")) current.dbName = ValueAfterEquals(line);
        if (StartsWith(line, "ORACLE_HOME=")) current.oracleHome = ValueAfterEquals(line);
        if (StartsWith(line, "ORACLE_VERSION=")) current.oracleVersion = ValueAfterEquals(line);

        // Ends a report, so the lines after this marker are not appended to it.
        if (line == "=== Getting DB Name") mode = ReportMode::None;
        if (line == "=== Running AWR_SQL") {
            mode = ReportMode::Awr;
            continue;
        }
        if (line == "=== Running STATS SQL") {
            mode = ReportMode::Statspack;
            continue;
        }
        if (line == "=== DONE") {
            records.push_back(current);
            // A fresh record keeps one database's values and reports from leaking into the next,
            // as reports are built by appending.
            current = OracleDbRecord();
            mode = ReportMode::None;
            continue;
        }
        if (mode == ReportMode::Awr)
            current.awrReport += line + "\n";
        else if (mode == ReportMode::Statspack)
            current.statspackReport += line + "\n";
    }
    return records;
}
