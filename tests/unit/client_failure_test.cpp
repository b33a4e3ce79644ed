// The pure rules behind the fault handling: which client reports end the
// rest of a call, and what an archive must hold before files are deleted.
#include <gtest/gtest.h>

#include "archive_check.h"
#include "client_failure.h"

namespace {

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
    const std::string longLine = "FATAL ERROR: " + std::string(1000, 'x');
    EXPECT_EQ(ClientFailureReason({longLine}).size(), 200u) << "a log line quotes a bounded reason";
}

TEST(ArchiveCheckTest, EveryListedFileMustBeAnEntry) {
    EXPECT_EQ(ListingEntries("a.xml\r\nb.xml\r\n"), (std::vector<std::string>{"a.xml", "b.xml"}));
    EXPECT_EQ(ListingEntries("a.xml\nb.xml"), (std::vector<std::string>{"a.xml", "b.xml"}));
    EXPECT_TRUE(ListingEntries("").empty());
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::string listing;
        std::vector<std::string> missing;
    } cases[] = {
        {"all held", {"K_qv-statinfo-1.xml", "K_qv-statinfo-2.xml"}, "K_qv-statinfo-2.xml\nK_qv-statinfo-1.xml\n", {}},
        {"an empty archive", {"K_qv-statinfo-1.xml"}, "", {"K_qv-statinfo-1.xml"}},
        {"cut listing", {"K_qv-statinfo-1.xml", "K_qv-statinfo-2.xml"}, "K_qv-statinfo-1.xml\nK_qv-stat",
         {"K_qv-statinfo-2.xml"}},
        {"a later file in the archive only", {"K_qv-statinfo-1.xml"}, "K_qv-statinfo-1.xml\nK_qv-statinfo-3.xml\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MissingFromArchive(c.listed, ListingEntries(c.listing)), c.missing) << c.name;
    }
}

}  // namespace
