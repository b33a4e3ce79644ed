// The pure rules behind the fault handling: which client reports end the
// rest of a call.
#include <gtest/gtest.h>

#include "client_failure.h"

namespace {

// Each row pairs client output with the reason expected from it. The reason is the first line that
// starts with one of the client's own phrases, with a trailing carriage return cut, and it is
// empty when no line does. In the "password refused" row both lines qualify and the earlier
// "Access denied" is returned.
TEST(ClientFailureReasonTest, OnlyTheClientsOwnReportsOfAFailedConnectionOrLoginCount) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string reason;
    } cases[] = {
        {"no error lines", {}, ""},
        {"server down", {"FATAL ERROR: Connection refused\r"},
         "FATAL ERROR: Connection refused"},
        {"timed out", {"FATAL ERROR: Network error: Connection timed out"},
         "FATAL ERROR: Network error: Connection timed out"},
        {"password refused", {"Access denied", "FATAL ERROR: Configured password was not accepted"}, "Access denied"},
        {"host key refused", {"FATAL ERROR: Cannot confirm a host key in batch mode"},
         "FATAL ERROR: Cannot confirm a host key in batch mode"},
        {"remote command's own errors", {"cat: /proc/x: No such file or directory", "sudo: a password is required"},
         ""},
        {"the words inside another line", {"ls: cannot access 'FATAL ERROR: x': No such file", "say Access denied"},
         ""},
        {"after a first harmless line", {"Could not chdir to home directory /home/u", "Access denied"},
         "Access denied"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientFailureReason(c.lines), c.reason) << c.name;
    }
    // The prefix has 13 characters, so this line is 1013 long and has to come back cut to exactly
    // 200.
    const std::string longLine = "FATAL ERROR: " + std::string(1000, 'x');
    EXPECT_EQ(ClientFailureReason({longLine}).size(), 200u) << "a log line quotes a bounded reason";
}

}  // namespace
