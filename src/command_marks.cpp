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

bool StartMarkReader::Take(std::string& line, const std::string& tail) {
    if (started_) {
        if (static_cast<int>(kept_->size()) >= maxLines_) return false;
        kept_->push_back(std::move(line));
        return static_cast<int>(kept_->size()) < maxLines_;
    }
    const std::string& end = tail.empty() ? line : tail;
    if (!EndsWith(end, mark_)) {
        ++loginLines_;
        return true;
    }
    started_ = true;
    if (!tail.empty() || line.size() > mark_.size()) ++loginLines_;
    return maxLines_ > 0;
}

MarkedLines ReadAfterStartMark(const std::vector<std::string>& lines, const std::string& mark, int maxLines) {
    MarkedLines result;
    StartMarkReader reader(mark, maxLines, &result.lines);
    for (const std::string& line : lines) {
        std::string copy = line;
        if (!reader.Take(copy, std::string())) break;
    }
    result.started = reader.Started();
    result.loginLines = reader.LoginLines();
    return result;
}

namespace {
// Cuts mark off the end of the line at index; the line goes when it held
// the mark alone.
void CutMarkOff(std::vector<std::string>& lines, size_t index, const std::string& mark) {
    std::string& line = lines[index];
    if (line.size() == mark.size()) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
        line.resize(line.size() - mark.size());
    }
}
}  // namespace

bool RemoveStartMark(std::vector<std::string>& errorLines, const std::string& mark) {
    for (size_t i = 0; i < errorLines.size(); ++i) {
        if (!EndsWith(errorLines[i], mark)) continue;
        CutMarkOff(errorLines, i, mark);
        return true;
    }
    return false;
}

bool RemoveEndMark(std::vector<std::string>& errorLines) {
    const std::string mark = kCommandEndMark;
    for (size_t i = errorLines.size(); i-- > 0;) {
        if (!EndsWith(errorLines[i], mark)) continue;
        CutMarkOff(errorLines, i, mark);
        return true;
    }
    return false;
}
