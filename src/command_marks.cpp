// Reading a wrapped run's output and error lines by the wrapper's marks.
#include "command_marks.h"

namespace {
// Finds the wrapper's marks in a run's lines, the watchdog's as a whole line and the other two at
// a line's end, and cuts the start and end marks out of the caller's list in place.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

bool WatchdogFired(const std::vector<std::string>& errorLines) {
    for (const std::string& line : errorLines) {
        if (line == kWatchdogMarker) return true;
    }
    return false;
}

bool DropBeforeStartMark(std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (EndsWith(lines[i], kCommandStartMark)) {
            // erase leaves out its end position, so the + 1 takes the mark's own line too: a mark
            // at index 2 removes three lines.
            lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return true;
        }
    }
    lines.clear();
    return false;
}

bool RemoveEndMark(std::vector<std::string>& errorLines) {
    const std::string mark = kCommandEndMark;
    for (size_t i = errorLines.size(); i-- > 0;) {
        std::string& line = errorLines[i];
        if (!EndsWith(line, mark)) continue;
        // A line that is only the mark goes entirely, so no empty line is left; "failed@la-" stays
        // as "failed".
        if (line.size() == mark.size()) {
            errorLines.erase(errorLines.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            line.resize(line.size() - mark.size());
        }
        return true;
    }
    return false;
}
