// What every fuzz harness shares: the input read as command output lines,
// an in-memory data file, a strict reading of what the writers wrote, and
// the failure report that both the libFuzzer and the replay form turn into
// a failed run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Prints where and what, then aborts: libFuzzer keeps the input, the
// replay form reports the file.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);
// Run by Fail before it aborts: a harness's temporary files go with it.
void CleanUpOnFailure(std::function<void()> cleanUp);

#define FUZZ_CHECK(condition, what)                                 \
    do {                                                            \
        if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, (what)); \
    } while (0)

// The input as the output file of a command reads back in text mode: split
// at LF, a CR before the LF dropped, a last line without LF kept.
std::vector<std::string> Lines(const std::string& text);
inline std::string Bytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Takes the input apart: a byte, a 32-bit number, a piece of text ended by
// NUL (or the end), the rest.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte();
    uint32_t Number();
    std::string Piece();
    std::string Rest();
    bool Empty() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A FILE* in memory for the element writers.
class MemFile {
public:
    MemFile();
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    FILE* get() const { return file_; }
    std::string Text();

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order, values decoded
    std::vector<Element> children;
};

// Puts the writers' text into the data file's root element and reads it
// with a conforming XML parser (UTF-8, no network, no DTD). Fails the run
// unless it is well-formed and holds nothing but elements and white space;
// returns the root's child elements.
std::vector<Element> ReadDataElements(const std::string& text);

// Valid UTF-8 without control bytes: a value made only of such text must
// come back from the file exactly (anything else may be mended).
bool IsPlainText(const std::string& text);
bool IsValidUtf8(const std::string& text);

// The element's attribute names, in order, are exactly names.
void ExpectAttributes(const Element& element, const std::vector<std::string>& names);
// The attribute exists; when source is plain text, its value is source.
void ExpectValue(const Element& element, const std::string& attribute, const std::string& source);
const std::string* FindAttribute(const Element& element, const std::string& attribute);

// Every element is named name, and there are count of them.
void ExpectElements(const std::vector<Element>& elements, const std::string& name, size_t count);

// A text's single-quoted shell words ('...' runs and \' between them) read
// back as the remote shell reads them; false when the text is anything else.
bool UnquoteSingleQuotedWord(const std::string& text, std::string& word);

// Whether cmd.exe could expand something of this line: a "%NAME%" whose
// name may be defined (see the rule in fuzz_support.cpp).
bool HasExpandablePercent(const std::string& commandLine);

std::string Printable(const std::string& text);

// A field as the kernel writes it in /proc/mounts and mountinfo: blank,
// TAB, line feed and backslash as octal escapes.
std::string KernelEscaped(const std::string& field);

// What a shell command printed on its standard output, read to its end
// (a signal of the fuzzer's own time-out checks does not cut it short).
std::string ShellOutput(const std::string& command);

}  // namespace fuzz
