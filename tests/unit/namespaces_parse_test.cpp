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

TEST(NetNamespaceParseTest, PairsPerLineAndShortLinesSkipped) {
    std::vector<std::string> skipped;
    const std::vector<NetNamespaceEntry> entries =
        ParseNetNamespaces({"531 1", "561", "", "   ", "abc 12", "  600   317  ", "4026532174 x"}, &skipped);
    const std::vector<NetNamespaceEntry> expected = {{531, 1}, {-1, 12}, {600, 317}, {4026532174LL, -1}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(skipped, (std::vector<std::string>{"561", "", "   "}));
    EXPECT_TRUE(ParseNetNamespaces({}, nullptr).empty());

    // A further column (a user, as an older command printed) is ignored.
    EXPECT_EQ(ParseNetNamespaces({"531 1 0", "600 317 65534"}, nullptr),
              (std::vector<NetNamespaceEntry>{{531, 1}, {600, 317}}));
}

// lsns exits with an error and no line now and then; that is no listing.
TEST(NetNamespaceParseTest, AnAnswerHoldsALineWithText) {
    struct Case {
        std::vector<std::string> lines;
        bool answered;
    } cases[] = {
        {{}, false}, {{""}, false}, {{"", "   "}, false}, {{"4026531840"}, true}, {{"", "n/a"}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(LsnsAnswered(c.lines), c.answered) << c.lines.size();
}

}  // namespace
