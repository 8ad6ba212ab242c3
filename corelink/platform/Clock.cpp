#include "platform/Clock.h"

#include <time.h>

namespace Platform {

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The monotonic clock counts from boot, so now plus at most kLongestWaitMs stays far from the
// limits of a 64-bit count.
Deadline::Deadline(long ms) : atMs_(MonotonicMs() + (ms > 0 ? ClampWaitMs(ms) : 0)) {}

long Deadline::RemainingMs() const {
    const long long left = atMs_ - MonotonicMs();
    if (left <= 0) return 0;
    return left > kLongestWaitMs ? kLongestWaitMs : static_cast<long>(left);
}

}  // namespace Platform
