// Who needs sudo, and the sudo-prefixed word lists.
#include "sudo_words.h"

bool IsRootUser(const std::string& userName) { return userName == "root"; }

std::vector<std::string> PrefixedWords(const std::vector<std::string>& prefix, const std::vector<std::string>& words) {
    std::vector<std::string> all = prefix;
    all.insert(all.end(), words.begin(), words.end());
    return all;
}
