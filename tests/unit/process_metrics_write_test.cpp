// The AIPINFO element byte for byte, the AIP block and its saved flags, the
// collector's save into a data file, and the lsns members without tools.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collectors/namespaces.h"
#include "collectors/process_metrics.h"
#include "datacollector.h"
#include "process_metrics_test_util.h"
#include "scripted_collector.h"
#include "test_support.h"

namespace {

using proctest::MemFile;

// Nearly every field gets a value of its own, so two attributes swapped in the writer show up in
// the comparison with kDistinctElement. The plain counters are numbered to match their place:
// minflt is 5 and appears as AIP_5, num_threads is 13 and appears as AIP_13, cancelled_write_bytes
// is 26 and appears as AIP_26.
void FillDistinct(ProcessRecord& r) {
    r.pid = 4242;
    r.sampleTimeMs = 1700000000123ULL;
    r.ppid = 1;
    std::strcpy(r.comm, "(bash)");
    std::strcpy(r.state, "S");
    uint64_t value = 5;
    // The order of this list is the order of the attributes. Moving an entry moves its number too,
    // and the expected text then no longer fits.
    for (uint64_t ProcessRecord::*counter :
         {&ProcessRecord::minflt, &ProcessRecord::cminflt, &ProcessRecord::majflt, &ProcessRecord::cmajflt,
          &ProcessRecord::utime, &ProcessRecord::stime, &ProcessRecord::cutime, &ProcessRecord::cstime}) {
        r.*counter = value++;
    }
    r.num_threads = 13;
    r.vsize = 14;
    r.rss = 15;
    // This is 2 to the power of 63, one more than a signed 64-bit number holds, so a signed
    // conversion would print a minus sign.
    r.rsslim = 9223372036854775808ULL;
    r.exit_signal = 17;
    r.delayacct_blkio_ticks = 18;
    r.guest_time = 19;
    value = 20;
    for (uint64_t ProcessRecord::*counter :
         {&ProcessRecord::rchar, &ProcessRecord::wchar, &ProcessRecord::syscr, &ProcessRecord::syscw,
          &ProcessRecord::read_bytes, &ProcessRecord::write_bytes, &ProcessRecord::cancelled_write_bytes}) {
        r.*counter = value++;
    }
    std::strcpy(r.cmdline, "sh -c \"a & b\" <in");
    std::strcpy(r.exe, "/opt/x<y&z\"/bin");
    // This text appears nowhere in kDistinctElement, so the byte comparison fails if the writer
    // ever puts the field out.
    std::strcpy(r.package, "never written");
    r.recordTime = 1700000999;
    std::strcpy(r.timestamp, "2024-03-01 10:00:00.654321");
    r.netNamespace = 4026532174ULL;
    r.otherNetNamespace = 1;
    std::strcpy(r.cgroup, "/docker/a'b");
}

// The spacing is part of the format: two blanks stand before AIP_28 and one before the others. The
// order is not that of the record either, as exe comes at AIP_30, after both times. The quote,
// ampersand, less-than sign and apostrophe from FillDistinct appear here as entities.
const char kDistinctElement[] =
    "\n\t<AIPINFO AIP_0 = \"4242\" AIP_1 = \"1700000000123\" AIP_2 = \"1\" AIP_3 = \"(bash)\" AIP_4 = \"S\" "
    "AIP_5 = \"5\" AIP_6 = \"6\" AIP_7 = \"7\" AIP_8 = \"8\" AIP_9 = \"9\" AIP_10 = \"10\" AIP_11 = \"11\" "
    "AIP_12 = \"12\" AIP_13 = \"13\" AIP_14 = \"14\" AIP_15 = \"15\" AIP_16 = \"9223372036854775808\" "
    "AIP_17 = \"17\" AIP_18 = \"18\" AIP_19 = \"19\" AIP_20 = \"20\" AIP_21 = \"21\" AIP_22 = \"22\" "
    "AIP_23 = \"23\" AIP_24 = \"24\" AIP_25 = \"25\" AIP_26 = \"26\" "
    "AIP_27 = \"sh -c &quot;a &amp; b&quot; &lt;in\"  AIP_28 = \"1700000999\" "
    "AIP_29 = \"2024-03-01 10:00:00.654321\" AIP_30 = \"/opt/x&lt;y&amp;z&quot;/bin\" AIP_31 = \"4026532174\" "
    "AIP_32 = \"/docker/a&apos;b\" AIP_33 = \"1\"></AIPINFO>";

TEST(AipInfoTest, OneRecordByteForByte) {
    proctest::RecordPtr r = proctest::OwnedRecord();
    FillDistinct(*r);
    MemFile out;
    WriteAipInfo(out.get(), *r);
    EXPECT_EQ(out.Text(), kDistinctElement);
}

TEST(AipInfoTest, ThirtyTwoBitConversionsPrintAsOnTheProductsLibrary) {
    proctest::RecordPtr r = proctest::OwnedRecord();
    // Both fields print with the opposite sign to the one they are set with: all 32 bits set comes
    // out as -1 here, and -1 in recordTime comes out as 4294967295. ppid and exit_signal keep
    // their minus sign.
    r->num_threads = 0xFFFFFFFFu;  // "%ld" of a 32-bit value
    r->recordTime = -1;            // "%lu" of a 32-bit value
    r->ppid = -1;
    r->exit_signal = -1;
    MemFile out;
    WriteAipInfo(out.get(), *r);
    const std::string text = out.Text();
    EXPECT_NE(text.find(" AIP_13 = \"-1\" "), std::string::npos) << text;
    EXPECT_NE(text.find("  AIP_28 = \"4294967295\" "), std::string::npos) << text;
    EXPECT_NE(text.find(" AIP_2 = \"-1\" "), std::string::npos) << text;
    EXPECT_NE(text.find(" AIP_17 = \"-1\" "), std::string::npos) << text;
}

// A record with only its pid and name set, as text.
std::string ElementOf(uint32_t pid, const char* comm) {
    proctest::RecordPtr r = proctest::OwnedRecord();
    r->pid = pid;
    std::strcpy(r->comm, comm);
    MemFile out;
    WriteAipInfo(out.get(), *r);
    return out.Text();
}

// The record goes into the table under its own pid and is not released here. A non-zero saved
// value makes it look already written, so WriteUnsavedProcessRecords passes over it.
void AddRecord(PidHashTable* table, uint32_t pid, const char* comm, uint32_t saved = 0) {
    ProcessRecord* r = proctest::NewRecord();
    r->pid = pid;
    std::strcpy(r->comm, comm);
    r->saved = saved;
    addNodeToHashTable(table, pid, r);
}

TEST(AipBlockTest, UnsavedRecordsInSlotOrderThenNothingTwice) {
    proctest::Table table;
    AddRecord(table.get(), 1, "(one)");        // slot 5
    AddRecord(table.get(), 2, "(two)", 1);     // slot 5, already written
    AddRecord(table.get(), 100, "(hundred)");  // slot 0
    AddRecord(table.get(), 0, "(zero)");       // slot 5, after pid 1
    MemFile out;
    // Three of four records count, because pid 2 came in with its flag set. The text follows the
    // slots and not the pids: 100 from slot 0 first, then 1 and 0 from slot 5 in the order they
    // were added.
    EXPECT_EQ(WriteUnsavedProcessRecords(out.get(), table.get()), 3);
    EXPECT_EQ(out.Text(), "\n\n\t<AIP>" + ElementOf(100, "(hundred)") + ElementOf(1, "(one)") + ElementOf(0, "(zero)") +
                              "\n\t</AIP>\n");
    for (uint32_t pid : {0u, 1u, 2u, 100u}) EXPECT_EQ(findValueInHashTable(table.get(), pid)->saved, 1u) << pid;

    MemFile again;
    // With all flags set the second call writes nothing at all, not even an empty AIP element.
    EXPECT_EQ(WriteUnsavedProcessRecords(again.get(), table.get()), 0);
    EXPECT_EQ(again.Text(), "");
}

// Names that begin with a dot are left out, which also drops the entries for the folder itself and
// its parent. A folder that cannot be opened gives an empty list. The order is whatever readdir
// returns, so callers check that there is exactly one file before they use the first.
std::vector<std::string> DataFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
        }
        closedir(d);
    }
    return files;
}

