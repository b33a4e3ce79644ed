// The library's clock: the system clock or the one a collector's options name.
#include "library_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace {
std::atomic<const Clock*> installedClock{nullptr};
}  // namespace

uint64_t LibraryClockNow() {
    const Clock* clock = installedClock.load();
    return clock != nullptr ? clock->Now() : platform::SystemTimeAsFileTime();
}

void InstallLibraryClock(const Clock* clock) {
    if (clock != nullptr) installedClock.store(clock);
}

void RemoveLibraryClock(const Clock* clock) {
    if (clock == nullptr) return;
    const Clock* expected = clock;
    installedClock.compare_exchange_strong(expected, nullptr);
}
