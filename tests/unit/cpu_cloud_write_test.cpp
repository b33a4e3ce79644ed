// Exact texts of AISCPUINFO, AISCPUPROC and AISCLOUDINFO, with the host
// commands replaced by canned output and stops requested at each point.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "collectors/cpu_cloud.h"
#include "test_support.h"
#include "util.h"

namespace {

// Pins the element text that the writers put into a memory file, down to attribute order, blanks
// and escapes. A FakeHost holds canned answers, and its Sources() turns them into the three
// callbacks WriteCpuInfoElement takes: run a query, ask for a stop, log a message. The same object
// records what was asked, so a test can compare the text and then check how far the writer went.
// The processor and cloud elements need no host and are written straight from parsed or
// hand-filled values.
const char kStart[] = "2024-03-01 10:00:00.123456";
const char kTs[] = "2024-03-01 22:00:01.5";

// Everything but the flags comes from the captured listing, so kRecordPart has to change together
// with that fixture.
CpuInfoRecord IntelRecord() {
    CpuInfoRecord r;
    ParseCpuInfo(ReadAllLines(FixturePath("ubuntu22.04-5.15/proc/cpuinfo"), 1000), r);
    std::strcpy(r.flags, "fpu vme");  // keep the expected text short
    return r;
}

// Canned host command output; stops counted by the stop point asked.
struct FakeHost {
    // A query without an entry answers with no lines, which is how a test plays a command that
    // printed nothing.
    std::map<CpuHostQuery, std::vector<std::string>> output;
    int stopAt = 0;  // 1..3: the stop point that reports a stop
    int stopPoints = 0;
    std::vector<CpuHostQuery> asked;
    std::vector<std::string> logged;
    CpuHostQuery throwAt = CpuHostQuery::HostName;
    bool throws = false;

