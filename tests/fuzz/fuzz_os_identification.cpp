// OS identification and the system configuration elements: os-release,
// redhat-release and SuSE-release read from the same text into one record,
// written as AISOSVERSION; the line-copy elements, AISIFCONFIG and
// AISIPADDR from the same lines; the rpm tag count.
#include "collectors/os_identification.h"
#include "collectors/system_config.h"
#include "fuzz_support.h"

namespace {

const char kStamp[] = "2026-12-27 18:00:00.123";

// The three parsers fill one record in turn, so each later one meets the fields left by those
// before it. The expected values are read from that finished record, which means this checks how
// the record is written and not which parser should win a field.
void CheckOsVersion(const std::vector<std::string>& lines) {
    OsInfo os;
    ParseOsRelease(lines, os);
    ParseRedhatRelease(lines, os);
    ParseSuseRelease(lines, os);
    // These fields are set after the parsers so that they carry raw input. The first line becomes
    // the kernel release, the second the uname text, the third the procVersion argument. With one
    // line, unameAll stays as the parsers left it and procVersion is empty.
    if (!lines.empty()) os.kernelRelease = lines[0];
    if (lines.size() > 1) os.unameAll = lines[1];
    const std::string procVersion = lines.size() > 2 ? lines[2] : "";
    fuzz::MemFile file;
    WriteOsVersionElement(file.get(), procVersion, kStamp, os);
    const std::vector<fuzz::Element> elements = fuzz::ReadDataElements(file.Text());
    // One element is required even when there are no lines at all.
    fuzz::ExpectElements(elements, "AISOSVERSION", 1);
    const fuzz::Element& e = elements[0];
    fuzz::ExpectAttributes(
        e, {"AISOSV_1", "AIS_TIMESTAMP", "AISOSV_NAME", "AISOSV_NAME_LONG", "AISOSV_VER", "AISOSV_VER_LONG",
            "AISOSV_LIKE", "AISOSV_VARIANT", "AISOSV_KERN_VER", "AISOSV_KERN_VER_LONG"});
    fuzz::ExpectValue(e, "AISOSV_1", procVersion);
    fuzz::ExpectValue(e, "AISOSV_NAME", os.id);
    fuzz::ExpectValue(e, "AISOSV_NAME_LONG", os.prettyName);
    fuzz::ExpectValue(e, "AISOSV_VER", os.versionId);
    fuzz::ExpectValue(e, "AISOSV_VER_LONG", os.version);
    fuzz::ExpectValue(e, "AISOSV_LIKE", os.idLike);
    fuzz::ExpectValue(e, "AISOSV_VARIANT", os.variantId);
    fuzz::ExpectValue(e, "AISOSV_KERN_VER", os.kernelRelease);
    fuzz::ExpectValue(e, "AISOSV_KERN_VER_LONG", os.unameAll);
}

void CheckConfigElements(const std::vector<std::string>& lines) {
    fuzz::MemFile copies;
    // The pair gives the element name and the attribute prefix: "AISDMIS" leads to AISDMIS_1 for
    // the line and AISDMIS_2.
    WriteLineCopyElements(copies.get(), {"AISDMI_SYSTEM", "AISDMIS"}, lines, kStamp);
    const std::vector<fuzz::Element> copied = fuzz::ReadDataElements(copies.Text());
    fuzz::ExpectElements(copied, "AISDMI_SYSTEM", lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        fuzz::ExpectAttributes(copied[i], {"AISDMIS_1", "AISDMIS_2"});
        fuzz::ExpectValue(copied[i], "AISDMIS_1", lines[i]);
    }

    // AISIFCONFIG skips empty lines, unlike the copies above, so count and index go by this
    // filtered list: "a", "" and "b" need two elements, with "b" at index 1. A line holding just a
    // blank is not empty and stays.
    std::vector<std::string> nonEmpty;
    for (const std::string& line : lines) {
        if (!line.empty()) nonEmpty.push_back(line);
    }
    fuzz::MemFile ifconfig;
    WriteIfconfigElements(ifconfig.get(), lines, kStamp);
    const std::vector<fuzz::Element> interfaces = fuzz::ReadDataElements(ifconfig.Text());
    fuzz::ExpectElements(interfaces, "AISIFCONFIG", nonEmpty.size());
    for (size_t i = 0; i < nonEmpty.size(); ++i) {
        std::string expected = nonEmpty[i];
        for (char& c : expected) {
            // Angle brackets are expected as blanks, one for one, so "<UP>" reads back as " UP ".
            if (c == '<' || c == '>') c = ' ';
        }
        fuzz::ExpectAttributes(interfaces[i], {"AISIFC_1", "AIS_TIMESTAMP"});
        fuzz::ExpectValue(interfaces[i], "AISIFC_1", expected);
    }

    // All lines in one attribute, each ended by a line feed kept as a reference.
    fuzz::MemFile ipAddr;
    WriteIpAddrElement(ipAddr.get(), lines, kStamp);
    const std::vector<fuzz::Element> addresses = fuzz::ReadDataElements(ipAddr.Text());
    fuzz::ExpectElements(addresses, "AISIPADDR", 1);
    fuzz::ExpectAttributes(addresses[0], {"data", "timestamp"});
    std::string joined;
    // Since the lines share one attribute, a single line that is not plain turns off the
    // comparison for the whole text. Without lines it stays true, and the empty string is
    // compared.
    bool plain = true;
    for (const std::string& line : lines) {
        joined += line + "\n";
        plain = plain && fuzz::IsPlainText(line);
    }
    if (plain) {
        // The dereference relies on the ExpectAttributes call above having established that "data"
        // is present.
        FUZZ_CHECK(*fuzz::FindAttribute(addresses[0], "data") == joined, "AISIPADDR data does not read back");
    }

    // The count is not used; the parser is merely run over arbitrary lines.
    ParseRpmTagCount(lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines = fuzz::Lines(fuzz::Bytes(data, size));
    CheckOsVersion(lines);
    CheckConfigElements(lines);
    return 0;
}
