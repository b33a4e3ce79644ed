// Parsing of the process sampling script's output: the section parser and
// the record filler. Pure: no commands, no logging, no clock.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/process_metrics.h"
#include "util.h"

namespace {

const char kPidLinePrefix[] = "NEW PID:";
// sizeof counts the terminating null, so one is taken off to get the 8 characters to compare.
const size_t kPidLinePrefixSize = sizeof(kPidLinePrefix) - 1;

// The values from kStat to kCgroup are also indexes into kMarkers, so both lists must keep the
// same order. A new section goes before kSectionCount and needs a marker and a case in
// SectionList.
enum Section { kNone = -1, kStat, kCmdline, kIo, kExename, kNsname, kCgroup, kSectionCount };

// In the order they are tested.
const std::string kMarkers[kSectionCount] = {
    "STARTING STAT:", "STARTING CMDLINE:", "STARTING IO:", "STARTING EXENAME:", "STARTING NSNAME:", "STARTING CGROUP:"};
// These bounds follow from kMarkers: "STARTING IO:" has 12 characters, "STARTING CMDLINE:" and
// "STARTING EXENAME:" have 17. A marker outside this range would be rejected by MarkerOf without
// being compared.
const size_t kShortestMarker = 12;
const size_t kLongestMarker = 17;

// Returns the Section value of a marker line, or kNone for data. The whole line must match, so a
// marker with anything before or after it is data.
int MarkerOf(const std::string& line) {
    // Most lines are data: reject them before comparing whole texts.
    if (line.size() < kShortestMarker || line.size() > kLongestMarker || line[0] != 'S') return kNone;
    for (int i = 0; i < kSectionCount; ++i) {
        if (line == kMarkers[i]) return i;
    }
    return kNone;
}

// The null for kNone is how ParseProcessSections drops lines that stand outside a section.
std::vector<std::string>* SectionList(PidSections& sections, int section) {
    switch (section) {
        case kStat:
            return &sections.stat;
        case kCmdline:
            return &sections.cmdline;
        case kIo:
            return &sections.io;
        case kExename:
            return &sections.exename;
        case kNsname:
            return &sections.nsname;
        case kCgroup:
            return &sections.cgroup;
        default:
            return nullptr;
    }
}

// Pieces between blanks, empty ones dropped (an empty text gives none).
void AppendBlankSeparated(const char* begin, const char* end, std::vector<std::string_view>& out) {
    const char* p = begin;
    while (p < end) {
        while (p < end && *p == ' ') ++p;
        const char* start = p;
        while (p < end && *p != ' ') ++p;
        // Only the space character separates, so a tab stays inside its piece. The length test
        // drops the empty piece that trailing blanks would give.
        if (p > start) out.emplace_back(start, static_cast<size_t>(p - start));
    }
}

// The stat line's tokens as views into the line.
void SplitStatTokens(const std::string& line, std::vector<std::string_view>& tokens) {
    // The tokens point into the line's own memory, so the string must stay alive and unchanged
    // while they are used.
    const char* begin = line.data();
    const char* end = begin + line.size();
    // First opening and last closing parenthesis: "12 (a) b) S 1" gives "12", "(a) b)", "S" and
    // "1". The fixed token numbers in FillProcessRecord depend on the name being one token, as a
    // blank in it would otherwise shift every later field.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        // The kernel does not escape the name: "(a) b)" is one name.
        AppendBlankSeparated(begin, begin + open, tokens);
        tokens.emplace_back(begin + open, close + 1 - open);
        AppendBlankSeparated(begin + close + 1, end, tokens);
    } else {
        AppendBlankSeparated(begin, end, tokens);
    }
}

// Up to 15 decimal digits are exact in a double, so strtod and the
// integer read agree on them; anything else takes the full rule.
const size_t kExactDigits = 15;

// Gives the same result as ProcessCounterFromText, with a shortcut for short plain numbers. "4096"
// is read digit by digit, while "-1" stops at its first character and takes the full rule, giving
// 2^64-1. Fifteen digits cannot overflow 64 bits.
uint64_t CounterOf(std::string_view token) {
    if (!token.empty() && token.size() <= kExactDigits) {
        uint64_t value = 0;
        size_t i = 0;
        for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) value = value * 10 + (token[i] - '0');
        if (i == token.size()) return value;
    }
    return ProcessCounterFromText(std::string(token));
}

