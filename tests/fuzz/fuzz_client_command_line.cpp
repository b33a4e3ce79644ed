// The command lines the library really starts, through the POSIX layer's
// cmd.exe subset, with a stand-in (argv_echo) as the SSH client and as
// bsdtar that reports the arguments it got. An input starting with byte 1
// is a system key and a file name for the archive step; any other input a
// user name, a password and a remote word for one RunCmd. After either,
// every line of the log must start with its time stamp.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "archive_check.h"
#include "collector_test_access.h"
#include "datacollector.h"
#include "dataretrieval.h"
#include "fuzz_support.h"
#include "multiplefileaccess.h"
#include "platform/file.h"

namespace {

const char kHost[] = "127.0.0.1";

// mkdtemp's name needs no quoting.
void RemoveTree(const std::string& root) {
    if (!root.empty() && std::system(("rm -rf '" + root + "'").c_str()) != 0) {
    }
}

struct Folders {
    std::string root, client, tools, data, archives, temp, log;
    // The folder goes with the process.
    ~Folders() { RemoveTree(root); }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void CopyFile(const std::string& from, const std::string& to) {
    {
        std::ofstream out(to, std::ios::binary);
        out << ReadFile(from);
    }
    FUZZ_CHECK(chmod(to.c_str(), 0755) == 0, "chmod " + to);
}

const Folders& Setup() {
    static Folders f;
    if (!f.root.empty()) return f;
    char pattern[] = "/tmp/la-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr, "mkdtemp");
    f.root = pattern;
    const std::string root = f.root;
    fuzz::CleanUpOnFailure([root] { RemoveTree(root); });
    f.client = f.root + "/client";
    f.tools = f.root + "/tools";
    f.data = f.root + "/data";
    f.archives = f.root + "/archives";
    f.temp = f.root + "/temp";
    f.log = f.root + "/log.txt";
    for (const std::string* folder : {&f.client, &f.tools, &f.data, &f.archives, &f.temp}) {
        FUZZ_CHECK(mkdir(folder->c_str(), 0755) == 0, "mkdir " + *folder);
    }
    CopyFile(LA_FUZZ_ARGV_ECHO, f.client + "/TarvenholtPlink.exe");
    CopyFile(LA_FUZZ_ARGV_ECHO, f.tools + "/bsdtar.exe");
    logFilePath = f.log;
    pathToTemp = f.temp + "/";
    return f;
}

std::string Unhex(const std::string& line) {
    std::string text;
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
        text += static_cast<char>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16));
    }
    return text;
}

std::vector<std::string> Unhex(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) texts.push_back(Unhex(line));
    return texts;
}

bool HasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// "YYYY-MM-DD HH:MM:SS.mmm " at the start of every line and no CR inside
// one, then the log emptied.
void CheckAndClearLog(const Folders& folders) {
    const std::string log = ReadFile(folders.log);
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        // Text mode ends each line with CR LF; any other CR is one the
        // machine put there.
        if (!line.empty() && line.back() == '\r' && end < log.size()) line.pop_back();
        FUZZ_CHECK(line.find('\r') == std::string::npos,
                   "a carriage return inside a log line: " + fuzz::Printable(line));
        bool stamped = line.size() >= 24 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' &&
                       line[16] == ':' && line[19] == '.' && line[23] == ' ';
        for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22}) {
            stamped = stamped && i < line.size() && line[i] >= '0' && line[i] <= '9';
        }
        FUZZ_CHECK(stamped, "a log line without its time stamp: " + fuzz::Printable(line));
        start = end + 1;
    }
    std::ofstream(folders.log, std::ios::trunc);
}

