// Parsers of /proc/cpuinfo, of its filtered topology lines and of the cloud
// metadata script's output. Pure: no command, no log.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "collectors/cpu_cloud.h"
#include "util.h"

namespace {

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// strtol with base 0, as the kernel may print hexadecimal model numbers.
int32_t ToInt(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 0)); }

void CopyTrimmed(char* destination, size_t size, std::string text) {
    LTrim(text);
    CopyCString(destination, text.c_str(), size);
}

}  // namespace

void ParseCpuInfo(const std::vector<std::string>& lines, CpuInfoRecord& record) {
    record = CpuInfoRecord();
    for (const std::string& line : lines) {
        const std::vector<std::string> pieces = Split(line, ':');
        if (pieces.size() < 2) continue;
        // The key carries the TABs that align the colons; a substring test
        // ignores them. "model name" must be tested before "model".
        const std::string& key = pieces[0];
        const std::string& value = pieces[1];
        if (Contains(key, "model name")) {
            // A name holding colons keeps them (runs of them shrink to one).
            std::string name;
            for (size_t i = 1; i < pieces.size(); ++i) name += pieces[i] + ":";
            name.pop_back();
            CopyTrimmed(record.modelName, sizeof record.modelName, name);
        } else if (Contains(key, "model")) {
            record.model = ToInt(value);
        } else if (Contains(key, "cpu MHz")) {
            record.cpuMhz = std::strtof(value.c_str(), nullptr);
        } else if (Contains(key, "cache size")) {
            CopyTrimmed(record.cacheSize, sizeof record.cacheSize, value);
        } else if (Contains(key, "flags")) {
            CopyTrimmed(record.flags, sizeof record.flags, value);
        } else if (Contains(key, "bogomips")) {
            record.bogomips = std::strtof(value.c_str(), nullptr);
        } else if (Contains(key, "vendor_id")) {
            CopyTrimmed(record.vendorId, sizeof record.vendorId, value);
        } else if (Contains(key, "cpu family")) {
            record.cpuFamily = ToInt(value);
        }
    }
}

std::vector<CpuTopology> ParseCpuTopology(const std::vector<std::string>& lines, std::string& problemLine) {
    std::vector<CpuTopology> cpus;
    CpuTopology pending;
    problemLine.clear();
    for (const std::string& line : lines) {
        const std::vector<std::string> pieces = Split(line, ':');
        if (pieces.size() < 2) {
            problemLine = "No. of elements < 2. Line = " + line;
            continue;
        }
        const std::string& key = pieces[0];
        const int32_t value = static_cast<int32_t>(std::strtoul(pieces[1].c_str(), nullptr, 0));
        if (Contains(key, "processor")) {
            if (pending.processor != -1) cpus.push_back(pending);
            pending = CpuTopology();
            pending.processor = value;
        } else if (Contains(key, "physical id")) {
            pending.physicalId = value;
        } else if (Contains(key, "siblings")) {
            pending.siblings = value;
        } else if (Contains(key, "core id")) {
            pending.coreId = value;
        } else if (Contains(key, "cpu cores")) {
            pending.cpuCores = value;
        }
    }
    if (pending.processor != -1) cpus.push_back(pending);
    return cpus;
}

std::string ParseCloudInfoAttributes(const std::vector<std::string>& lines) {
    struct Key {
        const char* word;
        const char* attribute;
    };
    static const Key kKeys[] = {{"Provider:", "AISCLOUD_1"},
                                {"InstanceId:", "AISCLOUD_2"},
                                {"InstanceType:", "AISCLOUD_3"},
                                {"InstancePublicIP:", "AISCLOUD_4"},
                                {"AccountId:", "AISCLOUD_7"}};
    std::string attributes;
    // An answer that repeats a key writes its attribute once, the first
    // time: a repeated attribute would make the element ill-formed.
    std::set<std::string> written;
    for (const std::string& line : lines) {
        if (Contains(line, "Not a AWS Instance") || Contains(line, "Not a Google Instance") ||
            Contains(line, "Not a Azure Instance")) {
            continue;
        }
        const std::vector<std::string> pieces = Split(line, ' ');
        if (pieces.size() < 2) continue;  // a key printed without a value
        if (pieces[0] == "InstanceCloudInfo:") {
            // The document stands between apostrophes, so its double quotes
            // stay and its blanks go.
            std::string document;
            for (size_t i = 1; i < pieces.size(); ++i) document += pieces[i];
            if (!written.insert("AISCLOUD_6").second) continue;
            attributes += "AISCLOUD_6 = '" + EscapeXml(document, false, false) + "' ";
            continue;
        }
        for (const Key& key : kKeys) {
            if (pieces[0] != key.word) continue;
            if (!written.insert(key.attribute).second) break;
            attributes += std::string(key.attribute) + " = \"" + EscapeXml(pieces[1], true, false) + "\" ";
            break;
        }
    }
    return attributes;
}
