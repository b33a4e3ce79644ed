// Text, time and file helpers shared by every collector. They keep no state
// and report their own trouble through Log with an empty uuid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// White space is exactly space, TAB, LF, VT, FF and CR; no locale is used.
bool IsWhiteSpace(char c);

std::string& LTrim(std::string& text);
std::string& RTrim(std::string& text);
std::string& Trim(std::string& text);

// Splits at delimiter dropping empty pieces; stops after maxCount pieces when
// maxCount > 0. A text without any piece comes back as its only element.
std::vector<std::string> Split(const std::string& text, char delimiter, int maxCount = 0);

// Decimal digits only (no sign, no blanks), at most 2147483647.
bool TryParseInt(const std::string& text, int& out);
// strtoll base 10; -1 when no digit was read.
int64_t ParseInt64(const std::string& text);
bool StartsWith(const std::string& text, const std::string& prefix);
std::string RemoveQuotes(std::string& text);
// Every value from the Linux machine passes here on its way into a data file,
// so the result is always a well-formed XML 1.0 attribute value: a control
// byte other than TAB, LF and CR, a byte that does not belong to a valid
// UTF-8 character, and U+FFFE/U+FFFF (no XML characters either) each become
// one "?". Valid UTF-8 without those comes out byte for byte.
std::string EscapeXml(const std::string& text, bool escapeQuote, bool escapeNewline);
// The byte count of the valid UTF-8 character at text[0] (1 to 4; ASCII is
// 1), or 0 when the bytes there are not one (overlong forms, surrogates and
// values above U+10FFFF included).
size_t Utf8CharLength(const char* text, size_t available);
// The longest prefix of text of at most maxBytes bytes that does not end
// inside a valid multi-byte character: fixed field widths cut there.
size_t Utf8PrefixLength(const char* text, size_t length, size_t maxBytes);
std::string Utf8Prefix(const std::string& text, size_t maxBytes);
// Bounded copy into a fixed buffer; always zero-terminated; returns bytes
// copied. A multi-byte character that would not fit is left out whole.
size_t CopyCString(char* destination, const char* source, size_t size);
// Lines of a local text file read in text mode (CR LF reads as LF), at most
// maxLines of them, read as a stream that stops at the limit. A line keeps
// its first kMaxLineBytes bytes; the rest of it is skipped. A last line
// without LF is kept, unless dropUnendedLast: the writer was killed, and such
// a line may be cut anywhere.
const size_t kMaxLineBytes = 65536;
std::vector<std::string> ReadAllLines(const std::string& path, int maxLines, bool dropUnendedLast = false);
// The same reading, line by line: take gets each line (moved from as it
// likes) and, for a line longer than kMaxLineBytes, its last kLineTailBytes
// bytes as tail (empty otherwise); reading stops when take returns false.
const size_t kLineTailBytes = 64;
void ForEachFileLine(const std::string& path, bool dropUnendedLast,
                     const std::function<bool(std::string& line, const std::string& tail)>& take);

// Time texts of the current UTC time: 0 "%Y-%m-%d %H:%M:%S.mmm",
// 1 "%Y-%m-%d-%H-%M-%S", 2 mode 0's date with "." and unpadded microseconds,
// 3 mode 1's text with "-" and unpadded microseconds; other modes give "".
std::string GetTimeString(int mode);
// The text of a mode for a reading of the clock in 100-ns units since 1601.
std::string FormatTimeString(int mode, uint64_t fileTime);
int64_t GetCurrentTimeMs();
// Unix seconds of the same clock (the cycle's "now").
int64_t GetCurrentTimeSec();
