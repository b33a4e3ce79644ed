// The shared parts of the fuzz harnesses (see fuzz_support.h).
#include "fuzz_support.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {
// A function-local static is built on first use, so a registration made while another static
// object is being constructed already finds the list.
std::vector<std::function<void()>>& CleanUps() {
    static std::vector<std::function<void()>> cleanUps;
    return cleanUps;
}
}  // namespace

// Registered functions run only from Fail, in the order they were added; a normal exit never calls
// them. Each should own what it needs, as the process folder's does with its copy of the path, and
// must not itself fail a check, since that would enter Fail again.
void CleanUpOnFailure(std::function<void()> cleanUp) { CleanUps().push_back(std::move(cleanUp)); }

// The message is flushed before any clean-up runs, so it is not lost if one of them crashes.
// abort() runs no destructors, which is why folders on disk need the registered functions, and its
// signal is what the fuzzer records as a crash.
void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    for (const auto& cleanUp : CleanUps()) cleanUp();
    std::abort();
}

// Splits at LF and drops one CR before it; a last line without LF keeps its CR. "a\r\nb\r" gives
// "a" and "b\r". Blank lines stay as empty strings, a final LF adds no extra line, and empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        size_t lineEnd = end;
        if (!last && lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
        lines.push_back(text.substr(start, lineEnd - start));
        start = end + 1;
    }
    return lines;
}

// Past the end every byte reads as 0, so a short input still yields defined values and callers
// need no length checks.
uint8_t Reader::Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

// Highest byte first: with only 01 02 left the result is 0x01020000, the missing bytes counting as
// 0.
uint32_t Reader::Number() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
}

// Takes the bytes up to the next zero byte, so a piece never holds a NUL. "ab", 0, "cd" gives
// "ab", then "cd", then empty pieces.
std::string Reader::Piece() {
    std::string piece;
    while (pos_ < size_ && data_[pos_] != 0) piece += static_cast<char>(data_[pos_++]);
    // Steps over the terminator; otherwise every later piece would stop at it and be empty.
    if (pos_ < size_) ++pos_;
    return piece;
}

// Unlike Piece, this keeps zero bytes.
std::string Reader::Rest() {
    std::string rest(reinterpret_cast<const char*>(data_) + std::min(pos_, size_), size_ - std::min(pos_, size_));
    pos_ = size_;
    return rest;
}

MemFile::MemFile() : file_(open_memstream(&buffer_, &size_)) { FUZZ_CHECK(file_ != nullptr, "open_memstream failed"); }

// The stream must be closed first, because closing may still write to the buffer and move it; the
// buffer then belongs to the caller and is freed here.
MemFile::~MemFile() {
    std::fclose(file_);
    std::free(buffer_);
}

// buffer_ and size_ are up to date only after a flush. The result is a copy, so writing may go on
// afterwards.
std::string MemFile::Text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
}

namespace {

void Quiet(void*, const char*, ...) {}

// Copies the node and, by recursion, its child elements, keeping attributes in document order.
// White space between elements is dropped; other text, comments and CDATA sections fail the check,
// as values are expected in attributes only.
Element ReadElement(xmlDocPtr doc, xmlNodePtr node) {
    Element element;
    element.name = reinterpret_cast<const char*>(node->name);
    for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
        // The string is allocated by libxml2 and must be released with xmlFree; a null result is
        // stored as an empty value.
        xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
        element.attributes.emplace_back(reinterpret_cast<const char*>(attr->name),
                                        value != nullptr ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
    }
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            element.children.push_back(ReadElement(doc, child));
        } else if (child->type == XML_TEXT_NODE) {
            const char* text = reinterpret_cast<const char*>(child->content);
            FUZZ_CHECK(std::strspn(text, " \t\r\n") == std::strlen(text),
                       "text outside the elements: " + Printable(text));
        } else {
            FUZZ_CHECK(false, "a node that is no element nor white space, type " + std::to_string(child->type));
        }
    }
    return element;
}

}  // namespace

std::vector<Element> ReadDataElements(const std::string& text) {
    static const bool initialised = [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, Quiet);
        return true;
    }();
    (void)initialised;
    // The text is a run of sibling elements, while XML demands a single root, so one is wrapped
    // around it and only its children are returned.
    const std::string document = "<RAZuzid>" + text + "\n</RAZuzid>";
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "data.xml", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        const xmlError* error = xmlGetLastError();
        Fail(__FILE__, __LINE__,
             "the data file is not well-formed XML: " +
                 std::string(error != nullptr && error->message != nullptr ? error->message : "?") +
                 " in: " + Printable(text.substr(0, 2000)));
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // Element holds copies of all strings, so the document can be freed before returning.
    Element top = ReadElement(doc, root);
    xmlFreeDoc(doc);
    return top.children;
}

