// The log line, the two size limits and the sharing rule, on real files.
#include "multiplefileaccess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <regex>
#include <thread>

#include "test_support.h"
#include "util.h"

namespace {

// Matches a date and time with exactly three fraction digits and the blank that follows. The tests
// put it in front of their own patterns because the actual time varies.
const std::string kStamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ";

// The rows fix how a path is shortened. Backslashes are the separators if there are any, otherwise
// slashes, and empty pieces are ignored: "a\b\" gives b, and "x/y\z/w" gives z/w. A path with a
// single piece, such as "plain.cpp" or "\name", shows no file name, though the colon before the
// message stays. A line number of 0 counts as not given.
TEST(FormatLogLineTest, PiecesAppearOnlyWhenGiven) {
    struct Case {
        const char* name;
        std::string function, file;
        int line;
        std::string uuid, rest;
    } cases[] = {
        {"all pieces", "SetStopFlag", "C:\\src\\F", 120, "4711", "SetStopFlag\\(\\), F, 120: 4711\\. msg"},
        {"nothing", "", "", 0, "", "msg"},
        {"file without separator", "", "plain.cpp", 0, "", ": msg"},
        {"slashes only", "f", "/a/b/c.cpp", 0, "", "f\\(\\), c\\.cpp: msg"},
        {"trailing separator", "f", "a\\b\\", 0, "", "f\\(\\), b: msg"},
        {"one piece after backslash", "f", "\\name", 0, "", "f\\(\\): msg"},
        {"backslashes win over slashes", "f", "x/y\\z/w", 0, "", "f\\(\\), z/w: msg"},
        {"line only", "", "", 7, "", ", 7: msg"},
        {"uuid only", "", "", 0, "u", "u\\. msg"},
    };
    for (const Case& c : cases) {
        const std::string line = FormatLogLine("msg", c.function, c.file, c.line, c.uuid);
        EXPECT_TRUE(std::regex_match(line, std::regex(kStamp + c.rest))) << c.name << ": " << line;
    }
}

// One message must stay one line of the log, whatever text it quotes. Each line end character
// becomes one blank, so "\r\n" before "end" leaves two, and the uuid "u\nv" turns into "u v".
TEST(FormatLogLineTest, LineEndsFromTheMachineBecomeBlanks) {
    const std::string line =
        FormatLogLine("Cmd = ls /mnt/a\n2031-01-01 00:00:00.000 forged\r\nend", "f", "src/a.cpp", 3, "u\nv");
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_TRUE(std::regex_match(line, std::regex(kStamp + "f\\(\\), a\\.cpp, 3: u v\\. Cmd = ls /mnt/a "
                                                           "2031-01-01 00:00:00\\.000 forged  end")))
        << line;
}

// logFilePath is shared by the whole process, so the fixture points it into a temporary folder of
// its own and puts the old value back afterwards. Without that, later tests would log into a
// folder that belongs to a finished test.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = logFilePath;
        logFilePath = dir_.path + "/log.txt";
    }
    void TearDown() override { logFilePath = saved_; }
    TempDir dir_;
    std::string saved_;
};

TEST_F(LogFileTest, LinesEndInCrLfAndAnEmptyMessageWritesNothing) {
    Log("", "f", "a/b.cpp", 1, "u");
    // An empty message must not even create the file.
    EXPECT_FALSE(Exists(logFilePath));
    Log("first", "f", "a/b.cpp", 1, "u");
    Log("second", "", "", 0, "");
    const std::string content = ReadFile(logFilePath);
    EXPECT_TRUE(
        std::regex_match(content, std::regex(kStamp + "f\\(\\), b\\.cpp, 1: u\\. first\r\n" + kStamp + "second\r\n")))
        << content;
}

// The limit is compared with the size before the new line is added. A file of exactly 2000000
// bytes is kept and grows beyond the limit; one byte more and it is emptied first, leaving the new
// line alone.
TEST_F(LogFileTest, LogEmptiesTheFileOnlyAboveTwoMillionBytes) {
    dir_.Write("log.txt", std::string(2000000, 'x'));
    Log("kept", "", "", 0, "");
    EXPECT_EQ(ReadFile(logFilePath).substr(0, 2000000), std::string(2000000, 'x'));

    dir_.Write("log.txt", std::string(2000001, 'x'));
    Log("alone", "", "", 0, "");
    EXPECT_TRUE(std::regex_match(ReadFile(logFilePath), std::regex(kStamp + "alone\r\n")));
}

TEST_F(LogFileTest, AppendTextEmptiesATargetAboveFiveMillionBytesAndSaysSo) {
    const std::string target = dir_.Write("shared.txt", std::string(5000000, 'y'));
    AppendText(target, "tail");
    // Four characters and the added CR LF make the 6 extra bytes.
    EXPECT_EQ(ReadFile(target).size(), 5000000u + 6);
    // A missing log file shows that nothing was reported at exactly the limit.
    EXPECT_FALSE(Exists(logFilePath));

    dir_.Write("shared.txt", std::string(5000001, 'y'));
    AppendText(target, "tail");
    EXPECT_EQ(ReadFile(target), "tail\r\n");
    const std::vector<std::string> lines = LogMessages(logFilePath);
    ASSERT_EQ(lines.size(), 1u);
    // Both sizes are printed in whole units of 1024 bytes, so 5000001 and 5000000 both read 4882
    // and the message seems to compare equal numbers.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("AppendText\\(\\), multiplefileaccess\\.cpp, \\d+: File size "
                                                      "4882 KB exceeds threshold 4882 KB\\. File = .*shared\\.txt\\. "
                                                      "Make file size zero\\.")))
        << lines[0];
}

