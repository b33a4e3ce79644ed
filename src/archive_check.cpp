// Reading back the archive bsdtar made: its exit status and its messages
// say little (a warning exits 1 after a complete archive; a stand-in may
// print nothing), so the archive itself decides what may be deleted.
#include "archive_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "platform/file.h"

namespace {

// Reads gzip-compressed tar archives as a stream, either to compare entries with the files on disk
// or to copy them into a new archive without some names. Both paths open the source the same way
// and accept it only once its last entry has been read: the check withdraws every match after a
// read error, and the copy returns false. Error texts are taken from libarchive while its handle
// still lives, because the owning pointers free it on return.
const size_t kBlockBytes = 64 * 1024;

struct ReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
// Freeing also closes an open archive, but a failure to close would go unnoticed here, so a
// successful copy closes its writer explicitly first.
struct WriterDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;
using Writer = std::unique_ptr<struct archive, WriterDeleter>;

// libarchive may have no text for an error, in which case what stands alone. The text belongs to
// the handle, so it is copied here before the handle is freed.
std::string ErrorOf(struct archive* a, const char* what) {
    const char* text = archive_error_string(a);
    return std::string(what) + (text != nullptr ? std::string(": ") + text : std::string());
}

// Only tar is enabled as a format and gzip as a filter. An uncompressed tar still opens, which is
// why CheckArchive asks for the filter afterwards.
Reader OpenReader(const std::string& path, std::string* error) {
    Reader reader(archive_read_new());
    if (!reader) {
        *error = "out of memory";
        return nullptr;
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), kBlockBytes) != ARCHIVE_OK) {
        *error = ErrorOf(reader.get(), "cannot be opened");
        return nullptr;
    }
    return reader;
}

// Reads the current entry's data to its end; true when its bytes are
// exactly `expected` (nullptr: only read through).
bool ReadEntryData(struct archive* a, const std::string* expected, bool* failed) {
    char block[kBlockBytes];
    size_t offset = 0;
    // Starting false for a null expected keeps both later uses of the pointer from being
    // evaluated.
    bool same = expected != nullptr;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, block, sizeof block);
        if (n < 0) {
            *failed = true;
            return false;
        }
        if (n == 0) break;
        const size_t got = static_cast<size_t>(n);
        // The size test comes first, so an entry longer than the file fails at once: 120 bytes
        // against 100 gives 0 + 120 > 100. Reading goes on after a mismatch, so that damage
        // further along is still found.
        if (same && (offset + got > expected->size() || expected->compare(offset, got, block, got) != 0)) {
            same = false;
        }
        offset += got;
    }
    // Catches an entry that is only the beginning of the file: 50 equal bytes of 100 leave offset
    // at 50. An empty entry matches an empty file.
    return same && offset == expected->size();
}

// The size test guards the subtraction, which would wrap around for a text shorter than the
// ending.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The length test keeps prefix and suffix from sharing characters. For key K,
// "K_2_qv-statinfo-1.xml" fails because "_2" stands where the infix must begin. What lies between
// prefix and suffix is not examined.
bool IsOwnName(const std::string& name, const std::string& key, const std::string& suffix) {
    const std::string prefix = key + kDataFileInfix;
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           EndsWith(name, suffix);
}

}  // namespace

const char kDataFileInfix[] = "_qv-statinfo-";
const char kWritingSuffix[] = ".incomplete";

bool IsDataFileName(const std::string& name, const std::string& key) { return IsOwnName(name, key, ".xml"); }

bool IsSetAsideName(const std::string& name, const std::string& key) {
    return IsOwnName(name, key, std::string(".xml") + kWritingSuffix);
}

ArchiveContents CheckArchive(const std::string& archivePath, const std::string& folder,
                             const std::vector<std::string>& names) {
    ArchiveContents contents;
    const std::set<std::string> wanted(names.begin(), names.end());
    Reader reader = OpenReader(archivePath, &contents.error);
    if (!reader) return contents;
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning still delivers a usable entry; any other status ends the check. Matches found
        // before the damage are dropped, while entries keeps the names seen so far.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            contents.error = ErrorOf(reader.get(), "cannot be read to its end");
            contents.complete.clear();
            return contents;
        }
        const char* pathname = archive_entry_pathname(entry);
        const bool regular = archive_entry_filetype(entry) == AE_IFREG && pathname != nullptr;
        const std::string name = regular ? pathname : std::string();
        if (regular) contents.entries.insert(name);
        std::string onDisk;
        // The disk file is loaded only for a wanted name, spelled exactly as in the archive. If it
        // cannot be read, the entry is not compared and so never counts as complete.
        const bool compare = regular && wanted.count(name) != 0 &&
                             platform::ReadBinaryFile(folder + platform::kPathSeparator + name, &onDisk);
        bool failed = false;
        // Entries that need no comparison are read through as well, since a cut may lie in their
        // data.
        const bool same = ReadEntryData(reader.get(), compare ? &onDisk : nullptr, &failed);
        if (failed) {
            contents.error = ErrorOf(reader.get(), "cannot be read to its end");
            contents.complete.clear();
            return contents;
        }
        if (same) contents.complete.insert(name);
    }
    // The host takes a .tgz for what it says it is.
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
        // Reached by a plain tar that read without error; its matches are withdrawn and readToEnd
        // stays false.
        contents.error = "is not gzip-compressed";
        contents.complete.clear();
        return contents;
    }
    contents.readToEnd = true;
    return contents;
}

bool CopyArchiveWithout(const std::string& from, const std::string& to, const std::set<std::string>& leaveOut,
                        std::string* error) {
    Reader reader = OpenReader(from, error);
    if (!reader) return false;
    Writer writer(archive_write_new());
    if (!writer) {
        *error = "out of memory";
        return false;
    }
    // What bsdtar writes for czf.
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), to.c_str()) != ARCHIVE_OK) {
        *error = ErrorOf(writer.get(), "cannot be written");
        return false;
    }
    char block[kBlockBytes];
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            *error = ErrorOf(reader.get(), "cannot be read to its end");
            return false;
        }
        const char* pathname = archive_entry_pathname(entry);
        if (pathname != nullptr && leaveOut.count(pathname) != 0) {
            // The data is passed over before the entry's header is written, so nothing of it
            // reaches the new archive.
            if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
                *error = ErrorOf(reader.get(), "cannot be read to its end");
                return false;
            }
            continue;
        }
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            *error = ErrorOf(writer.get(), "cannot be written");
            return false;
        }
        for (;;) {
            const la_ssize_t n = archive_read_data(reader.get(), block, sizeof block);
            if (n < 0) {
                *error = ErrorOf(reader.get(), "cannot be read to its end");
                return false;
            }
            if (n == 0) break;
            // The call returns the number of bytes taken, so a short write counts as a failure
            // just as an error code does.
            if (archive_write_data(writer.get(), block, static_cast<size_t>(n)) != n) {
                *error = ErrorOf(writer.get(), "cannot be written");
                return false;
            }
        }
    }
    // Closing writes the end of the tar and gzip streams, so a full disk may show only here. After
    // any false return, `to` may be left incomplete and must not be used.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        *error = ErrorOf(writer.get(), "cannot be written");
        return false;
    }
    return true;
}