// The lead byte gives the length and top bits, and each following byte adds six more: E2 82 AC
// becomes 0x2, 0x82, then 0x20AC.
bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            // A continuation byte without a lead, or F8 and above.
            return false;
        }
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = code << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no characters.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return false;
        }
        // XML 1.0 has no U+FFFE and U+FFFF.
        if (code == 0xFFFE || code == 0xFFFF) return false;
        i += length;
    }
    return true;
}

// Control characters, tab and line breaks included, are refused because XML either forbids them or
// turns them into blanks when an attribute is read.
bool IsPlainText(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return IsValidUtf8(text);
}

// The pointer refers into the element and is valid only while that lives unchanged; null means the
// attribute is absent.
const std::string* FindAttribute(const Element& element, const std::string& attribute) {
    for (const auto& entry : element.attributes) {
        if (entry.first == attribute) return &entry.second;
    }
    return nullptr;
}

// Comparing the joined names makes order and number count as well as presence.
void ExpectAttributes(const Element& element, const std::vector<std::string>& names) {
    std::string got;
    for (const auto& entry : element.attributes) got += entry.first + " ";
    std::string want;
    for (const std::string& name : names) want += name + " ";
    FUZZ_CHECK(got == want, element.name + " has attributes " + got + "instead of " + want);
}

// The attribute must exist whatever the source, but its value is compared only for plain text,
// which alone can be expected to read back unchanged.
void ExpectValue(const Element& element, const std::string& attribute, const std::string& source) {
    const std::string* value = FindAttribute(element, attribute);
    FUZZ_CHECK(value != nullptr, element.name + " lacks " + attribute);
    if (IsPlainText(source)) {
        FUZZ_CHECK(*value == source, element.name + " " + attribute + " reads back as \"" + Printable(*value) +
                                         "\", written from \"" + Printable(source) + "\"");
    }
}

// The count is checked first, so after this call a caller may index the elements up to count.
void ExpectElements(const std::vector<Element>& elements, const std::string& name, size_t count) {
    FUZZ_CHECK(elements.size() == count,
               std::to_string(elements.size()) + " elements instead of " + std::to_string(count) + " " + name);
    for (const Element& element : elements) {
        FUZZ_CHECK(element.name == name, "element " + element.name + " instead of " + name);
    }
}

// Accepts only quoted stretches and \' between them, so nothing is left for the shell to
// interpret: 'it'\''s' gives it's. Two quotes alone give an empty word, empty text is refused, and
// on failure word may hold a partial result.
bool UnquoteSingleQuotedWord(const std::string& text, std::string& word) {
    word.clear();
    size_t i = 0;
    if (text.empty()) return false;
    while (i < text.size()) {
        if (text[i] == '\'') {
            const size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) return false;
            word.append(text, i + 1, end - i - 1);
            i = end + 1;
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\'') {
            word += '\'';
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

bool HasExpandablePercent(const std::string& commandLine) {
    // cmd.exe /C expands %NAME% (and %NAME:...%) before it looks at quotes
    // or carets, so neither protects a %. A name that is not defined stays
    // as it is, percent signs included, and the scan goes on after its
    // first %. Taken as never defined: the empty name, and a name that
    // starts with a quote, which no environment variable of the host has.
    for (size_t i = commandLine.find('%'); i != std::string::npos; i = commandLine.find('%', i + 1)) {
        // The closing percent sign may open the next name: in %"%PATH% the first name is a lone
        // quote and is passed over, then PATH is found.
        const size_t end = commandLine.find('%', i + 1);
        if (end == std::string::npos) return false;
        std::string name = commandLine.substr(i + 1, end - i - 1);
        name = name.substr(0, name.find(':'));
        if (!name.empty() && name[0] != '"') return true;
    }
    return false;
}

std::string KernelEscaped(const std::string& field) {
    std::string out;
    for (char c : field) {
        if (c == ' ')
            out += "\\040";
        else if (c == '\t')
            out += "\\011";
        else if (c == '\n')
            out += "\\012";
        else if (c == '\\')
            out += "\\134";
        else
            out += c;
    }
    return out;
}

// The backslash is escaped too, so a printed \x0a can only mean a line feed byte.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out += c;
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
            out += buffer;
        }
    }
    return out;
}

// Returns standard output alone; the exit status is dropped, so callers must judge a command by
// what it printed.
std::string ShellOutput(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    FUZZ_CHECK(pipe != nullptr, "the shell did not start: " + command);
    std::string out;
    char buffer[4096];
    for (;;) {
        // A read interrupted by a signal is tried again; end of file or another error ends the
        // loop.
        const ssize_t n = ::read(fileno(pipe), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    pclose(pipe);
    return out;
}

}  // namespace fuzz
