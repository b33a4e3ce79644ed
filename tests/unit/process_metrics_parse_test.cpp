// Parsing the process sampling script's output: the section parser, the
// stat line, the counter conversions and the record of one pid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collectors/process_metrics.h"
#include "datacollector.h"
#include "process_metrics_test_util.h"
#include "scripted_collector.h"
#include "test_support.h"

namespace {

using proctest::Lines;

// Follows the script's output from lines of text to records in the collector's table, testing each
// stage by itself before joining them. ParseProcessSections cuts the lines into one PidSections
// per pid and hands them to a callback, with a second callback for pid lines it rejects.
// FillProcessRecord turns the sections into a ProcessRecord, and the stat splitter and number
// conversions are also tested alone. The last fixture passes the parsed blocks to
// CheckPidDataAndProcessIt and looks at what reached NewPidTable.
std::string Join(const Lines& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "," : "") + lines[i];
    return text;
}

// Each pid block as "pid S{stat} C{cmdline} I{io} E{exename} N{nsname} G{cgroup}",
// and each rejected pid line as "bad{line}".
std::vector<std::string> ParseToText(const Lines& lines) {
    // Both callbacks append to the same list, so the result also shows the order in which blocks
    // and rejected lines were reported. They capture it by reference, which works because the
    // parser calls them before it returns.
    std::vector<std::string> out;
    ParseProcessSections(
        lines,
        [&](uint32_t pid, PidSections& s) {
            out.push_back(std::to_string(pid) + " S{" + Join(s.stat) + "} C{" + Join(s.cmdline) + "} I{" + Join(s.io) +
                          "} E{" + Join(s.exename) + "} N{" + Join(s.nsname) + "} G{" + Join(s.cgroup) + "}");
        },
        [&](const std::string& line) { out.push_back("bad{" + line + "}"); });
    return out;
}

