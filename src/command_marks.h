// The marks that the command wrapper writes around a remote command, and how
// a run's output and error lines are read by them. The client's error output
// carries the remote command's error output and the client's own messages
// mixed, and both streams start with whatever the login shell printed.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Written by the watchdog, as a line of its own on the error output, before
// it signals the remote shell.
constexpr const char kWatchdogMarker[] = "watchdog: time-out";
// The first thing the wrapped command prints, on both streams: this prefix
// and a token that changes with every run. A login cannot know the token, so
// nothing it prints passes for the start, and whatever it printed before is
// known not to be the command's.
constexpr const char kCommandStartPrefix[] = "@la+";
// Letters and digits only: the token can change neither the remote command
// nor the client's command line.
const size_t kMarkTokenLength = 5;
// The last thing a shell that ends by itself writes to the error output.
constexpr const char kCommandEndMark[] = "@la-";

// The start mark of a run with this token.
inline std::string StartMark(const std::string& token) { return kCommandStartPrefix + token; }

// Whether a run's error lines say that its watchdog fired. Only the lines
// written after the start mark may say so.
bool WatchdogFired(const std::vector<std::string>& errorLines);

// Reads a wrapped run's lines in order, as they come from the file: every
// line up to and including the first one that ends with the start mark is the
// login's (a banner printed without a line end shares the mark's line) and
// is counted, not kept; then at most maxLines of the command's own lines are
// kept. A login's line count does not take from the command's.
class StartMarkReader {
public:
    StartMarkReader(std::string mark, int maxLines, std::vector<std::string>* kept)
        : mark_(std::move(mark)), maxLines_(maxLines), kept_(kept) {}
    // Takes the next line; tail holds the last bytes of a line that was too
    // long to keep whole (empty otherwise), so that a mark at its end still
    // counts. False once the command's lines fill the limit.
    bool Take(std::string& line, const std::string& tail);
    bool Started() const { return started_; }
    // Lines before the start: the mark's own line too when the login wrote
    // something before the mark on it; every line when there is no mark.
    size_t LoginLines() const { return loginLines_; }

private:
    const std::string mark_;
    const int maxLines_;
    std::vector<std::string>* const kept_;
    bool started_ = false;
    size_t loginLines_ = 0;
};

// The command's own lines of lines read whole, by the rule of
// StartMarkReader.
struct MarkedLines {
    std::vector<std::string> lines;
    bool started = false;
    size_t loginLines = 0;
};
MarkedLines ReadAfterStartMark(const std::vector<std::string>& lines, const std::string& mark, int maxLines);

// Removes the start mark from the first error line that ends with it; the
// line goes when it held the mark alone, else the login's text before the
// mark stays. True when it was found.
bool RemoveStartMark(std::vector<std::string>& errorLines, const std::string& mark);

// Removes the end mark from the last error line that ends with it, keeping
// what the command wrote before it on that line; true when it was found.
bool RemoveEndMark(std::vector<std::string>& errorLines);
