// Where the Linux tools live on the machine, the Oracle homes of
// /etc/oratab (logged only) and whether pid 1's cgroup file can be read.
#include <exception>

#include "datacollector.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "util.h"

namespace {
// Finds out, by running commands through runner, which paths later commands should use for their
// tools. SetFullCmdPaths drives it: it resolves each tool of its table with GetFullCmdPath, logs
// the Oracle homes, then probes the cgroup file. A lookup that fails yields the bare command name,
// so the path fields are filled in either case.
constexpr const char* kLogSourceFile = log_source::kDataCollector;
}

// Asks whereis first, which takes one run, and probes folder by folder only if that gives no
// match. The caller's dirs are searched before binDirs.
std::string DataCollector::GetFullCmdPath(std::string cmd, std::vector<std::string> dirs) {
    try {
        std::vector<std::string> searchList = dirs;
        searchList.insert(searchList.end(), binDirs.begin(), binDirs.end());
        // Compared again after the search: if the count has moved, a run was cut short, and a miss
        // proves nothing about the tool.
        const unsigned cutBefore = runner.CutRuns();

        const CmdResult whereis = runner.RunWords({"whereis", "-b", cmd}, defaultCmdTimeoutSec);
        if (!whereis.lines.empty()) {
            const std::vector<std::string> pieces = Split(whereis.lines[0], ' ', 256);
            // The first piece is whereis' label; its order decides between paths.
            for (size_t i = 1; i < pieces.size(); ++i) {
                for (const std::string& folder : searchList) {
                    // Only an exact folder and name match counts. For "ip: /opt/x/ip /sbin/ip"
                    // with /sbin in the list, pieces[1] fails and pieces[2] is returned.
                    if (pieces[i] == folder + "/" + cmd) return pieces[i];
                }
            }
        }
        for (const std::string& folder : searchList) {
            // The single quotes keep the script together as one argument of sh -c. Both branches
            // print a word, so empty output means no answer, which is treated like "false" for
            // this folder.
            const CmdResult test = runner.RunWords(
                {"sh", "-c", "'if [ -e " + folder + "/" + cmd + " ]; then echo true; else echo false; fi'"},
                defaultCmdTimeoutSec);
            if (!test.lines.empty() && test.lines[0] == "true") return folder + "/" + cmd;
        }
        // Not looked for to the end: the next call looks again.
        if (runner.CutRuns() != cutBefore) return cmd;
        LOG_MSG("Failed to find an executable full path for command " + cmd + ".", uuid);
        return cmd;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
        return cmd;
    }
}

void DataCollector::SetFullCmdPaths() {
    try {
        // Pairs a command name with the field that receives its path; a new tool needs one more
        // row. The pointers lead into this object's toolPaths.
        const struct {
            const char* tool;
            std::string* field;
        } tools[] = {
            {"ifconfig", &toolPaths.ifconfigPath},   {"ip", &toolPaths.ipPath},       {"ss", &toolPaths.ssPath},
            {"dmidecode", &toolPaths.dmidecodePath}, {"pvs", &toolPaths.pvsPath},     {"lvs", &toolPaths.lvsPath},
            {"multipath", &toolPaths.multipathPath}, {"mount", &toolPaths.mountPath}, {"blkid", &toolPaths.blkidPath},
            {"dmsetup", &toolPaths.dmsetupPath},     {"df", &toolPaths.dfPath},       {"lsns", &toolPaths.lsnsPath},
            {"nsenter", &toolPaths.nsenterPath},
        };
        for (const auto& entry : tools) *entry.field = GetFullCmdPath(entry.tool, {});

        const std::vector<std::string> oratab = runner.RunCmd(
            "cat /etc/oratab 2>/dev/null | grep -v '^#' | grep -v '^$' | cut -f 1-2 -d ':'", defaultCmdTimeoutSec);
        for (const std::string& line : oratab) {
            // "ORCL:/u01/db:N" arrives as "ORCL:/u01/db" and gives two pieces. Split drops empty
            // pieces, so "ORCL:" gives one and is skipped with a log entry.
            const std::vector<std::string> pieces = Split(line, ':');
            if (pieces.size() < 2) {
                LOG_MSG("Failed to parse oratab output. line = " + line, "");
                continue;
            }
            const std::string& sid = pieces[0];
            const std::string& home = pieces[1];
            // The home is text from a file on the machine, so it is quoted before it becomes part
            // of a command.
            const CmdResult owner =
                runner.RunWords({"stat", "--format='%U'", QuoteShellWord(home)}, defaultCmdTimeoutSec);
            LOG_MSG("Oracle - Found " + sid + " | " + home + " owned by " +
                        (owner.lines.empty() ? defaultOracleOwner : owner.lines[0]),
                    "");
        }

        // Any output counts as readable. An exception earlier in this method skips the line and
        // leaves the old value in place.
        toolPaths.cgroupAvailable = !runner.RunCmd("cat /proc/1/cgroup", defaultCmdTimeoutSec).empty();
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), uuid);
    }
}
