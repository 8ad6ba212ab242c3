// The polling wrapper over a scripted parent whose bytes-waiting query the test sets, with the
// Proactor's delay list running the probes.
#include "wrappers/ZemWrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "CompletionLog.h"
#include "ScriptedLink.h"
#include "proactor/Proactor.h"

namespace {

using zem_test_support::CompletionLog;
using zem_test_support::ScriptedLink;

constexpr uint64_t kPeriodMs = 20;

class ZemWrapperTest : public ::testing::Test {
  protected:
    void TearDown() override { Proactor::Proactor::CleanUp(); }

    Device::ZemConfig config(uint64_t maxFailures, bool start = true) {
        Device::ZemConfig c;
        c.data_received = log.read("data");
        c.connection_status = log.completion("status");
        c.polling_period = kPeriodMs;
        c.max_failures = maxFailures;
        c.start_polling = start;
        return c;
    }
    // Waits for `more` probes beyond those seen so far.
    bool probes(size_t more) { return parent.waitFor("probe", parent.count("probe") + more); }

    ScriptedLink parent;
    CompletionLog log;
    ErrorCode e;
};

TEST_F(ZemWrapperTest, BytesWaitingReachTheDataDelegateEveryPeriod) {
    parent.probeAnswers(5);
    Device::ZemWrapper wrapper(config(3), &parent, e);
    EXPECT_TRUE(e.isSucceeded());
    ASSERT_TRUE(log.waitFor(3));
    for (const auto& entry : log.entries()) {
        EXPECT_EQ(entry.name, "data");
        EXPECT_EQ(entry.buffer, nullptr);
        EXPECT_EQ(entry.size, 0u);
        EXPECT_EQ(entry.count, 5u);
        EXPECT_TRUE(entry.succeeded);
    }
    // Nothing waiting: no call, but the probing goes on.
    parent.probeAnswers(0);
    ASSERT_TRUE(probes(2));
    const size_t calls = log.size();
    ASSERT_TRUE(probes(2));
    EXPECT_EQ(log.size(), calls);
}

// Failing probes are counted; the max_failures-th in a row reaches the status delegate once and
// ends the probing. Time-outs never count.
TEST_F(ZemWrapperTest, ConsecutiveFailuresEndTheProbingOnce) {
    parent.probeAnswers(0, CorelinkErrorCode::NotConnected);
    Device::ZemWrapper wrapper(config(3), &parent, e);
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_FALSE(log.waitFor(2, 5 * kPeriodMs));
    EXPECT_EQ(parent.count("probe"), 3u);
    EXPECT_EQ(log.entries()[0].name, "status");
    EXPECT_EQ(log.entries()[0].code, CorelinkErrorCode::NotConnected);
}

TEST_F(ZemWrapperTest, TimeoutsNeverCountAsFailures) {
    parent.probeAnswers(0, CorelinkErrorCode::Timeout);
    Device::ZemWrapper wrapper(config(3), &parent, e);
    ASSERT_TRUE(parent.waitFor("probe", 8));
    EXPECT_EQ(log.size(), 0u);
}

TEST_F(ZemWrapperTest, NoFailuresAllowedEndsAtTheFirstProbe) {
    Device::ZemWrapper quiet(config(0), &parent, e);
    ASSERT_TRUE(parent.waitFor("probe", 1));
    EXPECT_FALSE(parent.waitFor("probe", 2, 5 * kPeriodMs));
    EXPECT_EQ(log.size(), 0u);  // that probe succeeded: nothing to report
}

TEST_F(ZemWrapperTest, NoProbingWithoutDelegatesOrWhenNotStarted) {
    Device::ZemConfig empty;
    empty.polling_period = kPeriodMs;
    empty.start_polling = true;
    Device::ZemWrapper bare(empty, &parent, e);
    Device::ZemWrapper idle(config(3, false), &parent, e);
    EXPECT_FALSE(parent.waitFor("probe", 1, 5 * kPeriodMs));

    // A delegate set later starts it; an empty one stops it again.
    bare.read(nullptr, 0, log.read("later"), e);
    ASSERT_TRUE(parent.waitFor("probe", 1));
    bare.read(nullptr, 0, ReadDelegate(), e);
    const size_t seen = parent.count("probe");
    EXPECT_FALSE(parent.waitFor("probe", seen + 1, 5 * kPeriodMs));
}

// disconnect stops the probing before the parent's disconnect runs; no probe follows it.
TEST_F(ZemWrapperTest, DisconnectStopsProbingFirst) {
    parent.probeAnswers(1);
    Device::ZemWrapper wrapper(config(3), &parent, e);
    ASSERT_TRUE(probes(2));
    wrapper.disconnect(77, e);
    const auto calls = parent.calls();
    ASSERT_EQ(calls.back().op, "disconnect");
    EXPECT_EQ(calls.back().timeoutMs, 77);
    EXPECT_FALSE(parent.waitFor("probe", parent.count("probe") + 1, 5 * kPeriodMs));

    // The synchronous operations go straight to the parent.
    parent.queueRead("xy");
    char buffer[4];
    EXPECT_EQ(wrapper.read(buffer, sizeof buffer, 10, e), 2u);
    EXPECT_EQ(wrapper.write("abc", 3, 10, e), 3u);
    wrapper.connect(5, e);
    EXPECT_EQ(parent.count("connect"), 1u);
    // The delegate forms of write and disconnect are not supported.
    wrapper.write("a", 1, log.completion("w"), e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    wrapper.disconnect(log.completion("d"), e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
}

TEST_F(ZemWrapperTest, DestroyingTheWrapperLeavesTheParentUsable) {
    parent.probeAnswers(2);
    {
        Device::ZemWrapper wrapper(config(3), &parent, e);
        ASSERT_TRUE(probes(1));
    }
    const size_t seen = parent.count("probe");
    EXPECT_FALSE(parent.waitFor("probe", seen + 1, 5 * kPeriodMs));
    EXPECT_EQ(parent.write("ok", 2, 10, e), 2u);
}

TEST_F(ZemWrapperTest, NullParentIsRefused) {
    Device::ZemWrapper wrapper(config(3), nullptr, e);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    char buffer[4];
    EXPECT_EQ(wrapper.read(buffer, sizeof buffer, 10, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
}

}  // namespace
