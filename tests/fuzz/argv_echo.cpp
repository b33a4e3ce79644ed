// The stand-in for the SSH client and for bsdtar in the command-line
// harnesses: prints each argument it got as one line of hex digits, so
// that the harness reads back exactly what the command line carried. Named
// bsdtar.exe and called "czf <archive> <member>...", it also writes the
// archive: one hex line per member that exists in the working folder (and
// does not look like an option).
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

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

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("%s\n", Hex(argv[i]).c_str());
    const char* slash = std::strrchr(argv[0], '/');
    const char* name = slash != nullptr ? slash + 1 : argv[0];
    if (std::strcmp(name, "bsdtar.exe") != 0 || argc < 3 || std::strcmp(argv[1], "czf") != 0) return 0;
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
