// Recognises the SSH client's reports of a failed connection or login.
#include "client_failure.h"

#include "command_marks.h"
#include "util.h"

namespace {
const char kFatalPrefix[] = "FATAL ERROR: ";
const char kAccessDenied[] = "Access denied";
// A reason is quoted in one log line; the client's texts are short.
const size_t kMaxReasonLength = 200;
}  // namespace

std::string ClientFailureReason(const std::vector<std::string>& errorLines) {
    for (const std::string& raw : errorLines) {
        std::string line = raw;
        Trim(line);
        if (StartsWith(line, kFatalPrefix) || line == kAccessDenied) {
            // Log lines turn any line break into a blank themselves.
            return line.substr(0, kMaxReasonLength);
        }
    }
    return std::string();
}

std::string ClientFailureReason(const std::vector<std::string>& errorLines, bool commandStarted) {
    if (!commandStarted) return ClientFailureReason(errorLines);
    if (errorLines.empty() || WatchdogFired(errorLines)) return std::string();
    const std::string& last = errorLines.back();
    const std::string mark = kCommandEndMark;
    if (last.size() >= mark.size() && last.compare(last.size() - mark.size(), mark.size(), mark) == 0) {
        return std::string();
    }
    return ClientFailureReason(std::vector<std::string>{last});
}
