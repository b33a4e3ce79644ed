// Exact texts of the system configuration elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collectors/system_config.h"
#include "test_support.h"
#include "util.h"

namespace {

// Writes the configuration elements into in-memory files and compares the resulting text, so
// attribute order, blanks and escaping are part of what is checked. Input comes from fixture files
// or from literal lines, and the fixed kTs stands in the time attribute of each element, which
// keeps the output the same on every run. The writers differ on empty input: the per-line ones
// write nothing, while the single-element ones still write their element with empty values.
const char kTs[] = "2024-03-01 22:00:01.5";

std::vector<std::string> Lines(const std::string& fixture) { return ReadAllLines(FixturePath(fixture), 1000); }

TEST(LineCopyElementTest, DmiTableOneElementPerLine) {
    std::vector<std::string> lines = Lines("inventory/dmidecode/type-1.txt");
    // Three real lines are enough to show the repetition; the two odd lines appended below become
    // the fourth and fifth elements.
    lines.resize(3);
    lines.push_back("");  // empty lines are copied as well
    // Holds all five characters that XML escapes, while the leading tab has to come through
    // unchanged.
    lines.push_back("\tProduct Name: \"Big\" <Box> & Co's");
    MemFile f;
    // The first name is the element, the second the prefix of its attributes: AISDMIS_1 takes the
    // line and AISDMIS_2 the time.
    WriteLineCopyElements(f.get(), {"AISDMI_SYSTEM", "AISDMIS"}, lines, kTs);
    EXPECT_EQ(f.Text(),
              "\n\t<AISDMI_SYSTEM AISDMIS_1 = \"Handle 0x0100, DMI type 1, 27 bytes\" AISDMIS_2 = \"2024-03-01 "
              "22:00:01.5\" ></AISDMI_SYSTEM>"
              "\n\t<AISDMI_SYSTEM AISDMIS_1 = \"System Information\" AISDMIS_2 = \"2024-03-01 22:00:01.5\" "
              "></AISDMI_SYSTEM>"
              "\n\t<AISDMI_SYSTEM AISDMIS_1 = \"\tManufacturer: QEMU\" AISDMIS_2 = \"2024-03-01 22:00:01.5\" "
              "></AISDMI_SYSTEM>"
              "\n\t<AISDMI_SYSTEM AISDMIS_1 = \"\" AISDMIS_2 = \"2024-03-01 22:00:01.5\" ></AISDMI_SYSTEM>"
              "\n\t<AISDMI_SYSTEM AISDMIS_1 = \"\tProduct Name: &quot;Big&quot; &lt;Box&gt; &amp; Co&apos;s\" "
              "AISDMIS_2 = \"2024-03-01 22:00:01.5\" ></AISDMI_SYSTEM>");

    MemFile none;
    WriteLineCopyElements(none.get(), {"AISLVSINFO", "AISLVS"}, {}, kTs);
    EXPECT_EQ(none.Text(), "");
    MemFile lvs;
    WriteLineCopyElements(lvs.get(), {"AISLVSINFO", "AISLVS"}, {"  LV   VG"}, kTs);
    EXPECT_EQ(lvs.Text(),
              "\n\t<AISLVSINFO AISLVS_1 = \"  LV   VG\" AISLVS_2 = \"2024-03-01 22:00:01.5\" ></AISLVSINFO>");
}

TEST(IfconfigElementTest, BracketsBecomeBlanksAndEmptyLinesGo) {
    MemFile f;
    WriteIfconfigElements(f.get(), Lines("inventory/ifconfig.txt"), kTs);
    const std::string text = f.Text();
    // Each bracket turns into one blank, so the three blanks before mtu include the one that
    // replaced the closing bracket.
    const std::string first =
        "\n\t<AISIFCONFIG AISIFC_1 = \"eth0: flags=4163 UP,BROADCAST,RUNNING,MULTICAST   mtu 1500\" "
        "AIS_TIMESTAMP = \"2024-03-01 22:00:01.5\" ></AISIFCONFIG>";
    // If the text is too short, substr just returns less, and the comparison fails without
    // throwing.
    EXPECT_EQ(text.substr(0, first.size()), first);
    size_t count = 0;
    for (size_t at = text.find("<AISIFCONFIG "); at != std::string::npos; at = text.find("<AISIFCONFIG ", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 5u);  // six lines, one of them empty
    // The brackets must be replaced before the text is escaped, or they would show up here as
    // entities.
    EXPECT_EQ(text.find("&lt;"), std::string::npos);
}

TEST(IpAddrElementTest, AllLinesInOneElement) {
    MemFile f;
    // Each line ends in a &#10; reference, the last one too, so three lines give three references
    // inside one attribute.
    WriteIpAddrElement(f.get(), Lines("inventory/ip-s-addr.txt"), kTs);
    EXPECT_EQ(f.Text(),
              "\n\t<AISIPADDR data= \"1: lo: &lt;LOOPBACK,UP,LOWER_UP&gt; mtu 65536 qdisc noqueue state UNKNOWN group "
              "default qlen 1000&#10;    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00&#10;    inet "
              "127.0.0.1/8 scope host lo&#10;\" timestamp = \"2024-03-01 22:00:01.5\"></AISIPADDR>");

    MemFile empty;
    // Without lines the element is still written, with an empty data attribute, unlike the
    // per-line writers.
    WriteIpAddrElement(empty.get(), {}, kTs);
    EXPECT_EQ(empty.Text(), "\n\t<AISIPADDR data= \"\" timestamp = \"2024-03-01 22:00:01.5\"></AISIPADDR>");
}

TEST(OsVersionElementTest, ExactText) {
    OsInfo os;
    ParseOsRelease(Lines("ubuntu22.04-5.15/etc/os-release"), os);
    // The two kernel fields are set by hand because they do not come from os-release; they end up
    // in AISOSV_KERN_VER and AISOSV_KERN_VER_LONG.
    os.kernelRelease = "5.15.0-105-generic";
    os.unameAll = "Linux db01 5.15.0-105-generic #115-Ubuntu SMP x86_64 GNU/Linux";
    MemFile f;
    // at(0) throws on an empty fixture, so a missing file fails the test and is not read out of
    // bounds.
    WriteOsVersionElement(f.get(), Lines("ubuntu22.04-5.15/proc/version").at(0), kTs, os);
    EXPECT_EQ(f.Text(),
              "\n\t<AISOSVERSION AISOSV_1 = \"Linux version 5.15.0-105-generic (buildd@lcy02-amd64-007) (gcc "
              "(Ubuntu 11.4.0-1ubuntu1~22.04) 11.4.0, GNU ld (GNU Binutils for Ubuntu) 2.38) #115-Ubuntu SMP Mon Apr "
              "15 09:52:04 UTC 2024\" AIS_TIMESTAMP = \"2024-03-01 22:00:01.5\" AISOSV_NAME = \"ubuntu\" "
              "AISOSV_NAME_LONG = \"Ubuntu 22.04.4 LTS\" AISOSV_VER = \"22.04\" AISOSV_VER_LONG = \"22.04.4 LTS "
              "(Jammy Jellyfish)\" AISOSV_LIKE = \"debian\" AISOSV_VARIANT = \"\" AISOSV_KERN_VER = "
              "\"5.15.0-105-generic\" AISOSV_KERN_VER_LONG = \"Linux db01 5.15.0-105-generic #115-Ubuntu SMP "
              "x86_64 GNU/Linux\" ></AISOSVERSION>");

    MemFile empty;
    // Attributes without a value are written empty and not left out, so the element has the same
    // set of attributes for every system.
    WriteOsVersionElement(empty.get(), "", kTs, OsInfo());
    EXPECT_EQ(empty.Text(),
              "\n\t<AISOSVERSION AISOSV_1 = \"\" AIS_TIMESTAMP = \"2024-03-01 22:00:01.5\" AISOSV_NAME = \"\" "
              "AISOSV_NAME_LONG = \"\" AISOSV_VER = \"\" AISOSV_VER_LONG = \"\" AISOSV_LIKE = \"\" AISOSV_VARIANT = "
              "\"\" AISOSV_KERN_VER = \"\" AISOSV_KERN_VER_LONG = \"\" ></AISOSVERSION>");
}

}  // namespace