TEST_F(LogFileTest, WriteAllTextReplacesTheContent) {
    const std::string target = dir_.Write("w.txt", "old\n");
    WriteAllText(target, "new\nline");
    // The line end inside the text is written as CR LF, but none is added after the last line,
    // unlike with AppendText.
    EXPECT_EQ(ReadFile(target), "new\r\nline");
}

TEST_F(LogFileTest, ASecondWriterWaitsWhileTheFirstHoldsTheFile) {
    const std::string target = dir_.path + "/busy.txt";
    // The test owns the returned stream, and closing it is what releases the file.
    FILE* holder = HoldShared(target);
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(AppendLine(target, "refused")) << "a held file must refuse a second writer";
    EXPECT_FALSE(WriteText(target, "refused")) << "a busy file must not be truncated";

    // The holder lets go only after 300 ms, so the first attempts of AppendText below find the
    // file busy. Its text is written before the close, which puts "first" ahead of "second".
    std::thread releaser([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fputs("first\n", holder);
        std::fclose(holder);
    });
    AppendText(target, "second");  // retries until the holder is gone
    // Joining ends the thread before its results are checked; a std::thread destroyed while still
    // joinable would end the program.
    releaser.join();
    EXPECT_EQ(ReadFile(target), "first\r\nsecond\r\n");
    EXPECT_FALSE(Exists(logFilePath)) << "a write that succeeded in time logs nothing";
}

// Only another writer is worth waiting for: a folder that is missing (or
// read-only, or full) fails every attempt the same way, and 30 attempts with
// random pauses per line would stall every collector of the process.
TEST_F(LogFileTest, AFailureOtherThanABusyFileIsGivenUpAtOnce) {
    const std::string target = dir_.path + "/missing/f.txt";
    // Starting from true proves that the call itself sets the flag to false for a missing folder.
    bool busy = true;
    EXPECT_FALSE(AppendLine(target, "x", &busy));
    EXPECT_FALSE(busy);
    const std::string held = dir_.path + "/held.txt";
    FILE* holder = HoldShared(held);
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(AppendLine(held, "x", &busy));
    EXPECT_TRUE(busy);
    EXPECT_FALSE(WriteText(held, "x", &busy));
    EXPECT_TRUE(busy);
    std::fclose(holder);

    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) AppendText(target, "lost");
    // Now the log's own folder is missing too, so this loss has nowhere to be reported and must
    // not lead to waiting or to a further attempt to log it.
    logFilePath = dir_.path + "/missing/log.txt";
    Log("lost too", "f", "a/b.cpp", 1, "u");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "no retries, no pauses";
    // The path goes back to the file that received the messages about the three lost texts.
    logFilePath = dir_.path + "/log.txt";
    const std::vector<std::string> lines = LogMessages(logFilePath);
    ASSERT_EQ(lines.size(), 3u) << "one line per text given up; the log's own loss cannot be logged";
    for (const std::string& line : lines) {
        EXPECT_TRUE(
            std::regex_match(line, std::regex("AppendText\\(\\), multiplefileaccess\\.cpp, \\d+: Failed to write "
                                              "the file\\. File = .*/missing/f\\.txt\\.")))
            << line;
    }
}

// A full folder (here: the file size limit) takes a line whole or not at
// all; the next line that fits starts at a line start.
TEST_F(LogFileTest, ALineThatDoesNotFitLeavesNothingBehind) {
    // The content is 12 bytes. Under the limit of 20, "short" with CR LF needs 7 and fits, while
    // the long line needs 24 and does not. Had a part of the long line stayed behind, the short
    // one would no longer fit or would not start on a line of its own.
    const std::string target = dir_.Write("full.txt", "0123456789\r\n");
    struct sigaction ignore {};
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write reports an error instead, so this has to come before the limit is
    // lowered.
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    sigaction(SIGXFSZ, &ignore, &saved);
    struct rlimit savedLimit {};
    getrlimit(RLIMIT_FSIZE, &savedLimit);
    struct rlimit limit = savedLimit;
    // Only the soft limit changes; the hard limit stays, so the old value can be restored without
    // privileges.
    limit.rlim_cur = 20;  // room for 8 more bytes
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool longFits = AppendLine(target, "a line too long to fit");
    const bool shortFits = AppendLine(target, "short");
    // The limit holds for every file the process writes, so it is lifted before the checks, whose
    // output may go to a file.
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_FALSE(longFits);
    EXPECT_TRUE(shortFits);
    EXPECT_EQ(ReadFile(target), "0123456789\r\nshort\r\n");
}

