// Text, time and file helpers.
#include "util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "library_clock.h"
#include "log_source.h"
#include "multiplefileaccess.h"
#include "platform/file.h"

namespace {
// Provides the low-level text, UTF-8, XML, file and clock routines on which the collectors build.
// Utf8CharLength is the base of the byte handling: the prefix functions use it to avoid cutting a
// character, and EscapeXml uses it to tell valid characters from broken bytes. The time functions
// all start from a count of 100-ns units, which SplitFileTime divides into Unix seconds and a
// remainder. Many helpers catch exceptions, log them and return what they have so far, so a caller
// cannot tell such a failure from a short result.
constexpr const char* kLogSourceFile = log_source::kUtil;

// 100-ns units between 1601-01-01 and 1970-01-01.
const uint64_t kEpochOffset = 116444736000000000ULL;

struct TimeParts {
    int64_t seconds;     // since 1970, UTC
    uint32_t remainder;  // 100-ns units of the current second
};

// Expects a reading from 1970 or later, because the subtraction is unsigned. kEpochOffset +
// 15000000 gives 1 second and a remainder of 5000000.
TimeParts SplitFileTime(uint64_t fileTime) {
    const uint64_t units = fileTime - kEpochOffset;
    return {static_cast<int64_t>(units / 10000000ULL), static_cast<uint32_t>(units % 10000000ULL)};
}

TimeParts ReadClock() { return SplitFileTime(LibraryClockNow()); }

// UTC calendar fields of Unix seconds (proleptic Gregorian calendar), the
// same on both builds whatever the C runtime's gmtime does.
void FormatUtc(int64_t seconds, const char* dateTimeSep, const char* timeSep, char* out, size_t size) {
    int64_t days = seconds / 86400;
    int64_t secOfDay = seconds % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1 second,
    // days goes from 0 to -1 and secOfDay from -1 to 86399.
    if (secOfDay < 0) {
        secOfDay += 86400;
        --days;
    }
    // Counts days from 0000-03-01. With years that begin in March, the leap day is the last day of
    // its year and needs no special case. Example for the lines below: 2000-02-29 is day 11016, so
    // z is 730484.
    const int64_t z = days + 719468;
    // 400 Gregorian years have 146097 days. The adjustment for negative z makes the division round
    // down, so doe stays within 0 to 146096. The example gives era 4 and doe 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era only: in the example it keeps yoe at 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, month lengths repeat in groups of five months with 153 days. In the example
    // doy is 365, mp is 11 and day comes out as 29.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1: 399 + 1600 +
    // 1 is 2000.
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(out, size, "%04lld-%02lld-%02lld%s%02lld%s%02lld%s%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), dateTimeSep,
                  static_cast<long long>(secOfDay / 3600), timeSep, static_cast<long long>(secOfDay % 3600 / 60),
                  timeSep, static_cast<long long>(secOfDay % 60));
}
}  // namespace

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Changes the caller's string and returns a reference to that same string, as RTrim and Trim do.
std::string& LTrim(std::string& text) {
    try {
        size_t count = 0;
        while (count < text.size() && IsWhiteSpace(text[count])) ++count;
        text.erase(0, count);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
    }
    return text;
}

std::string& RTrim(std::string& text) {
    try {
        size_t end = text.size();
        while (end > 0 && IsWhiteSpace(text[end - 1])) --end;
        text.erase(end);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
    }
    return text;
}

std::string& Trim(std::string& text) {
    // The right end goes first, so that LTrim has fewer characters to move.
    RTrim(text);
    return LTrim(text);
}

// With a maxCount the rest of the text is dropped, not joined to the last piece: "a:b:c" with 2
// gives "a" and "b".
std::vector<std::string> Split(const std::string& text, char delimiter, int maxCount) {
    std::vector<std::string> pieces;
    try {
        size_t start = 0;
        // start may equal the size, as with empty text or a trailing delimiter; that last pass
        // finds nothing and moves start past the end.
        while (start <= text.size()) {
            size_t end = text.find(delimiter, start);
            if (end == std::string::npos) end = text.size();
            if (end > start) {
                pieces.push_back(text.substr(start, end - start));
                if (maxCount > 0 && static_cast<int>(pieces.size()) == maxCount) break;
            }
            start = end + 1;
        }
        // Lets callers read element 0 without a check: "" gives one empty piece and "::" split at
        // ':' gives "::" itself.
        if (pieces.empty()) pieces.push_back(text);
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what() + ". string = " + text, "");
    }
    return pieces;
}

