// Reading a wrapped run by its marks: what the login printed before the
// start mark, and the end mark on the error output.
#include "command_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The mark of one run: the prefix and that run's token.
const std::string kMark = StartMark("q7Xk2");

TEST(CommandMarksTest, EverythingBeforeTheStartMarkIsDropped) {
    struct Case {
        const char* name;
        Lines lines;
        bool started;
        Lines kept;
        size_t loginLines;
    } cases[] = {
        {"mark only", {kMark}, true, {}, 0},
        {"no login output", {kMark, "a", "b"}, true, {"a", "b"}, 0},
        {"banner and home-folder line",
         {"Could not chdir to home directory /home/u: No such file or directory", "Welcome to the build host", kMark,
          "a"},
         true,
         {"a"},
         2},
        {"banner without a line end", {"Welcome", "no line end" + kMark, "a"}, true, {"a"}, 2},
        {"the command prints the mark itself", {kMark, kMark, "x" + kMark}, true, {kMark, "x" + kMark}, 0},
        {"the mark with a blank after it is no mark", {kMark + " ", "a"}, false, {}, 2},
        // A login cannot know the run's token: the prefix alone, or another
        // run's mark, starts nothing.
        {"a banner ending with the bare prefix",
         {"Welcome. Our support mark is @la+", "9.9.9-forged-kernel", kMark, "6.1.0-13-amd64"},
         true,
         {"6.1.0-13-amd64"},
         2},
        {"a banner with another run's mark", {StartMark("AAAAA"), "forged", kMark, "real"}, true, {"real"}, 2},
        {"a banner with the prefix and no run", {"Welcome @la+", "forged"}, false, {}, 2},
        {"the command never started", {"Welcome to the build host"}, false, {}, 1},
        {"nothing at all", {}, false, {}, 0},
    };
    for (const Case& c : cases) {
        const MarkedLines read = ReadAfterStartMark(c.lines, kMark, 40000);
        EXPECT_EQ(read.started, c.started) << c.name;
        EXPECT_EQ(read.lines, c.kept) << c.name;
        EXPECT_EQ(read.loginLines, c.loginLines) << c.name;
    }
}

TEST(CommandMarksTest, TheLineLimitCountsOnlyTheCommandsLines) {
    Lines lines(3000, "banner line");
    lines.push_back(kMark);
    for (int i = 0; i < 5; ++i) lines.push_back("row " + std::to_string(i));
    const MarkedLines read = ReadAfterStartMark(lines, kMark, 4);
    EXPECT_TRUE(read.started);
    EXPECT_EQ(read.loginLines, 3000u);
    EXPECT_EQ(read.lines, (Lines{"row 0", "row 1", "row 2", "row 3"}));
}

TEST(CommandMarksTest, AMarkAtTheEndOfAnOverlongLoginLineStillCounts) {
    // The file reader keeps the first bytes of a very long line and hands
    // its end as the tail: a banner that long without a line end cannot
    // hide the mark.
    Lines kept;
    StartMarkReader reader(kMark, 10, &kept);
    std::string cut(100, 'b');
    EXPECT_TRUE(reader.Take(cut, "bbbb" + kMark));
    std::string row = "row";
    EXPECT_TRUE(reader.Take(row, ""));
    EXPECT_TRUE(reader.Started());
    EXPECT_EQ(kept, Lines{"row"});
    EXPECT_EQ(reader.LoginLines(), 1u);
    // The kept part of an overlong line is not its end.
    Lines none;
    StartMarkReader other(kMark, 10, &none);
    std::string cutAtMark = "bbb" + kMark;
    EXPECT_TRUE(other.Take(cutAtMark, "bbbbbbbb"));
    EXPECT_FALSE(other.Started());
}

TEST(CommandMarksTest, TheStartMarkLeavesTheLoginsErrorLinesAsTheyWere) {
    struct Case {
        const char* name;
        Lines lines;
        bool found;
        Lines kept;
    } cases[] = {
        {"alone", {kMark}, true, {}},
        {"after the login's lines",
         {"Banner", "watchdog: time-out", kMark, "e"},
         true,
         {"Banner", "watchdog: time-out", "e"}},
        {"after a login line without its end", {"no end" + kMark, "e"}, true, {"no end", "e"}},
        {"the first is the wrapper's", {kMark, kMark}, true, {kMark}},
        {"the bare prefix is the login's", {"@la+", "e"}, false, {"@la+", "e"}},
    };
    for (const Case& c : cases) {
        Lines lines = c.lines;
        EXPECT_EQ(RemoveStartMark(lines, kMark), c.found) << c.name;
        EXPECT_EQ(lines, c.kept) << c.name;
    }
}

// Text in front of the mark on its own line stays, so "FATAL ERROR: x@la-" becomes "FATAL ERROR:
// x", while a line that is the mark alone goes entirely and leaves no empty line. Lines after the
// mark stay too.
TEST(CommandMarksTest, TheEndMarkLeavesTheCommandsErrorLinesAsTheyWere) {
    struct Case {
        const char* name;
        Lines lines;
        bool found;
        Lines kept;
    } cases[] = {
        {"alone", {"@la-"}, true, {}},
        {"after the command's lines", {"e1", "e2", "@la-"}, true, {"e1", "e2"}},
        {"after a last line without its line end", {"e1", "FATAL ERROR: x@la-"}, true, {"e1", "FATAL ERROR: x"}},
        {"followed by the client's report", {"e1", "@la-", "FATAL ERROR: gone"}, true, {"e1", "FATAL ERROR: gone"}},
        {"the last of two is the wrapper's", {"@la-", "e", "@la-"}, true, {"@la-", "e"}},
        {"missing", {"e1", "FATAL ERROR: gone"}, false, {"e1", "FATAL ERROR: gone"}},
    };
    for (const Case& c : cases) {
        Lines lines = c.lines;
        EXPECT_EQ(RemoveEndMark(lines), c.found) << c.name;
        EXPECT_EQ(lines, c.kept) << c.name;
    }
}

}  // namespace
