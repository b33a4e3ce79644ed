// The archive step's decision on what bsdtar left: a data file goes only
// when the archive, read back, holds it whole, whatever bsdtar's exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "platform/file.h"
#include "scripted_collector.h"

namespace {

// Runs CompressDataFiles with a shell script in bsdtar's place, then compares the names left in
// the data and archives folders and the log lines with what is expected. StandIn has to write the
// script before the step is called, since the step starts whatever lies at that path. Several
// scripts pass their arguments on to the real bsdtar, so the machine needs one on its PATH. Each
// table row gets its own collector, so no files or log lines carry over from one row to the next.
const char kFileA[] = "sys1_qv-statinfo-2024-03-01-10-00-00.xml";
const char kFileB[] = "sys1_qv-statinfo-2024-03-01-10-05-00.xml";

std::set<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    platform::ListFileNames(folder, &names);
    return std::set<std::string>(names.begin(), names.end());
}

// Log lines (after the time stamp) holding every one of pieces.
int LinesWith(const ScriptedCollector& c, const std::vector<std::string>& pieces) {
    int count = 0;
    for (const std::string& line : c.Log()) {
        bool all = true;
        // The pieces may stand in any order but must share one line; pieces spread over two lines
        // do not count. An empty list would match every line.
        for (const std::string& piece : pieces) all = all && Contains(line, piece);
        count += all ? 1 : 0;
    }
    return count;
}

void StandIn(ScriptedCollector& c, const std::string& body) {
    DataCollector::CreateDirectories(c->PathToBsdtar());
    // The first line lets the shell run the body under the .exe name. The body sees the step's own
    // arguments: $1 is czf, $2 the temporary archive, the rest the data files.
    const std::string tool = c.dir.Write("bsdtar/bsdtar.exe", "#!/bin/sh\n" + body + "\n");
    // The step starts the script as a program, so the owner needs the execute bit.
    chmod(tool.c_str(), 0700);
}

