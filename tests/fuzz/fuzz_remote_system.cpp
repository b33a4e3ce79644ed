// Files of the machine read whole, from the machine's side: the input
// chooses the values of /etc/os-release, the interfaces of /proc/net/dev
// and the processor's model name of /proc/cpuinfo; the harness writes the
// files as the system writes them, after a login banner, and every value
// must come back in its own field. The input also chooses the answers of
// the cloud metadata service (run through the cloud script and the test
// target's fake curl) and the sources of mounts (run through the mount
// listing's join): any text, line feeds included, stays in its own field;
// and it chooses whole what a login prints before a wrapped command.
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "client_failure.h"
#include "collectors/cpu_cloud.h"
#include "collectors/os_identification.h"
#include "collectors/system_config.h"
#include "collectors/system_metrics.h"
#include "command_marks.h"
#include "fuzz_support.h"
#include "util.h"

namespace {

const char kBanner[] = "Welcome to the build host\n";

std::string Text(fuzz::Reader& input, size_t limit, const std::string& unprintable) {
    std::string text;
    for (char c : input.Piece()) {
        if (text.size() >= limit) break;
        if (unprintable.find(c) == std::string::npos) text += c;
    }
    // A CR before the line end is the line end of a DOS file.
    while (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

std::string WithoutQuotes(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '"') out += c;
    }
    return out;
}

void CheckOsRelease(fuzz::Reader& input) {
    const char* const keys[] = {"PRETTY_NAME", "NAME", "ID", "ID_LIKE", "VERSION", "VERSION_ID", "VARIANT_ID"};
    std::string values[7];
    std::string text = (input.Byte() & 1) != 0 ? kBanner : "";
    text += "# os-release written by the vendor\n";
    for (int i = 0; i < 7; ++i) {
        values[i] = Text(input, 200, std::string("\0\n", 2));
        const bool quoted = (input.Byte() & 1) != 0;
        text += std::string(keys[i]) + "=" + (quoted ? "\"" + values[i] + "\"" : values[i]) + "\n";
    }
    OsInfo os;
    ParseOsRelease(fuzz::Lines(text), os);
    const std::string* fields[] = {&os.prettyName, nullptr,       &os.id,       &os.idLike,
                                   &os.version,    &os.versionId, &os.variantId};
    for (int i = 0; i < 7; ++i) {
        if (fields[i] == nullptr) continue;
        FUZZ_CHECK(*fields[i] == WithoutQuotes(values[i]), std::string(keys[i]) + " is " + fuzz::Printable(*fields[i]) +
                                                               " instead of " + fuzz::Printable(values[i]));
    }
}

// Interface names: up to 15 bytes, no '/', ':', blank or NUL (the kernel
// refuses them); a name of "lo" is the loopback, which is not collected.
void CheckNetDev(fuzz::Reader& input) {
    struct Interface {
        std::string name;
        uint64_t rx, tx;
    };
    std::vector<Interface> interfaces;
    std::string text = (input.Byte() & 1) != 0 ? kBanner : "";
    text +=
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
        "carrier compressed\n";
    for (int n = 1 + input.Byte() % 6; n > 0; --n) {
        Interface i;
        i.name = Text(input, 15, std::string("\0/: \t\n\r\v\f", 10));
        i.rx = input.Number();
        i.tx = static_cast<uint64_t>(input.Number()) << 12;
        if (i.name.empty() || i.name == "lo") i.name = "eth0";
        interfaces.push_back(i);
        text += std::string(16 - std::min<size_t>(i.name.size(), 15), ' ') + i.name + ": " + std::to_string(i.rx) +
                "     12    0    0    0     0          0         0 " + std::to_string(i.tx) +
                "      34    0    0    0     0       0          0\n";
    }
    std::vector<NetDevLine> parsed;
    for (const std::string& line : fuzz::Lines(text)) {
        NetDevLine net;
        if (ParseNetDevLine(line, net)) parsed.push_back(net);
    }
    FUZZ_CHECK(parsed.size() == interfaces.size(),
               std::to_string(parsed.size()) + " interfaces of " + std::to_string(interfaces.size()));
    for (size_t i = 0; i < parsed.size(); ++i) {
        FUZZ_CHECK(parsed[i].name == interfaces[i].name && parsed[i].rxBytes == interfaces[i].rx &&
                       parsed[i].txBytes == interfaces[i].tx && parsed[i].rxPackets == 12 && parsed[i].txPackets == 34,
                   "interface " + fuzz::Printable(interfaces[i].name) + " reads " + fuzz::Printable(parsed[i].name));
    }
}

// The model name as the hypervisor gives it; the colon is the key's end,
// so a name is taken without colons here.
void CheckCpuInfo(fuzz::Reader& input) {
    const std::string name = Text(input, 200, std::string("\0\n:", 3));
    const std::string vendor = Text(input, 40, std::string("\0\n:", 3));
    std::string text = (input.Byte() & 1) != 0 ? kBanner : "";
    for (int cpu = 0; cpu < 2; ++cpu) {
        text += "processor\t: " + std::to_string(cpu) + "\nvendor_id\t: " + vendor +
                "\ncpu family\t: 6\nmodel\t\t: 85\nmodel name\t: " + name +
                "\nflags\t\t: fpu vme de\nbogomips\t: 4000.00\n\n";
    }
    CpuInfoRecord record;
    ParseCpuInfo(fuzz::Lines(text), record);
    std::string expectedName = name;
    LTrim(expectedName);
    std::string expectedVendor = vendor;
    LTrim(expectedVendor);
    const std::string gotName = record.modelName;
    const std::string gotVendor = record.vendorId;
    FUZZ_CHECK(expectedName.size() < sizeof record.modelName ? gotName == expectedName
                                                             : expectedName.compare(0, gotName.size(), gotName) == 0,
               "model name " + fuzz::Printable(gotName) + " for " + fuzz::Printable(name));
    FUZZ_CHECK(expectedVendor.size() < sizeof record.vendorId
                   ? gotVendor == expectedVendor
                   : expectedVendor.compare(0, gotVendor.size(), gotVendor) == 0,
               "vendor " + fuzz::Printable(gotVendor) + " for " + fuzz::Printable(vendor));
    FUZZ_CHECK(record.model == 85 && record.cpuFamily == 6, "model numbers");
}

// A folder of the harness's process for the scripts it runs.
struct WorkFolder {
    std::string path;
    WorkFolder() {
        char pattern[] = "/tmp/la-fuzz-system-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr, "mkdtemp");
        path = pattern;
        const std::string copy = path;
        fuzz::CleanUpOnFailure([copy] { Remove(copy); });
    }
    ~WorkFolder() { Remove(path); }
    static void Remove(const std::string& folder) {
        if (std::system(("rm -rf '" + folder + "'").c_str()) != 0) {
        }
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(path + "/" + name, std::ios::binary | std::ios::trunc) << text;
    }
    std::vector<std::string> Run(const std::string& command) const {
        const std::string out = path + "/out";
        FUZZ_CHECK(std::system((command + " >'" + out + "' 2>/dev/null").c_str()) != -1, command);
        std::ifstream in(out, std::ios::binary);
        return fuzz::Lines(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
};

const WorkFolder& Work() {
    static const WorkFolder folder;
    return folder;
}

// What the script's echo line gives the parser of a value: the command
// substitution drops trailing line feeds, the others become blanks, and
// only the first word is stored.
std::string StoredWord(std::string value) {
    while (!value.empty() && value.back() == '\n') value.pop_back();
    for (char& c : value) {
        if (c == '\n') c = ' ';
    }
    const size_t start = value.find_first_not_of(' ');
    if (start == std::string::npos) return std::string();
    return value.substr(start, value.find(' ', start) - start);
}

// A service answer: any bytes but NUL; a CR is the line end of the
// output file's reading, and the texts of a machine that is no instance
// would drop the line, so neither is this harness's question.
std::string Answer(fuzz::Reader& input) {
    std::string text = Text(input, 300, std::string("\0\r", 2));
    for (size_t at; (at = text.find("Not a ")) != std::string::npos;) text[at + 3] = '_';
    return text;
}

// A Google instance whose id, machine type and project number are the
// input's: each comes back as its own attribute, whatever it holds.
void CheckCloudAnswers(fuzz::Reader& input) {
    const WorkFolder& work = Work();
    static const bool ready = [&work] {
        const std::string fakes = std::string(LA_FAKES_DIR);
        const std::string setUp = "cp '" + fakes + "/curl' '" + work.path + "/curl' && mkdir -p '" + work.path +
                                  "/curl-fixtures' && cp -r '" + fakes + "/curl-fixtures/gcp' '" + work.path +
                                  "/curl-fixtures/fuzz'";
        FUZZ_CHECK(std::system(setUp.c_str()) == 0, setUp);
        std::string script;
        const std::string doubled = GetCloudMetadataScript();
        for (size_t i = 0; i < doubled.size(); ++i) {
            script += doubled[i];
            if (doubled[i] == '"') ++i;
        }
        work.Write("cloud.sh", script);
        return true;
    }();
    (void)ready;
    const std::string id = Answer(input);
    const std::string type = Answer(input);
    const std::string account = Answer(input);
    work.Write("curl-fixtures/fuzz/id", id);
    work.Write("curl-fixtures/fuzz/machine-type", type);
    work.Write("curl-fixtures/fuzz/numeric-project-id", account);
    const std::vector<std::string> lines = work.Run(
        "env PATH='" + work.path + "':/usr/bin:/bin LA_FAKE_CURL_VARIANT=fuzz bash '" + work.path + "/cloud.sh'");
    std::string attributes = ParseCloudInfoAttributes(lines);
    std::string expected;
    std::string stripped = id;
    while (!stripped.empty() && stripped.back() == '\n') stripped.pop_back();
    if (!stripped.empty()) {
        const auto attribute = [](const char* name, const std::string& value) {
            return value.empty() ? std::string() : std::string(name) + " = \"" + EscapeXml(value, true, false) + "\" ";
        };
        expected = attribute("AISCLOUD_1", "GCP") + attribute("AISCLOUD_2", StoredWord(id)) +
                   attribute("AISCLOUD_3", StoredWord(type)) + attribute("AISCLOUD_4", "203.0.113.20") +
                   attribute("AISCLOUD_7", StoredWord(account));
        const size_t info = attributes.find("AISCLOUD_6 = '");
        FUZZ_CHECK(info != std::string::npos, "no cloud info in " + fuzz::Printable(attributes));
        attributes.erase(info, attributes.find("' ", info) + 2 - info);
    }
    FUZZ_CHECK(attributes == expected, "the answers " + fuzz::Printable(id) + " | " + fuzz::Printable(type) + " | " +
                                           fuzz::Printable(account) + " give " + fuzz::Printable(attributes) +
                                           " instead of " + fuzz::Printable(expected));
}

// Mounts whose sources are the input's, listed as mount -l lists them
// (the source as given, line feeds included): each mount comes back as one
// line, its source's line feeds as blanks.
void CheckMountListing(fuzz::Reader& input) {
    const WorkFolder& work = Work();
    std::string mountInfo = "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n";
    std::string listing = "/dev/vda1 on / type ext4 (rw,relatime)\n";
    std::vector<std::string> expected = {"/dev/vda1 on / type ext4 (rw,relatime)"};
    for (int n = 1 + input.Byte() % 4; n > 0; --n) {
        std::string source = Text(input, 200, std::string("\0\r", 2));
        if (source.empty()) source = "none";
        const std::string target = "/home/u/m" + std::to_string(n);
        mountInfo += std::to_string(100 + n) + " 22 0:" + std::to_string(50 + n) + " / " + target +
                     " rw,relatime - fuse.sshfs " + fuzz::KernelEscaped(source) + " rw,user_id=1000\n";
        const std::string rest = " on " + target + " type fuse.sshfs (rw,relatime,user_id=1000)";
        listing += source + rest + "\n";
        std::string joined = source;
        for (char& c : joined) {
            if (c == '\n') c = ' ';
        }
        expected.push_back(joined + rest);
    }
    work.Write("mountinfo", mountInfo);
    work.Write("mount-l.txt", listing);
    std::string command;
    for (const std::string& word :
         MountListingWords({"cat", "'" + work.path + "/mount-l.txt'"}, "'" + work.path + "/mountinfo'")) {
        command += word + " ";
    }
    work.Write("mount.sh", command);
    const std::vector<std::string> lines = work.Run("bash '" + work.path + "/mount.sh'");
    FUZZ_CHECK(lines == expected, std::to_string(lines.size()) + " lines for " + std::to_string(expected.size()) +
                                      " mounts of the listing " + fuzz::Printable(listing));
}

// What the login prints before a wrapped command, on both streams, chosen
// whole by the input: it may hold the mark's prefix, another run's mark,
// the watchdog's marker and the client's failure texts, with or without a
// line end before the mark. It cannot hold this run's mark, which it
// cannot know. The command's own lines must come back exactly, and nothing
// of the login may read as a time-out or as the client's failure.
void CheckLoginBeforeTheCommand(fuzz::Reader& input) {
    const std::string mark = StartMark("fz7Q2");
    auto withoutMark = [&](std::string text) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, mark.size());
        return text;
    };
    const std::string outBanner = withoutMark(input.Piece());
    const std::string errBanner = withoutMark(input.Piece());
    const std::string release = Text(input, 64, std::string("\0\n", 2));
    const bool lineEnd = (input.Byte() & 1) != 0;
    const std::string output = release + "\ncpu  10 0 5 100 0 0 0 0 0 0\n";
    const std::string errors = "cat: /proc/x: No such file or directory\n";
    const std::vector<std::string> outLines = fuzz::Lines(outBanner + (lineEnd ? "\n" : "") + mark + "\n" + output);
    const std::vector<std::string> errLines =
        fuzz::Lines(errBanner + (lineEnd ? "\n" : "") + mark + "\n" + errors + kCommandEndMark + "\n");

