// Recognises the SSH client's reports of a failed connection or login.
#include "client_failure.h"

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
