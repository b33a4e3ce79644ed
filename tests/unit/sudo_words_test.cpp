// The one "is the user root" rule, seen through every command that depends
// on it.
#include "sudo_words.h"

#include <gtest/gtest.h>

#include <string>

#include "collectors/connections.h"
#include "collectors/process_metrics.h"
#include "scripted_collector.h"

TEST(SudoWordsTest, OnlyExactlyRootRunsWithoutSudoEverywhere) {
    const struct {
        const char* user;
        bool root;
    } cases[] = {{"root", true}, {"Root", false}, {"root ", false}, {"rooter", false}, {"watcher", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(IsRootUser(c.user), c.root);
        ScriptedCollector collector(c.user);
        EXPECT_EQ(DataCollectorTestAccess::SudoPrefix(*collector).empty(), c.root);
        EXPECT_EQ(BuildExePathScript("1", c.user).find("sudo readlink") == std::string::npos, c.root);
        EXPECT_EQ(BuildProcessMetricsScript(c.user, false), BuildProcessMetricsScript(c.root ? "root" : "x", false));
        const std::vector<std::string> expected =
            c.root ? std::vector<std::string>{"ls", "-l"} : std::vector<std::string>{"sudo", "ls", "-l"};
        EXPECT_EQ(PrefixedWords(DataCollectorTestAccess::SudoPrefix(*collector), {"ls", "-l"}), expected);
    }
}
