// The stand-in for the SSH client and for bsdtar in the command-line
// harnesses: prints each argument it got as one line of hex digits, so
// that the harness reads back exactly what the command line carried. Named
// bsdtar.exe and called "czf <archive> <member>...", it also writes the
// archive, a gzip-compressed tar of the members that exist in the working
// folder (and do not look like options). Given a wrapped remote command,
// it prints the wrapper's start mark first, on both streams.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// One member as bsdtar stores it: its name as given, its bytes. A name
// that the locale cannot turn into UTF-8 is only a warning: libarchive
// keeps its raw bytes, bsdtar says so on standard error and still writes
// the member's data (and exits 0 for it).
bool AddMember(struct archive* archive, const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::string bytes;
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, n);
    std::fclose(file);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    const int header = archive_write_header(archive, entry);
    if (header == ARCHIVE_WARN) std::fprintf(stderr, "bsdtar: %s\n", archive_error_string(archive));
    const bool written = header >= ARCHIVE_WARN && archive_write_data(archive, bytes.data(), bytes.size()) ==
                                                       static_cast<la_ssize_t>(bytes.size());
    archive_entry_free(entry);
    return written;
}

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    const char* name = slash != nullptr ? slash + 1 : argv[0];
    const bool bsdtar = std::strcmp(name, "bsdtar.exe") == 0;
    // bsdtar takes the character set of its environment for member names.
    std::setlocale(LC_ALL, "");
    // As the remote shell would, a wrapped command first prints its start
    // mark, on both streams.
    const char* markEcho = !bsdtar && argc > 1 ? std::strstr(argv[argc - 1], "echo @la+") : nullptr;
    if (markEcho != nullptr) {
        const std::string mark(markEcho + 5, std::strlen(kCommandStartPrefix) + kMarkTokenLength);
        std::fprintf(stderr, "%s\n", mark.c_str());
        std::printf("%s\n", mark.c_str());
    }
    for (int i = 1; i < argc; ++i) std::printf("%s\n", Hex(argv[i]).c_str());
    if (!bsdtar || argc < 3 || std::strcmp(argv[1], "czf") != 0) return 0;
    struct archive* archive = archive_write_new();
    archive_write_add_filter_gzip(archive);
    archive_write_set_format_pax_restricted(archive);
    if (archive_write_open_filename(archive, argv[2]) != ARCHIVE_OK) return 1;
    int missing = 0;
    for (int i = 3; i < argc; ++i) {
        // As bsdtar does, a member starting with '-' is read as an option.
        if (argv[i][0] == '-' || !IsFile(argv[i]) || !AddMember(archive, argv[i])) ++missing;
    }
    const bool closed = archive_write_close(archive) == ARCHIVE_OK;
    archive_write_free(archive);
    return missing == 0 && closed ? 0 : 1;
}
