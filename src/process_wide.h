// A string shared by every collector of the process (the log file path, the
// temporary folder): SetParameters replaces it on the thread that creates a
// collector while Log and the command runner read it on the threads of
// other collectors, so every access copies under a lock.
#pragma once

#include <ostream>
#include <string>

#include "platform/sync.h"

class ProcessWideString {
public:
    explicit ProcessWideString(std::string initial = std::string()) : value_(std::move(initial)) {}
    ProcessWideString(const ProcessWideString&) = delete;

    ProcessWideString& operator=(const std::string& value) {
        std::string copy = value;  // allocation outside the lock
        {
            platform::SectionGuard guard(section_);
            value_.swap(copy);
        }
        return *this;  // the old text is freed outside the lock
    }
    ProcessWideString& operator=(const ProcessWideString& other) { return *this = other.Get(); }

    std::string Get() const {
        platform::SectionGuard guard(section_);
        return value_;
    }
    operator std::string() const { return Get(); }

private:
    mutable platform::CriticalSection section_;
    std::string value_;
};

inline std::string operator+(const ProcessWideString& left, const std::string& right) { return left.Get() + right; }
inline bool operator==(const ProcessWideString& left, const std::string& right) { return left.Get() == right; }
inline std::ostream& operator<<(std::ostream& out, const ProcessWideString& value) { return out << value.Get(); }