// A section marker has to match the whole line: "STARTING IO: " with a trailing blank is stored as
// stat data, and only the exact line after it opens the section. A pid line needs something after
// its 8 characters, and the number must lie within 31 bits: 2147483647 is accepted, 2147483648 is
// reported as bad. After a bad pid line everything is dropped up to the next good one.
TEST(ProcessSectionParserTest, CutsOutputIntoPidBlocks) {
    struct Case {
        const char* name;
        Lines input;
        std::vector<std::string> expected;
    } cases[] = {
        {"one pid without command line or executable",
         {"NEW PID:  42", "STARTING STAT:", "42 (bash) S 1", "", "", "STARTING IO:", "rchar: 1", "wchar: 2", "syscr: 3",
          "syscw: 4", "read_bytes: 5", "write_bytes: 6", "cancelled_write_bytes: 7"},
         {"42 S{42 (bash) S 1} C{} I{rchar: 1,wchar: 2,syscr: 3,syscw: 4,read_bytes: 5,write_bytes: 6,"
          "cancelled_write_bytes: 7} E{} N{} G{}"}},
        {"all six sections, empty lines never reach one",
         {"NEW PID:  7", "STARTING STAT:", "s", "", "STARTING CMDLINE:", "c1", "", "c2", "STARTING IO:", "i",
          "STARTING EXENAME:", "e", "STARTING NSNAME:", "n", "STARTING CGROUP:", "g", ""},
         {"7 S{s} C{c1,c2} I{i} E{e} N{n} G{g}"}},
        {"a pid line of exactly 8 characters is data, or dropped outside a section",
         {"NEW PID:", "NEW PID:  5", "NEW PID:", "STARTING STAT:", "NEW PID:"},
         {"5 S{NEW PID:} C{} I{} E{} N{} G{}"}},
        {"bad pid numbers drop their block only",
         {"NEW PID:  abc", "STARTING STAT:", "lost", "NEW PID:  2147483648", "STARTING STAT:", "lost too",
          "NEW PID:  -5", "NEW PID:  1 2", "NEW PID:  9", "STARTING STAT:", "kept"},
         {"bad{NEW PID:  abc}", "bad{NEW PID:  2147483648}", "bad{NEW PID:  -5}", "bad{NEW PID:  1 2}",
          "9 S{kept} C{} I{} E{} N{} G{}"}},
        {"blanks around the number are trimmed",
         {"NEW PID:\t 2147483647 ", "STARTING STAT:", "x"},
         {"2147483647 S{x} C{} I{} E{} N{} G{}"}},
        {"a marker with a trailing blank is a data line",
         {"NEW PID:  3", "STARTING STAT:", "STARTING IO: ", "STARTING IO:", "io"},
         {"3 S{STARTING IO: } C{} I{io} E{} N{} G{}"}},
        {"lines before the first pid line are dropped",
         {"STARTING STAT:", "stray", "junk", "NEW PID:  4", "STARTING EXENAME:", "/bin/x"},
         {"4 S{} C{} I{} E{/bin/x} N{} G{}"}},
        {"a pid line ends the section before it",
         {"NEW PID:  1", "STARTING STAT:", "a", "NEW PID:  2", "orphan", "STARTING STAT:", "b"},
         {"1 S{a} C{} I{} E{} N{} G{}", "2 S{b} C{} I{} E{} N{} G{}"}},
        {"a marker that comes again starts its section afresh",
         {"NEW PID:  6", "STARTING IO:", "old", "STARTING IO:", "new"},
         {"6 S{} C{} I{new} E{} N{} G{}"}},
        {"two blocks of one pid are both handed on",
         {"NEW PID:  8", "STARTING STAT:", "first", "NEW PID:  8", "STARTING STAT:", "second"},
         {"8 S{first} C{} I{} E{} N{} G{}", "8 S{second} C{} I{} E{} N{} G{}"}},
        {"no output", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseToText(c.input), c.expected) << c.name;
}

TEST(ProcessSectionParserTest, CapturedOutputOfFourProcesses) {
    const Lines lines = proctest::ScriptOutput("debian12-7.3", "root_with_namespaces.txt");
    const std::vector<std::string> blocks = ParseToText(lines);
    // The blocks are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(blocks.size(), 4u);
    // The text before " S{" is the pid that ParseToText wrote first.
    EXPECT_EQ(blocks[1].substr(0, blocks[1].find(" S{")), "21040");
    // The blank before the closing brace belongs to the command line: the kernel ends each
    // argument with a NUL, and the script's output has a blank in its place.
    EXPECT_NE(blocks[1].find(" C{weird&\"<name 1000 } "), std::string::npos) << blocks[1];
    EXPECT_NE(blocks[3].find(" N{net:[4026532174]} G{}"), std::string::npos) << blocks[3];
}

// A process name may contain blanks and parentheses, so splitting at blanks alone would shift the
// fields behind it. In "9 (a) b) S 2" the name runs to the last parenthesis and gives "(a) b)",
// leaving "S" as the third token. If the last closing parenthesis comes before the first opening
// one, the line is simply split at blanks.
TEST(StatLineTest, NameIsOneTokenFromFirstOpenToLastClose) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"42 (bash) S 1", {"42", "(bash)", "S", "1"}},
        {"7 (Web Content) R 3", {"7", "(Web Content)", "R", "3"}},
        {"9 (a) b) S 2", {"9", "(a) b)", "S", "2"}},
        {"9 ((x (y))) S 2", {"9", "((x (y)))", "S", "2"}},
        {"  5  (  )  Z   1 ", {"5", "(  )", "Z", "1"}},
        {"1 no name here", {"1", "no", "name", "here"}},
        {"1 )reversed( S", {"1", ")reversed(", "S"}},
        {"(x)", {"(x)"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitStatLine(c.line), c.tokens) << c.line;
}

