// A stand-in SSH client for the quoting runs: prints every argument the C
// runtime gave it after its name, one per line, as hexadecimal bytes, so
// that blanks, quotes and percent signs can be compared exactly.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* c = argv[i]; *c != '\0'; ++c) std::printf("%02x", static_cast<unsigned char>(*c));
        std::printf("\n");
    }
    return 0;
}
