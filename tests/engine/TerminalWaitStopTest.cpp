// The terminal session's waits for the terminal's answers when the receiver stops the request
// before its post (GatewayPostGate): whatever number of passes the page gave, the wait ends at once
// with the failure "RECEIVER STOPPING"; a request that has posted waits on for its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "EngineTestSupport.h"
#include "engine/EngineFailure.h"
#include "engine/GatewayPostGate.h"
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

class TerminalWaitStopTest : public engine_test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        GatewayPostGate::instance().open();
    }
    void TearDown() override {
        GatewayPostGate::instance().open();
        EngineTest::TearDown();
    }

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
        GatewayPostGate& gate = GatewayPostGate::instance();
        gate.open();
        if (c.posted) ASSERT_TRUE(gate.enterPost());
        const int waitsBefore = clock_->waits();
        if (!c.stopsWaiting) EXPECT_TRUE(gate.stopBeforePost());
        auto waited = std::async(std::launch::async, [this] {
            try {
                return session_.waitForSlot(M23_CARD_READ, 100000);
            } catch (const EngineFailure& failure) {
                return std::string("failure: ") + failure.what();
            }
        });
        if (c.stopsWaiting) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (clock_->waits() == waitsBefore && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_GT(clock_->waits(), waitsBefore);
            EXPECT_EQ(gate.stopBeforePost(), !c.posted);
        }
        if (c.posted) {
            // Not ended by the stop: the answer the posted request waits for still reaches it.
            EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
            session_.SetDelterixProperty(M23_CARD_READ, "<MESSAGE_ID>23</MESSAGE_ID>");
            EXPECT_EQ(waited.get(), "<MESSAGE_ID>23</MESSAGE_ID>");
            continue;
        }
        const bool ended = waited.wait_for(10s) == std::future_status::ready;
        // A wait the stop did not end is ended by an answer, so the test ends.
        if (!ended) session_.SetDelterixProperty(M23_CARD_READ, "late");
        EXPECT_TRUE(ended);
        EXPECT_EQ(waited.get(), "failure: RECEIVER STOPPING");
        session_.clearResultSlots();
    }
    // The next request waits as before.
    GatewayPostGate::instance().open();
    session_.SetDelterixProperty(M23_CARD_READ, "next");
    EXPECT_EQ(session_.waitForSlot(M23_CARD_READ, 1), "next");
}

}  // namespace
