// The engine's time: its blocking sleeps and the local time of its date texts. Production uses
// systemEngineClock(); unit tests inject a clock whose sleeps return at once.
#pragma once

#include <chrono>
#include <memory>

class EngineClock {
  public:
    virtual ~EngineClock() = default;
    // Blocks the calling thread for `duration` (monotonic; at once for zero or less).
    virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
};

std::shared_ptr<EngineClock> systemEngineClock();

// Seconds (fractions allowed) as a duration: zero for negative or not-a-number values, and at most
// one day.
std::chrono::nanoseconds secondsDuration(float seconds);
