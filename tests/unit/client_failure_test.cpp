// The pure rules behind the fault handling: which client reports end the
// rest of a call.
#include "client_failure.h"

#include <gtest/gtest.h>

namespace {

// Feeds lists of error lines to ClientFailureReason and compares the line it picks as the reason,
// where an empty string means that the lines give none. Without the started flag, the first line
// that begins with a client failure text is taken, wherever it stands in the list; the same words
// further inside a line do not count. With the flag set, earlier lines may be the command's own
// output, so the choice depends on how the list ends.
TEST(ClientFailureReasonTest, OnlyTheClientsOwnReportsOfAFailedConnectionOrLoginCount) {
    // The "server down" row ends its line in a CR and expects the reason without it.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string reason;
    } cases[] = {
        {"no error lines", {}, ""},
        {"server down", {"FATAL ERROR: Connection refused\r"}, "FATAL ERROR: Connection refused"},
        {"timed out",
         {"FATAL ERROR: Network error: Connection timed out"},
         "FATAL ERROR: Network error: Connection timed out"},
        {"password refused", {"Access denied", "FATAL ERROR: Configured password was not accepted"}, "Access denied"},
        {"host key refused",
         {"FATAL ERROR: Cannot confirm a host key in batch mode"},
         "FATAL ERROR: Cannot confirm a host key in batch mode"},
        {"remote command's own errors",
         {"cat: /proc/x: No such file or directory", "sudo: a password is required"},
         ""},
        {"the words inside another line",
         {"ls: cannot access 'FATAL ERROR: x': No such file", "say Access denied"},
         ""},
        {"after a first harmless line",
         {"Could not chdir to home directory /home/u", "Access denied"},
         "Access denied"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientFailureReason(c.lines), c.reason) << c.name;
    }
    // 13 characters and 1000 more make 1013, which must come back cut to 200.
    const std::string longLine = "FATAL ERROR: " + std::string(1000, 'x');
    EXPECT_EQ(ClientFailureReason({longLine}).size(), 200u) << "a log line quotes a bounded reason";
}

TEST(ClientFailureReasonTest, AfterTheCommandStartedOnlyTheClientsLastWordCounts) {
    const std::string drop = "FATAL ERROR: Remote side unexpectedly closed network connection";
    // started tells whether the command had begun. The lines "Access denied" and a final FATAL
    // ERROR give the first one when it is false, but just the final connection loss when it is
    // true. A final failure text gives no reason if the end mark @la- is glued to it or a watchdog
    // line stands before it.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool started;
        std::string reason;
    } cases[] = {
        {"the command's own texts, then the end mark",
         {"Access denied", "FATAL ERROR: out of licences", "@la-"},
         true,
         ""},
        {"the command's last text without a line end", {"Access denied", "FATAL ERROR: out of licences@la-"}, true, ""},
        {"the connection drops during the command", {"Access denied", "partial", drop}, true, drop},
        {"the connection drops after the end mark", {"FATAL ERROR: out of licences", "@la-", drop}, true, drop},
        {"a failure text before the client's last line", {"FATAL ERROR: out of licences", "more"}, true, ""},
        {"the watchdog ended the command", {"watchdog: time-out", "FATAL ERROR: out of licences"}, true, ""},
        {"no error lines", {}, true, ""},
        // The start mark never came: every line is the client's or the login's.
        {"the login fails",
         {"Access denied", "FATAL ERROR: Configured password was not accepted"},
         false,
         "Access denied"},
        {"a refused connection", {"FATAL ERROR: Connection refused"}, false, "FATAL ERROR: Connection refused"},
        {"a login that printed only its own lines", {"Could not chdir to home directory /h"}, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientFailureReason(c.lines, c.started), c.reason) << c.name;
    }
}

}  // namespace
