// A stored time-out (milliseconds, unsigned as TAG_SETTINGS_COMM_TIMEOUTS holds it) as the int the
// link and packet layers take: values above INT_MAX stay at INT_MAX instead of turning negative.
#pragma once

#include <climits>
#include <cstdint>

inline int TimeoutMs(std::uint32_t stored) {
    return stored > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(stored);
}