// Members are built in the order they are declared, so scripted must stay above params, whose
// initializer reads scripted.dir. The collector pointer is borrowed from scripted and is good only
// as long as the fixture lives.
class SaveProcessMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scripted.Initialize();
        collector = scripted.collector.get();
        logFile = logFilePath;
    }
    ScriptedCollector scripted;
    CollectorParams params{scripted.dir};
    DataCollector* collector = nullptr;
    std::string logFile;
};

TEST_F(SaveProcessMetricsTest, NothingUnsavedStillOpensTheFileAndLogsZero) {
    DataCollectorTestAccess::SaveProcessMetrics(*collector);
    ASSERT_NE(collector->DataFile(), nullptr);
    collector->CloseDataFile();
    const std::vector<std::string> files = DataFiles(params["pathToData"]);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFile(files[0]).find("<AIP>"), std::string::npos);
    EXPECT_TRUE(LogHas(logFile, "Saving process metrics. # of saved processes = 0."));
}

TEST_F(SaveProcessMetricsTest, DataFileWithTheBlockParsesAsXml) {
    if (std::system("command -v xmllint > /dev/null") != 0) GTEST_SKIP() << "xmllint missing";
    ProcessRecord* r = proctest::NewRecord();
    FillDistinct(*r);
    addNodeToHashTable(DataCollectorTestAccess::FinalPidTable(*collector), r->pid, r);
    AddRecord(DataCollectorTestAccess::FinalPidTable(*collector), 7, "(a) <b> (c)");
    // What any user can put into its own process's texts, and no character
    // of XML: control bytes, broken UTF-8, a character cut by the width.
    ProcessRecord* hostile = proctest::NewRecord();
    hostile->pid = 8;
    std::strcpy(hostile->comm, "(a\x01\x1B[0m)");
    std::strcpy(hostile->cmdline, "x \x7F\x08\xC3 \xFF\xFE \xE2\x82");
    std::strcpy(hostile->exe, "/tmp/\xED\xA0\x80");
    std::strcpy(hostile->cgroup, "/\x0C");
    addNodeToHashTable(DataCollectorTestAccess::FinalPidTable(*collector), hostile->pid, hostile);
    DataCollectorTestAccess::SaveProcessMetrics(*collector);
    DataCollectorTestAccess::SaveProcessMetrics(*collector);
    ASSERT_NE(collector->DataFile(), nullptr);
    collector->CloseDataFile();
    EXPECT_TRUE(LogHas(logFile, "Saving process metrics. # of saved processes = 3."));
    EXPECT_TRUE(LogHas(logFile, "Saving process metrics. # of saved processes = 0."));

    const std::vector<std::string> files = DataFiles(params["pathToData"]);
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadFile(files[0]);
    // Text mode on disk: every line feed of the block is CR LF.
    EXPECT_NE(text.find("\r\n\r\n\t<AIP>\r\n\t<AIPINFO AIP_0 = \"4242\""), std::string::npos);
    EXPECT_NE(text.find("AIP_3 = \"(a) &lt;b&gt; (c)\""), std::string::npos);
    EXPECT_NE(text.find("AIP_3 = \"(a??[0m)\""), std::string::npos);
    EXPECT_NE(text.find("AIP_27 = \"x \x7F?? ?? ??\""), std::string::npos);
    EXPECT_NE(text.find("AIP_30 = \"/tmp/???\""), std::string::npos);
    EXPECT_NE(text.find("AIP_32 = \"/?\""), std::string::npos);
    EXPECT_NE(text.find("\r\n\t</AIP>\r\n\r\n</RAZuzid>"), std::string::npos);
    EXPECT_EQ(std::system(("xmllint --noout '" + files[0] + "'").c_str()), 0);
}