TEST(ProcessCounterTest, FloatingPointRule) {
    struct Case {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"0", 0},
        {"123", 123},
        {"-1", 18446744073709551615ULL},
        {"-2.9", 18446744073709551614ULL},
        {"12.9", 12},
        {"1e3", 1000},
        {"0x10", 16},
        {"007", 7},
        {"+5", 5},
        {"999999999999999", 999999999999999ULL},
        {"99999999999999999", 100000000000000000ULL},  // rounded as a double, not read as an integer
        {"9007199254740992", 9007199254740992ULL},     // 2^53
        {"9007199254740993", 9007199254740992ULL},     // beyond a double's precision
        {"9223372036854775807", 9223372036854775808ULL},
        {"9223372036854775808", 9223372036854775808ULL},    // 2^63
        {"18446744073709549568", 18446744073709549568ULL},  // the largest double below 2^64
        {"18446744073709551615", 9223372036854775808ULL},   // rounds to 2^64
        {"1e30", 9223372036854775808ULL},
        {"-1e30", 9223372036854775808ULL},
        {"inf", 9223372036854775808ULL},
        {"nan", 0},
        {"", 0},
        {"abc", 0},
        {"17kB", 17},
    };
    for (const Case& c : cases) EXPECT_EQ(ProcessCounterFromText(c.text), c.value) << c.text;
}

// Base zero takes the base from the prefix: "017" is octal 15, and "08" stops at the 8 and gives
// 0. Values out of range are held at the limits of 32 bits, not of the platform's long. The
// unsigned form accepts a minus sign and wraps, so -2147483649 becomes 2^32 - 2147483649 =
// 2147483647, but once the magnitude itself is too big, as in -4294967296, it gives the maximum.
TEST(ProcessCounterTest, StrtolBaseZeroIn32Bits) {
    struct Case {
        const char* text;
        // The lowest value is written as -2147483647 - 1 in the table because the literal
        // 2147483648 does not fit an int.
        int32_t asLong;
        uint32_t asULong;
    } cases[] = {
        {"17", 17, 17},
        {"-1", -1, 4294967295u},
        {"0x1f", 31, 31},
        {"017", 15, 15},
        {"08", 0, 0},
        {"  12abc", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"2147483648", 2147483647, 2147483648u},
        {"-2147483649", -2147483647 - 1, 2147483647u},
        {"4294967296", 2147483647, 4294967295u},
        {"99999999999999999999999", 2147483647, 4294967295u},
        {"-4294967296", -2147483647 - 1, 4294967295u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseLong32(c.text), c.asLong) << c.text;
        EXPECT_EQ(ParseULong32(c.text), c.asULong) << c.text;
    }
}

// The other sections stay empty. In particular there is no namespace line, which FillProcessRecord
// does not count as a failure.
PidSections StatOnly(const std::string& stat) {
    PidSections s;
    s.stat = {stat};
    return s;
}

// Fields are found by their position in the line: counted from 1, token 10 is minflt with 500,
// token 20 is num_threads with 1 and token 25 is rsslim.
TEST(ProcessRecordTest, StatFieldsOfABashLine) {
    proctest::RecordPtr r = proctest::OwnedRecord();
    PidSections s = StatOnly(
        "42 (bash) S 1 42 42 0 -1 4194560 500 600 1 2 30 40 5 6 20 0 1 0 1000 123456789 250 18446744073709551615");
    EXPECT_TRUE(FillProcessRecord(*r, 42, s, 1700000123, 1700000123456ULL, 4026531840LL));
    EXPECT_EQ(r->pid, 42u);
    EXPECT_EQ(r->ppid, 1);
    EXPECT_STREQ(r->comm, "(bash)");
    EXPECT_STREQ(r->state, "S");
    EXPECT_EQ(r->minflt, 500u);
    EXPECT_EQ(r->cminflt, 600u);
    EXPECT_EQ(r->majflt, 1u);
    EXPECT_EQ(r->cmajflt, 2u);
    EXPECT_EQ(r->utime, 30u);
    EXPECT_EQ(r->stime, 40u);
    EXPECT_EQ(r->cutime, 5u);
    EXPECT_EQ(r->cstime, 6u);
    EXPECT_EQ(r->num_threads, 1u);
    EXPECT_EQ(r->vsize, 123456789u);
    EXPECT_EQ(r->rss, 250u);
    // The line holds 2^64 - 1, which rounds to 2^64 as a double and so comes out as 2^63.
    EXPECT_EQ(r->rsslim, 9223372036854775808ULL);
    // This line ends after token 25, and the fields further back are expected to be 0 rather than
    // to fail the record.
    EXPECT_EQ(r->exit_signal, 0);
    EXPECT_EQ(r->delayacct_blkio_ticks, 0u);
    EXPECT_EQ(r->guest_time, 0u);
    EXPECT_EQ(r->recordTime, 1700000123);
    EXPECT_EQ(r->sampleTimeMs, 1700000123456ULL);
    EXPECT_STREQ(r->cmdline, "");
    EXPECT_STREQ(r->exe, "");
    EXPECT_EQ(r->netNamespace, 0u);
    EXPECT_EQ(r->otherNetNamespace, 0u);
    EXPECT_EQ(r->childEnded, 0u);
    EXPECT_EQ(r->saved, 0u);
}

