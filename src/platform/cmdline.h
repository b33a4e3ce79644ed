// Pure helpers for Windows command lines, shared by both builds: the C
// runtime's argv rules, quoting for them, and the small cmd.exe subset that
// the library's own command lines use. Nothing here touches the system; the
// process code supplies folder listings and file tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// One argument as the C runtime splits it, and whether any quote of the line
// took part in it (a quoted argument is never wildcard-expanded).
struct CrtArg {
    std::string text;
    bool quoted = false;
};

// The Microsoft C runtime's argv rules (msvcrt/ucrt since 2008): backslashes
// are literal unless they stand before a quote; 2n backslashes + quote give n
// backslashes and the quote toggles; 2n+1 give n backslashes and a literal
// quote; inside quotes "" is a literal quote and the quotes stay open; blanks
// and tabs outside quotes separate.
std::vector<CrtArg> SplitCrtArgsTracked(const std::string& text);
std::vector<std::string> SplitCrtArgs(const std::string& text);

// The text to put between two double quotes so that SplitCrtArgs gives text
// back: a run of backslashes before a quote (or before the closing quote) is
// doubled, and a quote becomes "" (one quote inside quotes, 2008 runtime).
//
// throughCmd: the line goes through cmd.exe /C, which expands %NAME% even
// inside quotes, before anything else. Each '%' then stands outside the
// quotes: "%" closes them, writes the '%' and reopens them. This relies on
// how cmd.exe reads a command line (not a batch file): percent expansion
// takes the text between two '%' as a variable name and keeps the text as
// it stands when no such variable is defined; here that name always begins
// and ends with a double quote, which no variable of the host's environment
// has (Windows reserves nothing of the kind, but nothing sets one). Outside
// quotes a lone '%' is a plain character, and the client's C runtime joins
// the quoted pieces and the '%' into one argument. A caret-escaped '%'
// outside the quotes would do as well on Windows, but Wine's cmd.exe keeps
// the caret.
std::string CrtQuotedBody(const std::string& text, bool throughCmd);

// Whether any quoting can carry text on a command line: cmd.exe ends a
// command at a line feed and drops every carriage return, and no command
// line holds a NUL byte.
bool CanCarryOnCommandLine(const std::string& text);

// The inverse of SplitCrtArgs for one argument, for lines given straight to
// CreateProcess.
std::string QuoteCrtArg(const std::string& text);

// What cmd.exe would do with one line: the program, its arguments, the
// "echo y | " feed and the two redirections. Any other cmd.exe syntax is
// refused: ok false and error says why.
struct CmdPlan {
    bool ok = false;
    std::string error;
    std::string program;                 // as written, its quotes removed
    std::vector<std::string> args;       // argv[1..]
    std::vector<bool> argQuoted;         // one per args entry
    bool echoY = false;                  // write "y" CR LF to the program's stdin
    std::string stdoutFile, stderrFile;  // empty when not redirected
};

// commandLine is the whole process command line and must start with
// "cmd.exe /C " (any case).
CmdPlan ParseCmdLine(const std::string& commandLine);

// '*' matches any run, '?' one character; case-sensitive.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Replaces each unquoted argument holding '*' or '?' by the sorted names of
// folderNames that match it, as a POSIX shell would for a bare name (names
// starting with '.' only for a pattern starting with '.'). An argument that
// matches nothing, or that holds a '/', stays as it is.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args, const std::vector<bool>& argQuoted,
                                         std::vector<std::string> folderNames);

// Finds the program file cmd.exe would start. A name holding '/' is taken as
// it is (joined to workDir when relative); otherwise workDir/name first, then
// each folder of pathList (':'-separated). Empty when nothing exists.
std::string ResolveProgram(const std::string& name, const std::string& workDir, const std::string& pathList,
                           const std::function<bool(const std::string&)>& exists);

}  // namespace platform