// Copies at most size - 1 bytes and then ends the text, so size must be at least 1. The length
// comes from the view, which need not end in a null.
void CopyText(char* destination, std::string_view text, size_t size) {
    const size_t n = Utf8PrefixLength(text.data(), text.size(), size - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
}

struct IoKey {
    std::string_view key;
    uint64_t ProcessRecord::*field;
};

// The keys keep their colon because they are compared with the first blank-separated piece of an
// io line, as in "rchar: 4096".
const IoKey kIoKeys[] = {{"rchar:", &ProcessRecord::rchar},
                         {"wchar:", &ProcessRecord::wchar},
                         {"syscr:", &ProcessRecord::syscr},
                         {"syscw:", &ProcessRecord::syscw},
                         {"read_bytes:", &ProcessRecord::read_bytes},
                         {"write_bytes:", &ProcessRecord::write_bytes},
                         {"cancelled_write_bytes:", &ProcessRecord::cancelled_write_bytes}};

struct StatCounter {
    size_t token;
    uint64_t ProcessRecord::*field;
};

// Token numbers count from 0, so they are one less than the field numbers in the proc manual:
// minflt is field 10 there and token 9 here.
const StatCounter kStatCounters[] = {
    {9, &ProcessRecord::minflt},     {10, &ProcessRecord::cminflt}, {11, &ProcessRecord::majflt},
    {12, &ProcessRecord::cmajflt},   {13, &ProcessRecord::utime},   {14, &ProcessRecord::stime},
    {15, &ProcessRecord::cutime},    {16, &ProcessRecord::cstime},  {22, &ProcessRecord::vsize},
    {23, &ProcessRecord::rss},       {24, &ProcessRecord::rsslim},  {41, &ProcessRecord::delayacct_blkio_ticks},
    {42, &ProcessRecord::guest_time}};

}  // namespace

void PidSections::Clear() {
    stat.clear();
    cmdline.clear();
    io.clear();
    exename.clear();
    nsname.clear();
    cgroup.clear();
}

// Walks the lines once, holding the current pid, whether its block is valid, and the open section.
// A block is delivered when the next pid line or the end of the output shows that it is complete.
void ParseProcessSections(const std::vector<std::string>& lines,
                          const std::function<void(uint32_t pid, PidSections& sections)>& onPid,
                          const std::function<void(const std::string& line)>& onBadPid) {
    PidSections sections;
    uint32_t pid = 0;
    bool active = false;
    int section = kNone;
    // The line after the command line's marker is the command line, whatever
    // it reads: a process chooses it, and "NEW PID:  1" or a marker there
    // must not start a block or a section of its own.
    bool commandLineNext = false;

    // The sections are cleared even when the block is not delivered, otherwise the lines of a
    // dropped block would end up under the next pid.
    auto flush = [&]() {
        if (active) onPid(pid, sections);
        sections.Clear();
    };

    for (const std::string& line : lines) {
        // An empty line uses up the flag too. A process without a command line therefore does not
        // swallow what follows, and a "STARTING IO:" after the empty line is still recognised as a
        // marker.
        if (commandLineNext) {
            commandLineNext = false;
            if (!line.empty()) sections.cmdline.push_back(line);
            continue;
        }
        if (line.empty()) continue;
        if (line.size() > kPidLinePrefixSize && line.compare(0, kPidLinePrefixSize, kPidLinePrefix) == 0) {
            // The lines of a block whose pid did not parse were collected but
            // are dropped here with the rest.
            flush();
            std::string number = line.substr(kPidLinePrefixSize);
            Trim(number);
            int value = 0;
            if (TryParseInt(number, value)) {
                pid = static_cast<uint32_t>(value);
                active = true;
            } else {
                active = false;
                onBadPid(line);
            }
            // Without this reset, lines between the pid line and its first marker would join the
            // section the previous block ended with.
            section = kNone;
            continue;
        }
        const int marker = MarkerOf(line);
        if (marker != kNone) {
            section = marker;
            // If a marker appears twice in one block, only the lines after the last one count.
            SectionList(sections, section)->clear();
            commandLineNext = section == kCmdline;
            continue;
        }
        if (std::vector<std::string>* list = SectionList(sections, section)) list->push_back(line);
    }
    // The last block has no pid line after it to trigger its delivery.
    flush();
}

std::vector<std::string> SplitStatLine(const std::string& line) {
    std::vector<std::string_view> views;
    SplitStatTokens(line, views);
    // Makes strings of the views, so the result does not depend on the line staying alive.
    return std::vector<std::string>(views.begin(), views.end());
}

