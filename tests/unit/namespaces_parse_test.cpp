// The lsns parsers: the host's network namespace and the namespace list.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collectors/namespaces.h"

namespace {

// Only the first line counts, and text after its leading number is ignored. Without a number
// there, or without any line, the result is -1. The value needs 64 bits, as 4026531840 does not
// fit a signed 32-bit integer.
TEST(NetNamespaceParseTest, HostNamespaceIsTheFirstLinesNumber) {
    struct Case {
        std::vector<std::string> lines;
        int64_t value;
    } cases[] = {
        {{"4026531840"}, 4026531840LL},
        {{" 531"}, 531},
        {{"531 trailing", "777"}, 531},
        {{"n/a"}, -1},
        {{""}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHostNetNamespace(c.lines), c.value);
}

// A line with at least two fields is kept, and a field that is no number becomes -1: "abc 12"
// gives {-1, 12}. Lines with fewer fields are handed back unchanged in skipped.
TEST(NetNamespaceParseTest, PairsPerLineAndShortLinesSkipped) {
    std::vector<std::string> skipped;
    const std::vector<NetNamespaceEntry> entries =
        ParseNetNamespaces({"531 1", "561", "", "   ", "abc 12", "  600   317  ", "4026532174 x"}, &skipped);
    const std::vector<NetNamespaceEntry> expected = {{531, 1}, {-1, 12}, {600, 317}, {4026532174LL, -1}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(skipped, (std::vector<std::string>{"561", "", "   "}));
    // The skipped list is optional and may be null.
    EXPECT_TRUE(ParseNetNamespaces({}, nullptr).empty());

    // The user column, when lsns prints it.
    const std::vector<NetNamespaceEntry> withUsers =
        ParseNetNamespaces({"531 1 0", "600 317 65534", "601 318 x"}, nullptr);
    ASSERT_EQ(withUsers.size(), 3u);
    EXPECT_EQ(withUsers[0].uid, 0);
    EXPECT_EQ(withUsers[1].uid, 65534);
    EXPECT_EQ(withUsers[2].uid, -1);
    // Without a third column the user is -1, the same value as for an unreadable one.
    EXPECT_EQ(entries[0].uid, -1);
}

std::vector<int64_t> Inodes(const std::vector<NetNamespaceEntry>& entries) {
    std::vector<int64_t> inodes;
    for (const NetNamespaceEntry& entry : entries) inodes.push_back(entry.inode);
    return inodes;
}

// One user making many namespaces takes no more of the ten examined than
// any other user, and root's namespaces (containers) come first.
TEST(NetNamespaceSampleTest, RootFirstThenOneOfEachUserPerTurn) {
    struct Case {
        const char* name;
        std::vector<NetNamespaceEntry> entries;  // as shuffled
        std::vector<int64_t> order;              // inodes as examined
    } cases[] = {
        {"root only: the shuffled order", {{3, 30, 0}, {1, 1, 0}, {2, 20, 0}}, {3, 1, 2}},
        {"a flood of one user after root's",
         {{10, 100, 65534}, {11, 101, 65534}, {1, 1, 0}, {12, 102, 65534}, {2, 20, 0}},
         {1, 2, 10, 11, 12}},
        {"users in turns, in the order of their first entry",
         {{10, 100, 65534}, {11, 101, 65534}, {20, 200, 1000}, {12, 102, 65534}, {30, 300, -1}, {21, 201, 1000}},
         {10, 20, 30, 11, 21, 12}},
        {"no user column: one user", {{5, 50, -1}, {4, 40, -1}}, {5, 4}},
        {"none", {}, {}},
    };
    // The entries are reordered in place, so c is not const. In the row with turns, user 65534 has
    // 10, 11 and 12, user 1000 has 20 and 21, and the unknown user -1 has 30. The first turn takes
    // 10, 20, 30, the second 11, 21, and the last 12.
    for (Case& c : cases) {
        OrderNamespacesForSampling(c.entries);
        EXPECT_EQ(Inodes(c.entries), c.order) << c.name;
    }
}

}  // namespace
