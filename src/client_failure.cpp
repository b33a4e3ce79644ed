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
            std::string reason = line.substr(0, kMaxReasonLength);
            // The text ends up in a log line: it must stay one line.
            for (char& c : reason) {
                if (c == '\r' || c == '\n') c = ' ';
            }
            return reason;
        }
    }
    return std::string();
}
