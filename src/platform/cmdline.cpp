// Pure command-line helpers (see cmdline.h). Only string work lives here: no
// system call, so both builds and the unit tests share every rule.
#include "platform/cmdline.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Splits, quotes and interprets Windows command lines as plain strings, and works out which
// program and files they name. ParseCmdLine applies cmd.exe's rules first, cutting the echo feed
// and the redirections out of the line, and hands what is left to SplitCrtArgsTracked for the argv
// rules. The quoted flags travel along in the plan, so that ExpandWildcards can leave those
// arguments alone. ResolveProgram learns about files only through the caller's callback. No state
// is kept between calls.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(const std::string& text, size_t pos) {
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    return pos;
}

// Only text is lowered, and only for ASCII letters, so prefix has to be given in lower case.
bool StartsWithNoCase(const std::string& text, size_t pos, const char* prefix) {
    size_t length = std::strlen(prefix);
    // The min keeps the subtraction from wrapping around when pos lies past the end.
    if (text.size() - std::min(pos, text.size()) < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = text[pos + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    if (folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

CmdPlan Refuse(const std::string& why) {
    CmdPlan plan;
    plan.ok = false;
    plan.error = why;
    return plan;
}

}  // namespace

// Each turn of the outer loop builds one argument and stops at the blank after it. An unclosed
// quote is no error: the argument then runs to the end of the text, blanks included.
std::vector<CrtArg> SplitCrtArgsTracked(const std::string& text) {
    std::vector<CrtArg> result;
    size_t i = 0;
    const size_t n = text.size();
    for (;;) {
        i = SkipBlanks(text, i);
        if (i >= n) {
            break;
        }
        // A nonblank character is certain here, so a bare pair of quotes still yields an argument,
        // with empty text and quoted set.
        CrtArg arg;
        bool inQuotes = false;
        while (i < n) {
            char c = text[i];
            if (c == '\\') {
                size_t count = 0;
                while (i < n && text[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    // Three backslashes and a quote give one backslash and a literal quote; four
                    // give two backslashes and leave i on the quote, which then opens or closes as
                    // usual.
                    arg.text.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        // The odd backslash escapes the quote.
                        arg.text += '"';
                        arg.quoted = true;
                        ++i;
                    }
                    // With an even count the quote is handled below as usual.
                } else {
                    arg.text.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                arg.quoted = true;
                // Inside quotes this test must come before the toggle: "a""b" has to give a"b as
                // one piece, not close and reopen.
                if (inQuotes && i + 1 < n && text[i + 1] == '"') {
                    // The 2008 runtime: "" inside quotes is one quote, still inside.
                    arg.text += '"';
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            if (!inQuotes && IsBlank(c)) {
                break;
            }
            arg.text += c;
            ++i;
        }
        result.push_back(std::move(arg));
    }
    return result;
}

std::vector<std::string> SplitCrtArgs(const std::string& text) {
    std::vector<std::string> result;
    for (CrtArg& arg : SplitCrtArgsTracked(text)) {
        result.push_back(std::move(arg.text));
    }
    return result;
}

// Backslashes are only counted until the next character shows whether they need doubling. For a\"b
// the one backslash is written twice and the quote becomes two, giving a\\""b, which SplitCrtArgs
// turns back into a\"b between quotes.
std::string CrtQuotedBody(const std::string& text, bool throughCmd) {
    std::string out;
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2, '\\');
            out += "\"\"";
        } else if (c == '%' && throughCmd) {
            // The percent sign is preceded by a closing quote, so backslashes before it are
            // doubled as before any quote. The text 50% becomes 50"%" here, and the caller's
            // closing quote ends the piece just reopened.
            out.append(backslashes * 2, '\\');
            out += "\"%\"";
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    // Backslashes before the closing quote would escape it unless doubled.
    out.append(backslashes * 2, '\\');
    return out;
}

bool CanCarryOnCommandLine(const std::string& text) {
    // The explicit length 3 keeps the NUL in the search set; without it the string would end
    // before the NUL.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string QuoteCrtArg(const std::string& text) { return "\"" + CrtQuotedBody(text, false) + "\""; }

// The order of the steps matters: prefix, outer quotes, echo feed, redirections, argv split. For
// cmd.exe /C ""p.exe" a > "o.txt"" the outer quotes go first, leaving "p.exe" a > "o.txt", which
// gives program p.exe, one argument a and stdoutFile o.txt. A refusal returns a fresh plan, so
// nothing half parsed gets out.
CmdPlan ParseCmdLine(const std::string& commandLine) {
    static const char kPrefix[] = "cmd.exe /c ";
    if (!StartsWithNoCase(commandLine, 0, kPrefix)) {
        return Refuse("the command line does not start with \"cmd.exe /C \"");
    }
    if (commandLine.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return Refuse("line breaks and NUL bytes are not supported in a command line");
    }
    // sizeof counts the terminating NUL of the prefix, hence the minus one.
    std::string rest = commandLine.substr(sizeof(kPrefix) - 1);

    // cmd.exe /C: a line that starts with a quote loses its first and its
    // last quote (the archive line is wrapped that way on purpose).
    size_t first = SkipBlanks(rest, 0);
    if (first < rest.size() && rest[first] == '"') {
        size_t last = rest.rfind('"');
        // A lone quote is both first and last and must be erased just once. With two, the last
        // goes first, because erasing the earlier one would shift its index.
        if (last != first) {
            rest.erase(last, 1);
        }
        rest.erase(first, 1);
    }

    CmdPlan plan;
    size_t pos = SkipBlanks(rest, 0);
    // pos moves only when echo, a lowercase y and the bar are all there. With "echo yes | x" it
    // stays put, and the walk below then refuses the bar.
    if (StartsWithNoCase(rest, pos, "echo") && pos + 4 < rest.size() && IsBlank(rest[pos + 4])) {
        size_t y = SkipBlanks(rest, pos + 4);
        if (y < rest.size() && rest[y] == 'y') {
            size_t bar = SkipBlanks(rest, y + 1);
            if (bar < rest.size() && rest[bar] == '|') {
                plan.echoY = true;
                pos = bar + 1;
            }
        }
    }

    // Walk the rest with cmd.exe's quote state: every quote toggles it, and
    // only outside quotes are redirections and the other operators seen.
    std::string command;
    bool inQuotes = false;
    bool haveStdout = false;
    bool haveStderr = false;
    const size_t n = rest.size();
    size_t i = pos;
    while (i < n) {
        char c = rest[i];
        // A backslash does not shield a quote from this toggle, unlike in the argv split. The
        // quote itself stays in command because that split still needs it.
        if (c == '"') {
            inQuotes = !inQuotes;
            command += c;
            ++i;
            continue;
        }
        if (inQuotes) {
            command += c;
            ++i;
            continue;
        }
        switch (c) {
            case '>': {
                // A lone 1 or 2 right before '>' names the stream.
                bool toStderr = false;
                size_t m = command.size();
                // In "a 2> e.txt" the 2 follows a blank, so it names the stream and is taken back
                // out of command. In "a2> e.txt" it belongs to the word and standard output is
                // redirected.
                if (m >= 1 && (command[m - 1] == '1' || command[m - 1] == '2') && (m == 1 || IsBlank(command[m - 2]))) {
                    toStderr = command[m - 1] == '2';
                    command.pop_back();
                }
                ++i;
                if (i < n && rest[i] == '>') {
                    return Refuse("appending redirection \">>\" is not supported");
                }
                if (i < n && rest[i] == '&') {
                    return Refuse("handle duplication \">&\" is not supported");
                }
                i = SkipBlanks(rest, i);
                std::string target;
                // Quotes are dropped from the file name, but while open they let blanks and
                // operators into it: > "my out.txt" gives my out.txt.
                while (i < n) {
                    char d = rest[i];
                    if (d == '"') {
                        inQuotes = !inQuotes;
                        ++i;
                        continue;
                    }
                    // strchr would also match a NUL, as the end of its list; the check at the top
                    // has already refused lines that hold one.
                    if (!inQuotes && (IsBlank(d) || std::strchr("<>|&^", d) != nullptr)) {
                        break;
                    }
                    target += d;
                    ++i;
                }
                if (target.empty()) {
                    return Refuse("a redirection \">\" without a file name");
                }
                if (toStderr ? haveStderr : haveStdout) {
                    return Refuse(toStderr ? "the standard error is redirected twice"
                                           : "the standard output is redirected twice");
                }
                (toStderr ? plan.stderrFile : plan.stdoutFile) = target;
                (toStderr ? haveStderr : haveStdout) = true;
                // The redirection separates what stands before and after it.
                command += ' ';
                break;
            }
            // Copied as plain text, these operators would reach the program as arguments although
            // cmd.exe would act on them, so the whole line is refused.
            case '<':
                return Refuse("input redirection \"<\" is not supported");
            case '|':
                return Refuse("a pipe \"|\" is supported only as \"echo y | \" at the start");
            case '&':
                return Refuse("command chaining with \"&\" is not supported");
            case '^':
                return Refuse("the escape character \"^\" is not supported");
            // A percent sign lands here too and is kept as written; no variable is expanded.
            default:
                command += c;
                ++i;
                break;
        }
    }

    std::vector<CrtArg> words = SplitCrtArgsTracked(command);
    // A quoted empty first word counts as a word, so its text has to be checked as well.
    if (words.empty() || words[0].text.empty()) {
        return Refuse("the command line names no program");
    }
    plan.program = words[0].text;
    // args and argQuoted grow together, which keeps one flag for each argument at the same index.
    for (size_t w = 1; w < words.size(); ++w) {
        plan.args.push_back(words[w].text);
        plan.argQuoted.push_back(words[w].quoted);
    }
    plan.ok = true;
    return plan;
}

// Works without recursion by remembering only the latest '*'. For a*bc and abbc the star first
// takes nothing, c then fails against the second b, and the retry with one b taken matches to the
// end. Going back to an earlier star could gain nothing.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    size_t p = 0;
    size_t s = 0;
    size_t starP = std::string::npos;
    size_t starS = 0;
    while (s < name.size()) {
        // A '*' of the pattern is a wildcard even where the name holds a '*'.
        if (p < pattern.size() && pattern[p] != '*' && (pattern[p] == '?' || pattern[p] == name[s])) {
            ++p;
            ++s;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starS = s;
        } else if (starP != std::string::npos) {
            // Let the last '*' take one more character and retry.
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern may only be stars, which match the empty
    // run.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args, const std::vector<bool>& argQuoted,
                                         std::vector<std::string> folderNames) {
    // Sorting the private copy once puts the matches of each pattern in byte order.
    std::sort(folderNames.begin(), folderNames.end());
    std::vector<std::string> result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An argument without a flag, when argQuoted is shorter, counts as unquoted.
        bool quoted = i < argQuoted.size() && argQuoted[i];
        if (quoted || arg.find_first_of("*?") == std::string::npos || arg.find('/') != std::string::npos) {
            result.push_back(arg);
            continue;
        }
        size_t before = result.size();
        for (const std::string& name : folderNames) {
            if (name.empty() || name == "." || name == "..") {
                continue;
            }
            // arg holds a wildcard at this point, so it is not empty and arg[0] exists.
            if (name[0] == '.' && arg[0] != '.') {
                continue;
            }
            if (WildcardMatch(arg, name)) {
                result.push_back(name);
            }
        }
        // No name was added for this pattern, so the pattern itself is passed on.
        if (result.size() == before) {
            result.push_back(arg);
        }
    }
    return result;
}

std::string ResolveProgram(const std::string& name, const std::string& workDir, const std::string& pathList,
                           const std::function<bool(const std::string&)>& exists) {
    if (name.empty()) {
        return std::string();
    }
    // Such a name is returned without asking exists, so a result here does not prove that the file
    // is there.
    if (name.find('/') != std::string::npos) {
        return name[0] == '/' ? name : JoinPath(workDir, name);
    }
    std::string inWorkDir = JoinPath(workDir, name);
    if (exists(inWorkDir)) {
        return inWorkDir;
    }
    size_t start = 0;
    // For "/a:/b" the turns cover positions 0 to 2 and 3 to 5; start then becomes 6, past the size
    // of 5, and the loop ends. An empty list takes one turn and finds nothing.
    while (start <= pathList.size()) {
        size_t end = pathList.find(':', start);
        if (end == std::string::npos) {
            end = pathList.size();
        }
        std::string folder = pathList.substr(start, end - start);
        // Shells read an empty entry as the current folder; here it is skipped, and workDir has
        // been tried already.
        if (!folder.empty()) {
            std::string candidate = JoinPath(folder, name);
            if (exists(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::string();
}

}  // namespace platform
