// The clock the library reads for every time it writes or decides on: data
// and log time stamps, file names, the cycle's due times. It is the system
// clock unless a collector was made with a clock of its own.
#pragma once

#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    // UTC in 100-nanosecond units since 1601-01-01, like GetSystemTimeAsFileTime.
    virtual uint64_t Now() const = 0;
};

// The reading of the library's clock.
uint64_t LibraryClockNow();

// The collector's construction installs its options' clock and its
// destruction removes it again (when it is still the one installed). Log
// lines and time stamps of every collector of the process read one clock, as
// they share one log file; the collector made last with a clock decides it.
void InstallLibraryClock(const Clock* clock);
void RemoveLibraryClock(const Clock* clock);
