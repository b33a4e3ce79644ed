// The wrapper's command-line and host-key logic, on strings. The quoting is
// checked against an independent splitter written from the C runtime's rules,
// so a quoting fault shows as a changed argument.
#include "plinkwrap_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plinkwrap {
namespace {

// Splits arguments after argv[0] as the Microsoft C runtime does: blanks
// separate outside quotes, 2n backslashes + quote -> n backslashes and a quote
// toggle, 2n+1 backslashes + quote -> n backslashes and a literal quote,
// backslashes elsewhere are literal.
std::vector<std::string> CrtSplit(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks are skipped first, so an empty line or trailing blanks end here without adding an
        // empty argument.
        if (i == line.size()) return out;
        std::string arg;
        // Quote state starts afresh for each argument. For "" the two quotes toggle it on and off
        // and append nothing, yet the push below still runs, so an empty argument is kept.
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            // The run of backslashes is counted before its meaning is known, because only a
            // following quote changes it. Three backslashes and a quote give one backslash and a
            // literal quote; two and a quote give one backslash and a toggle.
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                // The run may have stopped at the end of the line or at an unquoted blank. That
                // blank is left in place so the loop condition ends the argument instead of taking
                // the blank into it.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
}

TEST(PlinkWrapQuote, ArgumentsSurviveTheRuntimeSplitter) {
    // "trailing\\" has no blank or quote, so it passes unquoted with its single backslash, while
    // "trailing space\\" gets quotes and a doubled one. In "back\\\"quote" one backslash before
    // the quote becomes three, which the splitter halves to one plus a literal quote.
    const std::vector<std::string> cases = {
        "plain",
        "",
        "two words",
        "tab\there",
        "say \"hi\"",
        "\"",
        "trailing\\",
        "trailing space\\",
        "dir\\sub\\",
        "back\\\"quote",
        "back\\\\\"two",
        "\\\\server\\share",
        "p@ss w0rd\\\\",
        "uname -a",
        "a'b;c|d&e>f<g^h%PATH%",
    };
    for (const std::string& arg : cases) {
        const std::string quoted = QuoteArg(arg);
        const std::vector<std::string> back = CrtSplit(quoted);
        // Stops the test unless there is exactly one argument, since the next check reads back[0].
        ASSERT_EQ(back.size(), 1u) << "[" << arg << "] -> [" << quoted << "]";
        EXPECT_EQ(back[0], arg) << "quoted as [" << quoted << "]";
    }
}

TEST(PlinkWrapQuote, ExactForms) {
    EXPECT_EQ(QuoteArg("plain"), "plain");
    EXPECT_EQ(QuoteArg(""), "\"\"");
    EXPECT_EQ(QuoteArg("a b\\"), "\"a b\\\\\"");
    EXPECT_EQ(QuoteArg("a\"b"), "\"a\\\"b\"");
    // Backslashes not before a quote stay as they are.
    EXPECT_EQ(QuoteArg("a\\b c"), "\"a\\b c\"");
}

TEST(PlinkWrapLayout, FindsHostCommandAndPortPlace) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int host, command, port_insert;
    };
    // Indexes count from the program at 0. In the second case word 2 is skipped as the value of
    // -pw, so the -ssh at 3 puts the port at 4. In "-ssh after host" the scan stops at the
    // command, 3, so the -ssh at 4 does not move the port.
    const std::vector<Case> cases = {
        {"system form", {"w", "-no-antispoof", "-pw", "pw", "-ssh", "u@127.0.0.1", "exit"}, 5, 6, 5},
        {"password spelt -ssh", {"w", "-pw", "-ssh", "-ssh", "u@h", "c"}, 4, 5, 4},
        {"last -ssh wins", {"w", "-ssh", "-v", "-ssh", "h"}, 4, -1, 4},
        {"no -ssh", {"w", "-pw", "x", "u@h", "uname -a"}, 3, 4, 3},
        {"-ssh after host", {"w", "h", "-ssh", "cmd", "-ssh"}, 1, 3, 3},
        {"value option last", {"w", "-pw"}, -1, -1, 2},
        {"no args", {"w"}, -1, -1, 1},
    };
    for (const Case& c : cases) {
        const ArgLayout layout = ScanArgs(c.argv);
        EXPECT_EQ(layout.host, c.host) << c.name;
        EXPECT_EQ(layout.command, c.command) << c.name;
        EXPECT_EQ(layout.port_insert, c.port_insert) << c.name;
    }
}