TEST(NetNamespaceMembersTest, UnknownToolsRunNothing) {
    ScriptedCollector c;
    // Before the tool search every path is empty.
    DataCollectorTestAccess::GetHostNetNamespace(*c);
    EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), -1);
    EXPECT_TRUE(DataCollectorTestAccess::GetNetNamespaces(*c).empty());
    EXPECT_TRUE(c.runner.calls.empty());

    c.ReadHostNetNamespace("4026531840");
    ASSERT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), 4026531840LL);
    c.FindTools({{"nsenter", "/usr/bin/nsenter"}});
    const size_t searchLines = c.Log().size();
    DataCollectorTestAccess::GetHostNetNamespace(*c);
    EXPECT_EQ(DataCollectorTestAccess::HostNetNamespace(*c), -1);
    EXPECT_TRUE(DataCollectorTestAccess::GetNetNamespaces(*c).empty());
    c.FindTools({{"lsns", "/usr/bin/lsns"}});
    EXPECT_TRUE(DataCollectorTestAccess::GetNetNamespaces(*c).empty());
    // Nothing was run: no command line in the log.
    EXPECT_TRUE(c.runner.calls.empty());
    const std::vector<std::string> log = c.Log();
    for (size_t i = searchLines; i < log.size(); ++i) EXPECT_EQ(log[i].find("lsns"), std::string::npos) << log[i];
}

}  // namespace