// out is written only on success, so a caller's default survives a refused text. Leading zeros are
// accepted: "007" gives 7.
bool TryParseInt(const std::string& text, int& out) {
    try {
        if (text.empty()) return false;
        int64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
            // Checked after each digit, so value is at most 2147483647 before the next
            // multiplication and a long run of digits cannot overflow it.
            if (value > 2147483647) return false;
        }
        out = static_cast<int>(value);
        return true;
    } catch (...) {
        return false;
    }
}

// Leading white space, a sign and trailing text are accepted: "12 kB" gives 12. A text of "-1"
// looks the same as a failure, and strtoll clamps values out of range.
int64_t ParseInt64(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) return -1;
    return static_cast<int64_t>(value);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Drops each double quote, inner ones too, and changes the argument as well as returning the
// result. Single quotes stay.
std::string RemoveQuotes(std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != '"') result += c;
    }
    text = result;
    return result;
}

size_t Utf8CharLength(const char* text, size_t available) {
    if (available == 0) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // The range of the second byte shuts out overlong forms, surrogates and
    // values above U+10FFFF (RFC 3629's table).
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so neither
    // group is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // U+0800, the first character that needs three bytes, is E0 A0 80; a lower second byte
        // would be overlong. After ED, a second byte from A0 up would spell a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before text[1] is read. A character cut off by the end of the data counts as
    // invalid.
    if (available < length) return 0;
    const unsigned char second = static_cast<unsigned char>(text[1]);
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// For the bytes 61 E2 82 AC and maxBytes 3, the byte at 2 is a continuation, so the search steps
// back. At 1 it finds a three-byte character reaching past the cut and returns 1.
size_t Utf8PrefixLength(const char* text, size_t length, size_t maxBytes) {
    if (length <= maxBytes) return length;
    // Only a valid character that starts before the cut and ends after it
    // moves the cut back; broken bytes are the escaper's business.
    for (size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
        const size_t start = maxBytes - back;
        // Measured against the full length, not the cut, so that a character crossing the cut is
        // seen whole.
        const size_t charLength = Utf8CharLength(text + start, length - start);
        if (charLength > back) return start;
        // A byte that is no continuation ends the search: no valid character from further back can
        // extend across it.
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    return maxBytes;
}

std::string Utf8Prefix(const std::string& text, size_t maxBytes) {
    return text.substr(0, Utf8PrefixLength(text.data(), text.size(), maxBytes));
}

// Works byte by byte for ASCII and by whole characters above it. An exception gives an empty
// string, not a half-escaped one.
std::string EscapeXml(const std::string& text, bool escapeQuote, bool escapeNewline) {
    try {
        std::string out;
        out.reserve(text.size() + text.size() / 8);
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (static_cast<unsigned char>(c) >= 0x80) {
                const size_t length = Utf8CharLength(text.data() + i, text.size() - i);
                // U+FFFE and U+FFFF are valid UTF-8 but no XML characters.
                const bool nonCharacter = length == 3 && static_cast<unsigned char>(c) == 0xEF &&
                                          static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                          static_cast<unsigned char>(text[i + 2]) >= 0xBE;
                if (length == 0 || nonCharacter) {
                    // One per broken byte, so the next one may start a
                    // character; one per non-character.
                    out += '?';
                    // The loop's own ++i accounts for the last byte, so only length - 1 is added,
                    // here and after a valid character.
                    if (nonCharacter) i += length - 1;
                    continue;
                }
                out.append(text, i, length);
                i += length - 1;
                continue;
            }
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    if (escapeQuote)
                        out += "&quot;";
                    else
                        out += c;
                    break;
                case '\n':
                    // XML parsers turn a raw line feed in an attribute value into a space; the
                    // character reference keeps it as a line feed.
                    if (escapeNewline)
                        out += "&#10;";
                    else
                        out += c;
                    break;
                case '\r':
                    if (escapeNewline)
                        out += "&#13;";
                    else
                        out += c;
                    break;
                default:
                    // Control bytes have no place in XML 1.0, not even as
                    // references: one would make the whole file unreadable.
                    if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                        out += '?';
                    else
                        out += c;
            }
        }
        return out;
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
        return std::string();
    }
}

