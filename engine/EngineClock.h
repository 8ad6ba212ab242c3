// The engine's time: its blocking sleeps, its waits for terminal answers and the local time of its
// date texts. Production uses systemEngineClock(); unit tests inject a clock whose sleeps return at
// once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class EngineClock {
  public:
    virtual ~EngineClock() = default;
    // Blocks the calling thread for `duration` (monotonic; at once for zero or less).
    virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
    // The monotonic time that bounds the engine's waits.
    virtual std::chrono::steady_clock::time_point monotonicNow() = 0;
    // Waits on `condition`, with `lock` held on entry and on return, until `woken()` holds or
    // `deadline` (monotonicNow's time) has come; returns woken(). The caller's notifier signals
    // `condition` after changing what `woken` reads, under the same lock.
    virtual bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           std::chrono::steady_clock::time_point deadline, const std::function<bool()>& woken) = 0;
};

std::shared_ptr<EngineClock> systemEngineClock();

// Seconds (fractions allowed) as a duration: zero for negative or not-a-number values, and at most
// one day.
std::chrono::nanoseconds secondsDuration(float seconds);
