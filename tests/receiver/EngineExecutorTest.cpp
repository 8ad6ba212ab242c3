#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "ReceiverTestSupport.h"
#include "receiver/requests/EngineExecutor.h"

namespace {

using namespace receiver_test;

TEST(EngineExecutorTest, RequestsRunOneAtATimeInArrivalOrder) {
    FakeEngineFactory engines;
    EngineExecutor executor(engines, 1000);
    std::vector<std::thread> submitters;
    std::mutex mutex;
    std::vector<std::string> completed;
    // Each submitter's own requests must come out in its order; all of them one at a time.
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                ASSERT_TRUE(executor.submitRequest(std::to_string(t) + ":" + std::to_string(i), nullptr,
                                                   [&](std::optional<std::string> reply) {
                                                       std::lock_guard<std::mutex> lock(mutex);
                                                       completed.push_back(reply.value_or(""));
                                                   }));
        });
    for (std::thread& submitter : submitters) submitter.join();
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_EQ(engines.peakConcurrency(), 1u);
    const std::vector<std::string> payloads = engines.payloads();
    ASSERT_EQ(payloads.size(), 200u);
    std::vector<int> next(4, 0);
    for (const std::string& payload : payloads) {
        const int t = payload[0] - '0';
        EXPECT_EQ(payload, std::to_string(t) + ":" + std::to_string(next[t]++));
    }
    // Completions in the same order as the calls.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(completed.size(), 200u);
    for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(completed[i], approvalFor(payloads[i]));
}

TEST(EngineExecutorTest, ShutdownRunsAfterTheRunningRequestAndBeforeLaterOnes) {
    FakeEngineFactory engines;
    engines.setHasSdkEngine(true);
    engines.hold();
    EngineExecutor executor(engines);
    ASSERT_TRUE(executor.submitRequest("first", nullptr, [](std::optional<std::string>) {}));
    ASSERT_TRUE(engines.waitStarted(1));
    executor.submitShutdown();  // Save while the first request runs
    ASSERT_TRUE(executor.submitRequest("second", nullptr, [](std::optional<std::string>) {}));
    EXPECT_EQ(engines.calls(), std::vector<std::string>{"first"});
    engines.release();
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_EQ(engines.calls(), (std::vector<std::string>{"first", "Disconnect", "ShutdownSDK", "second"}));
}

TEST(EngineExecutorTest, ShutdownWithoutACurrentEngineDoesNothing) {
    FakeEngineFactory engines;
    EngineExecutor executor(engines);
    executor.submitShutdown();
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_TRUE(engines.calls().empty());
}

TEST(EngineExecutorTest, ARequestNoLongerWantedWhenItsTurnComesIsDroppedAndLogged) {
    LogCapture log;
    FakeEngineFactory engines;
    engines.hold();
    EngineExecutor executor(engines);
    ASSERT_TRUE(executor.submitRequest("held", nullptr, [](std::optional<std::string>) {}));
    ASSERT_TRUE(engines.waitStarted(1));
    auto open = std::make_shared<std::atomic<bool>>(true);
    bool completed = false;
    ASSERT_TRUE(executor.submitRequest("gone", open, [&](std::optional<std::string>) { completed = true; }));
    open->store(false);  // its connection closes while it waits
    engines.release();
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_EQ(engines.payloads(), std::vector<std::string>{"held"});
    EXPECT_FALSE(completed);
    EXPECT_TRUE(log->contains(LogLevel::Info, "Request dropped: its connection closed before it started"));
}

TEST(EngineExecutorTest, AThrowingCompletionLeavesTheWorkerRunning) {
    LogCapture log;
    FakeEngineFactory engines;
    EngineExecutor executor(engines);
    ASSERT_TRUE(executor.submitRequest("a", nullptr,
                                       [](std::optional<std::string>) { throw std::runtime_error("x"); }));
    std::promise<std::string> second;
    ASSERT_TRUE(
        executor.submitRequest("b", nullptr, [&](std::optional<std::string> r) { second.set_value(*r); }));
    EXPECT_EQ(second.get_future().get(), approvalFor("b"));
    EXPECT_TRUE(log->contains(LogLevel::Error, "its completion ended with an exception"));
}