    const MarkedLines read = ReadAfterStartMark(outLines, mark, 40000);
    FUZZ_CHECK(read.started, "the start was not found after " + fuzz::Printable(outBanner));
    FUZZ_CHECK(read.lines == fuzz::Lines(output),
               "the login's " + fuzz::Printable(outBanner) +
                   " changed the command's lines: " + fuzz::Printable(read.lines.empty() ? "" : read.lines[0]));
    const MarkedLines readErrors = ReadAfterStartMark(errLines, mark, 40000);
    FUZZ_CHECK(readErrors.started && !WatchdogFired(readErrors.lines),
               "the login's " + fuzz::Printable(errBanner) + " reads as a time-out");
    FUZZ_CHECK(ClientFailureReason(readErrors.lines, true).empty(),
               "the login's " + fuzz::Printable(errBanner) + " reads as the client's failure");
    // The mark's line goes when the mark stood alone on it.
    const bool alone = lineEnd || errBanner.empty() || errBanner.back() == '\n';
    std::vector<std::string> kept = errLines;
    FUZZ_CHECK(RemoveStartMark(kept, mark) && kept.size() + (alone ? 1 : 0) == errLines.size(),
               "the start mark is not taken out of the error lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader input(data, size);
    switch (input.Byte() % 6) {
        case 0:
            CheckOsRelease(input);
            break;
        case 1:
            CheckNetDev(input);
            break;
        case 2:
            CheckCpuInfo(input);
            break;
        case 3:
            CheckCloudAnswers(input);
            break;
        case 4:
            CheckMountListing(input);
            break;
        default:
            CheckLoginBeforeTheCommand(input);
            break;
    }
    return 0;
}
