// POSIX clock and sleep.
#include "platform/clock.h"

#include <time.h>

namespace platform {

// Reads the realtime clock as 100-nanosecond ticks counted from 1601 instead of 1970, and sleeps
// for a given number of milliseconds.
uint64_t SystemTimeAsFileTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t seconds = static_cast<int64_t>(ts.tv_sec);
    return static_cast<uint64_t>(seconds) * 10000000ULL + 116444736000000000ULL +
           static_cast<uint64_t>(ts.tv_nsec / 100);
}

void SleepMs(uint32_t ms) {
    timespec ts{};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep stores the unslept remainder in ts, so a signal does not shorten the sleep.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace platform