// Exit status and archive content vary independently: exit 0 without an archive keeps both files,
// exit 1 after a complete archive deletes both. The row whose script refuses everything but czf
// still ends in deletion, so reading the archive back must not depend on that script.
TEST(CompressCollectTest, OnlyFilesTheArchiveHoldsWholeAreDeleted) {
    struct Case {
        const char* name;
        const char* body;  // the stand-in: czf <temporary archive> <the data files>
        std::set<std::string> kept;
        // One missing file still leaves an archive worth keeping; an archive with no whole file in
        // it is expected to be gone.
        bool archive;
        std::vector<std::vector<std::string>> logged;  // each: the pieces of one line
    } cases[] = {
        {"no archive made", "exit 0", {kFileA, kFileB}, false, {{"Data file compression failed."}}},
        {"a stand-in that only creates archives",
         "[ \"$1\" = czf ] || exit 2\nexec bsdtar \"$@\"",
         {},
         true,
         {{"Data is successfully compressed. File = sys1_kr-statinfo-"}}},
        {"a warning exit after a complete archive",
         "bsdtar \"$@\" || exit 2\necho 'bsdtar: file changed as we read it' >&2\nexit 1",
         {},
         true,
         {{"bsdtar ended with exit code 1. The archive is checked file by file."},
          {"Data is successfully compressed. File = sys1_kr-statinfo-"}}},
        {"an archive missing one file",
         "f=$2\nshift 2\nexec bsdtar czf \"$f\" \"$1\"",
         {kFileB},
         true,
         {{std::string("The data file ") + kFileB + " is not whole in the archive and is kept."}}},
        {"an archive holding shorter copies",
         "f=$2\nshift 2\nd=$(mktemp -d)\nfor x; do head -c 30 \"$x\" > \"$d/$x\"; done\ncd \"$d\" && bsdtar czf \"$f\" "
         "\"$@\"",
         {kFileA, kFileB},
         false,
         {{"CompressDataFiles()", "the archive holds no complete data file. Every data file is kept."}}},
        {"a few bytes and exit 1",
         "printf partial > \"$2\"\nexit 1",
         {kFileA, kFileB},
         false,
         {{"CompressDataFiles()", "Data file compression failed: the archive ", "Every data file is kept."}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCollector c;
        StandIn(c, test.body);
        // The first line is 28 characters plus \r\n, 30 bytes in all, so the row using head -c 30
        // cuts each copy right after the opening tag.
        c.dir.Write(std::string("data/") + kFileA, "<RAZuzid agentVersion=\"7.1\">\r\n\t<A></A>\r\n</RAZuzid>");
        c.dir.Write(std::string("data/") + kFileB, "<RAZuzid agentVersion=\"7.1\">\r\n\t<B></B>\r\n</RAZuzid>");
        c->CompressDataFiles();
        EXPECT_EQ(Names(c.dir.path + "/data"), test.kept);
        const std::set<std::string> archives = Names(c.dir.path + "/archives");
        EXPECT_EQ(archives.size(), test.archive ? 1u : 0u) << "and no temporary archive is left";
        // The ending tells a finished archive from a temporary one, whose name goes on after .tgz.
        for (const std::string& name : archives) EXPECT_EQ(name.substr(name.size() - 4), ".tgz") << name;
        // Exactly one line has to match, so a message logged twice fails as well as a missing one.
        for (const std::vector<std::string>& line : test.logged) EXPECT_EQ(LinesWith(c, line), 1) << line.back();
    }
}

// A killed host leaves a temporary archive and files set aside under their
// writing name; the next archive step removes the one and keeps the newest
// three of the others, and touches no other system's files.
TEST(CompressCollectTest, TheStepClearsWhatEarlierRunsLeft) {
    ScriptedCollector c;
    StandIn(c, "exec bsdtar \"$@\"");
    DataCollector::CreateDirectories(c.dir.path + "/archives/");
    c.dir.Write("archives/sys1_kr-statinfo-2024-03-01-10-00-00-17.tgz_not_done", "cut");
    // This name also begins with "sys1_", so matching on the system name and underscore alone
    // would wrongly take it.
    c.dir.Write("archives/sys1_2_kr-statinfo-2024-03-01-10-00-00-18.tgz_not_done", "another system's");
    std::set<std::string> expected = {"sys1_2_qv-statinfo-2024-03-01-09-00-00.xml.incomplete"};
    // Its time is older than that of the five files below, so it would be the first to go if it
    // were counted among them.
    c.dir.Write(std::string("data/") + *expected.begin(), "<RAZuzid");
    for (int minute = 0; minute < 5; ++minute) {
        const std::string name = "sys1_qv-statinfo-2024-03-01-10-0" + std::to_string(minute) + "-00.xml.incomplete";
        c.dir.Write("data/" + name, "<RAZuzid><AISCPUINFO AISCPU_1 = ");
        // Minutes 2, 3 and 4 are the newest three; 0 and 1 go, which gives the two log lines
        // expected below.
        if (minute >= 2) expected.insert(name);
    }
    c->CompressDataFiles();
    // Files set aside do not count as data files, so the step has nothing to archive here, yet it
    // still cleans up.
    EXPECT_TRUE(c.Logged("No data file exists yet."));
    EXPECT_EQ(Names(c.dir.path + "/data"), expected);
    EXPECT_EQ(Names(c.dir.path + "/archives"),
              std::set<std::string>{"sys1_2_kr-statinfo-2024-03-01-10-00-00-18.tgz_not_done"});
    EXPECT_TRUE(
        c.Logged("The temporary archive sys1_kr-statinfo-2024-03-01-10-00-00-17.tgz_not_done of an earlier "
                 "run is removed."));
    // The first piece stops before the last digit of the minute, so one pattern matches the lines
    // for both removed files.
    EXPECT_EQ(LinesWith(c, {"The set-aside data file sys1_qv-statinfo-2024-03-01-10-0",
                            " is removed: the newest 3 "
                            "are kept."}),
              2);

    // The archive folder itself gone: made again before bsdtar writes to it.
    ASSERT_EQ(std::system(("rm -rf '" + c.dir.path + "/archives'").c_str()), 0);
    // The first call had nothing to compress; this file makes the second one go as far as writing
    // an archive.
    c.dir.Write(std::string("data/") + kFileA, "<RAZuzid agentVersion=\"7.1\">\r\n</RAZuzid>");
    c->CompressDataFiles();
    EXPECT_EQ(Names(c.dir.path + "/archives").size(), 1u);
    EXPECT_EQ(Names(c.dir.path + "/data").count(kFileA), 0u);
    EXPECT_TRUE(c.Logged("The folder " + c.dir.path + "/archives/ was missing and is made again."));
}

}  // namespace
