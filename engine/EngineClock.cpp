/*
 * Implements the clock interface on the standard library: one object without state, shared by the
 * whole process, sleeps, reads the system and steady clocks and waits on the caller's condition
 * variable.
 */
#include "engine/EngineClock.h"

#include <thread>

namespace {

class SystemEngineClock final : public EngineClock {
  public:
    void sleepFor(std::chrono::nanoseconds duration) override {
        if (duration.count() > 0) std::this_thread::sleep_for(duration);
    }
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonicNow() override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::time_point deadline, const std::function<bool()>& woken) override {
        // A steady_clock deadline waits on the monotonic clock.
        return condition.wait_until(lock, deadline, woken);
    }
};

}  // namespace

std::shared_ptr<EngineClock> systemEngineClock() {
    static const std::shared_ptr<EngineClock> clock = std::make_shared<SystemEngineClock>();
    return clock;
}

std::chrono::nanoseconds secondsDuration(float seconds) {
    constexpr double kDay = 86400.0;
    // Negated so that not-a-number, which fails every comparison, also gives zero.
    if (!(seconds > 0)) return std::chrono::nanoseconds{0};
    // Bounded before the cast, since a large float times 1e9 would not fit the integer: infinity
    // becomes 86400 seconds, 0.25 becomes 250000000 ns.
    const double bounded = seconds < kDay ? seconds : kDay;
    return std::chrono::nanoseconds{static_cast<long long>(bounded * 1e9)};
}
