// A critical section: a plain non-recursive mutual exclusion.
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

}  // namespace platform