// Converting a double outside the target's range is undefined in C++, so each range is dealt with
// before a cast. NaN has to be tested first: it fails every comparison and would otherwise reach
// the last cast.
uint64_t ProcessCounterFromDouble(double value) {
    const double kTwo63 = 9223372036854775808.0;
    const double kTwo64 = 18446744073709551616.0;
    const uint64_t kIndefinite = 1ULL << 63;
    if (std::isnan(value)) return 0;
    if (value >= kTwo64) return kIndefinite;
    if (value >= kTwo63) return static_cast<uint64_t>(value);
    // -2^63 itself gives the same bit pattern; anything lower has no signed
    // 64-bit value and gets the one the product's conversion gives.
    if (value <= -kTwo63) return kIndefinite;
    // Goes through the signed type so that negative values wrap in a defined way: -1.5 is cut to
    // -1 and becomes 2^64-1.
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// strtod reads as far as the text is a number, so "12abc" gives 12, and text it cannot read gives
// 0.
uint64_t ProcessCounterFromText(const std::string& text) {
    return ProcessCounterFromDouble(std::strtod(text.c_str(), nullptr));
}

// Reads 64 bits and clamps to 32, so 3000000000 gives 2147483647. Text beyond 64 bits is already
// clamped by strtoll and ends at the same limits. Base 0 means that "0x10" is 16 and "010" is 8.
int32_t ParseLong32(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 0);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

uint32_t ParseULong32(const std::string& text) {
    const char* begin = text.c_str();
    const char* p = begin;
    while (IsWhiteSpace(*p)) ++p;
    // The sign has to be found separately, since strtoull accepts a minus and returns the wrapped
    // value without saying so.
    const bool negative = *p == '-';
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // make a good number look out of range.
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 0);
    if (end == begin) return 0;
    if (errno == ERANGE) return UINT32_MAX;
    // strtoul negates the magnitude it read; a magnitude beyond 32 bits
    // is out of range, whatever the sign.
    const unsigned long long magnitude = negative ? 0ULL - value : value;
    // For "-5", strtoull returns 2^64-5, the magnitude is 5 and the result is 2^32-5, or
    // 4294967291. For "-4294967296" the magnitude no longer fits, and the result is the maximum.
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    const uint32_t small = static_cast<uint32_t>(magnitude);
    return negative ? 0U - small : small;
}

// Expects a zeroed record, because a missing section or a short stat line leaves its fields
// untouched.
bool FillProcessRecord(ProcessRecord& record, uint32_t pid, const PidSections& sections, uint32_t now,
                       uint64_t sampleTimeMs, int64_t hostNetNamespace) {
    record.pid = pid;
    record.recordTime = static_cast<int32_t>(now);
    record.sampleTimeMs = sampleTimeMs;

    std::vector<std::string_view> tokens;
    tokens.reserve(64);
    if (!sections.stat.empty()) {
        SplitStatTokens(sections.stat[0], tokens);
        const size_t count = tokens.size();
        // Each field checks the count for itself, so a line cut short still fills what it has:
        // with 20 tokens num_threads (token 19) is set, and vsize (token 22) stays 0.
        if (count > 1) CopyText(record.comm, tokens[1], kProcCommSize);
        if (count > 2) CopyText(record.state, tokens[2], kProcStateSize);
        if (count > 3) record.ppid = ParseLong32(std::string(tokens[3]));
        if (count > 19) record.num_threads = ParseULong32(std::string(tokens[19]));
        if (count > 37) record.exit_signal = ParseLong32(std::string(tokens[37]));
        for (const StatCounter& counter : kStatCounters) {
            if (count > counter.token) record.*counter.field = CounterOf(tokens[counter.token]);
        }
    }

    std::string cmdline;
    for (size_t i = 0; i < sections.cmdline.size(); ++i) {
        // Further lines in the section are joined with one blank, so a command line that contains
        // line feeds becomes a single line.
        if (i > 0) cmdline += ' ';
        cmdline += sections.cmdline[i];
        if (cmdline.size() >= kProcCmdlineSize) break;  // the rest would be cut anyway
    }
    CopyText(record.cmdline, cmdline, kProcCmdlineSize);

    // Reuses the vector's memory for the io lines. The stat tokens are lost at the first clear, so
    // all stat fields must have been read before this.
    std::vector<std::string_view>& pieces = tokens;
    for (const std::string& line : sections.io) {
        pieces.clear();
        AppendBlankSeparated(line.data(), line.data() + line.size(), pieces);
        if (pieces.size() < 2) continue;
        for (const IoKey& key : kIoKeys) {
            // Whole keys are compared, so "cancelled_write_bytes:" is not mistaken for
            // "write_bytes:". Lines with an unknown key are ignored.
            if (pieces[0] == key.key) {
                record.*key.field = CounterOf(pieces[1]);
                break;
            }
        }
    }

    if (!sections.exename.empty()) CopyText(record.exe, sections.exename[0], kProcExeSize);

    bool namespaceRead = true;
    if (!sections.nsname.empty()) {
        unsigned long long inode = 0;
        // "net:[4026531992]" stores 4026531992. A result other than 1 means no number was read,
        // and the caller gets false to log it.
        if (std::sscanf(sections.nsname[0].c_str(), "net:[%llu]", &inode) == 1) {
            record.netNamespace = inode;
        } else {
            record.netNamespace = 0;
            namespaceRead = false;
        }
        // Set to 1 only when the host's namespace is known and differs. With -1 for an unknown
        // host it is 0, so no process is then reported as belonging to another namespace.
        record.otherNetNamespace =
            hostNetNamespace >= 0 && static_cast<uint64_t>(hostNetNamespace) != record.netNamespace ? 1 : 0;
    }

    if (!sections.cgroup.empty()) CopyText(record.cgroup, sections.cgroup[0], kProcCgroupSize);
    return namespaceRead;
}
