// Win32 clock and sleep.
#include "platform/clock.h"

#include <windows.h>

namespace platform {

uint64_t SystemTimeAsFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace platform
