// The quoting of the library's client command lines through the real
// cmd.exe: each text goes out as the library sends it, a password argument
// and a shell word inside the remote command, on the line
//     cmd.exe /C wine_argv_client.exe -pw "..." " ls '...' " > "argv.txt"
// started in this program's folder, and the stand-in client prints what its
// C runtime received. Every text must arrive unchanged, whatever its percent
// signs name (defined variables included). Prints ok/FAILED per text; exit
// code 0 when all arrived unchanged.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dataretrieval.h"

namespace {

std::string OwnFolder() {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string path(buf, n);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string Hex(const std::string& text) {
    std::string out;
    char pair[3];
    for (unsigned char c : text) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

// One line for the report: the client's lines joined with " | ".
std::string OneLine(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " | ");
    return text;
}

std::string ReadAll(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
        std::fclose(file);
    }
    return text;
}

bool Run(const std::string& line, const std::string& folder) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
        return false;
    }
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// The shell word as the remote shell must receive it.
std::string SingleQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int main() {
    // Names that exist in every environment and one that this run sets, so
    // that an expansion would show.
    SetEnvironmentVariableA("LA_QUOTING", "EXPANDED");
    const std::vector<std::string> texts = {
        "pa%WINDIR%ss",   "%PATH%",   "%LA_QUOTING%",     "a%LA_QUOTING%b%",    "%%LA_QUOTING%%",
        "100%",           "%",        "\\%LA_QUOTING%\\", "q\"%LA_QUOTING%\"q", "a\"r\\\".s",
        "^%LA_QUOTING^%", "&|<>()^!",
    };
    const std::string folder = OwnFolder();
    const std::string output = folder + "\\argv.txt";
    int failed = 0;
    for (const std::string& text : texts) {
        DeleteFileA(output.c_str());
        const std::string line = "cmd.exe /C wine_argv_client.exe -pw \"" + QuoteClientArgument(text) + "\" \" ls " +
                                 QuoteShellWord(text) + " \" > \"" + output + "\"";
        const std::string expected =
            Hex("-pw") + "\r\n" + Hex(text) + "\r\n" + Hex(" ls " + SingleQuoted(text) + " ") + "\r\n";
        const bool started = Run(line, folder);
        const std::string got = ReadAll(output);
        if (started && got == expected) {
            std::printf("ok: %s\n", text.c_str());
        } else {
            ++failed;
            std::printf("FAILED: %s\n    line: %s\n    expected: %s\n    got: %s\n", text.c_str(), line.c_str(),
                        OneLine(expected).c_str(), OneLine(got).c_str());
        }
    }
    DeleteFileA(output.c_str());
    return failed == 0 ? 0 : 1;
}
