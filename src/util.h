// Text, time and file helpers shared by every collector. They keep no state
// and report their own trouble through Log with an empty uuid.
#pragma once

#include <cstddef>
#include <cstdint>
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
std::string EscapeXml(const std::string& text, bool escapeQuote, bool escapeNewline);
// Bounded copy into a fixed buffer; always zero-terminated; returns bytes copied.
size_t CopyCString(char* destination, const char* source, size_t size);
// Lines of a local text file read in text mode (CR LF reads as LF), at most
// maxLines of them. A last line without LF is kept.
std::vector<std::string> ReadAllLines(const std::string& path, int maxLines);

// Time texts of the current UTC time: 0 "%Y-%m-%d %H:%M:%S.mmm",
// 1 "%Y-%m-%d-%H-%M-%S", 2 mode 0's date with "." and unpadded microseconds,
// 3 mode 1's text with "-" and unpadded microseconds; other modes give "".
std::string GetTimeString(int mode);
// The text of a mode for a reading of the clock in 100-ns units since 1601.
std::string FormatTimeString(int mode, uint64_t fileTime);
int64_t GetCurrentTimeMs();
// Unix seconds of the same clock (the cycle's "now").
int64_t GetCurrentTimeSec();
