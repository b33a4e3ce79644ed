// Win32 clock and sleep.
#include "platform/clock.h"

#include <windows.h>

#include "testing_hooks.h"

namespace platform {

uint64_t SystemTimeAsFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const uint64_t units = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return units + static_cast<uint64_t>(testing_hooks::GetClockOffsetSeconds() * 10000000LL);
}

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace platform
