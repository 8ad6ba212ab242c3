// Time-outs and deadlines on the monotonic clock, in milliseconds. Every wait of the link library
// takes its limit through these, so a huge time-out can never overflow a deadline: it is cut to
// kLongestWaitMs, about 24.8 days, which the library treats as "effectively forever".
#pragma once

#include <climits>

namespace Platform {

// The longest single wait: what poll() and a timed condition wait take at most.
constexpr long kLongestWaitMs = INT_MAX;

// Milliseconds on the monotonic clock since an arbitrary start.
long long MonotonicMs();

// The time-out cut to kLongestWaitMs; a negative value (whatever it means to the caller) is kept,
// as -1 when it is below -1.
constexpr long ClampWaitMs(long ms) {
    if (ms > kLongestWaitMs) return kLongestWaitMs;
    if (ms < -1) return -1;
    return ms;
}

// A point `ms` milliseconds from now (0 or less: now), for waits that run in several steps, such as
// a wait that a signal interrupted and that goes on with the time left.
class Deadline {
  public:
    explicit Deadline(long ms);
    // The milliseconds left, 0 once the point has passed; never more than kLongestWaitMs.
    long RemainingMs() const;
    bool Passed() const { return RemainingMs() == 0; }

  private:
    long long atMs_;
};

}  // namespace Platform
