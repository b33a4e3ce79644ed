// Pure string logic of the TarvenholtPlink.exe wrapper (see plinkwrap_args.h).
#include "plinkwrap_args.h"

#include <cctype>

namespace plinkwrap {

bool OptionTakesValue(const std::string& option) {
    // plink 0.78's options with a value (cmdline.c); a value such as a password
    // "-ssh" must not be taken for an option.
    static const char* const kWithValue[] = {
        "-load",   "-l", "-loghost", "-hostkey", "-L",          "-R",      "-D",         "-nc",       "-m", "-P", "-pw",
        "-pwfile", "-i", "-cert",    "-sercfg",  "-sessionlog", "-sshlog", "-sshrawlog", "-proxycmd",
    };
    for (const char* name : kWithValue) {
        if (option == name) return true;
    }
    return false;
}

ArgLayout ScanArgs(const std::vector<std::string>& argv) {
    ArgLayout layout;
    int last_ssh = -1;
    const int argc = static_cast<int>(argv.size());
    for (int i = 1; i < argc; ++i) {
        const std::string& word = argv[i];
        if (word.size() > 1 && word[0] == '-') {
            if (word == "-ssh") last_ssh = i;
            if (OptionTakesValue(word)) ++i;  // skip the value, whatever it looks like
            continue;
        }
        if (layout.host < 0) {
            layout.host = i;
            continue;
        }
        layout.command = i;
        break;
    }
    if (last_ssh >= 0) {
        layout.port_insert = last_ssh + 1;
    } else if (layout.host >= 0) {
        layout.port_insert = layout.host;
    } else {
        layout.port_insert = argc;
    }
    return layout;
}

bool ParsePort(const std::string& text, unsigned* port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

std::string QuoteArg(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            // Before the closing quote every backslash is doubled.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += arg[i];
        }
    }
    out += '"';
    return out;
}

std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& args) {
    // argv[0] ends at the next quote, without backslash escapes; a Windows path
    // holds no quote.
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) {
        line += ' ';
        line += QuoteArg(arg);
    }
    return line;
}

std::vector<std::string> ChildArgs(const std::vector<std::string>& argv, const ArgLayout& layout,
                                   const std::string& port, bool batch) {
    std::vector<std::string> out;
    if (batch) out.push_back("-batch");
    for (int i = 1; i <= static_cast<int>(argv.size()); ++i) {
        if (i == layout.port_insert && !port.empty()) {
            out.push_back("-P");
            out.push_back(port);
        }
        if (i < static_cast<int>(argv.size())) out.push_back(argv[i]);
    }
    return out;
}

std::string HostOfArg(const std::string& host_arg) {
    const std::size_t at = host_arg.rfind('@');
    return at == std::string::npos ? host_arg : host_arg.substr(at + 1);
}

std::string HostKeySuffix(const std::string& host, unsigned port) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "@" + std::to_string(port) + ":";
    bool can_dot = false;  // plink escapes a leading dot only
    for (char ch : host) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\\' || c == '*' || c == '?' || c == '%' || c < ' ' || c > '~' || (c == '.' && !can_dot)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
        can_dot = true;
    }
    return out;
}

bool HostKeyNameMatches(const std::string& value_name, const std::string& suffix) {
    // A key type must stand before the suffix.
    if (value_name.size() <= suffix.size()) return false;
    const std::size_t start = value_name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const int a = std::tolower(static_cast<unsigned char>(value_name[start + i]));
        const int b = std::tolower(static_cast<unsigned char>(suffix[i]));
        if (a != b) return false;
    }
    // The key type itself holds no '@', so "x@2222:h" matches but "@2222:h" alone does not.
    return value_name.find('@') == start;
}

}  // namespace plinkwrap
