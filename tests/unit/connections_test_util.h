// Helpers of the connection tests: records of a connection map found by
// their addresses, whatever network namespace is part of their key.
#pragma once

#include <stdexcept>
#include <string>

#include "collectors/connections.h"

// The one record whose foreign address followed by its local address is
// addresses; throws (failing the test) when there is none or several.
inline const ConnectionInfo& AtAddresses(const ConnectionMap& map, const std::string& addresses) {
    const ConnectionInfo* found = nullptr;
    size_t count = 0;
    for (const auto& entry : map) {
        if (entry.second.foreignAddress + entry.second.localAddress != addresses) continue;
        found = &entry.second;
        ++count;
    }
    if (count != 1) throw std::out_of_range(std::to_string(count) + " connections with addresses " + addresses);
    return *found;
}

inline size_t CountAddresses(const ConnectionMap& map, const std::string& addresses) {
    size_t count = 0;
    for (const auto& entry : map) {
        if (entry.second.foreignAddress + entry.second.localAddress == addresses) ++count;
    }
    return count;
}
