// Hooks for tests only: never reachable through the exported functions.
#pragma once

#include <cstdint>

namespace testing_hooks {

// Moves the clock that the whole library reads by this many seconds.
void SetClockOffsetSeconds(int64_t seconds);
int64_t GetClockOffsetSeconds();

// Replaces the 500-second bound of a child run (0 restores it).
void SetChildWaitBoundMs(uint32_t ms);
uint32_t GetChildWaitBoundMs();

// Replaces the line limit of one process sample (0 restores it).
void SetProcessSampleMaxLines(int lines);
int GetProcessSampleMaxLines();

}  // namespace testing_hooks
