// The marks that the command wrapper writes around a remote command, and how
// a run's output and error lines are read by them. The client's error output
// carries the remote command's error output and the client's own messages
// mixed, and its output starts with whatever the login shell printed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Written by the watchdog, as a line of its own on the error output, before
// it signals the remote shell.
constexpr const char kWatchdogMarker[] = "watchdog: time-out";
// The first thing the wrapped command prints on its output.
constexpr const char kCommandStartMark[] = "@la+";
constexpr const char kCommandStartText[] = "echo @la+;";
// The last thing a shell that ends by itself writes to the error output.
constexpr const char kCommandEndMark[] = "@la-";

// Whether a run's error lines say that its watchdog fired.
bool WatchdogFired(const std::vector<std::string>& errorLines);

// Removes every line up to and including the first one that ends with the
// start mark (a banner printed without a line end shares the mark's line).
// Without the mark the command never started: every line is removed and the
// result is false.
bool DropBeforeStartMark(std::vector<std::string>& lines);

// Removes the end mark from the last error line that ends with it, keeping
// what the command wrote before it on that line; true when it was found.
bool RemoveEndMark(std::vector<std::string>& errorLines);
