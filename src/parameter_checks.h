// Forms of the creation parameters that reach command lines and file names.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A host name (letters, digits and hyphens in dot-separated labels of 1 to
// 63 characters, no hyphen at either end of a label, at most 253 in all), an
// IPv4 literal (four decimal parts 0 to 255) or an IPv6 literal (hex groups,
// one "::" at most, an IPv4 tail allowed; no zone, no brackets).
bool IsValidHostAddress(const std::string& address);

// Any bytes but path separators (\ /), quotes (" '), wildcards (* ?), the
// cmd.exe specials & | < > ^ %, control bytes (below 0x20, and 0x7F), blanks
// (they would split the archive pattern in two), ':' (an alternate data
// stream on Windows) and a leading '-' (an option of bsdtar).
bool IsValidSystemKey(const std::string& key);

// The names of the folders (name, value) whose value does not end with a
// path separator (\ or /), joined as "name = value, name = value"; empty
// when every folder ends with one. File names are joined to a folder by
// plain concatenation, so such a folder puts its files beside it.
std::string FoldersWithoutSeparator(const std::vector<std::pair<const char*, std::string>>& folders);
