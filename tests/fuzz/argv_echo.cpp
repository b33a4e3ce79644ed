// The stand-in for the SSH client and for bsdtar in the command-line
// harnesses: prints each argument it got as one line of hex digits, so
// that the harness reads back exactly what the command line carried. Named
// bsdtar.exe and called "czf <archive> <member>...", it also writes the
// archive: one hex line per member that exists in the working folder (and
// does not look like an option); called "tf <archive>", it lists one.
// Given a wrapped remote command, it prints the wrapper's start mark first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "command_marks.h"

namespace {

std::string Hex(const char* text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        out += kDigits[*p >> 4];
        out += kDigits[*p & 15];
    }
    return out;
}

bool IsFile(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string Unhex(const std::string& line) {
    std::string text;
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
        text += static_cast<char>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16));
    }
    return text;
}

// "tf <archive>" (or tzf, -tf, -tzf): the member names, one per line, as
// bsdtar lists them.
int List(const char* path) {
    FILE* archive = std::fopen(path, "r");
    if (archive == nullptr) return 1;
    char line[4096];
    while (std::fgets(line, sizeof line, archive) != nullptr) {
        std::string hex = line;
        if (!hex.empty() && hex.back() == '\n') hex.pop_back();
        std::printf("%s\n", Unhex(hex).c_str());
    }
    std::fclose(archive);
    return 0;
}

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    const char* name = slash != nullptr ? slash + 1 : argv[0];
    const bool bsdtar = std::strcmp(name, "bsdtar.exe") == 0;
    if (bsdtar && argc == 3) {
        const std::string mode = argv[1][0] == '-' ? argv[1] + 1 : argv[1];
        if (mode == "tf" || mode == "tzf") return List(argv[2]);
    }
    // As the remote shell would, a wrapped command first prints its start mark.
    if (!bsdtar && argc > 1 && std::strncmp(argv[argc - 1], kCommandStartText, std::strlen(kCommandStartText)) == 0) {
        std::printf("%s\n", kCommandStartMark);
    }
    for (int i = 1; i < argc; ++i) std::printf("%s\n", Hex(argv[i]).c_str());
    if (!bsdtar || argc < 3 || std::strcmp(argv[1], "czf") != 0) return 0;
    FILE* archive = std::fopen(argv[2], "w");
    if (archive == nullptr) return 1;
    int missing = 0;
    for (int i = 3; i < argc; ++i) {
        // As bsdtar does, a member starting with '-' is read as an option.
        if (argv[i][0] != '-' && IsFile(argv[i])) std::fprintf(archive, "%s\n", Hex(argv[i]).c_str());
        else ++missing;
    }
    std::fclose(archive);
    return missing == 0 ? 0 : 1;
}
