// The C runtime argv rules, their quoting, and the cmd.exe subset, over the
// shapes of every command line the library builds.
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

using Strings = std::vector<std::string>;

// Runs tables of command lines through the functions that take a cmd.exe line apart without a
// shell, and compares each step by itself. SplitCrtArgs and QuoteCrtArg are held against each
// other, since quoting must survive splitting. ParseCmdLine builds on the same argument rules: it
// yields a program, arguments with a quoted flag each, and redirect files, or an error. The flags
// then tell ExpandWildcards which arguments it may expand, and ResolveProgram finds the program's
// path. File names and existence come from lists in the tests, so nothing here touches the disk.
struct SplitCase {
    const char* name;
    std::string text;
    Strings expected;
};

// Google Test finds this through the namespace of SplitCase, so a failed row shows its command
// line instead of raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.text; }

// The fixture adds nothing; its name ties the test body to the table of rows below.
class SplitCrtArgsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCrtArgsTest, SplitsLikeTheCRuntime) { EXPECT_EQ(SplitCrtArgs(GetParam().text), GetParam().expected); }

// Backslashes matter just before a quote: an even run is halved and the quote opens or closes, an
// odd run is halved and the quote becomes text. Two backslashes, a quote and "b c" thus give one
// backslash and an open quote that keeps the blank. Inside quotes a doubled quote is one literal
// quote and the argument stays open, so in TripleQuote the first two of the three give the text
// and the third closes. The row names become test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCrtArgsTest,
    ::testing::Values(SplitCase{"Blanks", "a  b\tc ", {"a", "b", "c"}}, SplitCase{"Empty", "  \t ", {}},
                      SplitCase{"QuotedBlank", "\"a b\" c", {"a b", "c"}},
                      SplitCase{"QuoteJoinsWord", "\"ro\"\"ot\"@10.0.0.5", {"ro\"ot@10.0.0.5"}},
                      SplitCase{"EmptyQuoted", "\"\" x", {"", "x"}},
                      SplitCase{"BackslashesLiteral", "a\\\\b c\\", {"a\\\\b", "c\\"}},
                      SplitCase{"EscapedQuote", "a\\\"b", {"a\"b"}},
                      SplitCase{"EvenBackslashesThenQuote", "a\\\\\"b c\"", {"a\\b c"}},
                      SplitCase{"OddBackslashesThenQuote", "a\\\\\\\"b", {"a\\\"b"}},
                      SplitCase{"DoubledQuoteInsideStaysInside", "\"a\"\"b c\"", {"a\"b c"}},
                      SplitCase{"TripleQuote", "\"ab\"\"\"c", {"ab\"c"}},
                      SplitCase{"Unterminated", "\"abc d", {"abc d"}},
                      SplitCase{"TrailingBackslashBeforeClosingQuote", "\"C:\\dir\\\\\" x", {"C:\\dir\\", "x"}},
                      SplitCase{"OperatorsAreText", "\"p&w|x^y%PATH%\"", {"p&w|x^y%PATH%"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Each text is tried alone and then in one long line, where a wrongly closed quote would also
// spoil its neighbours. The empty text is the reason why quotes are needed even around nothing:
// without them the argument would vanish.
TEST(QuoteCrtArgTest, RoundTripsNastyTexts) {
    const Strings texts = {"",           "plain",       "a b",       "trailing\\",           "\\\\server\\share\\",
                           "say \"hi\"", "\\\"",        "\"\"",      "\\\\\\\"\\\\",         "back\\\\ \"quote",
                           "%PATH%",     "a^b&c|d<e>f", "tab\there", "'single' `tick` $HOME"};
    std::string line;
    for (const std::string& text : texts) {
        EXPECT_EQ(SplitCrtArgs(QuoteCrtArg(text)), Strings{text}) << QuoteCrtArg(text);
        line += QuoteCrtArg(text) + " ";
    }
    // Quoted arguments side by side come back one by one.
    EXPECT_EQ(SplitCrtArgs(line), texts);
}

// A backslash before the closing quote must be doubled, or it would escape that quote and the
// argument would run on. In the third line the text is a, backslash, quote, b: the backslash
// becomes two and the quote becomes two. The last line shows that a backslash before a letter
// stays single.
TEST(QuoteCrtArgTest, DoublesBackslashesOnlyBeforeQuotes) {
    EXPECT_EQ(QuoteCrtArg("a\\"), "\"a\\\\\"");
    EXPECT_EQ(QuoteCrtArg("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(QuoteCrtArg("a\\\"b"), "\"a\\\\\"\"b\"");
    EXPECT_EQ(QuoteCrtArg("%x%"), "\"%x%\"") << "no cmd.exe on a direct line";
    EXPECT_EQ(QuoteCrtArg("a\\b"), "\"a\\b\"");
}

// The flag is set by a quote anywhere in the argument, not just around it: a"b"c loses its quotes
// but stays marked. An escaped quote counts as well, so the last argument, a quote and a star, is
// marked too.
TEST(SplitCrtArgsTrackedTest, MarksArgumentsTouchedByAQuote) {
    std::vector<CrtArg> args = SplitCrtArgsTracked("czf \"/out x\" K_*.xml a\"b\"c \\\"*");
    // The size is asserted first because the checks below index up to args[4].
    ASSERT_EQ(args.size(), 5u);
    EXPECT_FALSE(args[0].quoted);
    EXPECT_TRUE(args[1].quoted);
    EXPECT_FALSE(args[2].quoted);
    EXPECT_TRUE(args[3].quoted);
    EXPECT_EQ(args[3].text, "abc");
    EXPECT_TRUE(args[4].quoted);
}

// One accepted line and the plan it must give. An empty stdoutFile or stderrFile means the line
// has no redirect for that stream.
struct ParseCase {
    const char* name;
    std::string line;
    std::string program;
    Strings args;
    // True when the line starts with "echo y |", which becomes this flag instead of a second
    // program.
    bool echoY;
    std::string stdoutFile;
    std::string stderrFile;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.line; }

class ParseCmdLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCmdLineTest, BuildsThePlan) {
    const ParseCase& c = GetParam();
    CmdPlan plan = ParseCmdLine(c.line);
    // A refused line stops here with its error, since the other fields are compared just for a
    // plan that is ok.
    ASSERT_TRUE(plan.ok) << plan.error;
    EXPECT_EQ(plan.program, c.program);
    EXPECT_EQ(plan.args, c.args);
    // The two lists run in parallel, one flag for each argument; ExpandWildcards takes them as a
    // pair.
    EXPECT_EQ(plan.argQuoted.size(), plan.args.size());
    EXPECT_EQ(plan.echoY, c.echoY);
    EXPECT_EQ(plan.stdoutFile, c.stdoutFile);
    EXPECT_EQ(plan.stderrFile, c.stderrFile);
}

// The blank at the end keeps -pw apart from the password that the rows append.
const std::string kPlink = "TarvenholtPlink.exe -no-antispoof -pw ";

// Operators count just outside quotes. In RemoteCommand the pipe, the & and the inner redirects
// belong to the quoted remote command, and the two redirects after its closing quote name the
// output files. A digit selects the stream when it stands alone: "2>err.txt" after a blank is
// standard error, while "a2>out" is the argument a2 and standard output. In ArchiveOuterQuotes the
// first and the last quote go, which leaves the program and the archive path in their own quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCmdLineTest,
    ::testing::Values(
        ParseCase{"HostKey",
                  "cmd.exe /C echo y | " + kPlink + "\"se\"\"cret\" -ssh \"ro\"\"ot\"@10.0.0.5 exit",
                  "TarvenholtPlink.exe",
                  {"-no-antispoof", "-pw", "se\"cret", "-ssh", "ro\"ot@10.0.0.5", "exit"},
                  true,
                  "",
                  ""},
        ParseCase{"RemoteCommand",
                  "cmd.exe /C " + kPlink +
                      "\"pw\" -ssh \"root\"@127.0.0.1 \"ps -eo pid,args | grep \"\"sshd\"\" > /dev/null 2> e; "
                      "echo $HOME `id -u` 'a b' & wait\" > \"/tmp/t/12_stdout.txt\" 2> \"/tmp/t/12_stderr.txt\"",
                  "TarvenholtPlink.exe",
                  {"-no-antispoof", "-pw", "pw", "-ssh", "root@127.0.0.1",
                   "ps -eo pid,args | grep \"sshd\" > /dev/null 2> e; echo $HOME `id -u` 'a b' & wait"},
                  false,
                  "/tmp/t/12_stdout.txt",
                  "/tmp/t/12_stderr.txt"},
        ParseCase{"ScriptFileUnquotedBeforeRedirect",
                  "cmd.exe /C " + kPlink +
                      "\"pw\" -ssh \"u\"@db.example -m ./get_oracle_info.sh > \"C:/t/k_stdout.txt\" 2> "
                      "\"C:/t/k_stderr.txt\"",
                  "TarvenholtPlink.exe",
                  {"-no-antispoof", "-pw", "pw", "-ssh", "u@db.example", "-m", "./get_oracle_info.sh"},
                  false,
                  "C:/t/k_stdout.txt",
                  "C:/t/k_stderr.txt"},
        ParseCase{"ArchiveOuterQuotes",
                  "cmd.exe /c \" \"/opt/tools/bsdtar.exe\" czf \"/data/out/12_kr-statinfo-2024-01-02-03-04-05-6.tgz_"
                  "not_done\" 12_*.xml \"",
                  "/opt/tools/bsdtar.exe",
                  {"czf", "/data/out/12_kr-statinfo-2024-01-02-03-04-05-6.tgz_not_done", "12_*.xml"},
                  false,
                  "",
                  ""},
        // A password ending in a backslash, quoted the way the C runtime needs.
        ParseCase{"BackslashPassword",
                  "cmd.exe /C " + kPlink + "\"a\\\\\" -ssh \"u\"@h exit",
                  "TarvenholtPlink.exe",
                  {"-no-antispoof", "-pw", "a\\", "-ssh", "u@h", "exit"},
                  false,
                  "",
                  ""},
        ParseCase{"OperatorsInsideQuotes",
                  "cmd.exe /C prog \"p&w|x^y<z%PATH%\" 100%",
                  "prog",
                  {"p&w|x^y<z%PATH%", "100%"},
                  false,
                  "",
                  ""},
        ParseCase{"PrefixAnyCase", "CMD.EXE /c prog", "prog", {}, false, "", ""},
        ParseCase{"EchoWithoutBlanks", "cmd.exe /C ECHO y|prog", "prog", {}, true, "", ""},
        ParseCase{"RedirectsWithoutBlanks",
                  "cmd.exe /C prog a>out.txt 2>err.txt b",
                  "prog",
                  {"a", "b"},
                  false,
                  "out.txt",
                  "err.txt"},
        ParseCase{"StreamOne", "cmd.exe /C prog 1> \"o\"", "prog", {}, false, "o", ""},
        ParseCase{"DigitGluedToWordIsText", "cmd.exe /C prog a2>out", "prog", {"a2"}, false, "out", ""},
        ParseCase{
            "FileNameWithBlanks", "cmd.exe /C prog > \"/tmp/a b/out.txt\"", "prog", {}, false, "/tmp/a b/out.txt", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The outer-quote rule takes the first and the last quote, as cmd.exe does:
// a quoted program followed by a quoted argument loses both.
TEST(ParseCmdLineTest, OuterQuoteRuleStripsFirstAndLastQuote) {
    // What remains is /opt/my tools/prog" x "y. The first blank now ends the program at /opt/my.
    // In the rest, the quote after prog opens, keeps the blanks around x, and closes before y, so
    // all of it is one argument.
    CmdPlan plan = ParseCmdLine("cmd.exe /C \"/opt/my tools/prog\" x \"y\"");
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.program, "/opt/my");
    EXPECT_EQ(plan.args, (Strings{"tools/prog x y"}));
}

TEST(ParseCmdLineTest, TracksWhichArgumentsWereQuoted) {
    // The program was quoted too but has no flag: the three flags stand for czf, the archive path
    // and the pattern.
    CmdPlan plan = ParseCmdLine("cmd.exe /c \" \"/b/bsdtar.exe\" czf \"/o/x.tgz_not_done\" 12_*.xml \"");
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.argQuoted, (std::vector<bool>{false, true, false}));
}

// One line that must be refused, with a piece of the error text that tells this reason from the
// others.
struct RefuseCase {
    const char* name;
    std::string line;
    std::string errorPart;
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.line; }

class ParseCmdLineRefusalTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(ParseCmdLineRefusalTest, RefusesWithAReason) {
    // The fragment check makes sure that the line is refused for the reason under test and not for
    // some earlier one.
    CmdPlan plan = ParseCmdLine(GetParam().line);
    EXPECT_FALSE(plan.ok);
    EXPECT_NE(plan.error.find(GetParam().errorPart), std::string::npos) << plan.error;
}

// The NUL row passes its length of 14, because a string built from the bare literal would end at
// the NUL and leave the valid line "cmd.exe /C a". In EmptyQuotedProgram the outer-quote rule
// takes two of the four quotes, and the remaining pair is an empty program name. The pipe rows
// show that just one pipe is allowed, and that exactly "echo y" must stand before it.
INSTANTIATE_TEST_SUITE_P(Table, ParseCmdLineRefusalTest,
                         ::testing::Values(RefuseCase{"Chaining", "cmd.exe /C a & b", "\"&\""},
                                           RefuseCase{"PipeWithoutEcho", "cmd.exe /C a | b", "pipe"},
                                           RefuseCase{"SecondPipe", "cmd.exe /C echo y | a | b", "pipe"},
                                           RefuseCase{"EchoOtherText", "cmd.exe /C echo yes | a", "pipe"},
                                           RefuseCase{"InputRedirect", "cmd.exe /C a < in.txt", "\"<\""},
                                           RefuseCase{"Caret", "cmd.exe /C a ^& b", "\"^\""},
                                           RefuseCase{"Append", "cmd.exe /C a >> log", "\">>\""},
                                           RefuseCase{"Duplication", "cmd.exe /C a 2>&1", "\">&\""},
                                           RefuseCase{"TwiceStdout", "cmd.exe /C a > \"x\" > \"y\"", "twice"},
                                           RefuseCase{"TwiceStderr", "cmd.exe /C a 2> x 2> y", "twice"},
                                           RefuseCase{"NoFileName", "cmd.exe /C a >", "file name"},
                                           RefuseCase{"EmptyQuotedFileName", "cmd.exe /C a > \"\"", "file name"},
                                           // An unescaped password "a\" & calc" closes cmd.exe's quotes early.
                                           RefuseCase{"BackslashQuoteEndsCmdQuotes",
                                                      "cmd.exe /C p -pw \"a\\\" & calc\"", "\"&\""},
                                           RefuseCase{"LineBreak", "cmd.exe /C a\r\nb", "line breaks"},
                                           RefuseCase{"NulByte", std::string("cmd.exe /C a\0b", 14), "NUL"},
                                           RefuseCase{"OtherShell", "/bin/sh -c a", "cmd.exe /C"},
                                           RefuseCase{"OtherSwitch", "cmd.exe /K a", "cmd.exe /C"},
                                           RefuseCase{"NoBlankAfterSwitch", "cmd.exe /Ca", "cmd.exe /C"},
                                           RefuseCase{"NoProgram", "cmd.exe /C ", "no program"},
                                           RefuseCase{"OnlyRedirect", "cmd.exe /C > out", "no program"},
                                           RefuseCase{"EmptyQuotedProgram", "cmd.exe /C \"\"\"\" x", "no program"}),
                         [](const ::testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

// A pattern must cover the whole name and is case-sensitive: 312_a.xml fails at the start,
// 12_a.xml.bak at the end. A star may stand for nothing, a question mark needs exactly one
// character. For x.xml.xml the star has to grow past the first .xml, so a matcher that stops at
// the first fit would wrongly refuse it.
TEST(WildcardMatchTest, Table) {
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Row rows[] = {
        {"12_*.xml", "12_a.xml", true},
        {"12_*.xml", "12_.xml", true},
        {"12_*.xml", "312_a.xml", false},
        {"12_*.xml", "12_a.xml.bak", false},
        {"12_*.xml", "12_a.XML", false},
        {"*", "", true},
        {"?", "", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"**a", "a", true},
        {"*a*", "bbb", false},
        {"*.xml", "x.xml.xml", true},
        // A name holding '*' (a POSIX file name may) leaves the pattern's '*' a wildcard.
        {"*a", "*ba", true},
        {"*b*", "***b", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(WildcardMatch(row.pattern, row.name), row.match) << row.pattern << " vs " << row.name;
    }
}

TEST(ExpandWildcardsTest, ExpandsUnquotedPatternsOnly) {
    // The names are out of order on purpose of the first row, which expects 12_a.xml before
    // 12_b.xml. The folder entries . and .. match the pattern .* by their letters but must not
    // appear in the result.
    const Strings names = {"12_b.xml", "312_a.xml", "12_a.xml", "12_c.txt", ".12_h.xml", ".", ".."};
    struct Row {
        const char* name;
        Strings args;
        // One flag for each argument, in the same order; a true flag keeps a pattern as it is.
        std::vector<bool> quoted;
        Strings expected;
    };
    const Row rows[] = {
        {"SortedMatches",
         {"czf", "/o/x_not_done", "12_*.xml"},
         {false, true, false},
         {"czf", "/o/x_not_done", "12_a.xml", "12_b.xml"}},
        {"QuotedStays", {"12_*.xml"}, {true}, {"12_*.xml"}},
        {"NoMatchStays", {"99_*.xml"}, {false}, {"99_*.xml"}},
        {"FolderPatternStays", {"sub/12_*.xml"}, {false}, {"sub/12_*.xml"}},
        {"QuestionMark", {"12_?.xml"}, {false}, {"12_a.xml", "12_b.xml"}},
        {"HiddenOnlyForDotPattern",
         {"*.xml", ".*"},
         {false, false},
         {"12_a.xml", "12_b.xml", "312_a.xml", ".12_h.xml"}},
    };
    // Matches take the place of their own pattern and are sorted within it, not over the whole
    // list: .12_h.xml comes last because its pattern .* does, although a dot sorts before a digit.
    // A pattern without a match, or with a folder part, is passed on unchanged.
    for (const Row& row : rows) {
        EXPECT_EQ(ExpandWildcards(row.args, row.quoted, names), row.expected) << row.name;
    }
}

TEST(ResolveProgramTest, WorkingFolderFirstThenPath) {
    const std::set<std::string> files = {"/work/plink/TarvenholtPlink.exe", "/usr/bin/TarvenholtPlink.exe",
                                         "/usr/local/bin/tool", "/usr/bin/tool", "/opt/other"};
    // Stands in for the file system, so the search order can be tested with paths that need not
    // exist on the machine.
    auto exists = [&](const std::string& path) { return files.count(path) > 0; };
    struct Row {
        const char* name;
        const char* program;
        const char* workDir;
        const char* path;
        // An empty string means that no program was found.
        const char* expected;
    };
    // A bare name is looked up in the working folder and then along the path, where the empty and
    // the missing folder in PathInOrder do not end the search. A name with a slash is not looked
    // up at all: /opt/missing and ./get_it.sh are absent from the list, yet both come back as
    // paths. A failed lookup of such a program is thus left to whoever starts it.
    const Row rows[] = {
        {"WorkDirWins", "TarvenholtPlink.exe", "/work/plink", "/usr/bin", "/work/plink/TarvenholtPlink.exe"},
        {"WorkDirTrailingSlash", "TarvenholtPlink.exe", "/work/plink/", "", "/work/plink/TarvenholtPlink.exe"},
        {"PathInOrder", "tool", "/work/plink", "::/nope:/usr/local/bin:/usr/bin", "/usr/local/bin/tool"},
        {"NotFound", "missing", "/work/plink", "/usr/bin:/usr/local/bin", ""},
        {"AbsoluteAsIs", "/opt/missing", "/work/plink", "/usr/bin", "/opt/missing"},
        {"RelativeWithSlashJoinsWorkDir", "./get_it.sh", "/work/plink", "/usr/bin", "/work/plink/./get_it.sh"},
        {"Empty", "", "/work/plink", "/usr/bin", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ResolveProgram(row.program, row.workDir, row.path, exists), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace platform