TEST(PlinkWrapLayout, ChildArgsAndCommandLine) {
    const std::vector<std::string> argv = {"TarvenholtPlink.exe", "-no-antispoof", "-pw", "p \"w\\", "-ssh",
                                           "root@127.0.0.1",      "uname -a"};
    const ArgLayout layout = ScanArgs(argv);

    // The insert position, 5, refers to argv and not to the output, so the leading -batch does not
    // shift it.
    const std::vector<std::string> known = ChildArgs(argv, layout, "2222", true);
    EXPECT_EQ(known, (std::vector<std::string>{"-batch", "-no-antispoof", "-pw", "p \"w\\", "-ssh", "-P", "2222",
                                               "root@127.0.0.1", "uname -a"}));
    const std::vector<std::string> fresh = ChildArgs(argv, layout, "", false);
    EXPECT_EQ(fresh, std::vector<std::string>(argv.begin() + 1, argv.end()));
    // No host: the port still reaches plink, at the end.
    EXPECT_EQ(ChildArgs({"w", "-V"}, ScanArgs({"w", "-V"}), "22", false), (std::vector<std::string>{"-V", "-P", "22"}));

    const std::string line = BuildCommandLine("C:\\tools\\plink.exe", known);
    // Searching backwards from position 0 makes this a prefix test. It must hold before the prefix
    // is cut off below, as CrtSplit handles only what follows argv[0].
    ASSERT_EQ(line.rfind("\"C:\\tools\\plink.exe\" ", 0), 0u) << line;
    EXPECT_EQ(CrtSplit(line.substr(std::string("\"C:\\tools\\plink.exe\" ").size())), known);
}

TEST(PlinkWrapPort, OnlyDecimalPorts) {
    struct Case {
        const char* text;
        bool ok;
        unsigned port;
    };
    const Case cases[] = {{"22", true, 22},    {"65535", true, 65535}, {"1", true, 1},    {"0", false, 0},
                          {"65536", false, 0}, {"", false, 0},         {"22 ", false, 0}, {"-1", false, 0},
                          {"0x16", false, 0},  {"999999", false, 0}};
    for (const Case& c : cases) {
        // The 7 is a marker: a refused text must leave the caller's value untouched. 65536 passes
        // the length check and fails the range, while 999999 is already too long at six
        // characters.
        unsigned port = 7;
        EXPECT_EQ(ParsePort(c.text, &port), c.ok) << c.text;
        EXPECT_EQ(port, c.ok ? c.port : 7u) << c.text;
    }
}

TEST(PlinkWrapHostKey, CacheNamesMatchHostAndPort) {
    EXPECT_EQ(HostOfArg("root@127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(HostOfArg("a@b@host"), "host");
    EXPECT_EQ(HostOfArg("host"), "host");
    EXPECT_EQ(HostKeySuffix("127.0.0.1", 2222), "@2222:127.0.0.1");
    // plink escapes a leading dot, blanks and '%' in registry names.
    EXPECT_EQ(HostKeySuffix(".h 1%", 22), "@22:%2Eh%201%25");

    const std::string suffix = HostKeySuffix("127.0.0.1", 2222);
    struct Case {
        const char* value_name;
        bool match;
    };
    const Case cases[] = {
        {"ssh-ed25519@2222:127.0.0.1", true}, {"rsa2@2222:127.0.0.1", true},
        {"SSH-ED25519@2222:127.0.0.1", true}, {"ssh-ed25519@22222:127.0.0.1", false},
        {"ssh-ed25519@222:127.0.0.1", false}, {"ssh-ed25519@2222:127.0.0.10", false},
        {"ssh-ed25519@2222:27.0.0.1", false}, {"@2222:127.0.0.1", false},
        {"x@y@2222:127.0.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HostKeyNameMatches(c.value_name, suffix), c.match) << c.value_name;
}

}  // namespace
}  // namespace plinkwrap
