// Forms of the host address and the system key.
#include "parameter_checks.h"

#include <cstring>
#include <vector>

#include "util.h"

namespace {

// Decides by form alone, with no name lookup, whether a text can serve as a host address or a
// system key. An address is cut into pieces at its dots or colons and each piece is checked; the
// IPv6 check reuses the IPv4 one for a dotted tail. The character tests compare ASCII ranges
// directly, so the locale has no influence. Nothing is kept between calls.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Pieces between delimiters, empty ones kept (Split drops them).
std::vector<std::string> Pieces(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(delimiter, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        // After a trailing delimiter start equals the text's size, which find and substr still
        // accept, so "a." gives "a" and "". Callers rely on such empty pieces to refuse stray
        // delimiters.
        start = end + 1;
    }
}

bool IsIpv4(const std::string& text) {
    const std::vector<std::string> parts = Pieces(text, '.');
    if (parts.size() != 4) return false;
    for (const std::string& part : parts) {
        int value = 0;
        // The length test comes before the parse, so no number above 999 gets that far; "256" is
        // then refused by its value.
        if (part.empty() || part.size() > 3 || !TryParseInt(part, value) || value > 255) return false;
    }
    return true;
}

bool IsIpv6(const std::string& text) {
    if (text.size() < 2 || text.find(':') == std::string::npos) return false;
    const size_t gap = text.find("::");
    // Searching from gap + 1 also catches overlapping colons: ":::" is refused like "1::2::3".
    if (gap != std::string::npos && text.find("::", gap + 1) != std::string::npos) return false;
    std::string left = gap == std::string::npos ? text : text.substr(0, gap);
    std::string right = gap == std::string::npos ? std::string() : text.substr(gap + 2);
    int groups = 0;
    for (std::string* side : {&left, &right}) {
        if (side->empty()) continue;
        const std::vector<std::string> parts = Pieces(*side, ':');
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            // A dotted IPv4 tail may only end the whole address, so a piece left of "::" never
            // counts as last.
            const bool last = side == &right || gap == std::string::npos ? i + 1 == parts.size() : false;
            if (last && part.find('.') != std::string::npos) {
                if (!IsIpv4(part)) return false;
                groups += 2;
                continue;
            }
            if (part.empty() || part.size() > 4) return false;
            for (char c : part) {
                if (!IsHex(c)) return false;
            }
            ++groups;
        }
    }
    // "::" stands for at least one group, so at most seven may be written beside it; "::" alone
    // has none and passes.
    return gap == std::string::npos ? groups == 8 : groups <= 7;
}

// Letters, digits, '-' and '_' (Windows machine names such as WIN-PC_01
// carry one), and one trailing dot of a fully qualified name: none of them
// means anything to cmd.exe or to the client's command line.
bool IsHostName(const std::string& address) {
    // Only one dot is taken off: "host.." still ends in an empty label and is refused.
    const std::string text =
        !address.empty() && address.back() == '.' ? address.substr(0, address.size() - 1) : address;
    if (text.empty() || text.size() > 253) return false;
    for (const std::string& label : Pieces(text, '.')) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!IsAlnum(c) && c != '-' && c != '_') return false;
        }
    }
    return true;
}

}  // namespace

bool IsValidHostAddress(const std::string& address) {
    return IsIpv4(address) || IsIpv6(address) || IsHostName(address);
}

bool IsValidSystemKey(const std::string& key) {
    // A leading '-' would make the archive pattern an option of bsdtar.
    if (!key.empty() && key[0] == '-') return false;
    // As unsigned char, bytes from 0x80 up are not negative, so they pass the control character
    // test. An empty key passes too.
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F || std::strchr("\\/\"'*?&|<>^% :", c) != nullptr) return false;
    }
    return true;
}

std::string FoldersWithoutSeparator(const std::vector<std::pair<const char*, std::string>>& folders) {
    std::string text;
    for (const auto& folder : folders) {
        const std::string& value = folder.second;
        if (!value.empty() && (value.back() == '\\' || value.back() == '/')) continue;
        text += (text.empty() ? "" : ", ") + std::string(folder.first) + " = " + value;
    }
    return text;
}
