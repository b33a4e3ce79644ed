// Reading a wrapped run by its marks: what the login printed before the
// start mark, and the end mark on the error output.
#include "command_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Runs tables of output lines through DropBeforeStartMark and RemoveEndMark and compares both the
// returned flag and the lines left over. Both functions edit the vector in place, so each row is
// copied before the call. A start mark counts when a line ends in it, and the first such line
// wins; of two end marks the last one wins. Without a mark the two differ: the start side leaves
// no lines, the end side leaves them as they were.
TEST(CommandMarksTest, EverythingBeforeTheStartMarkIsDropped) {
    struct Case {
        const char* name;
        Lines lines;
        bool started;
        Lines kept;
    } cases[] = {
        {"mark only", {"@la+"}, true, {}},
        {"no login output", {"@la+", "a", "b"}, true, {"a", "b"}},
        {"banner and home-folder line",
         {"Could not chdir to home directory /home/u: No such file or directory", "Welcome to the build host", "@la+",
          "a"},
         true,
         {"a"}},
        {"banner without a line end", {"Welcome", "no line end@la+", "a"}, true, {"a"}},
        {"the command prints the mark itself", {"@la+", "@la+", "x@la+"}, true, {"@la+", "x@la+"}},
        {"the mark with a blank after it is no mark", {"@la+ ", "a"}, false, {}},
        {"the command never started", {"Welcome to the build host"}, false, {}},
        {"nothing at all", {}, false, {}},
    };
    for (const Case& c : cases) {
        Lines lines = c.lines;
        EXPECT_EQ(DropBeforeStartMark(lines), c.started) << c.name;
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
