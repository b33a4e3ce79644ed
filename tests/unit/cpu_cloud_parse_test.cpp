// /proc/cpuinfo, its topology lines and the cloud metadata script: parsers
// on captured listings, and the script itself run by bash against the test
// target's fake curl (which never opens a socket).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "collectors/cpu_cloud.h"
#include "test_support.h"
#include "util.h"

namespace {

std::vector<std::string> Lines(const std::string& fixture) { return ReadAllLines(FixturePath(fixture), 40000); }

TEST(CpuInfoTest, IntelTwoProcessorsDescribeTheLastOne) {
    CpuInfoRecord r;
    ParseCpuInfo(Lines("ubuntu22.04-5.15/proc/cpuinfo"), r);
    EXPECT_EQ(r.model, 85);
    EXPECT_STREQ(r.modelName, "Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz");
    EXPECT_FLOAT_EQ(r.cpuMhz, 2400.012f);  // the second processor's
    EXPECT_STREQ(r.cacheSize, "28160 KB");
    // The vmx flags line follows the flags line and contains "flags".
    EXPECT_STREQ(r.flags,
                 "vnmi preemption_timer invvpid ept_x_only ept_ad flexpriority tsc_offset vtpr mtf vapic ept "
                 "vpid unrestricted_guest");
    EXPECT_FLOAT_EQ(r.bogomips, 4788.74f);
    EXPECT_STREQ(r.vendorId, "GenuineIntel");
    EXPECT_EQ(r.cpuFamily, 6);
}

TEST(CpuInfoTest, HexModelAndEmptyFlags) {
    CpuInfoRecord r;
    std::strcpy(r.flags, "stale");
    ParseCpuInfo(Lines("centos7-3.10/proc/cpuinfo"), r);
    EXPECT_EQ(r.model, 0x31);
    EXPECT_EQ(r.cpuFamily, 23);
    EXPECT_STREQ(r.modelName, "AMD EPYC 7542 32-Core Processor");
    EXPECT_STREQ(r.cacheSize, "512 KB");
    EXPECT_STREQ(r.flags, "");  // "flags :" has one piece: ignored, and the record was cleared
}

TEST(CpuInfoTest, ArmListingIsCaseSensitive) {
    CpuInfoRecord r;
    ParseCpuInfo(Lines("raspbian11-arm-5.15/proc/cpuinfo"), r);
    EXPECT_EQ(r.bogomips, 0.0f);  // "BogoMIPS"
    EXPECT_STREQ(r.modelName, "");
    EXPECT_EQ(r.model, 0);  // "Model"
    EXPECT_STREQ(r.vendorId, "");
}

TEST(CpuInfoTest, ColonsAndLimits) {
    CpuInfoRecord r;
    const std::string longFlags(600, 'f');
    const std::string longVendor(200, 'v');
    ParseCpuInfo({"model name\t: Vendor: CPU at 2.40GHz::x:", "flags\t\t: " + longFlags, "vendor_id\t: " + longVendor,
                  "cpu MHz\t\t: fast", "model\t\t: 010", "no colon here", "cpu family\t:"},
                 r);
    // Runs of colons shrink to one and the trailing one is lost.
    EXPECT_STREQ(r.modelName, "Vendor: CPU at 2.40GHz:x");
    EXPECT_EQ(std::strlen(r.flags), 511u);
    EXPECT_EQ(std::strlen(r.vendorId), 127u);
    EXPECT_EQ(r.cpuMhz, 0.0f);
    EXPECT_EQ(r.model, 8);  // base 0: a leading zero is octal
    EXPECT_EQ(r.cpuFamily, 0);

    CpuInfoRecord plain;
    ParseCpuInfo({"model name\t: Vendor CPU at 2.40GHz"}, plain);
    EXPECT_STREQ(plain.modelName, "Vendor CPU at 2.40GHz");

    // The 127 bytes kept end between characters, never inside one.
    CpuInfoRecord wide;
    const std::string name = std::string(125, 'n') + "\xE2\x84\xA2 rest";
    ParseCpuInfo({"model name\t: " + name}, wide);
    EXPECT_EQ(std::string(wide.modelName), std::string(125, 'n'));
}

TEST(CpuTopologyTest, BlocksFromTheFilteredListing) {
    // What egrep "core|physical id|processor|siblings" leaves of the listing,
    // plus a stray line before the first block.
    std::vector<std::string> lines = {"core id\t\t: 7",  "processor\t: 0",   "physical id\t: 0",
                                      "siblings\t: 2",   "core id\t\t: 0",   "cpu cores\t: 1",
                                      "processor\t: 1",  "physical id\t: 1", "flags\t\t: fpu perfctr_core",
                                      "core id\t\t: 0x1"};
    std::string problem;
    const std::vector<CpuTopology> cpus = ParseCpuTopology(lines, problem);
    ASSERT_EQ(cpus.size(), 2u);
    EXPECT_EQ(cpus[0].processor, 0);
    EXPECT_EQ(cpus[0].physicalId, 0);
    EXPECT_EQ(cpus[0].siblings, 2);
    EXPECT_EQ(cpus[0].coreId, 0);
    EXPECT_EQ(cpus[0].cpuCores, 1);
    EXPECT_EQ(cpus[1].processor, 1);
    EXPECT_EQ(cpus[1].physicalId, 1);
    EXPECT_EQ(cpus[1].siblings, -1);  // missing from its block
    EXPECT_EQ(cpus[1].coreId, 1);
    EXPECT_EQ(cpus[1].cpuCores, -1);
    EXPECT_EQ(problem, "");
}

TEST(CpuTopologyTest, LastLineWithoutValueIsRemembered) {
    std::string problem;
    const std::vector<CpuTopology> cpus =
        ParseCpuTopology({"processor\t: 3", "siblings\t:", "core id\t\t:", "cpu cores\t: 4"}, problem);
    ASSERT_EQ(cpus.size(), 1u);
    EXPECT_EQ(cpus[0].processor, 3);
    EXPECT_EQ(cpus[0].cpuCores, 4);
    EXPECT_EQ(problem, "No. of elements < 2. Line = core id\t\t:");

    EXPECT_TRUE(ParseCpuTopology({}, problem).empty());
    EXPECT_EQ(problem, "");
}

struct CloudCase {
    const char* variant;
    const char* attributes;
};

// The identity document with its blanks dropped and its quotes kept.
const char kAwsDocument[] =
    "{\"accountId\":\"123456789012\",\"architecture\":\"x86_64\",\"availabilityZone\":\"eu-central-1a\","
    "\"imageId\":\"ami-0abcdef1234567890\",\"instanceId\":\"i-0123456789abcdef0\",\"instanceType\":\"t3.medium\","
    "\"privateIp\":\"10.0.0.10\",\"region\":\"eu-central-1\",\"version\":\"2017-09-30\"}";

TEST(CloudInfoTest, AttributesOfEachProvider) {
    const std::string awsInfo = std::string("AISCLOUD_6 = '") + kAwsDocument + "' ";
    const CloudCase cases[] = {
        {"none", ""},
        {"aws-unauthorized", "AISCLOUD_1 = \"AWS\" "},
        {"aws",
         "AISCLOUD_1 = \"AWS\" AISCLOUD_2 = \"i-0123456789abcdef0\" AISCLOUD_3 = \"t3.medium\" "
         "AISCLOUD_4 = \"203.0.113.10\" AISCLOUD_7 = \"123456789012\" "},
        // No public address: the key stands alone and is skipped.
        {"aws-v1",
         "AISCLOUD_1 = \"AWS\" AISCLOUD_2 = \"i-0123456789abcdef0\" AISCLOUD_3 = \"t3.medium\" "
         "AISCLOUD_7 = \"123456789012\" "},
        {"azure",
         "AISCLOUD_1 = \"Azure\" AISCLOUD_2 = \"02aab8a4-74ef-476e-8182-f6d2ba4166a6\" "
         "AISCLOUD_3 = \"Standard_D2s_v3\" AISCLOUD_4 = \"203.0.113.30\" "
         "AISCLOUD_7 = \"8d10da13-8125-4ba9-a717-bf7490507b3d\" "},
    };
    for (const CloudCase& c : cases) {
        std::string attributes = ParseCloudInfoAttributes(Lines(std::string("inventory/cloud/") + c.variant + ".txt"));
        // The document is checked apart; here only what surrounds it.
        const size_t info = attributes.find("AISCLOUD_6 = '");
        if (info != std::string::npos) {
            const size_t end = attributes.find("' ", info);
            ASSERT_NE(end, std::string::npos) << c.variant;
            if (std::string(c.variant).rfind("aws", 0) == 0) {
                EXPECT_EQ(attributes.substr(info, end + 2 - info), awsInfo) << c.variant;
            }
            attributes.erase(info, end + 2 - info);
        }
        EXPECT_EQ(attributes, c.attributes) << c.variant;
    }
}

TEST(CloudInfoTest, GoogleDropsTheSshKeys) {
    const std::string attributes = ParseCloudInfoAttributes(Lines("inventory/cloud/gcp.txt"));
    EXPECT_EQ(attributes.find("sshKeys"), std::string::npos);
    EXPECT_NE(attributes.find("AISCLOUD_6 = '{\"attributes\":,\"cpuPlatform\":\"IntelBroadwell\","), std::string::npos);
    EXPECT_EQ(attributes.find("AISCLOUD_1 = \"GCP\" AISCLOUD_2 = \"4520031799277581759\" "
                              "AISCLOUD_3 = \"projects/123456789012/machineTypes/e2-medium\" "
                              "AISCLOUD_4 = \"203.0.113.20\" AISCLOUD_7 = \"123456789012\" AISCLOUD_6 = '"),
              0u);
}

TEST(CloudInfoTest, ARepeatedKeyWritesItsAttributeOnce) {
    const std::string attributes =
        ParseCloudInfoAttributes({"Provider: Azure", "InstanceId: a", "InstanceCloudInfo: {}", "InstanceId: b",
                                  "Provider: AWS", "InstanceCloudInfo: {\"x\":1}", "AccountId: 7"});
    EXPECT_EQ(attributes, "AISCLOUD_1 = \"Azure\" AISCLOUD_2 = \"a\" AISCLOUD_6 = '{}' AISCLOUD_7 = \"7\" ");
}

TEST(CloudInfoTest, EscapingInsideValues) {
    const std::string attributes = ParseCloudInfoAttributes({"Provider: A&B", "InstanceType: m5 large",
                                                             "InstanceCloudInfo: {\"name\": \"it's <x> & y\"}",
                                                             "AwsZone: eu-1a", "AWS Instance Id = i-1", "Provider:"});
    EXPECT_EQ(attributes,
              "AISCLOUD_1 = \"A&amp;B\" AISCLOUD_3 = \"m5\" "
              "AISCLOUD_6 = '{\"name\":\"it&apos;s&lt;x&gt;&amp;y\"}' ");
}

TEST(CloudScriptTest, IsOneCommandLineForTheClient) {
    const std::string script = GetCloudMetadataScript();
    EXPECT_EQ(script.find('\n'), std::string::npos);
    EXPECT_EQ(script.find('\t'), std::string::npos);
    // Every double quote doubled, and no backslash before one: the C
    // runtime of the SSH client would read it as an escape.
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '"') continue;
        ASSERT_LT(i + 1, script.size());
        EXPECT_EQ(script[i + 1], '"') << script.substr(i, 40);
        EXPECT_FALSE(i > 0 && script[i - 1] == '\\') << script.substr(i - 10, 40);
        ++i;
    }
    EXPECT_NE(script.find("http://169.254.169.254"), std::string::npos);
}