TEST(FileQueryTest, ExistsAndSize) {
    TempDir dir;
    // A folder counts as existing too, not only a regular file.
    EXPECT_TRUE(FileExists(dir.path));
    EXPECT_FALSE(FileExists(dir.path + "/none"));
    EXPECT_EQ(GetFileSize(dir.Write("five", "12345")), 5);
    // -1 tells a missing file from an empty one.
    EXPECT_EQ(GetFileSize(dir.path + "/none"), -1);
}

TEST(TimeStringTest, FractionsArePaddedOnlyInMode0) {
    // 2025-08-29 07:05:09 UTC in 100-ns units since 1601.
    const uint64_t second = (1756451109ULL * 10000000ULL) + 116444736000000000ULL;
    struct Case {
        int mode;
        // Units of 100 ns added to the second. Mode 0 shows whole milliseconds, so 420000 gives
        // 042 and 9999999 is cut to 999, not rounded up. Modes 2 and 3 show microseconds without
        // leading zeros: 420170 gives 42017, and 50 gives just 5.
        uint64_t units;
        const char* text;
    } cases[] = {
        {0, 420000, "2025-08-29 07:05:09.042"},
        {0, 0, "2025-08-29 07:05:09.000"},
        {0, 9999999, "2025-08-29 07:05:09.999"},
        {1, 420170, "2025-08-29-07-05-09"},
        {2, 420170, "2025-08-29 07:05:09.42017"},
        {2, 50, "2025-08-29 07:05:09.5"},
        {3, 50, "2025-08-29-07-05-09-5"},
        {3, 9999999, "2025-08-29-07-05-09-999999"},
        {4, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTimeString(c.mode, second + c.units), c.text) << c.mode;
}

TEST(TimeStringTest, ModesFollowTheCollectorsClock) {
    // 2024-02-29 23:59:58 UTC, a leap day, on the clock of a collector's options.
    const int64_t target = 1709251198;
    // Read while no test clock is installed, because the offset is the distance from the real time
    // to the wanted one.
    const int64_t realNow = GetCurrentTimeSec();
    TestClock offset(target - realNow);
    DataCollector collector(OptionsWith(&offset));
    const std::string mode0 = GetTimeString(0);
    const std::string mode1 = GetTimeString(1);
    const std::string mode2 = GetTimeString(2);
    const std::string mode3 = GetTimeString(3);
    // The clock keeps running from the target second, so the patterns also accept the next one.
    EXPECT_TRUE(std::regex_match(mode0, std::regex("2024-02-29 23:59:(58|59)\\.\\d{3}"))) << mode0;
    EXPECT_TRUE(std::regex_match(mode1, std::regex("2024-02-29-23-59-(58|59)"))) << mode1;
    EXPECT_TRUE(std::regex_match(mode2, std::regex("2024-02-29 23:59:(58|59)\\.(0|[1-9]\\d{0,5})"))) << mode2;
    EXPECT_TRUE(std::regex_match(mode3, std::regex("2024-02-29-23-59-(58|59)-(0|[1-9]\\d{0,5})"))) << mode3;
    // A mode outside 0 to 3 gives an empty string.
    EXPECT_EQ(GetTimeString(7), "");
    EXPECT_EQ(GetTimeString(-1), "");
    const int64_t ms = GetCurrentTimeMs();
    EXPECT_GE(ms, target * 1000);
    EXPECT_LT(ms, (target + 5) * 1000);

    // Changing the offset takes effect on the installed clock at once, without a new collector.
    offset.Set(951868800 - realNow);  // 2000-03-01 00:00:00
    EXPECT_TRUE(std::regex_match(GetTimeString(1), std::regex("2000-03-01-00-00-0[0-4]")));
    offset.Set(-realNow);  // the epoch
    EXPECT_TRUE(std::regex_match(GetTimeString(0), std::regex("1970-01-01 00:00:0[0-4]\\.\\d{3}")));
}

TEST(TimeStringTest, TheClockLastInstalledHoldsUntilItsCollectorEnds) {
    const int64_t realNow = GetCurrentTimeSec();
    // The clocks are declared before the collectors that point to them, so they are destroyed
    // after them.
    TestClock epoch(-realNow);
    TestClock leapDay(1709251198 - realNow);
    // Mode 1 starts with the four-digit year, which is enough to tell the three clocks apart.
    auto year = [] { return GetTimeString(1).substr(0, 4); };
    const std::string realYear = year();
    auto first = std::make_unique<DataCollector>(OptionsWith(&epoch));
    EXPECT_EQ(year(), "1970");
    {
        DataCollector plain;  // no clock of its own: the installed one stays
        EXPECT_EQ(year(), "1970");
        DataCollector second(OptionsWith(&leapDay));
        EXPECT_EQ(year(), "2024");
        // Ending a collector whose clock has already been replaced must leave the newer clock in
        // force.
        first.reset();  // not the installed clock: nothing changes
        EXPECT_EQ(year(), "2024");
    }
    // The replaced clock does not come back when the block ends: the time returns to the system
    // clock, not to 1970.
    EXPECT_EQ(year(), realYear) << "the system clock once its collector ended";
}

}  // namespace
