// System metrics end to end: a collector against the test target (this
// machine through the real sshd and plink), driven through its cycles with
// the test clock, compared with what this machine's own /proc says.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector_fixture.h"
#include "datacollector.h"
#include "multiplefileaccess.h"
#include "test_target.h"
#include "util.h"

namespace {

const char kInitialStamp[] = "0001-01-01 00:00:00.000000";

std::vector<std::string> Lines(const std::string& text, const std::string& separator = "\n") {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Plain files of folder whose names end with suffix, sorted.
std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- this machine

struct LocalInterface {
    std::string name;
    uint64_t rxBytes, rxPackets, txBytes, txPackets;
};

// /proc/net/dev read here, the loopback left out, cut at the last colon.
std::vector<LocalInterface> LocalInterfaces() {
    std::vector<LocalInterface> result;
    for (const std::string& line : Lines(ReadFile("/proc/net/dev"))) {
        const size_t colon = line.rfind(':');
        if (colon == std::string::npos) continue;
        const std::vector<std::string> numbers = Words(line.substr(colon + 1));
        std::vector<std::string> name = Words(line.substr(0, colon));
        if (numbers.size() < 10 || name.size() != 1 || name[0] == "lo") continue;
        result.push_back({name[0], std::stoull(numbers[0]), std::stoull(numbers[1]), std::stoull(numbers[8]),
                          std::stoull(numbers[9])});
    }
    return result;
}

std::vector<std::string> LocalDisks() {
    std::vector<std::string> names;
    for (const std::string& line : Lines(ReadFile("/proc/diskstats"))) {
        if (line.find("ram") != std::string::npos || line.find("loop") != std::string::npos) continue;
        const std::vector<std::string> words = Words(line);
        if (words.size() >= 3) names.push_back(words[2]);
    }
    return names;
}

uint64_t LocalMemTotal() {
    for (const std::string& line : Lines(ReadFile("/proc/meminfo"))) {
        const std::vector<std::string> words = Words(line);
        if (words.size() >= 2 && words[0] == "MemTotal:") return std::stoull(words[1]);
    }
    return 0;
}

// The aggregate cpu line sums the cpuN lines.
int LocalCpuCount() {
    int count = 0;
    for (const std::string& line : Lines(ReadFile("/proc/stat"))) {
        if (line.size() > 3 && line.compare(0, 3, "cpu") == 0 && std::isdigit(static_cast<unsigned char>(line[3]))) {
            ++count;
        }
    }
    return count;
}

std::vector<std::string> Names(const std::vector<LocalInterface>& interfaces) {
    std::vector<std::string> names;
    for (const LocalInterface& n : interfaces) names.push_back(n.name);
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Other tests may add or remove devices (veth pairs of their namespaces)
// while a cycle runs: every device present both before and after it must be
// reported, and nothing that was present neither time.
void ExpectDevices(const std::vector<std::string>& reported, const std::vector<std::string>& before,
                   const std::vector<std::string>& after) {
    for (const std::string& name : before) {
        if (Contains(after, name)) {
            EXPECT_TRUE(Contains(reported, name)) << name << " is missing";
        }
    }
    for (const std::string& name : reported) {
        EXPECT_TRUE(Contains(before, name) || Contains(after, name)) << name << " is no device here";
    }
}

// ---------------------------------------------------------------- data files

using Element = std::map<std::string, std::string>;

struct ElementKind {
    const char* name;
    const char* prefix;
    int attributes;
};

const ElementKind kKinds[] = {
    {"DAISINFO", "DAIS_", 12},    {"DAISMINFO", "DAISM_", 37}, {"DAISDINFO", "DAISD_", 15},
    {"AISNETDIFF", "AISNET_", 7}, {"AISNUINFO", "AISNU_", 6},
};

// The elements of one data file by name. Every element of the system
// metrics must have exactly its attributes, in order, with the layout
// "\t<NAME A_1 = "v" ... ></NAME>" on a line of its own.
struct DataFile {
    std::string text;
    std::map<std::string, std::vector<Element>> elements;
    std::vector<std::string> layoutErrors;

    explicit DataFile(const std::string& path) : text(ReadFile(path)) {
        for (const ElementKind& kind : kKinds) {
            std::string pattern = std::string("\t<") + kind.name + " ";
            for (int i = 1; i <= kind.attributes; ++i) pattern += kind.prefix + std::to_string(i) + " = \"([^\"]*)\" ";
            pattern += std::string("></") + kind.name + ">";
            const std::regex layout(pattern);
            const std::string start = std::string("\t<") + kind.name + " ";
            for (const std::string& line : Lines(text, "\r\n")) {
                if (line.compare(0, start.size(), start) != 0) continue;
                std::smatch match;
                if (!std::regex_match(line, match, layout)) {
                    layoutErrors.push_back(line);
                    continue;
                }
                Element element;
                for (int i = 1; i <= kind.attributes; ++i) element[kind.prefix + std::to_string(i)] = match[i];
                elements[kind.name].push_back(element);
            }
        }
    }
    const std::vector<Element>& Of(const std::string& name) { return elements[name]; }
};

bool XmlLintAccepts(const std::string& path, std::string* errors) {
    const CapturedRun run = RunCaptured({"xmllint", "--noout", path});
    *errors = run.err;
    return run.exitCode == 0;
}

uint64_t Number(const Element& e, const std::string& attribute) { return std::stoull(e.at(attribute)); }

// Milliseconds of the log line's time stamp ("%Y-%m-%d %H:%M:%S.mmm").
int64_t LogLineMs(const std::string& line) {
    std::tm tm = {};
    if (!strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return -1;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + std::stoi(line.substr(20, 3));
}

// ---------------------------------------------------------------- the fixture

class SystemMetricsE2ETest : public TargetSuite, public ::testing::WithParamInterface<Login> {
protected:
    void TearDown() override { c_.reset(); }

    std::string User() const { return target_->Get(GetParam() == Login::Root ? "ROOT_USER" : "USER"); }
    std::string Password() const { return target_->Get(GetParam() == Login::Root ? "ROOT_PASSWORD" : "USER_PASSWORD"); }
    std::string DataDir() const { return c_->DataDir(); }
    std::string ArchiveDir() const { return c_->ArchiveDir() + "/"; }
    std::string LogPath() const { return c_->LogFile(); }

    DataCollector& MakeCollector(const std::string& password) {
        c_.reset(new TargetCollector(*target_, GetParam(), kSystemKey));
        c_->Set("password", password);
        EXPECT_TRUE(c_->Create());
        return **c_;
    }

    std::vector<std::string> LogLines() const { return Lines(ReadFile(LogPath()), "\r\n"); }
    int LogCount(const std::string& text) const {
        int count = 0;
        for (const std::string& line : LogLines()) count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    // One cycle at the time the next system sample is due, so that every
    // cycle of a test is one minute of the collector's clock after the last.
    int64_t CycleAtNextSample(DataCollector& collector) {
        const int64_t real = GetCurrentTimeSec() - c_->clock.Offset();
        // Never back: a clock set back makes every event due at once.
        const int64_t at = std::max(collector.EventTable().at("perf_metric_collection").next + 1, GetCurrentTimeSec());
        c_->clock.Set(at - real);
        return collector.CollectAndSaveData();
    }

    static constexpr const char* kSystemKey = "e2esys";
    std::unique_ptr<TargetCollector> c_;
};

TEST_P(SystemMetricsE2ETest, FirstCycleFiveMinutesAndTheArchive) {
    DataCollector& collector = MakeCollector(Password());
    ASSERT_TRUE(collector.Initialization());
    ASSERT_FALSE(collector.CheckStopFlag()) << ReadFile(LogPath());
    // A few seconds of CPU time between the baseline and the first sample.
    std::this_thread::sleep_for(std::chrono::seconds(4));

    // The first cycle as if it came a second after the event table was
    // built, however long Initialization took, so that the archive step is
    // due exactly at the fifth minute after it.
    const ScheduleEntry compress = collector.EventTable().at("compress_files");
    const int64_t firstOffset = compress.next - compress.period + 1 - GetCurrentTimeSec();
    c_->clock.Set(firstOffset);
    const std::vector<LocalInterface> before = LocalInterfaces();
    const std::vector<std::string> disksBefore = LocalDisks();
    collector.CollectAndSaveData();
    const std::vector<LocalInterface> after = LocalInterfaces();
    const std::vector<std::string> disksAfter = LocalDisks();

    const std::vector<std::string> firstFiles = FilesEndingWith(DataDir(), ".xml");
    ASSERT_EQ(firstFiles.size(), 1u) << ReadFile(LogPath());
    const std::string firstPath = DataDir() + "/" + firstFiles[0];
    std::string lint;
    EXPECT_TRUE(XmlLintAccepts(firstPath, &lint)) << lint;
    DataFile first(firstPath);
    EXPECT_TRUE(first.layoutErrors.empty()) << first.layoutErrors[0];

    // One record: the interval from the baseline of Initialization.
    ASSERT_EQ(first.Of("DAISINFO").size(), 1u);
    ASSERT_EQ(first.Of("DAISMINFO").size(), 1u);
    const Element& cpu = first.Of("DAISINFO")[0];
    const Element& memory = first.Of("DAISMINFO")[0];
    uint64_t ticks = 0;
    for (int i = 1; i <= 9; ++i) ticks += Number(cpu, "DAIS_" + std::to_string(i));
    // The real time between the two /proc/stat reads: each follows its log
    // line by one client run; the log's clock moved by the offset between.
    std::vector<int64_t> cpuReads;
    for (const std::string& line : LogLines()) {
        if (line.find("Getting CPU metrics.") != std::string::npos) cpuReads.push_back(LogLineMs(line));
    }
    ASSERT_EQ(cpuReads.size(), 2u);
    const double seconds = (cpuReads[1] - cpuReads[0] - firstOffset * 1000) / 1000.0;
    const double expected = seconds * LocalCpuCount() * static_cast<double>(::sysconf(_SC_CLK_TCK));
    EXPECT_NEAR(static_cast<double>(ticks), expected, expected * 0.10);

    const uint64_t memTotal = LocalMemTotal();
    EXPECT_EQ(Number(cpu, "DAIS_10"), memTotal);
    EXPECT_EQ(Number(memory, "DAISM_1"), memTotal);
    EXPECT_LE(Number(memory, "DAISM_2"), memTotal);
    EXPECT_EQ(cpu.at("DAIS_11"), kInitialStamp);
    EXPECT_EQ(memory.at("DAISM_35"), kInitialStamp);
    EXPECT_EQ(memory.at("DAISM_36"), cpu.at("DAIS_12"));

    // The first save is hourly: every disk and every interface but lo.
    std::vector<std::string> disks;
    for (const Element& d : first.Of("DAISDINFO")) {
        disks.push_back(d.at("DAISD_15"));
        EXPECT_EQ(d.at("DAISD_13"), kInitialStamp);
        EXPECT_EQ(d.at("DAISD_14"), cpu.at("DAIS_12"));
    }
    ExpectDevices(disks, disksBefore, disksAfter);
    std::vector<std::string> interfaces;
    for (const Element& n : first.Of("AISNETDIFF")) {
        interfaces.push_back(n.at("AISNET_1"));
        EXPECT_EQ(n.at("AISNET_6"), kInitialStamp);
    }
    EXPECT_FALSE(Contains(interfaces, "lo"));
    ExpectDevices(interfaces, Names(before), Names(after));

    // Absolute counters read during the save: between the readings here.
    std::vector<std::string> usageNames;
    for (const Element& usage : first.Of("AISNUINFO")) {
        const std::string name = usage.at("AISNU_1");
        SCOPED_TRACE(name);
        usageNames.push_back(name);
        EXPECT_TRUE(std::regex_match(usage.at("AISNU_6"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,6})")));
        const auto low =
            std::find_if(before.begin(), before.end(), [&](const LocalInterface& n) { return n.name == name; });
        const auto high =
            std::find_if(after.begin(), after.end(), [&](const LocalInterface& n) { return n.name == name; });
        if (low == before.end() || high == after.end()) continue;
        const uint64_t read[4] = {Number(usage, "AISNU_2"), Number(usage, "AISNU_3"), Number(usage, "AISNU_4"),
                                  Number(usage, "AISNU_5")};
        const uint64_t lows[4] = {low->rxBytes, low->rxPackets, low->txBytes, low->txPackets};
        const uint64_t highs[4] = {high->rxBytes, high->rxPackets, high->txBytes, high->txPackets};
        for (int k = 0; k < 4; ++k) {
            EXPECT_GE(read[k], lows[k]) << "AISNU_" << k + 2;
            EXPECT_LE(read[k], highs[k]) << "AISNU_" << k + 2;
        }
    }
    ExpectDevices(usageNames, Names(before), Names(after));

    // Five one-minute cycles: the fifth is the next save, after the archive
    // step packed the first cycle's file.
    for (int minute = 1; minute <= 4; ++minute) {
        CycleAtNextSample(collector);
        EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(collector), static_cast<uint32_t>(minute));
        EXPECT_EQ(FilesEndingWith(DataDir(), ".xml"), firstFiles) << "minute " << minute;
    }
    CycleAtNextSample(collector);

    const std::vector<std::string> archives = FilesEndingWith(ArchiveDir(), ".tgz");
    ASSERT_EQ(archives.size(), 1u) << ReadFile(LogPath());
    const CapturedRun listing = RunCaptured({"bsdtar", "-tzf", ArchiveDir() + archives[0]});
    EXPECT_EQ(listing.out, firstFiles[0] + "\n") << listing.err;

    const std::vector<std::string> nextFiles = FilesEndingWith(DataDir(), ".xml");
    ASSERT_EQ(nextFiles.size(), 1u);
    EXPECT_NE(nextFiles[0], firstFiles[0]);
    const std::string nextPath = DataDir() + "/" + nextFiles[0];
    EXPECT_TRUE(XmlLintAccepts(nextPath, &lint)) << lint;
    DataFile next(nextPath);
    EXPECT_TRUE(next.layoutErrors.empty()) << next.layoutErrors[0];
    ASSERT_EQ(next.Of("DAISINFO").size(), 5u);
    ASSERT_EQ(next.Of("DAISMINFO").size(), 5u);
    // Each record points back at the one before, across the two saves.
    std::string previousStamp = cpu.at("DAIS_12");
    for (const Element& record : next.Of("DAISINFO")) {
        EXPECT_EQ(record.at("DAIS_11"), previousStamp);
        EXPECT_EQ(Number(record, "DAIS_10"), memTotal);
        previousStamp = record.at("DAIS_12");
    }
    // Not hourly: only entries that moved sectors or bytes.
    for (const Element& d : next.Of("DAISDINFO")) {
        EXPECT_TRUE(Number(d, "DAISD_4") != 0 || Number(d, "DAISD_8") != 0) << d.at("DAISD_15");
    }
    for (const Element& n : next.Of("AISNETDIFF")) {
        EXPECT_TRUE(Number(n, "AISNET_2") != 0 || Number(n, "AISNET_4") != 0) << n.at("AISNET_1");
    }
    std::vector<std::string> nextUsage;
    for (const Element& usage : next.Of("AISNUINFO")) nextUsage.push_back(usage.at("AISNU_1"));
    ExpectDevices(nextUsage, Names(after), Names(LocalInterfaces()));
}

TEST_P(SystemMetricsE2ETest, RefusedLoginStopsTheCollectorUntilTheFlagIsCleared) {
    DataCollector& collector = MakeCollector(Password() + "x");
    ASSERT_TRUE(collector.Initialization());
    // The login was refused before the first sample: that read was never
    // made, so nothing failed and nothing stops yet.
    EXPECT_EQ(LogCount("Getting CPU metrics failed."), 0);
    EXPECT_FALSE(collector.CheckStopFlag());

    // The next call takes the missing sample first; refused again, it stops
    // the collector.
    for (int call = 1; call <= 2; ++call) {
        EXPECT_EQ(CycleAtNextSample(collector), 300);
        EXPECT_EQ(LogCount("The function is stopped."), call);
    }
    EXPECT_EQ(LogCount("Getting CPU metrics failed."), 1);
    EXPECT_GE(LogCount("Error message = "), 1) << ReadFile(LogPath());
    EXPECT_EQ(LogCount("Getting memory metrics."), 0);
    EXPECT_TRUE(collector.CheckStopFlag());
    EXPECT_TRUE(FilesEndingWith(DataDir(), ".xml").empty());
    // The initialisation's, not started, and the next call's: no later call
    // took a sample.
    EXPECT_EQ(LogCount("Getting CPU metrics."), 2);

    // The host mends the password and clears the flag: collection resumes.
    collector.SetParamIfChanged(target_->Get("ADDRESS"), User(), Password(), kSystemKey);
    collector.SetStopFlag(false);
    EXPECT_NE(CycleAtNextSample(collector), 300);
    EXPECT_EQ(LogCount("Getting CPU metrics failed."), 1);
    // The missing first sample, then the cycle's own.
    EXPECT_EQ(LogCount("Getting memory metrics."), 2);
    const std::vector<std::string> files = FilesEndingWith(DataDir(), ".xml");
    ASSERT_EQ(files.size(), 1u);
    DataFile data(DataDir() + "/" + files[0]);
    EXPECT_EQ(data.Of("DAISINFO").size(), 1u);
    EXPECT_EQ(Number(data.Of("DAISINFO")[0], "DAIS_10"), LocalMemTotal());
}

INSTANTIATE_TEST_SUITE_P(Users, SystemMetricsE2ETest, ::testing::Values(Login::Root, Login::Unprivileged),
                         [](const ::testing::TestParamInfo<Login>& info) {
                             return std::string(LoginName(info.param));
                         });

// Cases of the cycle around the system metrics that need no second user.
class SystemMetricsCycleE2ETest : public SystemMetricsE2ETest {};

TEST_P(SystemMetricsCycleE2ETest, TwelveCollectionsWithoutASaveDropTheRecords) {
    DataCollector& collector = MakeCollector(Password());
    ASSERT_TRUE(collector.Initialization());
    ScheduleAt(collector, "perf_metric_save", INT64_MAX / 2);
    for (int collection = 1; collection <= 12; ++collection) {
        CycleAtNextSample(collector);
        EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(collector), static_cast<uint32_t>(collection % 12))
            << collection;
    }

    // A save right after them writes no record, and still the counters.
    ScheduleAt(collector, "perf_metric_save", 0);
    ScheduleAt(collector, "perf_metric_collection", INT64_MAX / 2);
    const std::vector<std::string> earlier = FilesEndingWith(DataDir(), ".xml");
    const std::vector<std::string> before = Names(LocalInterfaces());
    collector.CollectAndSaveData();
    const std::vector<std::string> after = Names(LocalInterfaces());
    std::vector<std::string> files = FilesEndingWith(DataDir(), ".xml");
    std::vector<std::string> fresh;
    std::set_difference(files.begin(), files.end(), earlier.begin(), earlier.end(), std::back_inserter(fresh));
    ASSERT_EQ(fresh.size(), 1u);
    DataFile data(DataDir() + "/" + fresh[0]);
    EXPECT_EQ(data.Of("DAISINFO").size(), 0u);
    EXPECT_EQ(data.Of("DAISDINFO").size(), 0u);
    std::vector<std::string> usage;
    for (const Element& e : data.Of("AISNUINFO")) usage.push_back(e.at("AISNU_1"));
    ExpectDevices(usage, before, after);
    EXPECT_FALSE(usage.empty());
}

TEST_P(SystemMetricsCycleE2ETest, ASaveIsHourlyFrom3600SecondsAfterTheLastHourlyOne) {
    DataCollector& collector = MakeCollector(Password());
    ASSERT_TRUE(collector.Initialization());
    // Each cycle samples the machine and saves that one record, nothing else.
    auto sampleAndSave = [&](int64_t at) {
        OnlyDue(collector, {"perf_metric_collection", "perf_metric_save"}, INT64_MAX / 2);
        // Stay clear of a second boundary between here and the cycle's clock.
        while (GetCurrentTimeMs() % 1000 > 300) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t real = GetCurrentTimeSec() - c_->clock.Offset();
        c_->clock.Set(at - real);
        collector.CollectAndSaveData();
    };
    // The first save is hourly: none was before it.
    const int64_t first = GetCurrentTimeSec() + 10;
    sampleAndSave(first);
    ASSERT_EQ(DataCollectorTestAccess::LastHourlySave(collector), first);

    struct Case {
        int64_t sinceLastHourly;
        bool hourly;
    } cases[] = {{3599, false}, {3600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinceLastHourly);
        for (const std::string& name : FilesEndingWith(DataDir(), ".xml"))
            std::remove((DataDir() + "/" + name).c_str());
        const int64_t now = first + c.sinceLastHourly;
        sampleAndSave(now);

        EXPECT_EQ(DataCollectorTestAccess::LastHourlySave(collector), c.hourly ? now : first);
        EXPECT_EQ(DataCollectorTestAccess::IntervalRecordCount(collector), 0u) << "the record was saved";
        const SysInfo& record = DataCollectorTestAccess::IntervalRecord(collector, 0);
        EXPECT_EQ(record.timestamp, std::string(DataCollectorTestAccess::LastSystemSaveTime(collector)));
        // An hourly save writes every disk, another one those that moved.
        size_t written = 0;
        for (uint32_t i = 0; i < record.diskCount; ++i) {
            const bool moved = record.disks[i].sectorsRead != 0 || record.disks[i].sectorsWritten != 0;
            written += c.hourly || moved ? 1 : 0;
        }
        const std::vector<std::string> files = FilesEndingWith(DataDir(), ".xml");
        ASSERT_FALSE(files.empty());
        DataFile data(DataDir() + "/" + files.back());
        EXPECT_EQ(data.Of("DAISDINFO").size(), written);
    }
}

INSTANTIATE_TEST_SUITE_P(Root, SystemMetricsCycleE2ETest, ::testing::Values(Login::Root),
                         [](const ::testing::TestParamInfo<Login>& info) {
                             return std::string(LoginName(info.param));
                         });

}  // namespace
