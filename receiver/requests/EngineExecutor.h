// The one engine worker: every engine call of the receiver (each request's ProcessOnDemand and the
// SDK disconnect and shutdown of Save) runs on this thread, one at a time, in arrival order, so
// transactions never overlap and engine work never runs on the event-loop thread.
//
// Requests wait in a bounded queue; one that finds the queue full is refused at once. A request
// whose connection has closed before it starts is dropped (logged, ended without a reply).
//
// Quitting takes no new request (refuseNewRequests): the waiting ones end unrun, and the running
// one is let end; one that cannot end in time is stopped before its sale reaches the gateway
// (stopBeforePost, through the request's own RequestStop, which the engine gets with it) and still
// let end (awaitRunningCall). A request ends exactly once: with the engine's reply, or without it
// when the receiver stops and does not run it or does not wait for it; whichever comes first, the
// other is dropped.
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
#include <utility>

#include "common/Logger.h"
#include "common/RequestStop.h"

class PaymentEngineFactory;

class EngineExecutor {
  public:
    // Called with the engine's reply (nothing when it gave none or threw), on the worker.
    using Completion = std::function<void(std::optional<std::string> reply)>;
    // Called in place of the completion when the request ends without the engine's reply because
    // the receiver stops: dropped while it waited, or, stopped before its post, not waited for any
    // longer. On the thread that ends it.
    using Stopped = std::function<void()>;
    // True while the request is still wanted (its connection open); null means always wanted.
    using Wanted = std::shared_ptr<const std::atomic<bool>>;

    // One request, from its submission to its end: its payload, whether it is still wanted, its
    // stop and its two ends, in one object. A caller derives its own request and says what each
    // end does; each end lets go of what it holds (the reply's callback and what that holds), since
    // the request object itself lives on until the engine's call has returned.
    class Request {
      public:
        Request(std::string payload, Wanted wanted) : payload_(std::move(payload)), wanted_(std::move(wanted)) {}
        virtual ~Request() = default;
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        const std::string& payload() const { return payload_; }
        RequestStop& stop() { return stop_; }

      protected:
        // The engine's reply (nothing when it gave none or threw), on the worker.
        virtual void replied(std::optional<std::string> reply) = 0;
        // In place of replied: the request ends without the engine's reply because the receiver
        // stops (see Stopped), on the thread that ends it.
        virtual void stopped() = 0;

      private:
        friend class EngineExecutor;
        // The first end runs, later ones nothing.
        void endWithReply(std::optional<std::string> reply) {
            if (!ended_.exchange(true)) replied(std::move(reply));
        }
        void endWithoutReply() {
            if (!ended_.exchange(true)) stopped();
        }
        bool ended() const { return ended_.load(); }
        bool unwanted() const { return wanted_ && !wanted_->load(); }

        const std::string payload_;
        const Wanted wanted_;
        RequestStop stop_;
        std::atomic<bool> ended_{false};
    };

    // Requests that may wait behind the running one.
    static constexpr size_t kDefaultQueueLimit = 16;
    // How long a request stopped before its post is waited for: its waits for the terminal end at
    // once, and what is left (the failure shown on the terminal for 3 s, Offline) takes less.
    static constexpr std::chrono::milliseconds kStoppedRequestWait{5000};

    explicit EngineExecutor(PaymentEngineFactory& factory, size_t queueLimit = kDefaultQueueLimit);
    // Drops what waits, waits for the running call to end and joins the worker.
    ~EngineExecutor();
    EngineExecutor(const EngineExecutor&) = delete;
    EngineExecutor& operator=(const EngineExecutor&) = delete;

    // Queues one request: on the worker a new engine runs ProcessOnDemand with its payload and its
    // stop, and the request gets the reply. False, with nothing queued and no end called, when the
    // queue is full or the receiver takes no new request (refusesRequests).
    bool submitRequest(std::shared_ptr<Request> request);
    // The same for a request whose ends are `done` and `stopped` (when set).
    bool submitRequest(std::string payload, Wanted wanted, Completion done, Stopped stopped = nullptr);

    // Queues Delterix_Disconnect and then Delterix_ShutdownSDK on the SDK's engine (nothing when
    // there is none), after every request queued before it. Never refused.
    void submitShutdown();

    // Waits up to `timeout` until nothing runs or waits; true when the worker is idle.
    bool waitIdle(std::chrono::milliseconds timeout);

    // From now on every request is refused; those waiting end unrun (logged, their `stopped`
    // called on this thread) and a waiting shutdown job is dropped. The running call goes on.
    void refuseNewRequests();
    // True once refuseNewRequests has run.
    bool refusesRequests() const;
    // The waiting requests that are no longer wanted end now, unrun: their `stopped` is called on
    // this thread (a service that stops refuses its connections' requests first).
    void stopUnwantedRequests();

    // Stops the running request before its sale reaches the gateway (its RequestStop). True when
    // no request runs or the running one has posted no sale (it never will now); false when it has
    // posted one, which is let end.
    bool stopBeforePost();
    // The running request, stopped before its post, is not waited for any longer: its `stopped` is
    // called now, on this thread, and the engine's reply, when it comes, is dropped. False, with
    // nothing done, when no request runs or the running one has posted.
    bool answerStoppedRequest();

    // Waits for the running call to end, as quitting does once it takes no new request: up to
    // `waitEnd`; then stops the running request before its sale reaches the gateway
    // (stopBeforePost) and waits up to `stoppedWait` more for its end, then ends it unwaited
    // (answerStoppedRequest); one that has posted is waited for on to its end, which its own
    // time-outs bound: up to postedRequestEnd, whatever holds it beyond them (what it posted ends
    // with its reply or its reversal). Returns at once when the worker is idle or the running
    // request has ended; false when a posted request had not ended by then.
    bool awaitRunningCall(std::chrono::steady_clock::time_point waitEnd,
                          std::chrono::milliseconds stoppedWait = kStoppedRequestWait);
    // Until when a wait for the running request, found posted, waits at most: the first time this
    // is asked while it runs, from then its PaymentEngineFactory::postedRequestWait (its payload's
    // time-outs), the same for every wait after; now when no request runs.
    std::chrono::steady_clock::time_point postedRequestEnd();

  private:
    struct Job {
        std::function<void()> run;         // the shutdown job
        std::shared_ptr<Request> request;  // set for a request
    };

    void workerLoop();
    void runRequest(Job& job);
    void runShutdown();
    // Ends a request without the engine's reply; a throwing end is logged.
    void endUnrun(Request& request);
    // The running call has ended, or the running request was answered unwaited; lock held.
    bool doneWaiting() const;

    PaymentEngineFactory& factory_;
    const size_t queueLimit_;
    const Logger logger_{kApplicationIdentifier, "EngineExecutor"};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    size_t waitingRequests_ = 0;
    bool running_ = false;
    std::shared_ptr<Request> runningRequest_;  // the running job's, when it is a request
    // postedRequestEnd of the running request, once asked.
    std::optional<std::chrono::steady_clock::time_point> runningPostedEnd_;
    bool refusing_ = false;
    bool stopping_ = false;
    std::thread worker_;  // last: starts once everything above is set up
};
