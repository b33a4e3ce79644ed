// What the SSH client's own error lines say about the connection: a run that
// could not connect or log in means the rest of the call would fail the same
// way (and, for a refused password, count towards an account lockout).
#pragma once

#include <string>
#include <vector>

// The reason, as the client gave it, when errorLines hold the client's report
// of a failed connection or login; empty otherwise. Only whole lines of the
// client's own wording count: a "FATAL ERROR: " line (network errors, a
// refused host key, a refused password) or an "Access denied" line.
std::string ClientFailureReason(const std::vector<std::string>& errorLines);

// The same for a wrapped run, where the error lines mix the client's
// messages with the remote command's. Before the command started (its start
// mark never arrived), every line is the client's or the login's. After it,
// the command's own lines say nothing about the connection: only a failure
// line that is the last error line counts (the client writes nothing after
// it; a shell that ended by itself wrote its end mark last), and not when
// the watchdog ended the command.
std::string ClientFailureReason(const std::vector<std::string>& errorLines, bool commandStarted);
