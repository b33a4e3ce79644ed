// Test-only adjustments of the clock and of the child wait bound.
#include "testing_hooks.h"

#include <atomic>

namespace {
std::atomic<int64_t> clockOffsetSeconds{0};
std::atomic<uint32_t> childWaitBoundMs{0};
std::atomic<int> processSampleMaxLines{0};
}  // namespace

namespace testing_hooks {

void SetClockOffsetSeconds(int64_t seconds) { clockOffsetSeconds = seconds; }
int64_t GetClockOffsetSeconds() { return clockOffsetSeconds; }
void SetChildWaitBoundMs(uint32_t ms) { childWaitBoundMs = ms; }
uint32_t GetChildWaitBoundMs() { return childWaitBoundMs; }
void SetProcessSampleMaxLines(int lines) { processSampleMaxLines = lines; }
int GetProcessSampleMaxLines() { return processSampleMaxLines; }

}  // namespace testing_hooks