void CheckClientRun(const Folders& folders, fuzz::Reader& input) {
    const std::string user = input.Piece();
    const std::string password = input.Piece();
    const std::string word = input.Rest();
    DataRetrieval retrieval;
    retrieval.SetPathToTarvenholtPlink(folders.client);
    retrieval.SetUuid("fuzz");
    retrieval.SetUserName(user);
    retrieval.SetPassword(password);
    retrieval.SetIpAddress(kHost);
    retrieval.SetSystemKey("K");
    const std::vector<std::string> argv = Unhex(retrieval.RunCmd("cat " + QuoteShellWord(word), 30, 100));
    if (HasLineBreakOrNul(user) || HasLineBreakOrNul(password) || HasLineBreakOrNul(word)) {
        // No command line carries these: nothing may start, or it starts
        // with them mended away. Either way the client gets no changed text.
        FUZZ_CHECK(argv.empty() || argv.size() == 6, "a command line split into other arguments");
        return;
    }
    FUZZ_CHECK(argv.size() == 6, std::to_string(argv.size()) + " client arguments for user " + fuzz::Printable(user) +
                                     ", password " + fuzz::Printable(password) + ", word " + fuzz::Printable(word));
    FUZZ_CHECK(argv[0] == "-no-antispoof" && argv[1] == "-pw" && argv[3] == "-ssh", "the client's options");
    FUZZ_CHECK(argv[2] == password,
               "the password arrives as " + fuzz::Printable(argv[2]) + " for " + fuzz::Printable(password));
    FUZZ_CHECK(argv[4] == user + "@" + kHost,
               "the login arrives as " + fuzz::Printable(argv[4]) + " for " + fuzz::Printable(user));
    // The watchdog stands before the command, which follows it unchanged.
    const std::string watchdog = WrapWithTimeout("", 30, retrieval.LastMarkToken());
    std::string unquoted;
    FUZZ_CHECK(argv[5].compare(0, watchdog.size(), watchdog) == 0 && argv[5].compare(watchdog.size(), 4, "cat ") == 0 &&
                   fuzz::UnquoteSingleQuotedWord(argv[5].substr(watchdog.size() + 4), unquoted) && unquoted == word,
               "the remote word arrives as " + fuzz::Printable(argv[5]) + " for " + fuzz::Printable(word));
}

std::set<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    platform::ListFileNames(folder, &names);
    return std::set<std::string>(names.begin(), names.end());
}

void RemoveAll(const std::string& folder) {
    for (const std::string& name : FileNames(folder)) platform::RemoveFile(folder + "/" + name, nullptr);
}

bool IsFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() < 200;
}

void CheckArchiveRun(const Folders& folders, fuzz::Reader& input) {
    const std::string newKey = input.Piece();
    const std::string extra = input.Piece();
    DataCollector* collector = NewDataCollector();
    FUZZ_CHECK(collector != nullptr, "no collector");
    const std::string root = folders.root + "/";
    FUZZ_CHECK(collector->SetParameters("1.0", "c", "K0", root, folders.data, root + "dns/", folders.archives + "/",
                                        root + "clogs/", folders.tools + "/", folders.client + "/", folders.temp + "/",
                                        kHost, "u", "p", "fuzz"),
               "SetParameters");
    // The key as the host would change it: an invalid one is refused there.
    collector->SetParamIfChanged(kHost, "u", "p", newKey);
    const std::string key = DataCollectorTestAccess::GetSystemKey(*collector);

    const std::string own = key + "_qv-statinfo-2026-12-27-18-00-00.xml";
    const std::string other = key + "_2_qv-statinfo-2026-12-27-18-00-00.xml";
    std::set<std::string> made;
    for (const std::string& name : {own, other, extra}) {
        if (!IsFileName(name)) continue;
        std::ofstream(folders.data + "/" + name) << "<RAZuzid>\n</RAZuzid>";
        made.insert(name);
    }
    made = FileNames(folders.data);  // what the file system took of them

    collector->CompressDataFiles();
    DeleteDataCollector(collector);

    std::set<std::string> archived;
    for (const std::string& archive : FileNames(folders.archives)) {
        const ArchiveContents contents = CheckArchive(folders.archives + "/" + archive, folders.data, {});
        archived.insert(contents.entries.begin(), contents.entries.end());
    }
    const std::set<std::string> left = FileNames(folders.data);
    for (const std::string& name : made) {
        FUZZ_CHECK(
            left.count(name) == 1 || archived.count(name) == 1,
            "data file " + fuzz::Printable(name) + " deleted but not archived (key " + fuzz::Printable(key) + ")");
    }
    if (made.count(own) == 1) {
        FUZZ_CHECK(archived.count(own) == 1 && left.count(own) == 0,
                   "the collector's own data file was not archived (key " + fuzz::Printable(key) + ")");
    }
    if (made.count(other) == 1) {
        FUZZ_CHECK(archived.count(other) == 0 && left.count(other) == 1,
                   "key " + fuzz::Printable(key) + " took the data file of key " + fuzz::Printable(key + "_2"));
    }
    RemoveAll(folders.data);
    RemoveAll(folders.archives);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folders& folders = Setup();
    fuzz::Reader input(data, size);
    if (size > 0 && data[0] == 1) {
        input.Byte();
        CheckArchiveRun(folders, input);
    } else {
        CheckClientRun(folders, input);
    }
    CheckAndClearLog(folders);
    return 0;
}