TEST(EngineExecutorTest, RefusingNewRequestsDropsTheWaitingOnesAndLetsTheRunningOneEnd) {
    // The waiting requests went without a word: their pages got only the going-away close.
    LogCapture log;
    FakeEngineFactory engines;
    engines.setHasSdkEngine(true);
    engines.hold();
    EngineExecutor executor(engines);
    std::atomic<int> completions{0};
    std::atomic<int> stops{0};
    const auto count = [&](std::optional<std::string>) { ++completions; };
    const auto stopped = [&] { ++stops; };
    ASSERT_TRUE(executor.submitRequest("running", nullptr, count, stopped));
    ASSERT_TRUE(engines.waitStarted(1));
    ASSERT_TRUE(executor.submitRequest("waiting 1", nullptr, count, stopped));
    executor.submitShutdown();
    ASSERT_TRUE(executor.submitRequest("waiting 2", nullptr, count, stopped));
    EXPECT_FALSE(executor.refusesRequests());
    executor.refuseNewRequests();
    EXPECT_TRUE(
        log->contains(LogLevel::Info, "Dropped 2 waiting requests: the receiver takes no new request"));
    // Ended at once, on the refusing thread.
    EXPECT_EQ(stops.load(), 2);
    EXPECT_TRUE(executor.refusesRequests());
    EXPECT_FALSE(executor.submitRequest("late", nullptr, count, stopped));
    executor.submitShutdown();
    engines.release();
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_EQ(engines.calls(), std::vector<std::string>{"running"});
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(stops.load(), 2);
}

TEST(EngineExecutorTest, RequestsNoLongerWantedEndUnrunAtOnceAndTheOthersRun) {
    // A stopping service's waiting requests were dropped only when their turn came, unanswered.
    LogCapture log;
    FakeEngineFactory engines;
    engines.hold();
    EngineExecutor executor(engines);
    std::mutex mutex;
    std::vector<std::string> ends;
    const auto submit = [&](const std::string& name, EngineExecutor::Wanted wanted) {
        return executor.submitRequest(
            name, std::move(wanted),
            [&, name](std::optional<std::string>) {
                std::lock_guard<std::mutex> lock(mutex);
                ends.push_back(name + " replied");
            },
            [&, name] {
                std::lock_guard<std::mutex> lock(mutex);
                ends.push_back(name + " stopped");
            });
    };
    ASSERT_TRUE(submit("running", nullptr));
    ASSERT_TRUE(engines.waitStarted(1));
    auto service = std::make_shared<std::atomic<bool>>(true);
    ASSERT_TRUE(submit("page 1", service));
    ASSERT_TRUE(submit("window", nullptr));
    ASSERT_TRUE(submit("page 2", service));
    service->store(false);  // the service stops: its connections refuse their requests
    executor.stopUnwantedRequests();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(ends, (std::vector<std::string>{"page 1 stopped", "page 2 stopped"}));
    }
    EXPECT_TRUE(log->contains(LogLevel::Info, "Dropped 2 waiting requests: their service stops"));
    engines.release();
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_EQ(engines.payloads(), (std::vector<std::string>{"running", "window"}));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ends, (std::vector<std::string>{"page 1 stopped", "page 2 stopped", "running replied",
                                              "window replied"}));
}

TEST(EngineExecutorTest, StopBeforePostReachesOnlyTheRunningRequest) {
    FakeEngineFactory engines;
    EngineExecutor executor(engines);
    // No request runs: nothing to stop, and the engine is not asked.
    EXPECT_TRUE(executor.stopBeforePost());
    EXPECT_EQ(engines.stoppedRequests(), 0u);

    // A request that has posted its sale is let end; one that has not never posts.
    for (const bool postsFirst : {true, false}) {
        SCOPED_TRACE(postsFirst ? "posted before the stop" : "stopped before its post");
        std::promise<void> atPost;
        std::promise<void> stopped;
        std::promise<bool> posted;
        engines.setBehaviour([&](const std::string&) -> std::optional<std::string> {
            if (postsFirst) posted.set_value(engines.post());
            atPost.set_value();
            stopped.get_future().wait();
            if (!postsFirst) posted.set_value(engines.post());
            return "done";
        });
        ASSERT_TRUE(executor.submitRequest("sale", nullptr, [](std::optional<std::string>) {}));
        atPost.get_future().wait();
        EXPECT_EQ(executor.stopBeforePost(), !postsFirst);
        stopped.set_value();
        EXPECT_EQ(posted.get_future().get(), postsFirst);
        ASSERT_TRUE(executor.waitIdle(10s));
    }
    // The stop does not outlast its request: the next one posts.
    bool nextPosted = false;
    engines.setBehaviour([&](const std::string&) -> std::optional<std::string> {
        nextPosted = engines.post();
        return "done";
    });
    ASSERT_TRUE(executor.submitRequest("next", nullptr, [](std::optional<std::string>) {}));
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_TRUE(nextPosted);
}

