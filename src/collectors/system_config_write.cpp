// Writers of the system configuration inventory's elements. Pure: they
// write to an open data file and never run a command.
#include <cstdio>
#include <string>
#include <vector>

#include "collectors/system_config.h"
#include "util.h"

namespace {
// For values that come from the machine; timestamps and element names are printed as they are.
std::string Escaped(const std::string& text) { return EscapeXml(text, true, false); }
}  // namespace

void WriteLineCopyElements(FILE* file, const LineCopyElement& element, const std::vector<std::string>& lines,
                           const std::string& ts) {
    for (const std::string& line : lines) {
        // With AISDEVDISKS and AISDEVD, a line "x" gives AISDEVD_1 = "x" and the timestamp as
        // AISDEVD_2. An empty list writes nothing.
        std::fprintf(file, "\n\t<%s %s_1 = \"%s\" %s_2 = \"%s\" ></%s>", element.name, element.prefix,
                     Escaped(line).c_str(), element.prefix, ts.c_str(), element.name);
    }
}

void WriteIfconfigElements(FILE* file, const std::vector<std::string>& lines, const std::string& ts) {
    // Each line is taken by value because the loop below changes it in place, and the caller's
    // list is const.
    for (std::string line : lines) {
        if (line.empty()) continue;
        for (char& c : line) {
            // Done before the escaping, so an interface line with "<UP>" is stored as " UP " and
            // not with escaped brackets.
            if (c == '<' || c == '>') c = ' ';
        }
        std::fputs("\n\t<AISIFCONFIG ", file);
        std::fprintf(file, "AISIFC_1 = \"%s\" AIS_TIMESTAMP = \"%s\"", Escaped(line).c_str(), ts.c_str());
        std::fputs(" ></AISIFCONFIG>", file);
    }
}

void WriteIpAddrElement(FILE* file, const std::vector<std::string>& lines, const std::string& ts) {
    std::string data;
    // Every line gets a line feed, the last one too: "a" and "b" become "a\nb\n". No lines give an
    // empty data attribute, and the element is still written.
    for (const std::string& line : lines) data += line + "\n";
    // Its own layout: no blank before the first "=" nor before ">".
    std::fprintf(file, "\n\t<AISIPADDR data= \"%s\" timestamp = \"%s\"></AISIPADDR>",
                 EscapeXml(data, true, true).c_str(), ts.c_str());
}

// The pieces form one element on one line, as only the first begins with a line feed. An empty
// procVersion or OS field still gets its attribute, with an empty value.
void WriteOsVersionElement(FILE* file, const std::string& procVersion, const std::string& ts, const OsInfo& os) {
    std::fputs("\n\t<AISOSVERSION", file);
    std::fprintf(file, " AISOSV_1 = \"%s\" AIS_TIMESTAMP = \"%s\"", Escaped(procVersion).c_str(), ts.c_str());
    std::fprintf(file, " AISOSV_NAME = \"%s\" AISOSV_NAME_LONG = \"%s\"", Escaped(os.id).c_str(),
                 Escaped(os.prettyName).c_str());
    std::fprintf(file, " AISOSV_VER = \"%s\" AISOSV_VER_LONG = \"%s\"", Escaped(os.versionId).c_str(),
                 Escaped(os.version).c_str());
    std::fprintf(file, " AISOSV_LIKE = \"%s\" AISOSV_VARIANT = \"%s\"", Escaped(os.idLike).c_str(),
                 Escaped(os.variantId).c_str());
    std::fprintf(file, " AISOSV_KERN_VER = \"%s\" AISOSV_KERN_VER_LONG = \"%s\"", Escaped(os.kernelRelease).c_str(),
                 Escaped(os.unameAll).c_str());
    std::fputs(" ></AISOSVERSION>", file);
}
