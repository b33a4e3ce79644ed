// The AISNINFO elements: exact text, and which connections a save writes
// (new, re-written after 580 s, ended) as the cycles go by.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "collectors/connections.h"
#include "connections_test_util.h"
#include "test_support.h"

namespace {

// Brings markup into the element: an ampersand and angle brackets in exePath, both kinds of quote
// in cmdline.
ConnectionInfo Sshd() {
    ConnectionInfo r;
    r.protocol = kProtocolTcp;
    r.localAddress = "0.0.0.0:22";
    r.foreignAddress = "0.0.0.0:*";
    r.state = "LISTEN";
    r.pid = 812;
    r.programInfo = "users:((\"sshd\",pid=812,fd=3))";
    r.exePath = "/opt/a&b/<sshd>";
    r.cmdline = "sshd: /usr/sbin/sshd -D -o 'Banner \"x\"'";
    r.parentExePath = "/usr/lib/systemd/systemd";
    r.parentCmdline = "/sbin/init splash";
    r.netNamespace = 18446744073709551615ull;
    r.cgroup = "0::/system.slice/ssh.service";
    r.otherNetNamespace = 1;
    return r;
}

TEST(AisnInfo, GoldenText) {
    MemFile out;
    WriteAisnInfo(out.get(), Sshd(), kConnStatusOpen, "2024-03-01 10:05:00.123456");
    // Fields not set here keep their defaults, so the golden text also fixes how a connection
    // without an owner is written.
    ConnectionInfo dns;
    dns.protocol = kProtocolUdp;
    dns.localAddress = "127.0.0.1:53";
    dns.foreignAddress = "*:*";
    dns.state = "UNCONN";
    WriteAisnInfo(out.get(), dns, kConnStatusNew, "2024-03-01 10:05:00.123456");
    EXPECT_EQ(out.Text(), ReadFile(FixturePath("golden/connections_save.xml")));
}

// The status and address of each element written, in order.
std::vector<std::string> Written(const std::string& text) {
    std::vector<std::string> elements;
    // The lazy .*? stops at the nearest AISN_13, so an address is paired with the status of its
    // own element even if several share a line.
    const std::regex element("AISN_2 = \"([^\"]*)\" .*?AISN_13 = \"(\\d)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
        elements.push_back((*it)[2].str() + " " + (*it)[1].str());
    }
    return elements;
}

// One connection step: previous becomes a copy of current, current is
// what the collector found now, and the save writes.
class SaveCycles : public ::testing::Test {
protected:
    std::vector<std::string> Step(int64_t now, const std::vector<std::string>& openPorts) {
        // The copy must come before the clear: previous_ brings along the lastWritten times, which
        // the fresh records below do not have.
        previous_ = current_;
        current_.clear();
        for (const std::string& port : openPorts) {
            ConnectionInfo r;
            r.protocol = kProtocolTcp;
            r.localAddress = "10.0.0.1:" + port;
            r.foreignAddress = "0.0.0.0:*";
            current_[ConnectionKey(r)] = r;
        }
        MemFile out;
        // Also stamps the write times into the maps; the next step relies on the stamps this one
        // leaves in current_.
        const int32_t count = WriteConnectionChanges(out.get(), current_, previous_, now, "ts");
        const std::vector<std::string> written = Written(out.Text());
        EXPECT_EQ(count, static_cast<int32_t>(written.size()));
        return written;
    }
    ConnectionMap current_;
    ConnectionMap previous_;
};

using W = std::vector<std::string>;

TEST_F(SaveCycles, OpenConnectionWrittenWhenNewThenAboutEveryTenMinutesAndOnceWhenEnded) {
    const int64_t t0 = 1700000000;
    EXPECT_EQ(Step(t0, {"22"}), (W{"0 10.0.0.1:22"}));
    // Nothing is written, but the time of the last write has to pass to the new record: t0 + 600
    // is then past the 580 s, while t0 + 900 is only 300 s after the second write.
    EXPECT_EQ(Step(t0 + 300, {"22"}), W{});
    EXPECT_EQ(Step(t0 + 600, {"22"}), (W{"1 10.0.0.1:22"}));
    EXPECT_EQ(Step(t0 + 900, {"22"}), W{});
    EXPECT_EQ(Step(t0 + 1200, {"22"}), (W{"1 10.0.0.1:22"}));
    EXPECT_EQ(Step(t0 + 1500, {}), (W{"2 10.0.0.1:22"}));
    // current_ was already empty in the step before, so previous_ no longer holds the connection
    // and it is not ended twice.
    EXPECT_EQ(Step(t0 + 1800, {}), W{});
}

TEST_F(SaveCycles, RewriteAtExactly580SecondsNotAt579) {
    const int64_t t0 = 1700000000;
    Step(t0, {"22", "80"});
    EXPECT_EQ(Step(t0 + 579, {"22", "80"}), W{});
    // The age still counts from t0: the step at 579 wrote nothing and moved no time.
    EXPECT_EQ(Step(t0 + 580, {"22", "80"}), (W{"1 10.0.0.1:22", "1 10.0.0.1:80"}));
}

TEST_F(SaveCycles, ConnectionThatVanishesAndReturnsIsEndedThenNew) {
    const int64_t t0 = 1700000000;
    Step(t0, {"22", "80"});
    EXPECT_EQ(Step(t0 + 300, {"22"}), (W{"2 10.0.0.1:80"}));
    // Port 80 was absent from the last step, so it starts again as new, while 22 has reached an
    // age of 600 s.
    EXPECT_EQ(Step(t0 + 600, {"22", "80"}), (W{"1 10.0.0.1:22", "0 10.0.0.1:80"}));
}

TEST_F(SaveCycles, EmptyCollectionEndsEveryConnectionAndWritesNothingElse) {
    const int64_t t0 = 1700000000;
    Step(t0, {"22", "80", "443"});
    // Keys sort as text, so 443 comes before 80.
    EXPECT_EQ(Step(t0 + 300, {}), (W{"2 10.0.0.1:22", "2 10.0.0.1:443", "2 10.0.0.1:80"}));
}

TEST_F(SaveCycles, ClockThatWentBackWritesAgain) {
    const int64_t t0 = 1700000000;
    Step(t0, {"22"});
    // An age of -60 s counts as due; waiting for 580 would hold the connection back until the
    // clock had caught up with t0 and gone on.
    EXPECT_EQ(Step(t0 - 60, {"22"}), (W{"1 10.0.0.1:22"}));
}

TEST_F(SaveCycles, NewConnectionsBeforeEndedOnesEachInKeyOrder) {
    const int64_t t0 = 1700000000;
    Step(t0, {"9", "1"});
    EXPECT_EQ(Step(t0 + 300, {"5", "2"}), (W{"0 10.0.0.1:2", "0 10.0.0.1:5", "2 10.0.0.1:1", "2 10.0.0.1:9"}));
    EXPECT_EQ(AtAddresses(current_, "0.0.0.0:*10.0.0.1:2").lastWritten, t0 + 300);
    // An ended record is stamped too, in previous_, as current_ no longer has it.
    EXPECT_EQ(AtAddresses(previous_, "0.0.0.0:*10.0.0.1:1").lastWritten, t0 + 300);
}

TEST(AisnInfo, ControlBytesAndMarkupInMachineTextsKeepTheElementWellFormed) {
    ConnectionInfo r;
    // The hex escape ends at the less-than sign, which is no hex digit; a letter from a to f there
    // would become part of it.
    r.programInfo = "users:((\"a\x01<b>\",pid=1,fd=2))";
    r.cgroup = "x&y";
    MemFile out;
    WriteAisnInfo(out.get(), r, kConnStatusEnded, "t");
    const std::string text = out.Text();
    EXPECT_NE(text.find("AISN_5 = \"users:((&quot;a?&lt;b&gt;&quot;,pid=1,fd=2))\" "), std::string::npos) << text;
    EXPECT_NE(text.find("AISN_15 = \"x&amp;y\" "), std::string::npos);
    // An empty field is written as an empty attribute and not left out.
    EXPECT_NE(text.find("AISN_8 = \"\" "), std::string::npos);
    EXPECT_NE(text.find("AISN_11 = \"\" "), std::string::npos);
}

}  // namespace