const std::string kFakes = std::string(LA_FIXTURES_DIR) + "/../e2e/target/fakes";

// The script file as the remote shell receives it: the doubled quotes
// single again.
std::string WriteCloudScript(TempDir& dir) {
    std::string script;
    const std::string doubled = GetCloudMetadataScript();
    for (size_t i = 0; i < doubled.size(); ++i) {
        script += doubled[i];
        if (doubled[i] == '"') ++i;
    }
    return dir.Write("cloud.sh", script);
}

// The script as the remote shell receives it, run by bash with the fake
// curl of the test target first on PATH: the output of each variant.
TEST(CloudScriptTest, OutputAgainstTheFakeMetadataService) {
    const std::string fakes = kFakes;
    if (!Exists(fakes + "/curl") || !Exists("/bin/bash")) GTEST_SKIP() << "no fake curl or bash";
    TempDir dir;
    const std::string scriptFile = WriteCloudScript(dir);
    struct Case {
        std::string variant, environment, expected;
    } cases[] = {
        {"none", "", "none"},
        {"aws", "", "aws"},
        {"aws-v1", "", "aws-v1"},
        {"gcp", "", "gcp"},
        {"azure", "", "azure"},
        // Error pages with a body from whatever answers at the address are
        // no cloud, and a proxy from the environment is never asked.
        {"forbidden", "", "none"},
        {"azure", "http_proxy=http://127.0.0.1:3128 HTTP_PROXY=http://127.0.0.1:3128", "azure"},
        {"gcp", "http_proxy=http://127.0.0.1:3128", "gcp"},
        // Answers holding line feeds print them as blanks.
        {"aws-linefeeds", "", "aws-linefeeds"},
        {"gcp-linefeeds", "", "gcp-linefeeds"},
        {"azure-linefeeds", "", "azure-linefeeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant + " " + c.environment);
        const std::string out = dir.path + "/" + c.variant + ".out";
        const std::string cmd = "env PATH='" + fakes + "':/usr/bin:/bin " + c.environment +
                                " LA_FAKE_CURL_VARIANT=" + c.variant + " bash '" + scriptFile + "' >'" + out +
                                "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(ReadFile(out), ReadFile(FixturePath("inventory/cloud/" + c.expected + ".txt")));
    }
}

// A line feed in an answer of the service must not start a line of its
// own: the keys it forges would stand before the genuine ones, and the
// element keeps the first value of each key.
TEST(CloudScriptTest, LineFeedsInAnswersForgeNoKey) {
    if (!Exists(kFakes + "/curl") || !Exists("/bin/bash")) GTEST_SKIP() << "no fake curl or bash";
    TempDir dir;
    const std::string scriptFile = WriteCloudScript(dir);
    struct Case {
        std::string variant, attributes;  // the element's attributes but AISCLOUD_6
    } cases[] = {
        {"aws-linefeeds",
         "AISCLOUD_1 = \"AWS\" AISCLOUD_2 = \"i-0123456789abcdef0\" AISCLOUD_3 = \"t3.medium\" "
         "AISCLOUD_4 = \"203.0.113.10\" AISCLOUD_7 = \"123456789012\" "},
        {"gcp-linefeeds",
         "AISCLOUD_1 = \"GCP\" AISCLOUD_2 = \"4520031799277581759\" "
         "AISCLOUD_3 = \"projects/123456789012/machineTypes/e2-medium\" AISCLOUD_4 = \"203.0.113.20\" "
         "AISCLOUD_7 = \"123456789012\" "},
        {"azure-linefeeds",
         "AISCLOUD_1 = \"Azure\" AISCLOUD_2 = \"02aab8a4-74ef-476e-8182-f6d2ba4166a6\" "
         "AISCLOUD_3 = \"Standard_D2s_v3\" AISCLOUD_4 = \"203.0.113.30\" "
         "AISCLOUD_7 = \"8d10da13-8125-4ba9-a717-bf7490507b3d\" "},
    };
    for (const Case& c : cases) {
        const std::string out = dir.path + "/" + c.variant + ".out";
        const std::string cmd = "env PATH='" + kFakes + "':/usr/bin:/bin LA_FAKE_CURL_VARIANT=" + c.variant +
                                " bash '" + scriptFile + "' >'" + out + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.variant;
        const std::vector<std::string> lines = ReadAllLines(out, 100);
        // Each key starts one line, and the forged texts start none.
        std::map<std::string, int> starts;
        for (const std::string& line : lines) ++starts[line.substr(0, line.find(' '))];
        for (const char* key : {"Provider:", "InstanceId:", "InstanceType:", "InstancePublicIP:", "AccountId:"}) {
            EXPECT_EQ(starts[key], 1) << c.variant << " " << key;
        }
        EXPECT_EQ(starts.count("forged"), 0u) << c.variant;
        std::string attributes = ParseCloudInfoAttributes(lines);
        const size_t info = attributes.find("AISCLOUD_6 = '");
        ASSERT_NE(info, std::string::npos) << c.variant;
        attributes.erase(info, attributes.find("' ", info) + 2 - info);
        EXPECT_EQ(attributes, c.attributes) << c.variant;
    }
}

}  // namespace