// The full line shows that the positions still hold after a name made of several words:
// exit_signal 17 is token 38 and guest_time 4 is token 43. The ppid goes through the base-zero
// conversion, so "0x10" is 16. The overlong name keeps its opening parenthesis and 30 more
// characters, and so loses the closing one.
TEST(ProcessRecordTest, TokensAfterNamesWithBlanksAndParentheses) {
    struct Case {
        const char* stat;
        const char* comm;
        const char* state;
        int32_t ppid;
        uint32_t threads;
        uint64_t vsize;
        int32_t exitSignal;
        uint64_t guestTime;
    } cases[] = {
        // 20 tokens: everything up to num_threads.
        {"7 (Web Content) R 3 7 7 0 -1 0 1 2 3 4 5 6 7 8 20 0 9", "(Web Content)", "R", 3, 9, 0, 0, 0},
        {"8 (a) b) D 0x10 8 8 0 -1 0 1 2 3 4 5 6 7 8 20 0 4 0 0 77", "(a) b)", "D", 16, 4, 77, 0, 0},
        // A full line of 52 tokens from a current kernel.
        {"21041 (a) b (c) S 21034 21034 6417 0 -1 4194304 139 0 0 0 0 0 0 0 20 0 1 0 176770 2990080 421 "
         "18446744073709551615 94759879368704 94759879386633 140732656769472 0 0 0 0 6 0 1 0 0 17 11 0 0 3 4 0 "
         "94759879400720 94759879401984 94760833556480 140732656773336 140732656773362 140732656773362 "
         "140732656775139 0",
         "(a) b (c)", "S", 21034, 1, 2990080, 17, 4},
        // Cut to the arrays: 31 characters of the name, 3 of the state.
        {"9 (0123456789abcdefghijklmnopqrstuvwxyz) Sxyz 2", "(0123456789abcdefghijklmnopqrst", "Sxy", 2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        proctest::RecordPtr r = proctest::OwnedRecord();
        // The host namespace is passed as -1, meaning unknown, since these cases are only about
        // the stat line.
        FillProcessRecord(*r, 1, StatOnly(c.stat), 0, 0, -1);
        EXPECT_STREQ(r->comm, c.comm) << c.stat;
        EXPECT_STREQ(r->state, c.state) << c.stat;
        EXPECT_EQ(r->ppid, c.ppid) << c.stat;
        EXPECT_EQ(r->num_threads, c.threads) << c.stat;
        EXPECT_EQ(r->vsize, c.vsize) << c.stat;
        EXPECT_EQ(r->exit_signal, c.exitSignal) << c.stat;
        EXPECT_EQ(r->guest_time, c.guestTime) << c.stat;
    }
}

TEST(ProcessRecordTest, IoKeysCommandLineExecutableAndCgroup) {
    proctest::RecordPtr r = proctest::OwnedRecord();
    PidSections s = StatOnly("1 (x) S 0");
    // Key and value have to be separate words: "syscr:5" sets nothing and leaves syscr at 0, and
    // words after the value are ignored. The values follow the floating-point rule, so "1e3" is
    // 1000 and -1 wraps to 2^64 - 1.
    s.io = {"rchar:",         "rchar: 10",        "wchar: 20 extra",          "syscr:5",
            "read_bytes: -1", "write_bytes: 1e3", "cancelled_write_bytes: 7", "rchar: 11",
            "other: 99"};
    s.cmdline = {"a b", "c"};
    s.exename = {"/usr/bin/x", "/second"};
    s.cgroup = {"/docker/abc", "/docker/def"};
    FillProcessRecord(*r, 1, s, 0, 0, -1);
    EXPECT_EQ(r->rchar, 11u);  // a key that comes twice keeps its last value
    EXPECT_EQ(r->wchar, 20u);
    EXPECT_EQ(r->syscr, 0u);
    EXPECT_EQ(r->syscw, 0u);
    EXPECT_EQ(r->read_bytes, 18446744073709551615ULL);
    EXPECT_EQ(r->write_bytes, 1000u);
    EXPECT_EQ(r->cancelled_write_bytes, 7u);
    // The lines of a command line are joined with one blank, whereas only the first line counts
    // for the executable and the cgroup.
    EXPECT_STREQ(r->cmdline, "a b c");
    EXPECT_STREQ(r->exe, "/usr/bin/x");
    EXPECT_STREQ(r->cgroup, "/docker/abc");
}

TEST(ProcessRecordTest, LongTextsAreCutToTheirArrays) {
    proctest::RecordPtr r = proctest::OwnedRecord();
    PidSections s = StatOnly("1 (x) S 0");
    s.cmdline = {std::string(1000, 'a'), std::string(1000, 'b')};
    s.exename = {std::string(300, 'e')};
    s.cgroup = {std::string(2000, 'g')};
    FillProcessRecord(*r, 1, s, 0, 0, -1);
    // 1000 characters, the joining blank and 22 more make 1023, which leaves room for the
    // terminator in an array of 1024. In the same way the executable path is cut at 255
    // characters.
    EXPECT_EQ(std::string(r->cmdline), std::string(1000, 'a') + " " + std::string(22, 'b'));
    EXPECT_EQ(std::string(r->exe), std::string(255, 'e'));
    EXPECT_EQ(std::string(r->cgroup), std::string(1023, 'g'));
}

// A host value of -1 means unknown, and then no process is marked as being in another namespace. A
// line that cannot be parsed returns false and leaves the inode at 0, yet 0 is still compared:
// against host 4026531840 it counts as different, against host 0 as the same. With no line at all
// there is no comparison, and the result is true.
TEST(ProcessRecordTest, NetworkNamespaceAgainstTheHostsOne) {
    struct Case {
        std::vector<std::string> nsname;
        int64_t host;
        bool parsed;
        uint64_t inode;
        uint32_t other;
    } cases[] = {
        {{"net:[4026531840]"}, 4026531840LL, true, 4026531840ULL, 0},
        {{"net:[4026531840]"}, 4026532000LL, true, 4026531840ULL, 1},
        {{"net:[4026531840]"}, -1, true, 4026531840ULL, 0},
        {{"net:[4026531840]trailing"}, 0, true, 4026531840ULL, 1},
        {{"mnt:[1]"}, 4026531840LL, false, 0, 1},
        {{"mnt:[1]"}, 0, false, 0, 0},
        {{"mnt:[1]"}, -1, false, 0, 0},
        {{}, 4026531840LL, true, 0, 0},
    };
    for (const Case& c : cases) {
        proctest::RecordPtr r = proctest::OwnedRecord();
        PidSections s = StatOnly("1 (x) S 0");
        s.nsname = c.nsname;
        const std::string label = (c.nsname.empty() ? "none" : c.nsname[0]) + " host " + std::to_string(c.host);
        EXPECT_EQ(FillProcessRecord(*r, 1, s, 0, 0, c.host), c.parsed) << label;
        EXPECT_EQ(r->netNamespace, c.inode) << label;
        EXPECT_EQ(r->otherNetNamespace, c.other) << label;
    }
}

TEST(ProcessRecordTest, CapturedProcessInANamespaceOfItsOwn) {
    const Lines lines = proctest::ScriptOutput("debian12-7.3", "root_with_namespaces.txt");
    std::vector<proctest::RecordPtr> records;
    ParseProcessSections(
        lines,
        [&](uint32_t pid, PidSections& s) {
            records.push_back(proctest::OwnedRecord());
            // The host inode is the one the first three captured processes are in, so only the
            // fourth may be marked as being elsewhere.
            EXPECT_TRUE(FillProcessRecord(*records.back(), pid, s, 0, 0, 4026531833LL));
        },
        [](const std::string& line) { ADD_FAILURE() << line; });
    ASSERT_EQ(records.size(), 4u);
    EXPECT_STREQ(records[0]->comm, "(kthreadd)");
    // A kernel thread has no executable behind its exe link, so an empty path is the regular
    // result here.
    EXPECT_STREQ(records[0]->exe, "");
    EXPECT_EQ(records[0]->rsslim, 9223372036854775808ULL);
    EXPECT_STREQ(records[1]->cmdline, "weird&\"<name 1000 ");
    EXPECT_EQ(records[1]->ppid, 21034);
    EXPECT_EQ(records[1]->rchar, 14784u);
    EXPECT_STREQ(records[2]->comm, "(a) b (c)");
    EXPECT_STREQ(records[2]->exe, "/tmp/e-build/a) b (c");
    EXPECT_EQ(records[2]->exit_signal, 17);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i]->netNamespace, 4026531833ULL);
        EXPECT_EQ(records[i]->otherNetNamespace, 0u);
    }
    EXPECT_EQ(records[3]->netNamespace, 4026532174ULL);
    EXPECT_EQ(records[3]->otherNetNamespace, 1u);
    EXPECT_STREQ(records[3]->cgroup, "");
}

