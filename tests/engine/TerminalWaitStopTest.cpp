// The terminal session's waits for the terminal's answers when the receiver stops the request
// before its post (its RequestStop): whatever number of passes the page gave, the wait ends at once
// with the failure "RECEIVER STOPPING"; a request that has posted waits on for its answer, at most
// 8 s more once the receiver asks it to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "EngineTestSupport.h"
#include "engine/EngineFailure.h"
#include "common/RequestStop.h"
#include "engine/TerminalSession.h"

namespace {

using namespace std::chrono_literals;

// A clock whose time stands still: a wait for an answer ends only when the slots wake it, never by
// its deadline, so a wait that nothing wakes goes on for good.
class StillClock final : public EngineClock {
  public:
    void sleepFor(std::chrono::nanoseconds) override {}
    std::chrono::system_clock::time_point now() override { return engine_test::sentinelFreeNow(); }
    std::chrono::steady_clock::time_point monotonicNow() override { return {}; }
    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::time_point, const std::function<bool()>& woken) override {
        ++waits_;
        condition.wait(lock, woken);
        return true;
    }
    // Waits that have begun.
    int waits() const { return waits_.load(); }

  private:
    std::atomic<int> waits_{0};
};

// A clock whose time moves only by the waits: each wait that nothing wakes ends at its deadline,
// at once, so the time a wait takes is the time it would take for real.
class WaitedClock final : public EngineClock {
  public:
    void sleepFor(std::chrono::nanoseconds duration) override { now_ += duration; }
    std::chrono::system_clock::time_point now() override { return engine_test::sentinelFreeNow(); }
    std::chrono::steady_clock::time_point monotonicNow() override { return now_; }
    bool waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&,
                   std::chrono::steady_clock::time_point deadline, const std::function<bool()>& woken) override {
        if (woken()) return true;
        if (deadline > now_) now_ = deadline;
        return woken();
    }
    // The time the waits took.
    std::chrono::steady_clock::duration waited() const { return now_ - std::chrono::steady_clock::time_point{}; }

  private:
    std::chrono::steady_clock::time_point now_{};
};

class TerminalWaitStopTest : public engine_test::EngineTest {
  protected:
    std::shared_ptr<StillClock> clock_ = std::make_shared<StillClock>();
    TerminalSession session_{std::make_shared<engine_test::FakeSdk>(), clock_, [](bool) {}};
};

TEST_F(TerminalWaitStopTest, AStopBeforeThePostEndsTheWaitAtOnceWhateverItsPasses) {
    // A request stopped before its post went on waiting for the card for every pass the page's
    // ENTRYTIMEOUT gave (100000 passes: about 22 hours), and the quit with it.
    const struct {
        const char* what;
        bool posted;        // the request has posted its sale when the stop comes
        bool stopsWaiting;  // the stop comes while the wait sleeps (else before it begins)
    } cases[] = {
        {"stopped before the wait", false, false},
        {"stopped during the wait", false, true},
        {"posted, stop during the wait", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RequestStop stop;
        session_.setRequestStop(&stop);
        if (c.posted) {
            ASSERT_TRUE(stop.enterPost());
        }
        const int waitsBefore = clock_->waits();
        if (!c.stopsWaiting) {
            EXPECT_TRUE(stop.stopBeforePost());
        }
        auto waited = std::async(std::launch::async, [this] {
            try {
                const std::optional<TerminalAnswer> answer = session_.waitForSlot(ResultSlot::CardRead, 100000);
                return answer ? "answer " + std::to_string(answer->msgId()) : std::string("none");
            } catch (const EngineFailure& failure) {
                return std::string("failure: ") + failure.what();
            }
        });
        if (c.stopsWaiting) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (clock_->waits() == waitsBefore && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_GT(clock_->waits(), waitsBefore);
            EXPECT_EQ(stop.stopBeforePost(), !c.posted);
        }
        if (c.posted) {
            // Not ended by the stop: the answer the posted request waits for still reaches it.
            EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
            session_.SetDelterixProperty(ResultSlot::CardRead, engine_test::answerOf(23));
            EXPECT_EQ(waited.get(), "answer 23");
            session_.setRequestStop(nullptr);
            continue;
        }
        const bool ended = waited.wait_for(10s) == std::future_status::ready;
        // A wait the stop did not end is ended by an answer, so the test ends.
        if (!ended) session_.SetDelterixProperty(ResultSlot::CardRead, engine_test::answerOf(23));
        EXPECT_TRUE(ended);
        EXPECT_EQ(waited.get(), "failure: RECEIVER STOPPING");
        session_.clearResultSlots();
        session_.setRequestStop(nullptr);
    }
    // The next request, with a stop of its own, waits as before.
    RequestStop next;
    session_.setRequestStop(&next);
    session_.SetDelterixProperty(ResultSlot::CardRead, engine_test::answerOf(87));
    const std::optional<TerminalAnswer> answer = session_.waitForSlot(ResultSlot::CardRead, 1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->msgId(), 87);
    session_.setRequestStop(nullptr);
}

TEST_F(TerminalWaitStopTest, APostedRequestAskedToEndWaitsAtMost8SecondsMore) {
    // A chip sale that had posted waited for the card's answer to the gateway's result for every
    // pass its page's ENTRYTIMEOUT gave (100000 passes: about 22 hours), and the quit with it.
    const struct {
        const char* what;
        bool asked;  // the receiver asks the request to end (else the wait runs its passes)
        std::int64_t passes;
        std::chrono::milliseconds waited;
    } cases[] = {
        {"asked to end", true, 100000, 8000ms},
        {"asked to end, fewer passes than the bound", true, 3, 2400ms},
        {"not asked", false, 20, 16000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RequestStop stop;
        ASSERT_TRUE(stop.enterPost());
        if (c.asked) {
            EXPECT_FALSE(stop.stopBeforePost());
        }
        // Still posted, so still let post: the reversal of what it posted goes.
        EXPECT_TRUE(stop.enterPost());
        const auto clock = std::make_shared<WaitedClock>();
        TerminalSession session(std::make_shared<engine_test::FakeSdk>(), clock, [](bool) {});
        session.setRequestStop(&stop);
        EXPECT_FALSE(session.waitForSlot(ResultSlot::EmvConfirmation, c.passes));
        EXPECT_EQ(clock->waited(), c.waited);
    }
}

}  // namespace
