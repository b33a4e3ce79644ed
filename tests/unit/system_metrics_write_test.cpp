// The elements of the system metrics: exact texts, the traffic rules, the
// chain of last-update time stamps and the save of the collector.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collectors/system_metrics.h"
#include "datacollector.h"
#include "scripted_collector.h"
#include "system_metrics_test_util.h"
#include "test_support.h"

namespace {

using sysmetrics_test::CountOf;
using sysmetrics_test::FixturePath;
using sysmetrics_test::MemFile;
using sysmetrics_test::NewSample;
using sysmetrics_test::ProcLines;
using sysmetrics_test::SampleOf;

// Feeds fixture samples through the element writers and compares the resulting text, held in an
// in-memory FILE*, with exact strings or a golden file. Two parsed samples become interval
// records, the writer turns these into elements under four gates and an hourly flag, and three
// last-update buffers carry the stamp from one record to the next and from one save to the next.
// The writer changes those buffers, so each case starts with fresh ones. The last group drives a
// whole collector instead: scripted answers first, then the cycles that make records, then the
// save that consumes them, and the data file is closed before it is read.
const char kInitialStamp[] = "0001-01-01 00:00:00.000000";

// The three last-update buffers as Initialization presets them.
struct LastUpdateBuffers {
    // Each buffer must hold at least 27 bytes, because the initial stamp has 26 characters plus
    // the terminator and strcpy checks no bound.
    char sysInfo[kSysTimestampSize];
    char disks[kSysTimestampSize];
    char interfaces[kSysTimestampSize];
    LastUpdateBuffers() {
        std::strcpy(sysInfo, kInitialStamp);
        std::strcpy(disks, kInitialStamp);
        std::strcpy(interfaces, kInitialStamp);
    }
    // The result refers to the arrays of this object: stamps the writer stores through it show up
    // in the members, so the object has to outlive the call.
    SystemLastUpdate Get() { return {sysInfo, disks, interfaces}; }
};

// With all four gates open, what gets written depends only on the records, their traffic and the
// hourly flag.
const SystemSaveGates kAllGates = {true, true, true, true};

// Two interval records of the Debian fixture machine: one with traffic on
// vda, vda1 and ens3, then an idle one.
struct TwoRecords {
    // One heap array rather than two separate records, since WriteSystemRecords takes a pointer to
    // the first record and a count.
    std::unique_ptr<SysInfo[]> records{new SysInfo[2]};
    uint64_t memTotal = 0;
    TwoRecords() {
        std::unique_ptr<SysInfo> t0 = SampleOf("debian10-4.19");
        std::unique_ptr<SysInfo> t1 = SampleOf("debian10-4.19-60s-later");
        std::vector<std::string> warnings;
        // The later sample comes first and the earlier one second; the record holds what moved
        // between them.
        MakeIntervalRecord(*t1, *t0, "2024-03-01 10:01:00.500012", records[0], warnings);
        // A sample set against itself has moved nowhere, which makes this record idle. Its stamp
        // is shorter than the first one, so a stamp that was padded or reformatted on its way to
        // the output would show.
        MakeIntervalRecord(*t1, *t1, "2024-03-01 10:02:00.7", records[1], warnings);
        // The total is handed to the writer as a separate argument, so it is kept here before t1
        // goes away at the end of the constructor.
        memTotal = t1->memTotal;
    }
    SysInfo& operator[](int i) { return records[i]; }
};

TEST(SystemMetricsGoldenTest, FirstHourlySaveOfTwoRecords) {
    TwoRecords records;
    LastUpdateBuffers last;
    MemFile out;
    // The hourly flag is set, so the idle second record contributes its disk and interface
    // elements too. The usage elements follow on the same stream, and the golden file fixes this
    // order.
    WriteSystemRecords(out.get(), &records[0], 2, records.memTotal, true, kAllGates, last.Get());
    WriteNetUsage(out.get(), ProcLines("debian10-4.19-60s-later", "net/dev"), "2024-03-01 10:05:00.123456");
    EXPECT_EQ(out.Text(), ReadFile(FixturePath("golden/system_metrics_save.xml")));
    EXPECT_STREQ(last.sysInfo, "2024-03-01 10:02:00.7");
    EXPECT_STREQ(last.disks, "2024-03-01 10:02:00.7");
    EXPECT_STREQ(last.interfaces, "2024-03-01 10:02:00.7");
}

TEST(SystemMetricsElementTest, TextValuesAreEscapedAndTheStepTimestampIsNot) {
    // A sample that was only parsed has no interval stamp, which is why DAISD_14 and AISNET_7 are
    // empty in the expected texts. The lambdas below capture this pointer by reference, so it must
    // live until the loop has run.
    std::unique_ptr<SysInfo> s = SampleOf("synthetic-edges");
    struct Case {
        const char* name;
        std::function<void(FILE*)> write;
        std::string text;
    } cases[] = {
        {"disk name", [&](FILE* f) { WriteDaisDInfo(f, s->disks[1], "a<b"); },
         "\n\t<DAISDINFO DAISD_1 = \"1\" DAISD_2 = \"1\" DAISD_3 = \"2\" DAISD_4 = \"3\" DAISD_5 = \"4\" "
         "DAISD_6 = \"5\" DAISD_7 = \"6\" DAISD_8 = \"7\" DAISD_9 = \"8\" DAISD_10 = \"9\" DAISD_11 = \"10\" "
         "DAISD_12 = \"11\" DAISD_13 = \"a&lt;b\" DAISD_14 = \"\" DAISD_15 = \"vd&amp;&quot;x&apos;&lt;y&gt;\" "
         "></DAISDINFO>"},
        {"interface name", [&](FILE* f) { WriteAisNetDiff(f, s->interfaces[2], kInitialStamp); },
         "\n\t<AISNETDIFF AISNET_1 = \"a&amp;b&quot;c&apos;d&lt;e&gt;\" AISNET_2 = \"5\" AISNET_3 = \"1\" "
         "AISNET_4 = \"6\" AISNET_5 = \"1\" AISNET_6 = \"0001-01-01 00:00:00.000000\" AISNET_7 = \"\" "
         "></AISNETDIFF>"},
        {"counter of 2^64 and more", [&](FILE* f) { WriteAisNetDiff(f, s->interfaces[0], ""); },
         "\n\t<AISNETDIFF AISNET_1 = \"eth0\" AISNET_2 = \"9007199254740992\" AISNET_3 = \"12\" "
         "AISNET_4 = \"18446744073709551615\" AISNET_5 = \"34\" AISNET_6 = \"\" AISNET_7 = \"\" ></AISNETDIFF>"},
        {"usage line: name escaped, step timestamp raw",
         [&](FILE* f) {
             // Built by hand so that name and stamp can both contain an ampersand: the one in the
             // name must come out as an entity, the one in the stamp unchanged.
             NetDevLine line;
             line.name = "x&\"y";
             line.rxBytes = 1;
             line.rxPackets = 2;
             line.txBytes = 3;
             line.txPackets = 4;
             WriteAisNuInfo(f, line, "2024-03-01 10:05:00.5&");
         },
         "\n\t<AISNUINFO AISNU_1 = \"x&amp;&quot;y\" AISNU_2 = \"1\" AISNU_3 = \"2\" AISNU_4 = \"3\" "
         "AISNU_5 = \"4\" AISNU_6 = \"2024-03-01 10:05:00.5&\" ></AISNUINFO>"},
    };
    for (const Case& c : cases) {
        // A new stream for each case, because Text returns everything written since the stream was
        // opened.
        MemFile out;
        c.write(out.get());
        EXPECT_EQ(out.Text(), c.text) << c.name;
    }
}

TEST(SystemMetricsElementTest, UsageElementsKeepLongNamesAndSkipLo) {
    MemFile out;
    WriteNetUsage(out.get(), ProcLines("synthetic-edges", "net/dev"), "T");
    const std::string text = out.Text();
    EXPECT_EQ(CountOf(text, "<AISNUINFO "), 5);
    // All 40 characters of the name have to arrive; a cut name would not match up to the closing
    // quote.
    EXPECT_NE(text.find("AISNU_1 = \"abcdefghijklmnopqrstuvwxyz0123456789ABCD\""), std::string::npos);
    // The name itself contains a colon, the character that also ends the name in /proc/net/dev.
    // Splitting at the first colon would give the name eth0 and lose the 1 from it.
    EXPECT_NE(text.find("AISNU_1 = \"eth0:1\" AISNU_2 = \"100\""), std::string::npos);

    MemFile withLo;
    WriteNetUsage(withLo.get(), ProcLines("centos7-3.10", "net/dev"), "T");
    EXPECT_EQ(CountOf(withLo.Text(), "<AISNUINFO "), 3);
    // Searching with the quotes matches the whole name only, not a longer name that contains these
    // two letters.
    EXPECT_EQ(withLo.Text().find("\"lo\""), std::string::npos);

    // No input lines must give no text at all, not even an enclosing element.
    MemFile empty;
    WriteNetUsage(empty.get(), {}, "T");
    EXPECT_EQ(empty.Text(), "");
}

TEST(WriteSystemRecordsTest, TrafficRulesLookAtSectorsAndBytesOnly) {
    std::unique_ptr<SysInfo> r = NewSample();
    std::strcpy(r->timestamp, "R");
    r->diskCount = 4;
    r->disks[0].readsCompleted = 9;  // reads without sectors: no traffic
    // A single sector in either direction is enough to count as traffic; entries 1 and 2 test
    // reading and writing separately.
    r->disks[1].sectorsRead = 1;
    r->disks[2].sectorsWritten = 1;
    r->disks[3].msDoingIo = 9;
    r->interfaceCount = 4;
    r->interfaces[0].rxPackets = 9;  // packets without bytes: no traffic
    r->interfaces[0].txPackets = 9;
    r->interfaces[1].rxBytes = 1;
    r->interfaces[2].txBytes = 1;
    // The bound equals diskCount and interfaceCount above. Each entry gets its own name, so the
    // checks can tell which ones were written.
    for (uint32_t i = 0; i < 4; ++i) {
        std::snprintf(r->disks[i].name, kSysNameSize, "d%u", i);
        std::snprintf(r->interfaces[i].name, kSysNameSize, "n%u", i);
        std::strcpy(r->disks[i].timestamp, "R");
        std::strcpy(r->interfaces[i].timestamp, "R");
    }
    struct Case {
        const char* name;
        bool hourly;
        std::vector<std::string> disks;
        std::vector<std::string> interfaces;
    } cases[] = {
        {"not hourly", false, {"d1", "d2"}, {"n1", "n2"}},
        {"hourly", true, {"d0", "d1", "d2", "d3"}, {"n0", "n1", "n2", "n3"}},
    };
    for (const Case& c : cases) {
        LastUpdateBuffers last;
        MemFile out;
        // The same record serves both cases, so only the hourly flag differs: without it entries 0
        // and 3 are left out, with it all four appear.
        WriteSystemRecords(out.get(), r.get(), 1, 0, c.hourly, kAllGates, last.Get());
        const std::string text = out.Text();
        // The count rules out extra elements and the name searches below rule out missing ones;
        // together they fix the exact set.
        EXPECT_EQ(CountOf(text, "<DAISDINFO "), static_cast<int>(c.disks.size())) << c.name;
        EXPECT_EQ(CountOf(text, "<AISNETDIFF "), static_cast<int>(c.interfaces.size())) << c.name;
        for (const std::string& d : c.disks)
            EXPECT_NE(text.find("DAISD_15 = \"" + d + "\""), std::string::npos) << c.name;
        for (const std::string& n : c.interfaces)
            EXPECT_NE(text.find("AISNET_1 = \"" + n + "\""), std::string::npos) << c.name;
        // The buffers reach the record's stamp even when its last entries
        // stayed unwritten.
        EXPECT_STREQ(last.disks, "R") << c.name;
        EXPECT_STREQ(last.interfaces, "R") << c.name;
    }
}

TEST(WriteSystemRecordsTest, EachElementCarriesTheStampOfTheRecordBefore) {
    TwoRecords records;
    LastUpdateBuffers last;
    // Three different start values, so that an element taking its stamp from the wrong buffer is
    // noticed.
    std::strcpy(last.sysInfo, "S0");
    std::strcpy(last.disks, "D0");
    std::strcpy(last.interfaces, "N0");
    MemFile out;
    // Not hourly, so the idle second record stays without disk and interface elements. The 5 is an
    // arbitrary total that has to turn up in DAIS_10.
    WriteSystemRecords(out.get(), &records[0], 2, 5, false, kAllGates, last.Get());
    const std::string text = out.Text();
    // Record 0 points back at the previous save, record 1 at record 0.
    EXPECT_NE(text.find("DAIS_10 = \"5\" DAIS_11 = \"S0\" DAIS_12 = \"2024-03-01 10:01:00.500012\""),
              std::string::npos);
    // The memory element shares the sysInfo buffer with the DAISINFO element. It still reads S0
    // here, so that buffer may advance only after both elements of a record are done.
    EXPECT_NE(text.find("DAISM_35 = \"S0\" DAISM_36 = \"2024-03-01 10:01:00.500012\""), std::string::npos);
    EXPECT_NE(text.find("DAISD_13 = \"D0\" DAISD_14 = \"2024-03-01 10:01:00.500012\""), std::string::npos);
    EXPECT_NE(text.find("AISNET_6 = \"N0\" AISNET_7 = \"2024-03-01 10:01:00.500012\""), std::string::npos);
    EXPECT_NE(text.find("DAIS_11 = \"2024-03-01 10:01:00.500012\" DAIS_12 = \"2024-03-01 10:02:00.7\""),
              std::string::npos);
    // The idle record writes no disk or interface element.
    EXPECT_EQ(CountOf(text, "<DAISDINFO "), 2);
    // Record 0 accounts for all of these: vda and vda1 make two disk elements, ens3 makes the one
    // interface element.
    EXPECT_EQ(CountOf(text, "<AISNETDIFF "), 1);
    EXPECT_EQ(CountOf(text, "<DAISINFO "), 2);
    EXPECT_EQ(CountOf(text, "<DAISMINFO "), 2);
    // The disk buffer ends at the idle record's stamp although that record wrote no disk element.
    EXPECT_STREQ(last.disks, "2024-03-01 10:02:00.7");
}

TEST(WriteSystemRecordsTest, GatesThatSaidNoStillConsumeTheRecords) {
    TwoRecords records;
    struct Case {
        const char* name;
        SystemSaveGates gates;
        bool useFile;
        const char* disksAfter;  // the disk buffer moves only with its gate
    } cases[] = {
        {"all closed", {false, false, false, false}, true, kInitialStamp},
        {"cpu and memory only", {true, true, false, false}, true, kInitialStamp},
        {"no file", {true, true, true, true}, false, "2024-03-01 10:02:00.7"},
    };
    for (const Case& c : cases) {
        LastUpdateBuffers last;
        MemFile out;
        // The hourly flag is set, so missing disk elements can come only from a closed gate or the
        // null file, never from a lack of traffic.
        WriteSystemRecords(c.useFile ? out.get() : nullptr, &records[0], 2, 5, true, c.gates, last.Get());
        const std::string text = out.Text();
        EXPECT_EQ(CountOf(text, "<DAISINFO "), c.gates.cpu && c.useFile ? 2 : 0) << c.name;
        EXPECT_EQ(CountOf(text, "<DAISMINFO "), c.gates.memory && c.useFile ? 2 : 0) << c.name;
        EXPECT_EQ(CountOf(text, "<DAISDINFO "), 0) << c.name;
        // The sysInfo buffer moves even when the cpu and memory gates are closed, unlike the disk
        // buffer, which stays at the initial stamp unless its gate is open.
        EXPECT_STREQ(last.sysInfo, "2024-03-01 10:02:00.7") << c.name;
        EXPECT_STREQ(last.disks, c.disksAfter) << c.name;
    }

    // With a count of zero there is no last record to take a stamp from, so the buffer keeps its
    // preset.
    LastUpdateBuffers untouched;
    MemFile none;
    WriteSystemRecords(none.get(), &records[0], 0, 5, true, kAllGates, untouched.Get());
    EXPECT_EQ(none.Text(), "");
    EXPECT_STREQ(untouched.sysInfo, kInitialStamp);
}

// The collector's save, of the records its cycles made of a fixture
// machine's answers; the /proc/net/dev read at the save yields nothing.
class SaveSystemMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        c.AnswerSystemFiles("debian10-4.19");
        c.Initialize();
        c.runner.answers.clear();
        ASSERT_STREQ(DataCollectorTestAccess::LastSystemSaveTime(*collector), kInitialStamp);
        ASSERT_EQ(collector->DataFile(), nullptr);
    }
    // The records of cycles at these seconds of the clock; the save's own
    // read of /proc/net/dev then answers nothing.
    void TakeRecords(std::initializer_list<int64_t> offsets) {
        c.AnswerSystemFiles("debian10-4.19-60s-later");
        for (int64_t offset : offsets) {
            c.clock.Set(offset);
            c.TakeIntervalRecord();
        }
        c.runner.answers.erase("/proc/net/dev");
    }
    std::string DataFileText() {
        if (collector->DataFile() != nullptr) collector->CloseDataFile();
        return ReadFile(DataCollectorTestAccess::DataFilePath(*collector));
    }
    ScriptedCollector c;
    CollectorParams params{c.dir};
    DataCollector* collector = c.collector.get();
};