// A process chooses its command line: whatever it reads, it stays that
// process's command line and starts no block or section of its own.
TEST(ProcessSectionsTest, ACommandLineThatReadsAsAMarkerForgesNothing) {
    // The value with the trailing blank matters because blanks around a pid number are trimmed, so
    // it would otherwise pass as a good pid line. The line straight after the command line marker
    // is therefore data, whatever it reads.
    for (const std::string cmdline : {"NEW PID:  1", "NEW PID:  1 ", "STARTING STAT:", "STARTING IO:", ""}) {
        SCOPED_TRACE(cmdline);
        const Lines lines = {"NEW PID:  42",
                             "STARTING STAT:",
                             "42 (sleep) S 1 42 42 0 -1",
                             "",
                             "STARTING CMDLINE:",
                             cmdline,
                             "",
                             "",
                             "STARTING IO:",
                             "rchar: 7",
                             "",
                             "NEW PID:  43",
                             "STARTING STAT:",
                             "43 (cat) S 1 43 43 0 -1",
                             "STARTING CMDLINE:",
                             "cat",
                             "STARTING IO:",
                             "rchar: 9"};
        std::vector<std::pair<uint32_t, PidSections>> blocks;
        // The sections are copied into the list, so they can be examined after the parser has
        // returned.
        ParseProcessSections(
            lines, [&](uint32_t pid, PidSections& sections) { blocks.emplace_back(pid, sections); },
            [](const std::string& line) { ADD_FAILURE() << line; });
        // A forged pid line would show up here as a third block, and a forged section marker in
        // the sections compared below.
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].first, 42u);
        EXPECT_EQ(blocks[0].second.stat, Lines{"42 (sleep) S 1 42 42 0 -1"});
        // An empty line is never stored, so an empty command line gives a section without lines,
        // not one with an empty text.
        EXPECT_EQ(blocks[0].second.cmdline, cmdline.empty() ? Lines{} : Lines{cmdline});
        EXPECT_EQ(blocks[0].second.io, Lines{"rchar: 7"});
        EXPECT_EQ(blocks[1].first, 43u);
        EXPECT_EQ(blocks[1].second.cmdline, Lines{"cat"});
    }
}

