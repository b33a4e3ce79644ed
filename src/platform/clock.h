// The system clock and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Current UTC time in 100-nanosecond units since 1601-01-01, like
// GetSystemTimeAsFileTime.
uint64_t SystemTimeAsFileTime();

void SleepMs(uint32_t ms);

}  // namespace platform
