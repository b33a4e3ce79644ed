// Pure string logic of the TarvenholtPlink.exe wrapper: how it reads plink's
// command line, where it inserts its options, how it quotes the child's command
// line, and how it names a host in plink's host-key cache. No Windows headers
// here, so the native unit tests can check it on strings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plinkwrap {

// Where the parts of a plink command line are, as indexes into argv (argv[0] is
// the program). Options may stand before and after the host; the first word
// after the host that is no option starts the remote command, which plink does
// not parse.
struct ArgLayout {
    int host = -1;         // the [user@]host word, -1 if there is none
    int command = -1;      // the first word of the remote command, -1 if none
    int port_insert = -1;  // where "-P <port>" goes: after the last -ssh, else before the host
};

// True for plink options that consume the next word as their value.
bool OptionTakesValue(const std::string& option);

ArgLayout ScanArgs(const std::vector<std::string>& argv);

// Parses a decimal TCP port (1..65535, digits only). Returns false otherwise.
bool ParsePort(const std::string& text, unsigned* port);

// Quotes one argument so that the Microsoft C runtime splits it back to exactly
// `arg`: quoted when empty or holding blanks or quotes, a quote escaped, and
// backslashes doubled where they precede a quote or the closing quote.
std::string QuoteArg(const std::string& arg);

// The child's full command line: `program` quoted as a path (argv[0] takes no
// backslash escapes), then every argument through QuoteArg.
std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& args);

// The arguments handed to plink: the wrapper's own (argv[1..]), with "-batch"
// first when `batch`, and "-P <port>" at layout.port_insert when `port` is not
// empty.
std::vector<std::string> ChildArgs(const std::vector<std::string>& argv, const ArgLayout& layout,
                                   const std::string& port, bool batch);

// The host part of a [user@]host word (after the last '@').
std::string HostOfArg(const std::string& host_arg);

// The tail that plink's cache value names end with for this host and port,
// "@<port>:<host>", the host escaped as plink escapes registry names.
std::string HostKeySuffix(const std::string& host, unsigned port);

// True when a value name of the host-key cache ("<keytype>@<port>:<host>")
// belongs to the host and port of `suffix`; registry names compare without case.
bool HostKeyNameMatches(const std::string& value_name, const std::string& suffix);

}  // namespace plinkwrap
