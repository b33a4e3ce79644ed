// Command-line builders as pure text: QuoteClientArgument, QuoteShellWord
// and WrapWithTimeout put into a client command line that goes through the
// cmd.exe subset and the C runtime's argv rules, and must come out as the
// text put in, with nothing cmd.exe could expand; QuoteCrtArg against the
// argv splitter; the cmd.exe subset and its wildcards on any line. The
// first byte picks the builder, the rest is its text.
#include <cstring>

#include "dataretrieval.h"
#include "fuzz_support.h"
#include "platform/cmdline.h"

namespace {

// Bytes that no cmd.exe line carries: it ends at a line break.
bool HasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

platform::CmdPlan Plan(const std::string& line) {
    FUZZ_CHECK(!fuzz::HasExpandablePercent(line), "cmd.exe would expand a %NAME% of " + fuzz::Printable(line));
    platform::CmdPlan plan = platform::ParseCmdLine(line);
    FUZZ_CHECK(plan.ok, "the cmd.exe subset refuses " + fuzz::Printable(line) + ": " + plan.error);
    return plan;
}

void CheckClientArgument(const std::string& text) {
    if (HasLineBreakOrNul(text)) return;
    const std::string line = "cmd.exe /C TarvenholtPlink.exe -pw \"" + QuoteClientArgument(text) + "\" -ssh \"" +
                             QuoteClientArgument(text) + "\"@127.0.0.1 exit > \"out.txt\"";
    const platform::CmdPlan plan = Plan(line);
    const std::vector<std::string> expected = {"-pw", text, "-ssh", text + "@127.0.0.1", "exit"};
    FUZZ_CHECK(plan.program == "TarvenholtPlink.exe" && plan.args == expected && plan.stdoutFile == "out.txt",
               "the client does not get " + fuzz::Printable(text) + " from " + fuzz::Printable(line));
}

// The remote command as the client receives it, one argument.
std::string RemoteCommand(const std::string& command) {
    const platform::CmdPlan plan =
        Plan("cmd.exe /C TarvenholtPlink.exe -ssh \"u\"@127.0.0.1 \"" + command + "\" > \"out.txt\"");
    FUZZ_CHECK(plan.args.size() == 3 && plan.stdoutFile == "out.txt",
               "the remote command is split: " + fuzz::Printable(command));
    return plan.args[2];
}

void CheckShellWord(const std::string& word) {
    if (HasLineBreakOrNul(word)) return;
    const std::string received = RemoteCommand("cat " + QuoteShellWord(word));
    std::string unquoted;
    FUZZ_CHECK(received.compare(0, 4, "cat ") == 0 && fuzz::UnquoteSingleQuotedWord(received.substr(4), unquoted),
               "no single quoted word reaches the shell: " + fuzz::Printable(received));
    FUZZ_CHECK(unquoted == word, "the shell reads " + fuzz::Printable(unquoted) + " for " + fuzz::Printable(word));
}

void CheckTimeoutWrap(uint32_t timeout, const std::string& word) {
    if (HasLineBreakOrNul(word)) return;
    const int seconds = static_cast<int>(timeout % 100000);
    const std::string token = "t" + std::to_string(timeout % 10000);
    const std::string received = RemoteCommand(WrapWithTimeout("cat " + QuoteShellWord(word), seconds, token));
    // The watchdog stands before the command, which follows it unchanged.
    const std::string watchdog = WrapWithTimeout("", seconds, token);
    const std::string time = "(trap '' 15;read -t" + std::to_string(seconds) + " ";
    FUZZ_CHECK(received.compare(0, watchdog.size(), watchdog) == 0 && watchdog.find(time) != std::string::npos &&
                   watchdog.find("echo " + StartMark(token) + ">&2;") != std::string::npos,
               "the watchdog lost its time: " + fuzz::Printable(received));
    std::string unquoted;
    FUZZ_CHECK(received.compare(watchdog.size(), 4, "cat ") == 0 &&
                   fuzz::UnquoteSingleQuotedWord(received.substr(watchdog.size() + 4), unquoted) && unquoted == word,
               "the wrapped command lost its word: " + fuzz::Printable(received));
}

void CheckCrtQuoting(const std::string& first, const std::string& second) {
    const std::vector<std::string> words =
        platform::SplitCrtArgs("prog " + platform::QuoteCrtArg(first) + " " + platform::QuoteCrtArg(second));
    FUZZ_CHECK(words.size() == 3 && words[1] == first && words[2] == second,
               "QuoteCrtArg does not round-trip " + fuzz::Printable(first) + " and " + fuzz::Printable(second));
}

// The obvious exponential matcher, for short texts: the reference for the
// one in the cmd.exe subset.
bool SlowMatch(const char* pattern, const char* name) {
    if (*pattern == 0) return *name == 0;
    if (*pattern == '*') return SlowMatch(pattern + 1, name) || (*name != 0 && SlowMatch(pattern, name + 1));
    return *name != 0 && (*pattern == '?' || *pattern == *name) && SlowMatch(pattern + 1, name + 1);
}

void CheckCmdSubset(const std::string& text) {
    const platform::CmdPlan plan = platform::ParseCmdLine("cmd.exe /C " + text);
    if (plan.ok) {
        FUZZ_CHECK(!plan.program.empty() && plan.args.size() == plan.argQuoted.size(), "an incomplete plan");
        std::vector<std::string> names = {"a.xml", "K_1.xml", ".hidden", "b c"};
        const std::vector<std::string> expanded = platform::ExpandWildcards(plan.args, plan.argQuoted, names);
        FUZZ_CHECK(expanded.size() >= plan.args.size(), "wildcard expansion lost arguments");
    } else {
        FUZZ_CHECK(!plan.error.empty(), "a refusal without a reason");
    }
    // Pattern and name: the two halves of the text, kept short.
    const size_t half = text.size() / 2;
    const std::string pattern = text.substr(0, std::min<size_t>(half, 12));
    const std::string name = text.substr(half, 16);
    if (pattern.find('\0') == std::string::npos && name.find('\0') == std::string::npos) {
        FUZZ_CHECK(platform::WildcardMatch(pattern, name) == SlowMatch(pattern.c_str(), name.c_str()),
                   "WildcardMatch(" + fuzz::Printable(pattern) + ", " + fuzz::Printable(name) + ")");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader input(data, size);
    switch (input.Byte() % 5) {
        case 0:
            CheckClientArgument(input.Rest());
            break;
        case 1:
            CheckShellWord(input.Rest());
            break;
        case 2: {
            const uint32_t timeout = input.Number();
            CheckTimeoutWrap(timeout, input.Rest());
            break;
        }
        case 3: {
            const std::string first = input.Piece();
            CheckCrtQuoting(first, input.Rest());
            break;
        }
        default:
            CheckCmdSubset(input.Rest());
            break;
    }
    return 0;
}
