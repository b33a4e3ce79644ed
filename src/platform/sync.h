// A critical section: a recursive mutual exclusion on both builds. The
// thread that holds it may enter it again (and leaves it as often as it
// entered), as a Win32 critical section allows; other threads wait until
// the last Leave.
#pragma once

#include <memory>

namespace platform {

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Holds a critical section from its construction to the end of its scope,
// however the scope is left.
class SectionGuard {
public:
    explicit SectionGuard(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~SectionGuard() { section_.Leave(); }
    SectionGuard(const SectionGuard&) = delete;
    SectionGuard& operator=(const SectionGuard&) = delete;

private:
    CriticalSection& section_;
};

}  // namespace platform