TEST_F(SaveSystemMetricsTest, NoRecordsStillOpensTheDataFile) {
    c.runner.AnswerNothing({"/proc/net/dev"});
    collector->SaveSystemMetrics("2024-03-01 10:05:00.1", true);
    ASSERT_NE(collector->DataFile(), nullptr);
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 0u);
    EXPECT_EQ(DataFileText(),
              "<RAZuzid agentVersion=\"7.1\" osType=\"Linux\" customerKey=\"cust\" systemKey=\"sys1\">\r\n</RAZuzid>");
    EXPECT_TRUE(LogHas(params["pathToLogs"] + "log.txt", "Saving system metrics."));
}

TEST_F(SaveSystemMetricsTest, WritesTheWaitingRecordsWithTheLatestMemTotal) {
    // Both records name the disks and interfaces that moved, the second
    // none: the same sample twice.
    TakeRecords({60, 120});
    ASSERT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 2u);
    const std::string second = DataCollectorTestAccess::IntervalRecord(*collector, 1).timestamp;
    ASSERT_NE(second, DataCollectorTestAccess::IntervalRecord(*collector, 0).timestamp);
    DataCollectorTestAccess::CurrentSample(*collector).memTotal = 123456;
    c.runner.AnswerNothing({"/proc/net/dev"});
    collector->SaveSystemMetrics("T", false);
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 0u);
    EXPECT_EQ(DataCollectorTestAccess::LastSystemSaveTime(*collector), second);
    const std::string text = DataFileText();
    EXPECT_EQ(CountOf(text, "DAIS_10 = \"123456\""), 2);
    EXPECT_EQ(CountOf(text, "\r\n\t<DAISMINFO "), 2);
    EXPECT_EQ(CountOf(text, "<DAISDINFO "), 2);

    // With a data folder that cannot be made again (a file holds its name)
    // the gates say no: nothing is written and the records are consumed all
    // the same.
    TakeRecords({180});
    ASSERT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 1u);
    const std::string third = DataCollectorTestAccess::IntervalRecord(*collector, 0).timestamp;
    std::string dataDir = params["pathToData"];
    while (!dataDir.empty() && dataDir.back() == '/') dataDir.pop_back();
    ASSERT_EQ(std::system(("rm -rf '" + dataDir + "'").c_str()), 0);
    std::ofstream(dataDir) << "x";
    collector->SaveSystemMetrics("T", true);
    EXPECT_EQ(collector->DataFile(), nullptr);
    EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(*collector), 0u);
    EXPECT_EQ(DataCollectorTestAccess::LastSystemSaveTime(*collector), third);
    EXPECT_TRUE(LogHas(params["pathToLogs"] + "log.txt",
                       "Can't open file " + DataCollectorTestAccess::DataFilePath(*collector)));
}

}  // namespace