// The collector's side: which pids reach newPidTable, and the messages.
class ProcessSampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripted.Initialize();
        collector = scripted.collector.get();
        // Copied once Initialize has run, so that LogHas later looks at the path in force at that
        // time.
        logFile = logFilePath;
    }
    ScriptedCollector scripted;
    CollectorParams params{scripted.dir};
    DataCollector* collector = nullptr;
    std::string logFile;

    void Sample(const Lines& lines) {
        ParseProcessSections(
            lines,
            [&](uint32_t pid, PidSections& s) {
                DataCollectorTestAccess::CheckPidDataAndProcessIt(*collector, pid, s, 1700000000);
            },
            [](const std::string&) {});
    }
};

// Returns the first count keys. The count must be from 0 to 7, since a larger one would read past
// the end of the array.
Lines IoLines(int count) {
    const char* keys[] = {
        "rchar: 1", "wchar: 2", "syscr: 3", "syscw: 4", "read_bytes: 5", "write_bytes: 6", "cancelled_write_bytes: 7"};
    return Lines(keys, keys + count);
}

// Has no command line or executable section. The empty lines after the stat line do not reach a
// section, so the number of io lines is exactly ioLines.
Lines Block(const std::string& pid, const std::string& stat, int ioLines) {
    Lines lines = {"NEW PID:  " + pid, "STARTING STAT:", stat, "", "", "STARTING IO:"};
    for (const std::string& line : IoLines(ioLines)) lines.push_back(line);
    return lines;
}