    // The callbacks capture this, so the host must stay alive and in place while the returned
    // sources are in use.
    CpuInfoSources Sources() {
        CpuInfoSources s;
        s.run = [this](CpuHostQuery q) {
            // Recorded before the throw below, so a query that fails still counts as asked.
            asked.push_back(q);
            if (throws && q == throwAt) throw std::runtime_error("boom");
            auto it = output.find(q);
            return it == output.end() ? std::vector<std::string>() : it->second;
        };
        // The counter rises before the comparison: the first poll is 1, so the default stopAt of 0
        // never matches. Just one poll answers true; a writer that ignored it would hear false at
        // the next.
        s.stopRequested = [this]() { return ++stopPoints == stopAt; };
        s.log = [this](const std::string& m) { logged.push_back(m); };
        return s;
    }
};

FakeHost FullHost() {
    FakeHost h;
    // Issue holds two lines, of which the expected texts show only the first. Its \\n and \\l are
    // a literal backslash and letter, and they must reach the element unchanged.
    h.output = {{CpuHostQuery::KernelName, {"Linux"}},
                {CpuHostQuery::NodeName, {"db01"}},
                {CpuHostQuery::KernelRelease, {"5.15.0-105-generic"}},
                {CpuHostQuery::KernelVersion, {"#115-Ubuntu SMP Mon Apr 15 09:52:04 UTC 2024"}},
                {CpuHostQuery::Machine, {"x86_64"}},
                {CpuHostQuery::Issue, {"Ubuntu 22.04.4 LTS \\n \\l", "second line"}},
                {CpuHostQuery::Uptime, {" 10:00:01 up 3 days,  2 users,  load average: 0.00, 0.01, 0.05"}},
                {CpuHostQuery::JavaHome, {"/usr/lib/jvm/java-17"}},
                {CpuHostQuery::HostName, {"db01.example.com"}}};
    return h;
}

// The MHz value is stored as a float and printed with six decimals, so 2400.012 from the listing
// reads 2400.011963 here.
const char kRecordPart[] =
    "\n\t<AISCPUINFO AISCPU_1 = \"85\" AISCPU_2 = \"Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz\" "
    "AISCPU_3 = \"2400.011963\" AISCPU_4 = \"28160 KB\" AISCPU_5 = \"fpu vme\" AISCPU_6 = \"4788.740234\" "
    "CPU_VENDOR = \"GenuineIntel\" CPU_FAMILY = \"6\" ";

TEST(CpuInfoElementTest, GoldenWithEveryCommandAnswering) {
    FakeHost host = FullHost();
    MemFile f;
    EXPECT_TRUE(WriteCpuInfoElement(f.get(), IntelRecord(), kStart, "7.1", kTs, host.Sources()));
    EXPECT_EQ(f.Text(), std::string(kRecordPart) +
                            "AISCPU_7 = \"Linux\" AISCPU_8 = \"db01\" AISCPU_9 = \"5.15.0-105-generic\" "
                            "AISCPU_10 = \"#115-Ubuntu SMP Mon Apr 15 09:52:04 UTC 2024\" AISCPU_11 = \"x86_64\" "
                            "AISCPU_12 = \"2024-03-01 10:00:00.123456\" AISCPU_13 = \"7.1\" "
                            "AISCPU_14 = \"Ubuntu 22.04.4 LTS \\n \\l\" "
                            "AISCPU_15 = \" 10:00:01 up 3 days,  2 users,  load average: 0.00, 0.01, 0.05\" "
                            "AISCPU_16 = \"/usr/lib/jvm/java-17\" AISCPU_17 = \"2024-03-01 22:00:01.5\" "
                            "AISCPU_19 = \"db01.example.com\" ></AISCPUINFO>");
    EXPECT_TRUE(host.logged.empty());
    EXPECT_EQ(host.stopPoints, 3);
}

// Silence is handled per attribute: the kernel name becomes Linux, the other uname values unknown,
// uptime and JAVA_HOME No Data, while AISCPU_14 and AISCPU_19 are left out. Only the missing
// uptime is logged.
TEST(CpuInfoElementTest, FallbacksWhenNothingAnswers) {
    FakeHost host;  // every command gives no line
    MemFile f;
    EXPECT_TRUE(WriteCpuInfoElement(f.get(), CpuInfoRecord(), kStart, "7.1", kTs, host.Sources()));
    EXPECT_EQ(f.Text(),
              "\n\t<AISCPUINFO AISCPU_1 = \"0\" AISCPU_2 = \"\" AISCPU_3 = \"0.000000\" AISCPU_4 = \"\" "
              "AISCPU_5 = \"\" AISCPU_6 = \"0.000000\" CPU_VENDOR = \"\" CPU_FAMILY = \"0\" "
              "AISCPU_7 = \"Linux\" AISCPU_8 = \"unknown\" AISCPU_9 = \"unknown\" AISCPU_10 = \"unknown\" "
              "AISCPU_11 = \"unknown\" AISCPU_12 = \"2024-03-01 10:00:00.123456\" AISCPU_13 = \"7.1\" "
              "AISCPU_15 = \"No Data\" AISCPU_16 = \"No Data\" AISCPU_17 = \"2024-03-01 22:00:01.5\" "
              "></AISCPUINFO>");
    EXPECT_EQ(host.logged, std::vector<std::string>{"uptime failed."});

    // The host's agentVersion parameter is a value like any other.
    MemFile versioned;
    // This reuses the host, whose log keeps growing, so the check for a single message has to come
    // before this call.
    EXPECT_TRUE(WriteCpuInfoElement(versioned.get(), CpuInfoRecord(), kStart, "7\"<&", kTs, host.Sources()));
    EXPECT_NE(versioned.Text().find("AISCPU_13 = \"7&quot;&lt;&amp;\" "), std::string::npos) << versioned.Text();
}

TEST(CpuInfoElementTest, StopPointsEndTheElement) {
    struct Case {
        int stopAt;
        const char* tail;  // after the record part
        // The stop points lie before the first query, after the kernel release and after uptime,
        // hence 0, 3 and 7 queries. A new query in between shifts these numbers.
        size_t commandsRun;
    };
    const Case cases[] = {
        {1, "></AISCPUINFO>", 0},
        {2, "AISCPU_7 = \"Linux\" AISCPU_8 = \"db01\" AISCPU_9 = \"5.15.0-105-generic\" ></AISCPUINFO>", 3},
        {3,
         "AISCPU_7 = \"Linux\" AISCPU_8 = \"db01\" AISCPU_9 = \"5.15.0-105-generic\" "
         "AISCPU_10 = \"#115-Ubuntu SMP Mon Apr 15 09:52:04 UTC 2024\" AISCPU_11 = \"x86_64\" "
         "AISCPU_12 = \"2024-03-01 10:00:00.123456\" AISCPU_13 = \"7.1\" AISCPU_14 = \"Ubuntu 22.04.4 LTS \\n \\l\" "
         "AISCPU_15 = \" 10:00:01 up 3 days,  2 users,  load average: 0.00, 0.01, 0.05\" ></AISCPUINFO>",
         7},
    };
    for (const Case& c : cases) {
        FakeHost host = FullHost();
        host.stopAt = c.stopAt;
        MemFile f;
        // False tells the caller about the stop, yet the element is closed and keeps the
        // attributes already written.
        EXPECT_FALSE(WriteCpuInfoElement(f.get(), IntelRecord(), kStart, "7.1", kTs, host.Sources()));
        EXPECT_EQ(f.Text(), std::string(kRecordPart) + c.tail) << c.stopAt;
        EXPECT_EQ(host.asked.size(), c.commandsRun) << c.stopAt;
    }
}

// The Machine query throws after AISCPU_10 is written. The closing tag must still follow that
// attribute, and the exception must still reach the caller.
TEST(CpuInfoElementTest, ExceptionStillEndsTheElement) {
    FakeHost host = FullHost();
    host.throws = true;
    host.throwAt = CpuHostQuery::Machine;
    MemFile f;
    EXPECT_THROW(WriteCpuInfoElement(f.get(), IntelRecord(), kStart, "7.1", kTs, host.Sources()), std::runtime_error);
    const std::string text = f.Text();
    const std::string tail = "AISCPU_10 = \"#115-Ubuntu SMP Mon Apr 15 09:52:04 UTC 2024\" ></AISCPUINFO>";
    // Without this check a shorter text would make the unsigned subtraction below wrap, and substr
    // would throw instead of reporting a failure.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Covers both origins of text, the parsed record and a host answer, because either may hold markup
// characters.
TEST(CpuInfoElementTest, HostTextIsEscaped) {
    FakeHost host = FullHost();
    host.output[CpuHostQuery::Issue] = {"Welcome \"<admin>\" & co's"};
    CpuInfoRecord r;
    std::strcpy(r.modelName, "A<B>\"C\"");
    MemFile f;
    WriteCpuInfoElement(f.get(), r, kStart, "7.1", kTs, host.Sources());
    const std::string text = f.Text();
    EXPECT_NE(text.find("AISCPU_2 = \"A&lt;B&gt;&quot;C&quot;\" "), std::string::npos);
    EXPECT_NE(text.find("AISCPU_14 = \"Welcome &quot;&lt;admin&gt;&quot; &amp; co&apos;s\" "), std::string::npos);
}

// Siblings and cpuCores stay unset and are written as -1, the mark for a value missing from the
// listing. The two blanks after AISCPUP_6 belong to the expected text.
TEST(CpuProcElementTest, ExactText) {
    CpuTopology cpu;
    cpu.processor = 1;
    cpu.physicalId = 0;
    cpu.coreId = 3;
    MemFile f;
    WriteCpuProc(f.get(), cpu, kStart, kTs);
    EXPECT_EQ(f.Text(),
              "\n\t<AISCPUPROC AISCPUP_1 = \"1\" AISCPUP_2 = \"0\" AISCPUP_3 = \"-1\" AISCPUP_4 = \"3\" "
              "AISCPUP_5 = \"-1\" AISCPUP_6 = \"2024-03-01 10:00:00.123456\"  AISCPUP_7 = \"2024-03-01 22:00:01.5\" "
              "></AISCPUPROC>");
}

// The timestamp is written first although it is AISCLOUD_5. The parsed attributes follow as one
// ready string, whose trailing blank is the one before the closing bracket.
TEST(CloudInfoElementTest, ExactText) {
    MemFile f;
    WriteCloudInfo(f.get(), kTs,
                   ParseCloudInfoAttributes(ReadAllLines(FixturePath("inventory/cloud/aws-unauthorized.txt"), 100)));
    EXPECT_EQ(f.Text(),
              "\n\t<AISCLOUDINFO AISCLOUD_5 = \"2024-03-01 22:00:01.5\" AISCLOUD_1 = \"AWS\" ></AISCLOUDINFO>");
}

}  // namespace
