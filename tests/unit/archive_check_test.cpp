// Reading an archive back: only an entry holding a file's exact bytes counts,
// and an archive that cannot be read to its end holds nothing.
#include "archive_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "test_support.h"

namespace {

// Builds small archives with libarchive in a temporary folder and compares what CheckArchive and
// CopyArchiveWithout make of them with what went in. The fixture writes two source files and keeps
// their bytes in a_ and b_. The tests then pack entries that match or differ from those files, and
// CheckArchive holds the archive against the folder. The archive path is the same throughout a
// test, so each WriteTgz or WriteBytes call replaces the archive before it. The file name rules at
// the end need no files.
struct Entry {
    std::string name;
    std::string bytes;
    bool directory = false;
};

// A gzip-compressed tar archive as bsdtar writes for czf.
void WriteTgz(const std::string& path, const std::vector<Entry>& entries) {
    // libarchive wants the filter and the format chosen before the open, and each entry's header
    // before its data.
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // A failed ASSERT leaves just this function; the calling test goes on.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // Tar stores the size ahead of the data, so it must be set before the header is written.
        archive_entry_set_size(entry, e.directory ? 0 : static_cast<la_int64_t>(e.bytes.size()));
        // The copy test reads this time and the mode 0644 back from the copied entry.
        archive_entry_set_mtime(entry, 1700000000, 0);
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
        if (!e.directory) archive_write_data(a, e.bytes.data(), e.bytes.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the tar and of the gzip stream; until then the file is incomplete.
    archive_write_close(a);
    archive_write_free(a);
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class ArchiveCheckTest : public ::testing::Test {
protected:
    // Google Test makes a new fixture for each test, so a_ starts empty here. Its 9000 pieces have
    // 18 fixed characters and one to four digits each: 162000 + 34890 = 196890 bytes.
    void SetUp() override {
        // Larger than one read block, so a comparison spans blocks.
        for (int i = 0; i < 9000; ++i) a_ += "\r\n\t<X A = \"" + std::to_string(i) + "\" ></X>";
        b_ = "<RAZuzid>\r\n</RAZuzid>";
        WriteBytes(Folder() + "/K_qv-statinfo-a.xml", a_);
        WriteBytes(Folder() + "/K_qv-statinfo-b.xml", b_);
    }
    std::string Folder() const { return dir_.path; }
    std::string Tgz() const { return dir_.path + "/archive.tgz"; }
    const std::vector<std::string> names_{"K_qv-statinfo-a.xml", "K_qv-statinfo-b.xml"};
    TempDir dir_;
    std::string a_, b_;
};

TEST_F(ArchiveCheckTest, OnlyExactWholeCopiesCount) {
    const std::string a = "K_qv-statinfo-a.xml", b = "K_qv-statinfo-b.xml";
    // The near misses differ by one byte in length, or not at all: b_ and its replacement are both
    // 21 bytes, so a comparison of sizes would accept the wrong one.
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::set<std::string> complete;
    } cases[] = {
        {"both whole", {{a, a_}, {b, b_}}, {a, b}},
        {"one missing", {{a, a_}}, {a}},
        {"a shorter copy", {{a, a_.substr(0, a_.size() - 1)}, {b, b_}}, {b}},
        {"a longer copy", {{a, a_ + "x"}, {b, b_}}, {b}},
        {"same size, other bytes", {{a, a_}, {b, std::string(b_.size(), 'x')}}, {a}},
        {"a folder part in the name", {{"data/" + a, a_}, {b, b_}}, {b}},
        {"a directory of that name", {{a, "", true}, {b, b_}}, {b}},
        {"an empty archive", {}, {}},
    };
    for (const Case& c : cases) {
        WriteTgz(Tgz(), c.entries);
        const ArchiveContents contents = CheckArchive(Tgz(), Folder(), names_);
        // A wrong copy is not a read error: the archive still counts as read to its end, and the
        // name is just left out of complete.
        EXPECT_TRUE(contents.readToEnd) << c.name << ": " << contents.error;
        EXPECT_EQ(contents.complete, c.complete) << c.name;
    }
}

TEST_F(ArchiveCheckTest, ACutOrForeignArchiveHoldsNothing) {
    WriteTgz(Tgz(), {{"K_qv-statinfo-a.xml", a_}, {"K_qv-statinfo-b.xml", b_}});
    const std::string whole = FileBytes(Tgz());
    // A gzip stream ends in an 8-byte trailer, so a cut of 30 bytes takes that and some compressed
    // data with it.
    const std::pair<const char*, std::string> cases[] = {
        {"cut after the first entry's data", whole.substr(0, whole.size() - 30)},
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
        {"a few bytes", "partial"},
        {"empty", ""},
        {"an uncompressed tar", std::string(1024, '\0')},
    };
    for (const auto& c : cases) {
        WriteBytes(Tgz(), c.second);
        const ArchiveContents contents = CheckArchive(Tgz(), Folder(), names_);
        EXPECT_FALSE(contents.readToEnd) << c.first;
        EXPECT_FALSE(contents.error.empty()) << c.first;
        // Even an entry that was read whole before the cut must not be listed.
        EXPECT_TRUE(contents.complete.empty()) << c.first;
    }
    const ArchiveContents missing = CheckArchive(dir_.path + "/none.tgz", Folder(), names_);
    EXPECT_FALSE(missing.readToEnd);
    EXPECT_TRUE(missing.complete.empty());
}

TEST_F(ArchiveCheckTest, ACopyLeavesOutTheNamedEntriesAndKeepsTheRest) {
    WriteTgz(Tgz(), {{"K_qv-statinfo-a.xml", a_}, {"K_qv-statinfo-b.xml", b_}});
    const std::string copy = dir_.path + "/copy.tgz";
    std::string error;
    ASSERT_TRUE(CopyArchiveWithout(Tgz(), copy, {"K_qv-statinfo-a.xml"}, &error)) << error;
    const ArchiveContents contents = CheckArchive(copy, Folder(), names_);
    EXPECT_TRUE(contents.readToEnd) << contents.error;
    EXPECT_EQ(contents.entries, (std::set<std::string>{"K_qv-statinfo-b.xml"}));
    EXPECT_EQ(contents.complete, (std::set<std::string>{"K_qv-statinfo-b.xml"}));
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    ASSERT_EQ(archive_read_open_filename(a, copy.c_str(), 10240), ARCHIVE_OK);
    struct archive_entry* entry = nullptr;
    // The entry belongs to the reader, so its fields are checked before archive_read_free.
    ASSERT_EQ(archive_read_next_header(a, &entry), ARCHIVE_OK);
    EXPECT_EQ(archive_entry_mtime(entry), 1700000000) << "the entry's header stays";
    EXPECT_EQ(archive_entry_perm(entry), 0644);
    archive_read_free(a);

    WriteBytes(Tgz(), "partial");
    EXPECT_FALSE(CopyArchiveWithout(Tgz(), copy, {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST(DataFileNamesTest, OnlyTheCollectorsOwnFilesMatch) {
    struct Case {
        const char* name;
        bool dataFile;
        bool setAside;
    } cases[] = {
        {"K_qv-statinfo-2024-03-01-10-00-00.xml", true, false},
        {"K_qv-statinfo-2024-03-01-10-00-00-1.xml", true, false},
        {"K_qv-statinfo-2024-03-01-10-00-00.xml.incomplete", false, true},
        {"K_2_qv-statinfo-2024-03-01-10-00-00.xml", false, false},
        {"K_2_qv-statinfo-2024-03-01-10-00-00.xml.incomplete", false, false},
        {"K_kr-statinfo-2024-03-01-10-00-00-5.tgz", false, false},
        {"K_qv-statinfo-.xml.incomplete.xml", true, false},
        {"XK_qv-statinfo-1.xml", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDataFileName(c.name, "K"), c.dataFile) << c.name;
        EXPECT_EQ(IsSetAsideName(c.name, "K"), c.setAside) << c.name;
    }
}

}  // namespace
