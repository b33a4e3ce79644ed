// Who needs sudo on the Linux machine, and the word lists that put the sudo
// prefix before a command: one rule and one helper for every collector.
#pragma once

#include <string>
#include <vector>

// Exactly "root" (the whole text, case-sensitive) runs without sudo: "Root"
// or "root " get it.
bool IsRootUser(const std::string& userName);

// prefix (the collector's sudoPrefix: empty, or "sudo") followed by words.
// The prefix applies to the first command of a pipeline only.
std::vector<std::string> PrefixedWords(const std::vector<std::string>& prefix, const std::vector<std::string>& words);