TEST(EngineExecutorTest, AwaitingTheRunningCallStopsItBeforeItsPostAndWaitsForItsEnd) {
    // Quitting waited a second for an engine call that the service does not wait for (the debugging
    // window's request) and then ended the process, in the middle of its post or not. A stopped
    // request that did not end held the quit for as long as it ran on; so did a posted one held
    // beyond its posts' time-outs (by a log line that never went).
    FakeEngineFactory engines;
    EngineExecutor executor(engines);
    // Idle: nothing to wait for, nothing stopped.
    executor.awaitRunningCall(std::chrono::steady_clock::now() + 1h);
    EXPECT_EQ(engines.stoppedRequests(), 0u);

    const struct {
        const char* what;
        bool postsFirst;  // the request has posted its sale when the wait ends
        bool endsInTime;  // it ends before the wait ends, unasked
        bool hangs;       // it does not end: stopped before its post, it is answered without it;
                          // posted, it is waited for up to its posts' time-outs
    } cases[] = {
        {"not yet posted when the wait ends", false, false, false},
        {"posted when the wait ends", true, false, false},
        {"ending within the wait", false, true, false},
        {"stopped and not ending", false, false, true},
        {"posted and not ending", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEngineFactory calls;
        std::promise<void> released;
        std::promise<bool> posted;
        // Only a posted request that does not end outlasts its posts' time-outs.
        calls.setPostedWait(c.postsFirst && c.hangs ? 100ms : 1h);
        EngineExecutor worker(calls);
        // Let go at the latest before the worker goes, so a failed case leaves no call waiting.
        struct Release {
            std::promise<void>& released;
            bool done = false;
            void operator()() {
                if (!std::exchange(done, true)) released.set_value();
            }
            ~Release() { (*this)(); }
        } release{released};
        const std::shared_future<void> let = released.get_future().share();
        calls.setBehaviour([&](const std::string&) -> std::optional<std::string> {
            if (c.postsFirst) calls.post();
            // Ends only once the quit has asked to stop it, then comes to its post.
            if (!c.endsInTime) calls.waitStopAsked();
            if (c.hangs) let.wait();
            posted.set_value(calls.post());
            return c.postsFirst ? "approved" : "stopped";
        });
        std::atomic<bool> replied{false};
        std::atomic<bool> stopped{false};
        ASSERT_TRUE(worker.submitRequest(
            "sale", nullptr, [&](std::optional<std::string>) { replied = true; }, [&] { stopped = true; }));
        ASSERT_TRUE(calls.waitStarted(1));
        worker.refuseNewRequests();
        auto awaited = std::async(std::launch::async, [&] {
            return worker.awaitRunningCall(std::chrono::steady_clock::now() + (c.endsInTime ? 1h : 50ms),
                                           50ms);
        });
        const bool returned = awaited.wait_for(10s) == std::future_status::ready;
        // A wait that does not end by itself ends with the call, so the test ends.
        if (!returned) release();
        const bool ended = awaited.get();
        EXPECT_TRUE(returned);
        EXPECT_EQ(ended, !(c.postsFirst && c.hangs));
        if (c.hangs) {
            // The engine still runs. Stopped before its post, its page is answered without it, and
            // its reply, when it comes, is dropped; posted, its reply is still delivered when it ends.
            EXPECT_EQ(stopped.load(), !c.postsFirst);
            EXPECT_FALSE(worker.waitIdle(0ms));
            release();
            ASSERT_TRUE(worker.waitIdle(10s));
            EXPECT_EQ(replied.load(), c.postsFirst);
        } else {
            // The call had ended, with its reply, before the wait returned.
            EXPECT_TRUE(replied.load());
            EXPECT_FALSE(stopped.load());
            EXPECT_TRUE(worker.waitIdle(0ms));
        }
        EXPECT_EQ(calls.stoppedRequests(), c.endsInTime ? 0u : 1u);
        // A failed case leaves no call waiting (a call that has ended is not asked again).
        worker.stopBeforePost();
        EXPECT_EQ(posted.get_future().get(), c.postsFirst || c.endsInTime);
    }
}

TEST(EngineExecutorTest, DestroyingWaitsForTheRunningCall) {
    FakeEngineFactory engines;
    engines.hold();
    std::atomic<int> completions{0};
    std::thread releaser;
    {
        // Declared first, so it joins after the executor's destructor has returned.
        struct Join {
            std::thread& thread;
            ~Join() {
                if (thread.joinable()) thread.join();
            }
        } join{releaser};
        EngineExecutor executor(engines);
        ASSERT_TRUE(
            executor.submitRequest("running", nullptr, [&](std::optional<std::string>) { ++completions; }));
        ASSERT_TRUE(engines.waitStarted(1));
        ASSERT_TRUE(
            executor.submitRequest("waiting", nullptr, [&](std::optional<std::string>) { ++completions; }));
        // The destructor blocks until the running call ends; this thread ends it a little later.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            engines.release();
        });
    }
    // The running call completed before the destructor returned (the waiting one may have run
    // too, when the release came before the destructor started).
    EXPECT_GE(completions.load(), 1);
    EXPECT_EQ(engines.payloads().at(0), "running");
}

}  // namespace