TEST_F(ProcessSampleTest, OnlyPidsWithAStatLineAndSixIoLinesAreStored) {
    Lines lines;
    for (const Lines& block : {Block("10", "10 (five) S 1", 5), Block("11", "11 (six) S 1", 6),
                               Block("12", "12 (seven) S 1", 7), Lines{"NEW PID:  13", "STARTING IO:"}}) {
        lines.insert(lines.end(), block.begin(), block.end());
    }
    for (const std::string& line : IoLines(7)) lines.push_back(line);
    Sample(lines);
    EXPECT_EQ(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 10), nullptr);
    ASSERT_NE(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 11), nullptr);
    EXPECT_STREQ(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 11)->comm, "(six)");
    ASSERT_NE(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 12), nullptr);
    EXPECT_EQ(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 12)->recordTime, 1700000000);
    EXPECT_EQ(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 12)->cancelled_write_bytes, 7u);
    EXPECT_EQ(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 13), nullptr);
}

TEST_F(ProcessSampleTest, TheLaterOfTwoBlocksOfOnePidStays) {
    Lines lines = Block("8", "8 (first) S 1", 7);
    const Lines second = Block("8", "8 (second) S 1", 7);
    lines.insert(lines.end(), second.begin(), second.end());
    Sample(lines);
    ASSERT_NE(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 8), nullptr);
    EXPECT_STREQ(findValueInHashTable(DataCollectorTestAccess::NewPidTable(*collector), 8)->comm, "(second)");
    int nodes = 0;
    for (PidHashNode* node : DataCollectorTestAccess::NewPidTable(*collector)->slots) {
        for (; node != nullptr; node = node->next) ++nodes;
    }
    EXPECT_EQ(nodes, 1);
}

TEST_F(ProcessSampleTest, RecordTakesTheClockAndLogsAnUnreadableNamespace) {
    scripted.ReadHostNetNamespace("4026531840");
    ASSERT_EQ(DataCollectorTestAccess::HostNetNamespace(*collector), 4026531840LL);
    const int64_t before = GetCurrentTimeMs();
    PidSections sections;
    sections.stat = {"5 (x) S 1"};
    sections.io = IoLines(7);
    sections.nsname = {"mnt:[1]"};
    ProcessRecord* record = DataCollectorTestAccess::ProcessAllPIDMetrics(*collector, 5, sections, 1700000000);
    const int64_t after = GetCurrentTimeMs();
    ASSERT_NE(record, nullptr);
    proctest::RecordPtr owned(record);
    EXPECT_GE(record->sampleTimeMs, static_cast<uint64_t>(before));
    EXPECT_LE(record->sampleTimeMs, static_cast<uint64_t>(after));
    EXPECT_EQ(record->netNamespace, 0u);
    EXPECT_EQ(record->otherNetNamespace, 1u);
    EXPECT_TRUE(LogHas(logFile, "Could not parse namespace output: mnt:[1]"));

    PidSections noStat;
    noStat.io = IoLines(7);
    EXPECT_EQ(DataCollectorTestAccess::ProcessAllPIDMetrics(*collector, 6, noStat, 0), nullptr);
}

}  // namespace