// size must be at least 1, since size - 1 is unsigned and one byte goes to the terminator. The two
// buffers must not overlap, because memcpy is used.
size_t CopyCString(char* destination, const char* source, size_t size) {
    const size_t n = Utf8PrefixLength(source, std::strlen(source), size - 1);
    std::memcpy(destination, source, n);
    destination[n] = '\0';
    return n;
}

void ForEachFileLine(const std::string& path, bool dropUnendedLast,
                     const std::function<bool(std::string& line, const std::string& tail)>& take) {
    std::FILE* file = nullptr;
    try {
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) return;
        std::vector<char> buffer(65536);
        std::string line;
        std::string tail;        // the last bytes of an overlong line
        bool started = false;    // bytes of a line not yet taken
        bool overlong = false;   // the rest of the line is skipped
        bool crPending = false;  // a CR held back: CR LF reads as LF
        bool more = true;
        auto append = [&](char c) {
            if (line.size() < kMaxLineBytes) {
                line += c;
                return;
            }
            overlong = true;
            tail += c;
            if (tail.size() > 2 * kLineTailBytes) tail.erase(0, tail.size() - kLineTailBytes);
        };
        auto give = [&] {
            if (tail.size() > kLineTailBytes) tail.erase(0, tail.size() - kLineTailBytes);
            more = take(line, tail);
            line.clear();
            tail.clear();
        };
        size_t got = 0;
        while (more && (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
            for (size_t i = 0; i < got && more; ++i) {
                const char c = buffer[i];
                if (c == '\n') {
                    give();
                    started = overlong = crPending = false;
                    continue;
                }
                started = true;
                // Text mode: CR LF reads as LF; a lone CR stays in its line.
                if (crPending) append('\r');
                crPending = c == '\r';
                if (!crPending) append(c);
            }
        }
        if (more && started && !dropUnendedLast) {
            if (crPending) append('\r');
            give();
        }
    } catch (const std::exception& e) {
        LOG_MSG(std::string("Exception = ") + e.what(), "");
    }
    if (file != nullptr) std::fclose(file);
}

std::vector<std::string> ReadAllLines(const std::string& path, int maxLines, bool dropUnendedLast) {
    std::vector<std::string> lines;
    if (maxLines <= 0) return lines;
    ForEachFileLine(path, dropUnendedLast, [&](std::string& line, const std::string&) {
        lines.push_back(std::move(line));
        return static_cast<int>(lines.size()) < maxLines;
    });
    return lines;
}

std::string GetTimeString(int mode) { return FormatTimeString(mode, LibraryClockNow()); }

std::string FormatTimeString(int mode, uint64_t fileTime) {
    // Leaves mode 1 as the only value that can reach the default case of the switch below.
    if (mode < 0 || mode > 3) return std::string();
    const TimeParts now = SplitFileTime(fileTime);
    char buffer[2048];
    const bool dashed = mode == 1 || mode == 3;
    FormatUtc(now.seconds, dashed ? "-" : " ", dashed ? "-" : ":", buffer, sizeof buffer);
    std::string text = buffer;
    char tail[32];
    switch (mode) {
        case 0:
            std::snprintf(tail, sizeof tail, ".%03u", now.remainder / 10000);
            break;
        case 2:
            // The digits are a count of microseconds, not a decimal fraction: a remainder of 1230
            // gives ".123", meaning 123 microseconds.
            std::snprintf(tail, sizeof tail, ".%u", now.remainder / 10);
            break;
        case 3:
            std::snprintf(tail, sizeof tail, "-%u", now.remainder / 10);
            break;
        default:
            tail[0] = '\0';
    }
    return text + tail;
}

int64_t GetCurrentTimeMs() {
    // One reading supplies both parts; two readings could straddle a second and be off by up to
    // 1000 ms.
    const TimeParts now = ReadClock();
    return now.seconds * 1000 + now.remainder / 10000;
}

int64_t GetCurrentTimeSec() { return ReadClock().seconds; }
