// Forms of the creation parameters that reach command lines and file names.
#pragma once

#include <string>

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
