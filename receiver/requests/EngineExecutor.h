// The one engine worker: every engine call of the receiver (each request's ProcessOnDemand and the
// SDK disconnect and shutdown of Save) runs on this thread, one at a time, in arrival order, so
// transactions never overlap and engine work never runs on the event-loop thread.
//
// Requests wait in a bounded queue; one that finds the queue full is refused at once. A request
// whose connection has closed before it starts is dropped (logged, its completion not called).
//
// Quitting takes no new request (refuseNewRequests) and lets the running one end; one that cannot
// end in time is stopped before its sale reaches the gateway (stopBeforePost) and still let end
// (awaitRunningCall).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/Logger.h"

class PaymentEngineFactory;

class EngineExecutor {
  public:
    // Called on the worker with the engine's reply (nothing when it gave none or threw).
    using Completion = std::function<void(std::optional<std::string> reply)>;
    // True while the request is still wanted (its connection open); null means always wanted.
    using Wanted = std::shared_ptr<const std::atomic<bool>>;

    // Requests that may wait behind the running one.
    static constexpr size_t kDefaultQueueLimit = 16;

    explicit EngineExecutor(PaymentEngineFactory& factory, size_t queueLimit = kDefaultQueueLimit);
    // Drops what waits, waits for the running call to end and joins the worker.
    ~EngineExecutor();
    EngineExecutor(const EngineExecutor&) = delete;
    EngineExecutor& operator=(const EngineExecutor&) = delete;

    // Queues one request: on the worker a new engine runs ProcessOnDemand(payload) and `done` gets
    // the reply. False, with nothing queued, when the queue is full.
    bool submitRequest(std::string payload, Wanted wanted, Completion done);

    // Queues Delterix_Disconnect and then Delterix_ShutdownSDK on the current engine (nothing when
    // there is none), after every request queued before it. Never refused.
    void submitShutdown();

    // Waits up to `timeout` until nothing runs or waits; true when the worker is idle.
    bool waitIdle(std::chrono::milliseconds timeout);

    // From now on every request is refused; those waiting are dropped (logged, their completions
    // not called) and so is a waiting shutdown job. The running call goes on.
    void refuseNewRequests();

    // Stops the running request before its sale reaches the gateway (PaymentEngineFactory). True
    // when no request runs or the running one has posted no sale (it never will now); false when
    // it has posted one, which is let end.
    bool stopBeforePost();

    // Waits for the running call to end, as quitting does once it takes no new request: up to
    // `waitEnd`; then stops the running request before its sale reaches the gateway
    // (stopBeforePost) and waits on to its end, which its own time-outs bound (the terminal's entry
    // time-out, each post's time-out): it can no longer post, or what it posted ends with its reply
    // or its reversal. Returns at once when the worker is idle.
    void awaitRunningCall(std::chrono::steady_clock::time_point waitEnd);

  private:
    struct Job {
        std::function<void()> run;
        bool isRequest = false;
    };

    void workerLoop();
    void runRequest(const std::string& payload, const Wanted& wanted, const Completion& done);
    void runShutdown();

    PaymentEngineFactory& factory_;
    const size_t queueLimit_;
    const Logger logger_{kApplicationIdentifier, "EngineExecutor"};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    size_t waitingRequests_ = 0;
    bool running_ = false;
    bool runningRequest_ = false;  // the running job is a request (not the shutdown job)
    bool refusing_ = false;
    bool stopping_ = false;
    std::thread worker_;  // last: starts once everything above is set up
};
